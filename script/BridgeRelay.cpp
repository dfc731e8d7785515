#include "script/BridgeRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/Line.h"

namespace kv {

namespace {

constexpr int kSliceMs = 20;

std::mutex relayMutex;
LineRelay* sessionRelay = nullptr;

}  // namespace

int LineRelay::start(Line* line) {
    if (!line || master_ >= 0) return -1;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    line_ = line;
    master_ = master;
    slave_ = slave;
    stop_ = false;
    paused_ = false;
    fromLine_ = std::thread([this] { fromLine(); });
    toLine_ = std::thread([this] { toLine(); });
    return slave_;
}

std::string LineRelay::stop() {
    if (master_ < 0) return std::string();
    pause();
    stop_ = true;
    if (fromLine_.joinable()) fromLine_.join();
    if (toLine_.joinable()) toLine_.join();
    std::string unread;
    for (;;) {
        pollfd p{slave_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(slave_, buf, sizeof buf);
        if (n <= 0) break;
        unread.append(buf, static_cast<std::size_t>(n));
    }
    unread += unsent_;
    unsent_.clear();
    ::close(master_);
    ::close(slave_);
    master_ = slave_ = -1;
    line_ = nullptr;
    return unread;
}

void LineRelay::pause() {
    paused_ = true;
    std::lock_guard<std::mutex> g(reading_);  // a read in progress has ended
}

void LineRelay::resume() { paused_ = false; }

void LineRelay::fromLine() {
    std::uint8_t buf[4096];
    while (!stop_) {
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
            continue;
        }
        int n;
        {
            std::lock_guard<std::mutex> g(reading_);
            if (paused_) continue;
            n = line_->read(buf, sizeof buf, kSliceMs);
        }
        if (n < 0) {  // the line has closed; the session sees silence
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs * 5));
            continue;
        }
        // The session reads at its own pace: wait for room rather than drop.
        int done = 0;
        while (done < n && !stop_) {
            ssize_t w = ::write(master_, buf + done, static_cast<std::size_t>(n - done));
            if (w > 0) {
                done += static_cast<int>(w);
            } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, kSliceMs);
            } else {
                break;
            }
        }
        if (done < n) unsent_.append(reinterpret_cast<char*>(buf) + done, static_cast<std::size_t>(n - done));
    }
}

// Copies what is waiting on the master to the line; false when nothing was.
bool LineRelay::deliverToLine() {
    std::uint8_t buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    line_->write(buf, static_cast<std::size_t>(n));
    return true;
}

void LineRelay::toLine() {
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) > 0) deliverToLine();
    }
    // The session has ended: what it wrote last still goes out.
    while (deliverToLine()) {
    }
}

void pauseSessionRelay() {
    std::lock_guard<std::mutex> g(relayMutex);
    if (sessionRelay) sessionRelay->pause();
}

void resumeSessionRelay() {
    std::lock_guard<std::mutex> g(relayMutex);
    if (sessionRelay) sessionRelay->resume();
}

void setSessionRelay(LineRelay* relay) {
    std::lock_guard<std::mutex> g(relayMutex);
    sessionRelay = relay;
}

}  // namespace kv
