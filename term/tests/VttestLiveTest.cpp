// vttest itself on a pseudo-terminal, driven through the VT100 emulation: the
// emulation's own replies get vttest to its menu, and every screen of menu 1
// (cursor movements) comes out as the recorded fixtures draw it. Skipped when
// vttest is not installed. Every wait is bounded.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "term/ScreenDump.h"
#include "term/tests/TermFixture.h"

namespace kv::test {
namespace {

class VttestLiveTest : public TermTest {
protected:
    int fd = -1;
    pid_t child = -1;

    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (fd >= 0) close(fd);
        TermTest::TearDown();
    }

    static std::string fixture(const std::string& name) {
        const char* dir = std::getenv("KAVRIX_SOURCE_DIR");
        std::ifstream in(std::string(dir ? dir : ".") + "/term/tests/fixtures/" + name + ".bin", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Reads what vttest writes until it has been quiet for quietMs (at most
    // limitMs), feeding it to the emulation and sending the emulation's
    // replies back.
    void pump(int quietMs = 400, int limitMs = 5000) {
        using clock = std::chrono::steady_clock;
        auto end = clock::now() + std::chrono::milliseconds(limitMs);
        while (clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            int ready = poll(&p, 1, quietMs);
            if (ready <= 0) return;
            char buffer[998];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            feed(std::string(buffer, static_cast<std::size_t>(n)));
            if (!sinks.replies.empty()) {
                ASSERT_EQ(write(fd, sinks.replies.data(), sinks.replies.size()),
                          static_cast<ssize_t>(sinks.replies.size()));
                sinks.replies.clear();
            }
        }
    }
    void type(const char* text) { ASSERT_GT(write(fd, text, std::strlen(text)), 0); }
};

TEST_F(VttestLiveTest, MenuOneDrawsAsRecorded) {
    if (system("command -v vttest >/dev/null 2>&1") != 0) GTEST_SKIP() << "vttest is not installed";

    // The screens the recording gives, one after another.
    start(EMULATION_VT100);
    std::vector<std::string> expected;
    for (const char* name : {"vttest_1_00", "vttest_1_01", "vttest_1_02", "vttest_1_03", "vttest_1_04",
                             "vttest_1_05", "vttest_1_06", "vttest_1_end"}) {
        std::string bytes = fixture(name);
        ASSERT_FALSE(bytes.empty()) << name;
        feed(bytes);
        expected.push_back(DumpScreen(kv::screen, true));
    }
    sinks.replies.clear();

    start(EMULATION_VT100);
    winsize size{24, 80, 0, 0};
    child = forkpty(&fd, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TERM", "vt100", 1);
        // Killed in TearDown; the pty hang-up also ends it if this process dies.
        execlp("vttest", "vttest", static_cast<char*>(nullptr));
        _exit(127);
    }
    pump(800);
    EXPECT_EQ(DumpScreen(kv::screen, true), expected[0]) << "the main menu";
    type("1\r");
    for (std::size_t i = 1; i < expected.size(); ++i) {
        pump();
        EXPECT_EQ(DumpScreen(kv::screen, true), expected[i]) << "screen " << i;
        if (i + 1 < expected.size()) type("\r");
    }
    type("0\r");
    pump(300, 2000);
}

// Menu 6 (terminal reports), answered by the emulation itself: vttest reads
// each reply and says on the screen whether it is a valid one.
TEST_F(VttestLiveTest, MenuSixReportsAreUnderstoodOnPty) {
    if (system("command -v vttest >/dev/null 2>&1") != 0) GTEST_SKIP() << "vttest is not installed";
    start(EMULATION_VT220);
    winsize size{24, 80, 0, 0};
    child = forkpty(&fd, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TERM", "vt220", 1);
        execlp("vttest", "vttest", static_cast<char*>(nullptr));
        _exit(127);
    }
    pump(800);
    type("6\r");
    pump();
    auto screenText = [] {
        std::string all;
        for (int r = 0; r < 24; ++r) all += row(r) + "\n";
        return all;
    };
    struct Item { const char* keys; const char* verdict; } items[] = {
        {"3\r", "TERMINAL OK"},        // DSR
        {"4\r", "Report is: <27> [ ? 6 2 ; 1 ; 2 ; 6 c  VT200 family"},  // primary DA
        {"5\r", "Pp=1 (VT220)"},                                        // secondary DA
        {"7\r", "Report is: <27> [ 3 ; 1 ; 2 ; 8 8 ; 8 8 ; 1 ; 0 x  -- OK"},  // DECREQTPARM
    };
    portSettings.dataBits = 7;  // replies start with ESC [
    feed("\x1b" "c");
    for (const Item& item : items) {
        type(item.keys);
        // vttest may be slow under load: read until its verdict shows (bounded).
        std::string shown;
        for (int i = 0; i < 20; ++i) {
            pump();
            shown = screenText();
            if (shown.find(item.verdict) != std::string::npos) break;
        }
        EXPECT_NE(shown.find(item.verdict), std::string::npos) << item.keys << "\n" << shown;
        type("\r");
        pump();
    }
    type("0\r");
    pump(300, 2000);
    type("0\r");
    pump(300, 2000);
}

}  // namespace
}  // namespace kv::test
