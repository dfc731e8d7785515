// The capture file and the call log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>

#include "SinkTestSupport.h"
#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Capture.h"

using namespace kv;
using sinktest::bytes;
using sinktest::readFile;

namespace {
// Sixteen bytes: a five-byte colour sequence, "Hello", a four-byte reset and the line end.
const std::string ansiChunk = "\x1b[31mHello\x1b[0m\r\n";
}

TEST(SinkCaptureTest, RawChunksWhenStrippingIsOffEmulatorTextWhenOn) {
    sinktest::TempDir dir;
    std::uint16_t savedStrip = setup.stripAnsiCapture;
    // Both expected texts end with the extra line end that StopCapture writes. With strip 0 that
    // makes 16 + 2 = 18 bytes, with strip 1 it makes 7 + 2 = 9.
    struct Case {
        std::uint16_t strip;
        std::string expected;
    };
    // The emulator hands over "Hello\r\n" for the chunk above (sequences left out).
    for (const Case& c : {Case{0, ansiChunk + "\r\n"}, Case{1, "Hello\r\n\r\n"}}) {
        setup.stripAnsiCapture = c.strip;
        std::string path = dir.file("cap" + std::to_string(c.strip) + ".txt");
        ASSERT_EQ(StartCapture(path, false), 1);
        EXPECT_TRUE(CaptureActive());
        // Both entry points are called in both cases, as the setting alone must decide which of
        // them reaches the file. If both wrote, "Hello" would appear twice.
        CaptureRaw(bytes(ansiChunk), ansiChunk.size());
        CaptureText(bytes("Hello\r\n"), 7);
        StopCapture();
        EXPECT_FALSE(CaptureActive());
        EXPECT_EQ(readFile(path), c.expected) << "strip " << c.strip;
    }
    setup.stripAnsiCapture = savedStrip;
}

TEST(SinkCaptureTest, ReplaceAppendAndInactiveCalls) {
    sinktest::TempDir dir;
    std::string path = dir.file("c.txt");
    sinktest::writeFile(path, "old");
    std::uint16_t savedStrip = setup.stripAnsiCapture;
    setup.stripAnsiCapture = 0;

    // Not active: nothing happens, stopping twice is harmless.
    CaptureRaw(bytes("x"), 1);
    StopCapture();
    EXPECT_EQ(readFile(path), "old");

    ASSERT_EQ(StartCapture(path, true), 1);
    CaptureRaw(bytes("AB"), 2);
    StopCapture();
    StopCapture();
    // The second stop adds no second line end.
    EXPECT_EQ(readFile(path), "oldAB\r\n");

    ASSERT_EQ(StartCapture(path, false), 1);
    StopCapture();
    // Without append the earlier "oldAB" is gone, and a capture that received nothing still gets
    // its closing line end.
    EXPECT_EQ(readFile(path), "\r\n");

    // The parent directory does not exist, so the file cannot be created and capture stays off.
    EXPECT_EQ(StartCapture(dir.file("missing/c.txt"), false), 0);
    EXPECT_FALSE(CaptureActive());
    setup.stripAnsiCapture = savedStrip;
}

TEST(SinkCaptureTest, StopWhileTheReceiveThreadWrites) {
    sinktest::TempDir dir;
    std::uint16_t savedStrip = setup.stripAnsiCapture;
    setup.stripAnsiCapture = 0;
    ASSERT_EQ(StartCapture(dir.file("c.txt"), false), 1);
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        while (!stop) CaptureRaw(bytes("0123456789"), 10);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopCapture();  // must not race the writer's use of the stream
    // Set only after StopCapture, so the writer keeps calling during and after the close. Those
    // late calls must leave the file alone.
    stop = true;
    receiver.join();
    std::string data = readFile(dir.file("c.txt"));
    // Checked first because the size is unsigned, and subtracting 2 from a shorter file would wrap
    // around.
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
    // Every write is ten bytes, so three whole writes give 32 bytes and (32 - 2) % 10 is 0. A
    // write cut short by the stop would leave a remainder.
    EXPECT_EQ((data.size() - 2) % 10, 0u);
    setup.stripAnsiCapture = savedStrip;
}

class SinkLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        failures = 0;
        setLogFailureHook([this] { ++failures; });
    }
    void TearDown() override {
        StopLogging();
        // The hook holds a pointer to this fixture, so it is removed before the fixture is
        // destroyed.
        setLogFailureHook(nullptr);
    }
    sinktest::TempDir dir;
    std::atomic<int> failures{0};
};

