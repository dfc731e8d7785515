// os2_shell: hands the line to an interactive /bin/sh for the remote caller.
// The shell runs on a pseudo-terminal of its own, as a login shell does: the
// terminal turns the caller's CR into LF, echoes, and ends the shell's lines
// with CR LF on the way out; job control works. The caller's bytes go from the
// port to the terminal, the shell's output from the terminal to the output
// handle (normally the port).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "rexxlib/RxCommon.h"

using namespace rxkv;

namespace {

bool carrierOn(int fd) {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) return true;  // no modem signals: carrier present
    return (bits & TIOCM_CD) != 0;
}

// A new pseudo-terminal: the master's descriptor and the slave's name.
int openTerminal(std::string& slaveName) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        return -1;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return -1;
    }
    slaveName = name;
    struct winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &ws);
    return master;
}

// Copies what the shell wrote so far to the output handle.
void drainTerminal(int master, int output) {
    unsigned char buf[512];
    for (;;) {
        struct pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return;
        writeAll(output, buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

RXKV_FUNCTION(OS2_SHELL) {
    if (argc < 2) return setResult(ret, "0");
    int port = handle(argv, 0);
    int output = handle(argv, 1);
    std::string slaveName;
    int master = openTerminal(slaveName);
    if (master < 0) return setResult(ret, "0");
    const char* shell = "/bin/sh";
    char* const shellArgv[] = {const_cast<char*>("sh"), const_cast<char*>("-i"), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        ::close(master);
        return setResult(ret, "0");
    }
    if (child == 0) {
        // A session of its own with the terminal as its controlling terminal,
        // so that the whole tree can be ended afterwards.
        ::setsid();
        int slave = ::open(slaveName.c_str(), O_RDWR);
        if (slave < 0) ::_exit(127);
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        ::setenv("TERM", "dumb", 0);
        ::execv(shell, shellArgv);
        ::_exit(127);
    }
    bool childLeft = true;
    for (;;) {
        // Short slices keep the end of the shell and carrier loss noticed at once
        // whatever the read time-out is.
        struct pollfd fds[2] = {{port, POLLIN, 0}, {master, POLLIN, 0}};
        int ready = ::poll(fds, 2, 200);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            unsigned char buf[256];
            ssize_t n = ::read(port, buf, sizeof buf);
            if (n > 0) writeAll(master, buf, static_cast<std::size_t>(n));
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) drainTerminal(master, output);
        int status = 0;
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno == ECHILD)) {
            childLeft = false;
            break;
        }
        if (!carrierOn(port)) break;
    }
    drainTerminal(master, output);
    sleepMs(1000);
    if (childLeft) {
        ::kill(-child, SIGHUP);
        ::kill(-child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(master);
    return setResult(ret, "1");
}
