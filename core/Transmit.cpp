// Typed characters, and the line queue with its writer thread.
#include "core/Transmit.h"

#include <mutex>
#include <thread>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/PortState.h"
#include "core/Receive.h"
#include "core/TransmitQueue.h"
#include "platform/UiCalls.h"

namespace kv {

TransmitHooks transmitHooks;

namespace {

using std::chrono::milliseconds;

// A direct write waits at most this long for the queued bytes before it; a
// line that took nothing for that long has its queue dropped.
constexpr milliseconds kDirectWaitLimit{10000};
constexpr int kWriterSliceMs = 100;
constexpr int kStalledMs = 300;

TransmitQueue& lineQueue() {
    static TransmitQueue* q = new TransmitQueue(kLineQueueCapacity);  // outlives every thread
    return *q;
}

// Serialises the writer's pieces and the direct writes of other threads.
std::mutex& writeMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

std::mutex refusalMutex;
std::string refusalReason;

std::shared_ptr<Line> openLine() {
    if (!portOpen.load()) return nullptr;
    return port_detail::currentLine();
}

// The writer thread: hands the queue to the line in pieces, never waiting
// long in one call, so it can be stopped at any time.
struct Writer {
    std::mutex m;
    std::thread thread;
    std::atomic<bool> stop{false};

    void run() {
        TransmitQueue& q = lineQueue();
        std::uint8_t piece[512];
        while (!stop) {
            if (!q.waitForBytes(milliseconds(200))) continue;
            auto line = openLine();
            if (!line) {
                q.clear();  // the device has closed: writes are no-ops
                continue;
            }
            std::size_t n = q.peek(piece, sizeof piece);
            if (n == 0) continue;
            std::unique_lock<std::mutex> w(writeMutex(), std::try_to_lock);
            if (!w) {
                // A direct write of another thread is in progress.
                std::this_thread::sleep_for(milliseconds(5));
                continue;
            }
            int r = line->writeSome(piece, n, kWriterSliceMs);
            w.unlock();
            if (r > 0) q.pop(static_cast<std::size_t>(r));
            else if (r < 0) q.clear();  // a failed line: as a failed write, nothing is retried
        }
    }
    void start() {
        std::lock_guard<std::mutex> g(m);
        if (thread.joinable()) return;
        stop = false;
        thread = std::thread([this] { run(); });
    }
    void end() {
        std::lock_guard<std::mutex> g(m);
        if (!thread.joinable()) return;
        stop = true;
        lineQueue().wake();
        thread.join();
    }
    ~Writer() { end(); }
};

Writer& writer() {
    static Writer w;
    return w;
}

void refused(const std::string& text) {
    if (transmitHooks.refused) transmitHooks.refused(text);
}

// Queues n bytes whole; false when they do not fit.
bool queueBytes(const std::uint8_t* data, std::size_t n) {
    if (!lineQueue().push(data, n)) return false;
    writer().start();
    return true;
}

std::string typedRefusal() {
    std::lock_guard<std::mutex> g(refusalMutex);
    return refusalReason;
}

}  // namespace

namespace port_detail {

int writeLine(const std::shared_ptr<Line>& line, const std::uint8_t* buf, std::size_t n) {
    if (!line || n == 0) return 0;
    if (isUiThread()) {
        if (queueBytes(buf, n)) return static_cast<int>(n);
        refused(kLineNotAcceptingText);
        return 0;
    }
    TransmitQueue& q = lineQueue();
    if (!q.waitLeft(q.pushedPosition(), kDirectWaitLimit)) q.clear();
    std::lock_guard<std::mutex> w(writeMutex());
    return line->write(buf, n);
}

}  // namespace port_detail

namespace {

// True, the refusal told, when typed bytes of length n cannot go out now: a
// refusal reason is set, or on the window thread the queue has no room.
bool typedRefused(std::size_t n) {
    std::string reason = typedRefusal();
    if (!reason.empty()) {
        refused(reason);
        return true;
    }
    if (isUiThread() && openLine() && lineQueue().room() < n) {
        refused(kLineNotAcceptingText);
        return true;
    }
    return false;
}

}  // namespace

bool SendTypedBytes(const std::uint8_t* data, std::size_t n) {
    if (typedRefused(n)) return false;
    auto line = openLine();
    if (!line || n == 0) return true;  // nothing to send to: not a refusal
    if (port_detail::writeLine(line, data, n) <= 0) return false;
    if (transmitHooks.accepted && isUiThread()) transmitHooks.accepted();
    return true;
}

void SetTypedKeysRefused(const std::string& reason) {
    std::lock_guard<std::mutex> g(refusalMutex);
    refusalReason = reason;
}

void SendTypedCharacter(std::uint8_t c) {
    static const std::uint8_t crlf[2] = {'\r', '\n'};
    const std::uint8_t* text = &c;
    std::size_t n = 1;
    bool echo = setup.localEcho != 0;
    if (setup.chatMode) {
        echo = true;
        if (c == '\r') {
            text = crlf;
            n = 2;
        }
    }
    // The script generator hears of the character before it goes out (the
    // host's echo must not reach it first); a character refused is neither
    // recorded nor shown.
    if (typedRefused(n)) return;
    if (receiveHooks.recordTyped) receiveHooks.recordTyped(text, n);
    bool sent = transmitHooks.sendTyped ? transmitHooks.sendTyped(text, n) : SendTypedBytes(text, n);
    if (sent && echo && receiveHooks.echoChunk) receiveHooks.echoChunk(text, n);
}

bool PushLineBytes(const std::uint8_t* data, std::size_t n, const std::atomic<bool>* stop) {
    TransmitQueue& q = lineQueue();
    if (n > q.capacity()) return false;
    while (!(stop && stop->load()) && openLine()) {
        if (queueBytes(data, n)) return true;
        q.waitForRoom(n, milliseconds(100));
    }
    return false;
}

std::size_t LineQueueRoom() { return lineQueue().room(); }

std::size_t LineQueueSize() { return lineQueue().size(); }

void DropLineQueue() { lineQueue().clear(); }

void FlushLineQueue(int ms) {
    TransmitQueue& q = lineQueue();
    const std::uint64_t end = q.pushedPosition();
    auto until = std::chrono::steady_clock::now() + milliseconds(ms);
    // A line that takes nothing for kStalledMs will not take the rest either.
    std::size_t before = q.size();
    while (std::chrono::steady_clock::now() < until) {
        if (q.waitLeft(end, milliseconds(kStalledMs))) break;
        std::size_t now = q.size();
        if (now >= before) break;
        before = now;
    }
    q.clear();
}

void StopLineWriter() {
    writer().end();
    lineQueue().clear();
}

}  // namespace kv