TEST_F(SinkLogTest, LinesAreAppendedExactlyAndSurviveDeletion) {
    sinktest::writeFile(dir.file("kavrix.log"), "earlier\r\n");
    // A line logged while logging is off is dropped without counting as a failure, which the check
    // at the end confirms.
    LogLine("dropped while off\r\n");
    ASSERT_EQ(StartLogging(dir.slashed()), 1);
    EXPECT_TRUE(LoggingActive());
    const std::string date = "Tue Mar 05 14:07:09 2024";
    LogLine("BBS One connected on " + date + " at 9600 baud\r\n");
    LogLine("Downloading file.zip on " + date + "\r\n");
    // Readable while logging is still on.
    EXPECT_EQ(readFile(dir.file("kavrix.log")), "earlier\r\nBBS One connected on " + date +
                                                    " at 9600 baud\r\nDownloading file.zip on " + date + "\r\n");

    // The next line must create the file anew. A stream kept open would go on writing to the
    // deleted file, and nothing would appear under this name.
    std::filesystem::remove(dir.file("kavrix.log"));
    LogLine("Disconnected on " + date + "\r\n");
    EXPECT_EQ(readFile(dir.file("kavrix.log")), "Disconnected on " + date + "\r\n");

    StopLogging();
    LogLine("after stop\r\n");
    EXPECT_EQ(readFile(dir.file("kavrix.log")), "Disconnected on " + date + "\r\n");
    EXPECT_EQ(failures, 0);
}

TEST_F(SinkLogTest, UnopenableLogSwitchesLoggingOff) {
    EXPECT_EQ(StartLogging(dir.file("missing/")), 0);
    EXPECT_FALSE(LoggingActive());
    // A failed start calls the hook as well as returning 0.
    EXPECT_EQ(failures, 1);

    // The directory disappears while logging: the next line fails and the text is lost.
    std::filesystem::create_directory(dir.file("logs"));
    ASSERT_EQ(StartLogging(dir.file("logs/")), 1);
    std::filesystem::remove_all(dir.file("logs"));
    LogLine("Transfer Aborted on Tue Mar 05 14:07:09 2024\r\n");
    EXPECT_FALSE(LoggingActive());
    EXPECT_EQ(failures, 2);
    // Logging is already off, so this line is ignored and the hook is not called a third time.
    LogLine("more\r\n");
    EXPECT_EQ(failures, 2);
}

TEST(SinkLogDateTest, TwentyFourCharacterForm) {
    const char* oldTz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards oldTz
    // only tells whether TZ was set at all, so an unset variable is unset again rather than left
    // empty.
    std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The day is padded with a zero, not a space, which keeps the length at 24.
    EXPECT_EQ(CallLogDate(0), "Thu Jan 01 00:00:00 1970");
    EXPECT_EQ(CallLogDate(1709647629), "Tue Mar 05 14:07:09 2024");
    // The last second of the year, one before the date rolls over to 2025.
    EXPECT_EQ(CallLogDate(1735689599), "Tue Dec 31 23:59:59 2024");
    // Without an argument the text depends on the clock, so only its length is checked.
    EXPECT_EQ(CallLogDate().size(), 24u);
    if (oldTz) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// What the user typed and saw is private: new capture files and a new call
// log are readable by the user only, whatever the umask; existing files keep
// their mode.
TEST_F(SinkLogTest, NewCaptureAndLogFilesAreCreatedPrivate) {
    // Under this mask a file created with the usual 0666 would come out as 0644, so 0600 below can
    // only come from the mode the code asks for.
    mode_t mask = ::umask(022);
    ASSERT_EQ(StartCapture(dir.file("new.cap"), false), 1);
    StopCapture();
    // Append mode on a file that does not exist yet, so this path has to create it privately too.
    ASSERT_EQ(StartCapture(dir.file("appended.cap"), true), 1);
    StopCapture();
    ASSERT_EQ(StartLogging(dir.slashed()), 1);
    LogLine("line\r\n");
    StopLogging();
    sinktest::writeFile(dir.file("shared.cap"), "old");
    ::chmod(dir.file("shared.cap").c_str(), 0644);
    ASSERT_EQ(StartCapture(dir.file("shared.cap"), true), 1);
    StopCapture();
    ::umask(mask);
    auto mode = [](const std::string& p) {
        struct stat st;
        // A missing file gives 0, which matches none of the expected modes and so fails the check.
        return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
    };
    EXPECT_EQ(mode(dir.file("new.cap")), 0600u);
    EXPECT_EQ(mode(dir.file("appended.cap")), 0600u);
    EXPECT_EQ(mode(dir.file(CALL_LOG_FILE)), 0600u);
    EXPECT_EQ(mode(dir.file("shared.cap")), 0644u);
}
