// Event semaphore: post / reset / wait, as the threads of the program hand over work.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv {

class Event {
public:
    void post() {
        { std::lock_guard<std::mutex> g(m_); posted_ = true; ++postCount_; }
        cv_.notify_all();
    }
    void reset() { std::lock_guard<std::mutex> g(m_); posted_ = false; }
    // Lock-free, so a thread may watch it in a short spin before it waits.
    bool isPosted() const { return posted_.load(std::memory_order_acquire); }
    unsigned long postCount() const { std::lock_guard<std::mutex> g(m_); return postCount_; }
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return posted_.load(std::memory_order_relaxed); });
    }
    // Returns true when the event was posted within the time, false on time-out.
    bool waitFor(long milliseconds) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(milliseconds), [this] { return posted_.load(std::memory_order_relaxed); });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> posted_{false};
    unsigned long postCount_ = 0;
};

}  // namespace kv
