// Test helper: a pseudo-terminal pair in raw mode.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace kv::test {

// What the master is for: a Line of this process (non-blocking, as FdLine
// expects, and closed across exec), or the far end of the line that the test
// writes large blocks to or hands to a peer run by the shell (blocking, kept
// across exec).
enum class MasterUse { Line, Peer };

// A raw pseudo-terminal pair. The slave is handed to a peer process or a
// relay, or opened by its name.
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string name;  // the slave's path ("/dev/pts/7")

    explicit PtyPair(MasterUse use = MasterUse::Line) {
        char path[64];
        if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        name = path;
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(slave, TCSANOW, &t);
        if (use == MasterUse::Line) {
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            ::fcntl(master, F_SETFD, FD_CLOEXEC);
        }
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~PtyPair() {
        closeMaster();
        closeSlave();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master >= 0 && slave >= 0; }
    // All that came on the master within ms.
    std::string readFor(int ms) const {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Hands the master over (the caller closes it); the pair forgets it.
    int takeMaster() {
        int fd = master;
        master = -1;
        return fd;
    }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    void closeSlave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
};

}  // namespace kv::test
