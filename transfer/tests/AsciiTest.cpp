/*
 * Runs AsciiReceive and AsciiSend against the slave end of a pseudo-terminal, which plays the
 * remote host. The fixture attaches a line on the master end, records message boxes in host and
 * gives each test a temporary directory. In the capture tests the worker runs on the test thread
 * while a second thread writes as the host. The upload tests need no second thread, because the
 * sleep hook runs between the pieces and can read the slave end or raise the cancel flag there.
 * The settings, hooks and silence timeout are globals, so TearDown puts them back after each test.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "tests/support/Pty.h"
#include "transfer/Ascii.h"
#include "transfer/Transfer.h"
#include "transfer/tests/XyTestSupport.h"

using namespace kv;
using namespace kv::test;

namespace {

// Everything readable on fd within waitMs (and until it goes quiet for 50 ms).
std::string drain(int fd, int waitMs) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    int wait = waitMs;
    // poll returns 0 on a timeout, which ends the loop with what has arrived so far. With nothing
    // to read the call therefore costs waitMs and returns an empty string.
    while (::poll(&p, 1, wait) > 0) {
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        // Only the first byte gets the long wait; after that a gap of 50 ms counts as the end.
        wait = 50;
    }
    return got;
}

class AsciiTransfer : public ::testing::Test {
protected:
    PtyPair pty;
    FdLine* line = nullptr;
    RecordingHost host;
    std::string dir;

    kv::Setup savedSetup = setup;  // the settings the other tests expect

    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        line = new FdLine(pty.takeMaster(), true);
        AttachLine(line);
        setUi(&host);
        dir = makeTempDir();
        transferRequest.abortRequested = 0;
    }
    void TearDown() override {
        // The copy was taken when the fixture was built, before the test body ran, so changes to
        // flowControl or importDelayMs are undone even when a test stops early.
        setup = savedSetup;
        // Detached before the delete, so the program never holds a pointer to a dead line.
        AttachLine(nullptr);
        delete line;
        setUi(nullptr);
        transferHooks.sleep = nullptr;
        asciiSilenceTimeout = 1000;
        removeTree(dir);
    }
};

TEST_F(AsciiTransfer, CaptureEndsAfterSilenceAndRestoresTheDevice) {
    PostedMessages posted;
    asciiSilenceTimeout = 40;  // 0.4 s of silence ends the capture
    Dcb before;
    before.readTimeout = 77;
    before.timeoutFlags = 0x12;
    ASSERT_TRUE(SetDcb(before));
    setup.flowControl = 2;
    std::string sentCr;
    Dcb during{};
    std::thread host([&] {
        // The drain returns once the CR has come and the line has been quiet for 50 ms. The
        // capture is then under way, so the QueryDcb that follows sees its device settings and not
        // those set before it.
        sentCr = drain(pty.slave, 2000);  // the CR that wakes the host
        QueryDcb(during);
        const std::string pieces[] = {"Hello,", " wor", "ld\r\n", std::string(300, 'x')};
        for (const std::string& s : pieces) {
            if (::write(pty.slave, s.data(), s.size()) < 0) break;
            // The 100 ms gaps stay well under the 0.4 s limit, so all four pieces belong to one
            // capture. Each piece has to restart the silence count, since the pieces together take
            // about as long as the limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_EQ(AsciiReceive((dir + "cap.txt").c_str()), 1);
    host.join();
    EXPECT_EQ(sentCr, "\r");
    EXPECT_EQ(readFile(dir + "cap.txt"), "Hello, world\r\n" + std::string(300, 'x'));
    // The silence limit itself is the read timeout during the capture: 40, as set above. The
    // values 77 and 0x12 must be back once AsciiReceive returns.
    EXPECT_EQ(during.readTimeout, 40);
    EXPECT_EQ(during.handshake, 0x09);
    EXPECT_EQ(during.flowReplace, 0x80);
    EXPECT_EQ(during.timeoutFlags, 0x0B);
    Dcb after;
    QueryDcb(after);
    EXPECT_EQ(after.readTimeout, 77);
    EXPECT_EQ(after.timeoutFlags, 0x12);
    EXPECT_EQ(posted.results(1), 1);
    setup.flowControl = 0;
}

TEST_F(AsciiTransfer, SilentHostGivesAnEmptyFileAndSuccess) {
    PostedMessages posted;
    asciiSilenceTimeout = 20;
    EXPECT_EQ(AsciiReceive((dir + "empty.txt").c_str()), 1);
    EXPECT_TRUE(fileExists(dir + "empty.txt"));
    EXPECT_EQ(readFile(dir + "empty.txt"), "");
    EXPECT_EQ(posted.results(1), 1);
}

TEST_F(AsciiTransfer, FailuresPostTheFailureResult) {
    PostedMessages posted;
    fastSleeps();
    EXPECT_EQ(AsciiReceive((dir + "no/such/dir/x.txt").c_str()), 0);
    EXPECT_NE(std::find(posted.texts.begin(), posted.texts.end(), "File Open Error"), posted.texts.end());
    EXPECT_NE(std::find(posted.texts.begin(), posted.texts.end(), "Chk Download Path"), posted.texts.end());
    EXPECT_EQ(AsciiSend((dir + "missing.txt").c_str()), 0);
    // From here on there is no line: the download reports it in a box, the upload only through its
    // result.
    AttachLine(nullptr);
    EXPECT_EQ(AsciiReceive((dir + "a.txt").c_str()), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Device is not currently open.");
    EXPECT_EQ(host.boxes[0].caption, "Device error");
    writeFile(dir + "up.txt", "x\n");
    EXPECT_EQ(AsciiSend((dir + "up.txt").c_str()), 0);
    EXPECT_EQ(host.boxes.size(), 1u);  // the upload shows no box
    // One failure result for each of the four calls above: bad path, missing upload file, and a
    // download and an upload without a line.
    EXPECT_EQ(posted.results(2), 4);
    EXPECT_EQ(posted.results(1), 0);
}

// What the host had received at each pause tells the pieces apart.
std::vector<std::string>* pieces = nullptr;
// The sleep hook's lambda captures nothing, so it reaches the test's local vectors through these
// globals.
std::vector<int>* pauses = nullptr;
int pieceFd = -1;

TEST_F(AsciiTransfer, UploadSendsLinesOfAtMost79WithThePauseBetween) {
    PostedMessages posted;
    std::string longLine(200, 'L');
    longLine[10] = '\0';  // bytes go out as they are
    std::string content = "first line\r\n" + longLine + "\n" + "\n" + "last without end";
    writeFile(dir + "up.txt", content);
    setup.importDelayMs = 250;
    std::vector<std::string> got;
    std::vector<int> waits;
    pieces = &got;
    pauses = &waits;
    pieceFd = pty.slave;
    // At each pause the hook takes everything sent since the previous one, so each entry in got is
    // exactly one piece. The last piece has no pause after it and is drained once AsciiSend has
    // returned.
    transferHooks.sleep = [](int ms) {
        pauses->push_back(ms);
        pieces->push_back(drain(pieceFd, 2000));
    };
    EXPECT_EQ(AsciiSend((dir + "up.txt").c_str()), 1);
    got.push_back(drain(pty.slave, 2000));
    // The 200-byte line is cut at 79 and 158, which leaves 42 bytes that go out together with
    // their newline. The empty line is a piece of its own.
    std::vector<std::string> expected = {"first line\r\n", longLine.substr(0, 79), longLine.substr(79, 79),
                                         longLine.substr(158) + "\n", "\n", "last without end"};
    EXPECT_EQ(got, expected);
    // Six pieces have five pauses between them, each of the 250 ms from importDelayMs.
    EXPECT_EQ(waits, std::vector<int>(expected.size() - 1, 250));
    EXPECT_EQ(posted.results(1), 1);
}

TEST_F(AsciiTransfer, CancelStopsTheUploadAfterTheCurrentLine) {
    PostedMessages posted;
    writeFile(dir + "up.txt", "one\ntwo\nthree\n");
    pieceFd = pty.slave;
    // The flag goes up in the first pause, when "one" is already out. The upload stops before
    // "two" and still returns 1.
    transferHooks.sleep = [](int) { transferRequest.abortRequested = 1; };
    EXPECT_EQ(AsciiSend((dir + "up.txt").c_str()), 1);
    EXPECT_EQ(drain(pty.slave, 1000), "one\n");
}

}  // namespace

namespace {

TEST_F(AsciiTransfer, CancelEndsTheCaptureWithoutWaitingOutTheSilence) {
    PostedMessages posted;
    asciiSilenceTimeout = 3000;  // 30 s: only the cancel can end it in time
    std::thread host([&] {
        // Waits for the CR first, so "kept" is not written before the capture has started.
        drain(pty.slave, 2000);
        if (::write(pty.slave, "kept", 4) < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        transferRequest.abortRequested = 1;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(AsciiReceive((dir + "cut.txt").c_str()), 1);
    host.join();
    // The bound lies between the 0.3 s after which the cancel comes and the 30 s of silence, so a
    // capture that overlooked the flag would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(readFile(dir + "cut.txt"), "kept");
}

}  // namespace
