// lrzsz on both ends of a call through the built-in modem: sz runs as the
// far end (exec: target), rz on a pseudo-terminal whose other side is the
// modem line. The file must arrive byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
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

TEST(VModemInteropTest, ZmodemFileFromSzAtTheFarEndReachesRz) {
    if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "lrzsz missing";
    char tmpl[] = "/tmp/kvvmzXXXXXX";
    std::string dir = std::string(mkdtemp(tmpl)) + "/";
    mkdir((dir + "in").c_str(), 0700);
    std::string payload(48 * 1024, '\0');
    std::mt19937 rng(7);
    for (auto& c : payload) c = static_cast<char>(rng());
    std::ofstream(dir + "sent.bin", std::ios::binary) << payload;
    std::ofstream(dir + "vmodem.txt") << "777 = exec:cd " << dir << " && exec timeout 20 sz -q sent.bin\n";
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
    ASSERT_NE(head.find("CONNECT"), std::string::npos) << head;

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    pid_t rz = fork();
    if (rz == 0) {
        if (chdir((dir + "in").c_str()) != 0) _exit(126);
        dup2(slave, 0);
        dup2(slave, 1);
        execl("/usr/bin/timeout", "timeout", "20", "rz", "-q", "-y", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // Pump between the pseudo-terminal and the modem line until rz ends.
    std::atomic<bool> done{false};
    std::thread toRz([&] {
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
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            std::uint8_t b[4096];
            ssize_t n = ::read(master, b, sizeof b);
            if (n > 0) modem.write(b, static_cast<std::size_t>(n));
        }
        if (waitpid(rz, &status, WNOHANG) == rz) { rz = -1; break; }
    }
    if (rz > 0) { kill(rz, SIGKILL); waitpid(rz, &status, 0); }
    done = true;
    toRz.join();
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(slurp(dir + "in/sent.bin"), payload);
    setVModemDirectory("");
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace kv
