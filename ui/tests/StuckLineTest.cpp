// A far end that stops reading: the program run headless keeps showing what
// arrives, reads its typed keys only as fast as the line takes them, and ends
// at once on a termination request.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/Port.h"
#include "dial/DialDirectory.h"
#include "platform/UiCalls.h"
#include "ui/StatusLine.h"
#include "ui/Wiring.h"
#include "tests/support/Program.h"
#include "tests/support/Pty.h"
#include "ui/tests/HubFixture.h"

namespace kv::test {
namespace {

// Resident memory of a process in KiB (0 when it cannot be read).
long residentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Ctrl+C (SIGINT) and a termination request (SIGTERM) both close the program.
class StuckLineHeadless : public HubTest, public ::testing::WithParamInterface<int> {};

TEST_P(StuckLineHeadless, ProgramOnALineThatStopsReadingStaysResponsive) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_LT(pty.name.size(), sizeof setup.deviceName);
    // The far end is the master: it is never read, so the program's writes stop
    // once the kernel's buffer is full.
    setup.initString[0] = 0;
    setupFileName = dir + "setup.dat";
    ASSERT_EQ(saveSetup(), 1);

    int in[2];
    ASSERT_EQ(pipe(in), 0);
    std::string dump = dir + "screen.txt", err = dir + "stderr.txt";
    pid_t pid = startProgram(KAVRIX_PROGRAM,
                             {"--headless", "--quit-after", "120", "--device", pty.name, "--working-directory", dir,
                              "--dump-screen", dump},
                             {.home = dir, .errFile = err, .stdinFd = in[0], .closeFds = {in[1]}});
    ASSERT_NE(pid, 0);
    close(in[0]);
    pty.closeSlave();

    // 16 MiB of typed keys, as fast as the program takes them.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    std::atomic<bool> stopTyping{false};
    std::atomic<long> taken{0};
    std::thread typist([&] {
        std::string block(65536, 'k');
        long left = 16L << 20;
        while (!stopTyping && left > 0) {
            ssize_t w = write(in[1], block.data(), std::min<long>(left, static_cast<long>(block.size())));
            if (w > 0) {
                left -= w;
                taken += w;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    long peakKiB = 0;
    auto watch = [&](int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            peakKiB = std::max(peakKiB, residentKiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    watch(2000);
    const char host[] = "Hello from host\r\n";
    ASSERT_EQ(write(pty.master, host, sizeof host - 1), static_cast<ssize_t>(sizeof host - 1));
    watch(1500);

    kill(pid, GetParam());
    auto asked = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(15)) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto took = std::chrono::steady_clock::now() - asked;
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    stopTyping = true;
    typist.join();
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);

    RecordProperty("exitMs", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    RecordProperty("stdinBytesTaken", static_cast<int>(taken.load()));
    RecordProperty("peakResidentKiB", static_cast<int>(peakKiB));
    EXPECT_TRUE(ended) << readFile(err);
    // The exit's hang-up sequence takes about three seconds (its pauses);
    // a program stuck in a write ignored the request for minutes.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 8000) << readFile(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
    EXPECT_NE(readFile(dump).find("Hello from host"), std::string::npos) << readFile(dump);
    // Standard input is read only while the line queue has room: most of the
    // 16 MiB stays unread, and the program stays small.
    EXPECT_LT(taken.load(), 1L << 20);
    // (The address sanitizer's shadow memory and quarantine make every
    // program several times larger; what matters is that 16 MiB piped in does
    // not grow it by hundreds of megabytes, as it did.)
#if defined(__SANITIZE_ADDRESS__)
    const long limitKiB = 256L * 1024;
#else
    const long limitKiB = 80L * 1024;
#endif
    EXPECT_LT(peakKiB, limitKiB) << "peak resident " << peakKiB << " KiB";
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, StuckLineHeadless, ::testing::Values(SIGINT, SIGTERM));

TEST_F(HubTest, KeysTypedOnAPtyThatStopsReadingAreRefusedWithABeepAndTheStatusText) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    setup.initString[0] = 0;
    setup.monitorDcd = 0;
    setDialWorkingDirectory(dir);  // the screen and scroll-back are saved there at the end
    wireSubsystems();
    wireTerminalWindow(terminal, hub);
    ASSERT_EQ(OpenPort(pty.name.c_str(), 1, 0), 1);
    // The far end reads nothing: fill the kernel's buffers.
    fcntl(pty.slave, F_SETFL, O_NONBLOCK);
    std::string junk(4096, '.');
    for (int quiet = 0; quiet < 20;) {
        bool took = false;
        for (std::size_t piece : {std::size_t(4096), std::size_t(1)})
            while (write(pty.slave, junk.data(), piece) > 0) took = true;
        quiet = took ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setUiThread();
    auto t0 = std::chrono::steady_clock::now();
    unsigned flags = 0, virtualKey = 0;
    typedKeyEvent('k', flags, virtualKey);
    for (int i = 0; i < 6000; ++i) mainQueue().send(terminal, WM_CHAR, 'k', virtualKey | (flags << 16));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_GT(host.beeps_.load(), 0);
    EXPECT_EQ(HintText(statusHint, 0), "Line is not accepting data");
    // Once the far end reads again, keys are taken and the notice goes.
    char sink[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (statusHint == kHintNotice && std::chrono::steady_clock::now() < until) {
        while (read(pty.master, sink, sizeof sink) > 0) {
        }
        mainQueue().send(terminal, WM_CHAR, 'k', virtualKey | (flags << 16));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    clearUiThread();
    EXPECT_NE(statusHint.load(), kHintNotice);
    ClosePort();
    drain();
    unwireSubsystems();
}

}  // namespace
}  // namespace kv::test
