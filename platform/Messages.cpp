/*
 * Carries numbered messages from other threads to the thread that owns the queue, and calls the
 * window procedure each one is addressed to. post() queues a message and wakes the reader; get(),
 * getFor() and peek() take the oldest one out, and the caller hands it to dispatch(). m_ guards
 * the shared state, and queued_ is an atomic copy of the queue length that spinForMessage() can
 * watch without the lock.
 */
#include "platform/Messages.h"

#include <thread>

namespace kv {

HWND MessageQueue::registerWindow(WindowProc proc) {
    std::lock_guard<std::mutex> g(m_);
    HWND h = next_++;
    windows_[h] = std::move(proc);
    return h;
}

void MessageQueue::unregisterWindow(HWND hwnd) {
    std::lock_guard<std::mutex> g(m_);
    windows_.erase(hwnd);
}

bool MessageQueue::isWindow(HWND hwnd) const {
    std::lock_guard<std::mutex> g(m_);
    return windows_.count(hwnd) != 0;
}

bool MessageQueue::post(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(m_);
        // WM_QUIT passes even without a window, so a message loop can still be ended after its
        // windows are gone.
        if (msg != WM_QUIT && windows_.count(hwnd) == 0) return false;
        q_.push_back(Message{hwnd, msg, mp1, mp2});
        queued_.store(q_.size(), std::memory_order_release);
        // Copied under the lock but called after its release, so the callback may use the queue
        // itself without deadlock.
        wake = wake_;
    }
    cv_.notify_one();
    if (wake) wake();
    return true;
}

MRESULT MessageQueue::send(HWND hwnd, std::uint32_t msg, MPARAM mp1, MPARAM mp2) {
    return dispatch(Message{hwnd, msg, mp1, mp2});
}

void MessageQueue::spinForMessage() {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0; ++i) {
        // The clock is read only on every 64th turn, which keeps the turns between cheap.
        if ((i & 63) == 0) {
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::yield();  // lets a poster sharing this CPU run
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

bool MessageQueue::get(Message& out) {
    spinForMessage();
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return !q_.empty(); });
    out = q_.front();
    q_.pop_front();
    queued_.store(q_.size(), std::memory_order_release);
    return out.msg != WM_QUIT;
}

bool MessageQueue::getFor(Message& out, long timeoutMs) {
    if (timeoutMs > 0) spinForMessage();
    std::unique_lock<std::mutex> l(m_);
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return !q_.empty(); })) {
        out = Message{};
        return false;
    }
    out = q_.front();
    q_.pop_front();
    queued_.store(q_.size(), std::memory_order_release);
    return out.msg != WM_QUIT;
}

bool MessageQueue::peek(Message& out) {
    std::lock_guard<std::mutex> g(m_);
    if (q_.empty()) return false;
    out = q_.front();
    q_.pop_front();
    queued_.store(q_.size(), std::memory_order_release);
    return true;
}

MRESULT MessageQueue::dispatch(const Message& m) {
    WindowProc proc;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = windows_.find(m.hwnd);
        if (it == windows_.end()) return 0;
        // The copy lets the procedure run unlocked: it may post, register windows or even
        // unregister its own while running.
        proc = it->second;
    }
    return proc(m);
}

std::size_t MessageQueue::pending() const {
    std::lock_guard<std::mutex> g(m_);
    return q_.size();
}

void MessageQueue::setWakeup(std::function<void()> wake) {
    std::lock_guard<std::mutex> g(m_);
    wake_ = std::move(wake);
}

MessageQueue& mainQueue() {
    static MessageQueue q;
    return q;
}

}  // namespace kv
