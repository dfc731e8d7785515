// os2_shell: hands the line to an interactive /bin/sh for the remote caller.
// The caller's bytes go to the shell's standard input through a pipe; its
// output and errors go straight to the output handle (normally the port).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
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

}  // namespace

RXKV_FUNCTION(OS2_SHELL) {
    if (argc < 2) return setResult(ret, "0");
    int port = handle(argv, 0);
    int output = handle(argv, 1);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return setResult(ret, "0");
    const char* shell = "/bin/sh";
    char* const shellArgv[] = {const_cast<char*>("sh"), const_cast<char*>("-i"), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        ::close(input[0]);
        ::close(input[1]);
        return setResult(ret, "0");
    }
    if (child == 0) {
        // Own process group, so that the whole tree can be ended afterwards.
        ::setpgid(0, 0);
        ::dup2(input[0], 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::execv(shell, shellArgv);
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(input[0]);
    bool childLeft = true;
    for (;;) {
        unsigned char c = 0;
        // Short slices keep the end of the shell and carrier loss noticed at once
        // whatever the read time-out is.
        long slice = readTimeoutMs(port);
        if (slice > 200) slice = 200;
        if (readByteWithin(port, c, slice) == 1) {
            // The caller ends lines with CR; the shell reads them ended by LF.
            if (c == 13) c = 10;
            writeAll(input[1], &c, 1);
        }
        int status = 0;
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno == ECHILD)) {
            childLeft = false;
            break;
        }
        if (!carrierOn(port)) break;
    }
    sleepMs(1000);
    ::close(input[1]);
    if (childLeft) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return setResult(ret, "1");
}
