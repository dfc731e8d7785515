#include "script/BridgeRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "core/PortState.h"
#include "platform/Line.h"

namespace kv {

namespace {

constexpr int kSliceMs = 20;

// The port's line with bytes in front of its own: what the relay had taken
// for the session, handed to the transfer that now reads the line.
class HeldInputLine : public Line {
public:
    HeldInputLine(std::shared_ptr<Line> inner, std::string held) : inner_(std::move(inner)), held_(std::move(held)) {}
    const std::shared_ptr<Line>& inner() const { return inner_; }
    std::string takeRest() {
        std::lock_guard<std::mutex> g(m_);
        return std::exchange(held_, std::string());
    }

    int read(std::uint8_t* buf, std::size_t n, int timeoutMs) override {
        {
            std::lock_guard<std::mutex> g(m_);
            if (!held_.empty() && n > 0) {
                std::size_t k = std::min(n, held_.size());
                std::memcpy(buf, held_.data(), k);
                held_.erase(0, k);
                return static_cast<int>(k);
            }
        }
        return inner_->read(buf, n, timeoutMs);
    }
    int receiveQueueCount() override {
        std::lock_guard<std::mutex> g(m_);
        return static_cast<int>(held_.size()) + inner_->receiveQueueCount();
    }
    void flushInput() override {
        {
            std::lock_guard<std::mutex> g(m_);
            held_.clear();
        }
        inner_->flushInput();
    }
    // A waiter on the descriptor would not see the held bytes.
    int fd() const override {
        std::lock_guard<std::mutex> g(m_);
        return held_.empty() ? inner_->fd() : -1;
    }

    int write(const std::uint8_t* buf, std::size_t n) override { return inner_->write(buf, n); }
    int writeSome(const std::uint8_t* buf, std::size_t n, int ms) override { return inner_->writeSome(buf, n, ms); }
    void flushOutput() override { inner_->flushOutput(); }
    void drainOutput() override { inner_->drainOutput(); }
    void setBreak(bool on) override { inner_->setBreak(on); }
    void setDtr(bool on) override { inner_->setDtr(on); }
    bool carrierDetect() override { return inner_->carrierDetect(); }
    bool ringIndicator() override { return inner_->ringIndicator(); }
    bool clearToSend() override { return inner_->clearToSend(); }
    int modemLines() override { return inner_->modemLines(); }
    bool reliable() const override { return inner_->reliable(); }
    void setRts(bool on) override { inner_->setRts(on); }
    bool setBitRate(std::uint32_t bps) override { return inner_->setBitRate(bps); }
    bool queryBitRate(std::uint32_t& cur, std::uint32_t& lo, std::uint32_t& hi) override {
        return inner_->queryBitRate(cur, lo, hi);
    }
    bool setLineControl(const LineControl& lc) override { return inner_->setLineControl(lc); }
    bool queryLineControl(LineControl& out) override { return inner_->queryLineControl(out); }
    bool setDcb(const Dcb& dcb) override { return inner_->setDcb(dcb); }
    bool queryDcb(Dcb& out) override { return inner_->queryDcb(out); }
    bool queryComError(std::uint16_t& word) override { return inner_->queryComError(word); }

private:
    std::shared_ptr<Line> inner_;
    mutable std::mutex m_;
    std::string held_;
};

std::mutex relayMutex;
LineRelay* sessionRelay = nullptr;
std::shared_ptr<HeldInputLine> heldLine;  // installed as the port's line until the reply
// The last one taken out, kept until the session ends: a thread that took the
// port's line just before the reply may still hold it.
std::shared_ptr<HeldInputLine> retiredLine;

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
    std::string unread = takeUnread();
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

std::string LineRelay::takeUnread() {
    std::lock_guard<std::mutex> g(reading_);
    std::string unread;
    if (master_ < 0) return unread;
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
    return unread;
}

void LineRelay::giveBack(const std::string& bytes) {
    std::lock_guard<std::mutex> g(reading_);
    unsent_.insert(0, bytes);  // delivered before anything read later
}

void LineRelay::fromLine() {
    std::uint8_t buf[4096];
    while (!stop_) {
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
            continue;
        }
        bool closed = false;
        {
            // Held until the bytes are in the pseudo-terminal or in unsent_, so
            // that a pause returns with every byte taken from the line in one
            // of the two.
            std::lock_guard<std::mutex> g(reading_);
            if (paused_) continue;
            if (unsent_.empty()) {
                int n = line_->read(buf, sizeof buf, kSliceMs);
                if (n > 0) unsent_.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
                closed = n < 0;
            }
            // The session reads at its own pace: wait for room rather than drop.
            while (!unsent_.empty() && !stop_ && !paused_) {
                ssize_t w = ::write(master_, unsent_.data(), unsent_.size());
                if (w > 0) {
                    unsent_.erase(0, static_cast<std::size_t>(w));
                } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd p{master_, POLLOUT, 0};
                    ::poll(&p, 1, kSliceMs);
                } else {
                    closed = true;
                    break;
                }
            }
        }
        // The line has closed (the session sees silence), or the pseudo-terminal.
        if (closed) std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs * 5));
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

void pauseSessionRelayForTransfer() {
    std::lock_guard<std::mutex> g(relayMutex);
    if (!sessionRelay) return;
    sessionRelay->pause();
    // The script waits for the reply now, so it reads nothing meanwhile.
    std::shared_ptr<Line> current = port_detail::currentLine();
    if (heldLine || !current || current.get() != sessionRelay->line()) return;
    std::string unread = sessionRelay->takeUnread();
    if (unread.empty()) return;
    heldLine = std::make_shared<HeldInputLine>(current, std::move(unread));
    port_detail::installLine(heldLine);
}

void resumeSessionRelay() {
    std::lock_guard<std::mutex> g(relayMutex);
    if (heldLine) {
        // A line closed or replaced meanwhile stays as it is.
        if (port_detail::currentLine() == heldLine) port_detail::installLine(heldLine->inner());
        std::string rest = heldLine->takeRest();
        retiredLine = std::move(heldLine);
        if (sessionRelay && !rest.empty()) sessionRelay->giveBack(rest);
    }
    if (sessionRelay) sessionRelay->resume();
}

void setSessionRelay(LineRelay* relay) {
    std::lock_guard<std::mutex> g(relayMutex);
    sessionRelay = relay;
    if (!relay) retiredLine.reset();
}

}  // namespace kv
