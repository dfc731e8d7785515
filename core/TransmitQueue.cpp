/*
 * Keeps the waiting bytes in a deque under one mutex and counts the departed ones in left_, so
 * left_ plus the deque's size is the position behind the last push. Threads waiting for bytes, for
 * room or for a position share one condition variable, so push, pop and clear notify all of them.
 * The writer in Transmit.cpp peeks, writes, then pops what the line took, and the untaken rest
 * stays in front.
 */
#include "core/TransmitQueue.h"

#include <algorithm>

namespace kv {

bool TransmitQueue::push(const std::uint8_t* data, std::size_t n) {
    {
        std::lock_guard<std::mutex> g(m_);
        // Subtracting cannot wrap, as the size never exceeds capacity_, while adding n could. With
        // capacity 4096 and 4090 waiting, 6 bytes fit and 7 are refused.
        if (n > capacity_ - bytes_.size()) return false;
        bytes_.insert(bytes_.end(), data, data + n);
    }
    changed_.notify_all();
    return true;
}

std::size_t TransmitQueue::size() const {
    std::lock_guard<std::mutex> g(m_);
    return bytes_.size();
}

std::size_t TransmitQueue::room() const {
    std::lock_guard<std::mutex> g(m_);
    return capacity_ - bytes_.size();
}

std::size_t TransmitQueue::peek(std::uint8_t* out, std::size_t n) const {
    std::lock_guard<std::mutex> g(m_);
    n = std::min(n, bytes_.size());
    std::copy_n(bytes_.begin(), n, out);
    return n;
}

void TransmitQueue::pop(std::size_t n) {
    {
        std::lock_guard<std::mutex> g(m_);
        n = std::min(n, bytes_.size());
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
        left_ += n;
    }
    changed_.notify_all();
}

void TransmitQueue::clear() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Must precede the clear, which zeroes the size. With left_ 100 and 20 waiting, left_
        // becomes 120 and pushedPosition() stays 120.
        left_ += bytes_.size();
        bytes_.clear();
    }
    changed_.notify_all();
}

std::uint64_t TransmitQueue::pushedPosition() const {
    std::lock_guard<std::mutex> g(m_);
    return left_ + bytes_.size();
}

bool TransmitQueue::waitLeft(std::uint64_t position, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(m_);
    return changed_.wait_for(l, timeout, [&] { return left_ >= position; });
}

bool TransmitQueue::waitForBytes(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(m_);
    return changed_.wait_for(l, timeout, [&] { return !bytes_.empty(); });
}

bool TransmitQueue::waitForRoom(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(m_);
    return changed_.wait_for(l, timeout, [&] { return n <= capacity_ - bytes_.size(); });
}

void TransmitQueue::wake() {
    { std::lock_guard<std::mutex> g(m_); }
    changed_.notify_all();
}

}  // namespace kv
