// Test helpers: a pseudo-terminal pair in raw mode, and a line over its master.
#pragma once
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace kv::test {

// A raw pseudo-terminal pair. The master is non-blocking (as FdLine expects);
// the slave is handed to a peer process or a relay.
struct PtyPair {
    int master = -1;
    int slave = -1;

    PtyPair() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(slave, TCSANOW, &t);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~PtyPair() {
        closeMaster();
        closeSlave();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master >= 0 && slave >= 0; }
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
