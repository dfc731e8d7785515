// Print devices, continuous printing, printer-controller mode and the print thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "SinkTestSupport.h"
#include "config/Setup.h"
#include "core/Printer.h"
#include "platform/Messages.h"

using namespace kv;
using sinktest::bytes;
using sinktest::readFile;

namespace {

// Gives each test its own scratch directory and a registered window that print jobs report to. The
// print device is global setup, so it is saved before each test and put back afterwards.
class SinkPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDevice = getText(setup.printDevice);
        window = mainQueue().registerWindow([](const Message&) -> MRESULT { return 0; });
        // Empties the shared queue, so that messages left from before are not counted as this
        // test's.
        drain();
    }
    void TearDown() override {
        // Comes first, so that a running job has ended before its window is unregistered and the
        // scratch directory goes.
        WaitForPrintJob();
        StopContinuousPrint();
        ClosePrinterController();
        mainQueue().unregisterWindow(window);
        setText(setup.printDevice, savedDevice);
    }
    // Takes everything off the queue but counts only the print-done messages for this window. A
    // second call therefore counts just what arrived since the first.
    int drain() {
        int done = 0;
        Message m;
        while (mainQueue().peek(m))
            if (m.msg == WM_PRINT_DONE && m.hwnd == window) ++done;
        return done;
    }
    // Runs one job from start to end and requires exactly one completion message. The count right
    // after the wait relies on the message being queued by the time WaitForPrintJob returns.
    void printBlock(const std::string& block, std::size_t rowLength) {
        ASSERT_EQ(StartPrintJob(std::vector<std::uint8_t>(block.begin(), block.end()), rowLength, window), 1);
        WaitForPrintJob();
        EXPECT_FALSE(PrintBusy());
        EXPECT_EQ(drain(), 1);
    }

    sinktest::TempDir dir;
    std::string savedDevice;
    HWND window = 0;
};

}  // namespace

TEST_F(SinkPrintTest, PrintThreadWritesRowsWithCrLf) {
    std::string device = dir.file("printer.out");
    setText(setup.printDevice, device);
    struct Case {
        std::string block;
        std::size_t rowLength;
        std::string expected;
    };
    // Ten bytes in rows of 4 give rows of 4, 4 and 2, each closed by CR LF. A row length of 0
    // makes the whole block one row.
    const Case cases[] = {
        {"ABCDEFGH", 4, "ABCD\r\nEFGH\r\n"},
        {"ABCDEFGHIJ", 4, "ABCD\r\nEFGH\r\nIJ\r\n"},  // a short last row
        {"line", 0, "line\r\n"},
        {"", 80, ""},
    };
    for (const Case& c : cases) {
        // Old content shows whether the device file is truncated: "line\r\n" has six bytes, so
        // without truncation the "ed" of "replaced" would remain behind it.
        sinktest::writeFile(device, "replaced");
        printBlock(c.block, c.rowLength);
        EXPECT_EQ(readFile(device), c.expected) << c.block;
    }
}

