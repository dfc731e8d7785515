/*
 * Simulates a cable between two line ends in one process. Bytes travel through a socket pair,
 * while the modem signals live in a Shared block that both ends hold. An end writes its own entry
 * there and reads the other's, at index 1 - side_, under the block's mutex. The condition variable
 * serves one purpose: to wake a write waiting for CTS.
 */
#include "platform/TestLine.h"

#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {

// Shared ownership keeps this block alive until both ends are gone, so one end can still ask about
// a peer already destroyed.
struct TestLine::Shared {
    struct Side {
        bool dtr = true;
        bool breakOn = false;
        int breaks = 0;
        std::vector<bool> dtrLog;
        bool carrierOut = true;  // what this side shows the other as carrier detect
        bool ringOut = false;
        bool ctsOut = true;
    };
    mutable std::mutex m;
    std::condition_variable cv;
    Side side[2];
};

std::pair<std::unique_ptr<TestLine>, std::unique_ptr<TestLine>> TestLine::createPair() {
    int sv[2] = {-1, -1};
    // If the pair cannot be made, both pointers come back null, so callers must check them.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0) return {};
    auto shared = std::make_shared<Shared>();
    std::unique_ptr<TestLine> a(new TestLine(sv[0], shared, 0));
    std::unique_ptr<TestLine> b(new TestLine(sv[1], shared, 1));
    return {std::move(a), std::move(b)};
}

TestLine::TestLine(int fd, std::shared_ptr<Shared> shared, int side)
    : FdLine(fd, true), shared_(std::move(shared)), side_(side) {}

TestLine::~TestLine() { close(); }

void TestLine::setCarrier(bool on) {
    std::lock_guard<std::mutex> g(shared_->m);
    shared_->side[side_].carrierOut = on;
}

void TestLine::setRing(bool on) {
    std::lock_guard<std::mutex> g(shared_->m);
    shared_->side[side_].ringOut = on;
}

void TestLine::setCts(bool on) {
    {
        std::lock_guard<std::mutex> g(shared_->m);
        shared_->side[side_].ctsOut = on;
    }
    // A write at the other end may be waiting for this change. Carrier and ring have no waiter, so
    // their setters do not notify.
    shared_->cv.notify_all();
}

bool TestLine::peerDtr() const {
    std::lock_guard<std::mutex> g(shared_->m);
    return shared_->side[1 - side_].dtr;
}

std::vector<bool> TestLine::peerDtrChanges() const {
    std::lock_guard<std::mutex> g(shared_->m);
    return shared_->side[1 - side_].dtrLog;
}

int TestLine::peerBreaks() const {
    std::lock_guard<std::mutex> g(shared_->m);
    return shared_->side[1 - side_].breaks;
}

bool TestLine::peerBreakOn() const {
    std::lock_guard<std::mutex> g(shared_->m);
    return shared_->side[1 - side_].breakOn;
}

int TestLine::write(const std::uint8_t* buf, std::size_t n) {
    if (fd() < 0) return -1;
    if (dcb_.handshake & DCB_CTS_OUTPUT) {
        std::unique_lock<std::mutex> l(shared_->m);
        // The wait releases the mutex, without which the other end could not turn CTS on. CTS is
        // checked once, before the first byte.
        if (!shared_->cv.wait_for(l, std::chrono::seconds(10), [this] { return shared_->side[1 - side_].ctsOut; }))
            return -1;
    }
    // send() with MSG_NOSIGNAL: an end whose peer has gone fails instead of raising SIGPIPE.
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = ::send(fd(), buf + done, n - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd(), POLLOUT, 0};
            // The ten seconds apply to each wait for room, not to the whole write, so a slow
            // reader that keeps reading does not cause a failure.
            int pr = ::poll(&p, 1, 10000);
            if (pr == 0 || (pr < 0 && errno != EINTR)) return -1;  // stuck for 10 s, or failed
            continue;
        }
        // Part of the buffer may already have gone when -1 is returned, and the caller is not told
        // how much.
        return -1;
    }
    return static_cast<int>(n);
}

void TestLine::flushInput() {
    std::uint8_t junk[4096];
    // The sockets are created non-blocking, so an empty queue makes read return -1 and ends the
    // loop instead of hanging it.
    while (fd() >= 0 && ::read(fd(), junk, sizeof junk) > 0) {
    }
}

void TestLine::setBreak(bool on) {
    std::lock_guard<std::mutex> g(shared_->m);
    auto& s = shared_->side[side_];
    // Only the change from off to on counts: on, on, off, on makes two breaks.
    if (on && !s.breakOn) ++s.breaks;
    s.breakOn = on;
}

void TestLine::setDtr(bool on) {
    std::lock_guard<std::mutex> g(shared_->m);
    auto& s = shared_->side[side_];
    s.dtr = on;
    // Logged even when the value is unchanged, so the log shows calls rather than transitions.
    s.dtrLog.push_back(on);
}

bool TestLine::carrierDetect() {
    std::lock_guard<std::mutex> g(shared_->m);
    return fd() >= 0 && shared_->side[1 - side_].carrierOut;
}

// The signals the far side drives, as a modem cable carries them.
int TestLine::modemLines() {
    // The three helpers each lock the mutex themselves, and it is not recursive, so this must not
    // be called with it held. DSR is reported as on at all times.
    return LINE_DSR | (clearToSend() ? LINE_CTS : 0) | (carrierDetect() ? LINE_CD : 0) |
           (ringIndicator() ? LINE_RI : 0);
}

bool TestLine::ringIndicator() {
    std::lock_guard<std::mutex> g(shared_->m);
    return shared_->side[1 - side_].ringOut;
}

bool TestLine::clearToSend() {
    std::lock_guard<std::mutex> g(shared_->m);
    return shared_->side[1 - side_].ctsOut;
}

}  // namespace kv
