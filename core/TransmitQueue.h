// A bounded queue of bytes waiting for the line, safe between threads. Bytes
// leave in the order they came; a push is taken whole or refused whole, so a
// key sequence or a reply is never cut. Positions count every byte ever
// pushed and every byte taken out (written or dropped), so a writer that must
// come after what was queued before it can wait for its turn.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kv {

class TransmitQueue {
public:
    explicit TransmitQueue(std::size_t capacity) : capacity_(capacity) {}

    std::size_t capacity() const { return capacity_; }
    // False, nothing taken, when the n bytes do not fit beside those waiting.
    bool push(const std::uint8_t* data, std::size_t n);
    std::size_t size() const;
    std::size_t room() const;
    // Copies up to n bytes from the front without taking them out.
    std::size_t peek(std::uint8_t* out, std::size_t n) const;
    // Takes n bytes from the front (they were written).
    void pop(std::size_t n);
    // Drops everything waiting.
    void clear();

    // The position just behind the last byte pushed so far.
    std::uint64_t pushedPosition() const;
    // Waits until every byte before position has left (written or dropped),
    // at most timeout; true when they have.
    bool waitLeft(std::uint64_t position, std::chrono::milliseconds timeout) const;
    // Waits until bytes are waiting, at most timeout; true when some are.
    bool waitForBytes(std::chrono::milliseconds timeout) const;
    // Waits until n bytes fit, at most timeout; true when they do.
    bool waitForRoom(std::size_t n, std::chrono::milliseconds timeout) const;
    // Wakes every waiter (to look at a stop flag of its own).
    void wake();

private:
    const std::size_t capacity_;
    mutable std::mutex m_;
    mutable std::condition_variable changed_;
    std::deque<std::uint8_t> bytes_;
    std::uint64_t left_ = 0;  // bytes taken out since the start
};

}  // namespace kv