TEST_F(SinkPrintTest, UnopenableDeviceEndsQuietly) {
    // The parent directory is missing, so the open fails. printBlock still expects a start result
    // of 1 and one completion message: the failure is not reported through either.
    setText(setup.printDevice, dir.file("no-such-dir/printer.out"));
    printBlock("ABCD", 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-dir")));
}

TEST_F(SinkPrintTest, SecondJobWaitsForTheFirst) {
    // A FIFO nobody reads yet keeps the first job's open() waiting.
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    setText(setup.printDevice, fifo);
    ASSERT_EQ(StartPrintJob({'A', 'B'}, 2, window), 1);
    EXPECT_TRUE(PrintBusy());
    // Despite the test's name the second job is refused, not queued: the result is 0 and no 'C'
    // turns up in what the reader gets.
    EXPECT_EQ(StartPrintJob({'C'}, 1, window), 0);
    std::ifstream reader(fifo, std::ios::binary);  // unblocks the job
    // Reads until end of file, which comes once the job has closed its end of the FIFO.
    std::string got((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    WaitForPrintJob();
    EXPECT_EQ(got, "AB\r\n");
    EXPECT_FALSE(PrintBusy());
}

TEST_F(SinkPrintTest, ContinuousAndControllerWriteOnlyWhileOpen) {
    std::string device = dir.file("lpt.out");
    setText(setup.printDevice, device);
    PrintContinuous(bytes("lost"), 4);
    ASSERT_EQ(StartContinuousPrint(), 1);
    EXPECT_TRUE(ContinuousPrintActive());
    PrintContinuous(bytes("Hello\r\n"), 7);
    StopContinuousPrint();
    PrintContinuous(bytes("lost"), 4);
    // An exact match, so both "lost" writes, before the start and after the stop, must have been
    // dropped.
    EXPECT_EQ(readFile(device), "Hello\r\n");

    ASSERT_EQ(OpenPrinterController(), 1);
    WritePrinterController(bytes("AB    C\r\n"), 9);
    ClosePrinterController();
    EXPECT_FALSE(PrinterControllerActive());
    WritePrinterController(bytes("lost"), 4);
    // "Hello" is gone from the same file, so opening the controller starts it afresh instead of
    // appending.
    EXPECT_EQ(readFile(device), "AB    C\r\n");

    setText(setup.printDevice, "");
    EXPECT_EQ(StartContinuousPrint(), 0);
    EXPECT_EQ(OpenPrinterController(), 0);
}

TEST(SinkSpoolerTest, PrinterNamesBecomeLpArguments) {
    using V = std::vector<std::string>;
    // PRN, in upper or lower case, stands for the default printer and adds no -d. Other names
    // follow -d as a single list element, blanks and semicolons included.
    EXPECT_EQ(SpoolerArguments("PRN"), (V{"lp", "-s"}));
    EXPECT_EQ(SpoolerArguments("prn"), (V{"lp", "-s"}));
    EXPECT_EQ(SpoolerArguments("Office"), (V{"lp", "-s", "-d", "Office"}));
    EXPECT_EQ(SpoolerArguments("a b;rm x"), (V{"lp", "-s", "-d", "a b;rm x"}));
}

// A stand-in `lp` first on PATH records its arguments and input: the printer
// name reaches it as one argument, untouched by any shell.
TEST_F(SinkPrintTest, SpoolerGetsNameAsOneArgumentAndTheData) {
    std::string bin = dir.file("bin");
    std::filesystem::create_directory(bin);
    // The brackets make the argument boundaries visible. The arguments are written before the
    // data, and the data gets its final name only when complete, so once "data" exists both files
    // can be read.
    sinktest::writeFile(bin + "/lp",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                        "cat > \"$(dirname \"$0\")/data.tmp\"\nmv \"$(dirname \"$0\")/data.tmp\" \"$(dirname \"$0\")/data\"\n");
    std::filesystem::permissions(bin + "/lp", std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

    setText(setup.printDevice, "Desk Jet;touch pwned");
    printBlock("ROW1ROW2", 4);
    ::setenv("PATH", savedPath.c_str(), 1);

    // Two rows of 4 bytes plus CR LF make 12. The wait is needed because lp may still be writing
    // after the print job has ended.
    ASSERT_TRUE(sinktest::waitForSize(bin + "/data", 12));
    EXPECT_EQ(readFile(bin + "/data"), "ROW1\r\nROW2\r\n");
    EXPECT_EQ(readFile(bin + "/args"), "[-s][-d][Desk Jet;touch pwned]");
    // A shell would have run the part after the semicolon and created this file in the current
    // directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// The program may end after printing without anyone waiting for the print thread.
TEST_F(SinkPrintTest, ExitAfterAFinishedJobIsClean) {
    // In this style the child runs the test binary anew up to this point, instead of continuing
    // from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setText(setup.printDevice, dir.file("exit.out"));
    // The child polls for at most 300 times 10 ms, about 3 s, and leaves with 3 if the job is
    // still busy. WaitForPrintJob is deliberately not called: std::exit destroys static objects
    // with the finished job never waited for.
    EXPECT_EXIT(
        {
            StartPrintJob({'A'}, 1, window);
            for (int i = 0; i < 300 && PrintBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::exit(PrintBusy() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
