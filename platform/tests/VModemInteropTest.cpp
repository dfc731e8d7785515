// lrzsz on both ends of a call through the built-in modem: sz runs as the
// far end (exec: target), rz on a pseudo-terminal whose other side is the
// modem line. The file must arrive byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "platform/VModem.h"

namespace kv {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Dials `farCommand` (an exec: target) and runs `near` (argv) on a
// pseudo-terminal in `nearDir` whose other side is the modem line; returns
// the near program's exit status.
int callWithPeers(const std::string& dir, const std::string& farCommand, const char* const* near,
                  const std::string& nearDir) {
    std::ofstream(dir + "vmodem.txt") << "777 = exec:" << farCommand << "\n";
    setVModemDirectory(dir);
    VModem modem;
    const std::string dial = "ATE0DT777\r";
    modem.write(reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size());
    std::string head;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("CONNECT") == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::uint8_t b[64];
        int n = modem.read(b, sizeof b, 20);
        if (n > 0) head.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
    }
    if (head.find("CONNECT") == std::string::npos) return -1;

    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(nearDir.c_str()) != 0) _exit(126);
        dup2(slave, 0);
        dup2(slave, 1);
        execv(near[0], const_cast<char* const*>(near));
        _exit(127);
    }
    ::close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // Pump between the pseudo-terminal and the modem line until the near program ends.
    std::atomic<bool> done{false};
    std::thread toNear([&] {
        std::uint8_t b[4096];
        while (!done) {
            int n = modem.read(b, sizeof b, 20);
            for (int off = 0; n > 0 && off < n && !done;) {
                ssize_t k = ::write(master, b + off, static_cast<std::size_t>(n - off));
                if (k > 0) off += static_cast<int>(k);
                else { pollfd p{master, POLLOUT, 0}; ::poll(&p, 1, 20); }
            }
        }
    });
    int status = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            std::uint8_t b[4096];
            ssize_t n = ::read(master, b, sizeof b);
            if (n > 0) modem.write(b, static_cast<std::size_t>(n));
        }
        if (waitpid(pid, &status, WNOHANG) == pid) { pid = -1; break; }
    }
    if (pid > 0) { kill(pid, SIGKILL); waitpid(pid, &status, 0); status = -1; }
    done = true;
    toNear.join();
    ::close(master);
    setVModemDirectory("");
    return status;
}

class VModemInteropTest : public ::testing::Test {
protected:
    std::string dir;
    std::string payload;
    void SetUp() override {
        if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "lrzsz missing";
        char tmpl[] = "/tmp/kvvmzXXXXXX";
        dir = std::string(mkdtemp(tmpl)) + "/";
        mkdir((dir + "in").c_str(), 0700);
        payload.assign(256 * 1024, '\0');
        std::mt19937 rng(7);
        for (auto& c : payload) c = static_cast<char>(rng());  // every byte value, IAC and XON included
        std::ofstream(dir + "sent.bin", std::ios::binary) << payload;
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

TEST_F(VModemInteropTest, ZmodemFromSzAtTheFarEndReachesRz) {
    const char* rz[] = {"/usr/bin/timeout", "20", "rz", "-q", "-y", nullptr};
    int status = callWithPeers(dir, "cd " + dir + " && exec timeout 20 sz -q sent.bin", rz, dir + "in");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(slurp(dir + "in/sent.bin"), payload);
}

TEST_F(VModemInteropTest, ZmodemFromSzHereReachesRzAtTheFarEnd) {
    const char* sz[] = {"/usr/bin/timeout", "20", "sz", "-q", "sent.bin", nullptr};
    int status = callWithPeers(dir, "cd " + dir + "in && exec timeout 20 rz -q -y", sz, dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The far end may still be closing the file when sz ends.
    for (int i = 0; i < 100 && slurp(dir + "in/sent.bin").size() < payload.size(); ++i) usleep(20000);
    EXPECT_EQ(slurp(dir + "in/sent.bin"), payload);
}

}  // namespace
}  // namespace kv
