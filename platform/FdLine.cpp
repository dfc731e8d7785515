/*
 * Carries a line's bytes over a descriptor and its modem signals over terminal ioctls. Reading and
 * writing try the system call first and poll only when it would block, so the time limits depend
 * on a non-blocking descriptor: openPath opens one, while a descriptor handed in must already be
 * set so. After close, fd_ is -1 and the calls fail or do nothing.
 */
#include "platform/FdLine.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kv {

FdLine::~FdLine() { close(); }

bool FdLine::openPath(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    owned_ = true;
    return fd_ >= 0;
}

// A descriptor that is not owned is only forgotten and stays open for its owner.
void FdLine::close() {
    if (fd_ >= 0 && owned_) ::close(fd_);
    fd_ = -1;
}

int FdLine::read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
    if (fd_ < 0) return -1;
    // A read of zero bytes would return 0, which is taken for end of file below.
    if (n == 0) return 0;
    for (;;) {
        ssize_t r = ::read(fd_, buf, n);
        if (r > 0) return static_cast<int>(r);
        if (r == 0) return -1;  // end of file: the other side has gone
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (timeoutMs == 0) return 0;
        pollfd p{fd_, POLLIN, 0};
        int pr = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (pr == 0) return 0;
        if (pr < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (p.revents & POLLNVAL) return -1;
        // With POLLIN also set, bytes that arrived before the hang-up are still waiting and are
        // read first.
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) return -1;
        timeoutMs = 0;  // data is there; the next read takes it without waiting again
        // one more read attempt; if that still gives EAGAIN we report a time-out
        r = ::read(fd_, buf, n);
        if (r > 0) return static_cast<int>(r);
        if (r == 0) return -1;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        return -1;
    }
}

// The caller gets n or -1, so after a failure it cannot tell how many bytes went out. The 10 s
// limit applies to each stall, not to the whole buffer: a slow line that keeps taking bytes may
// need far longer.
int FdLine::write(const std::uint8_t* buf, std::size_t n) {
    if (fd_ < 0) return -1;
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd_, buf + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            int pr = ::poll(&p, 1, 10000);
            if (pr <= 0 && !(pr < 0 && errno == EINTR)) return -1;  // stuck for 10 s
            // Hung up (a pseudo-terminal whose other end has gone still polls
            // writable but never takes more): nothing will be sent.
            if (pr > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
            continue;
        }
        return -1;
    }
    return static_cast<int>(n);
}

int FdLine::writeSome(const std::uint8_t* buf, std::size_t n, int timeoutMs) {
    if (fd_ < 0) return -1;
    if (n == 0) return 0;
    for (;;) {
        ssize_t w = ::write(fd_, buf, n);
        if (w > 0) return static_cast<int>(w);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (timeoutMs <= 0) return 0;
            pollfd p{fd_, POLLOUT, 0};
            int pr = ::poll(&p, 1, timeoutMs);
            // An interrupted wait counts as a time-out, leaving it to the caller to try again.
            if (pr < 0 && errno == EINTR) return 0;
            if (pr < 0 || (p.revents & (POLLERR | POLLNVAL))) return -1;
            if (pr == 0) return 0;
            // With no time left, a further EAGAIN returns 0 instead of starting a second full
            // wait.
            timeoutMs = 0;  // it can take something now
            continue;
        }
        return -1;
    }
}

void FdLine::flushInput() {
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void FdLine::flushOutput() {
    if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

// Blocks without a time limit until the driver has sent everything, which flow control can hold
// up.
void FdLine::drainOutput() {
    if (fd_ >= 0) ::tcdrain(fd_);
}

void FdLine::setBreak(bool on) {
    if (fd_ >= 0) ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

void FdLine::setDtr(bool on) {
    if (fd_ < 0) return;
    // TIOCMBIS and TIOCMBIC change only the bits given, so RTS keeps its state.
    int bits = TIOCM_DTR;
    ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

bool FdLine::carrierDetect() {
    if (fd_ < 0) return false;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return true;  // no modem signals (pty): carrier present
    return (bits & TIOCM_CAR) != 0;
}

bool FdLine::ringIndicator() {
    if (fd_ < 0) return false;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    return (bits & TIOCM_RNG) != 0;
}

int FdLine::receiveQueueCount() {
    if (fd_ < 0) return 0;
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) return 0;
    return n;
}

bool FdLine::makeRaw() {
    if (fd_ < 0) return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    ::cfmakeraw(&t);
    // cfmakeraw leaves these two alone. CLOCAL makes the driver ignore the carrier, so the line is
    // usable before a connection exists and is not hung up when carrier drops; CREAD enables the
    // receiver.
    t.c_cflag |= CLOCAL | CREAD;
    return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

}  // namespace kv
