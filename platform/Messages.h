// Numbered window messages and the thread-safe queue that carries them to the
// user-interface thread. Worker threads never touch windows: they post here.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <map>

namespace kv {

using HWND = std::uintptr_t;   // a window registered with the queue; 0 = none
using MPARAM = std::uintptr_t;
using MRESULT = std::uintptr_t;

constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_COMMAND = 0x0020;
constexpr std::uint32_t WM_CONTROL = 0x0030;
constexpr std::uint32_t WM_TIMER = 0x0024;
constexpr std::uint32_t WM_QUIT = 0x002A;
constexpr std::uint32_t WM_CLOSE = 0x0029;
constexpr std::uint32_t WM_INITMENU = 0x0033;
constexpr std::uint32_t WM_CHAR = 0x007A;
constexpr std::uint32_t WM_USER = 0x1000;

struct Message {
    HWND hwnd = 0;
    std::uint32_t msg = WM_NULL;
    MPARAM mp1 = 0;
    MPARAM mp2 = 0;
};

using WindowProc = std::function<MRESULT(const Message&)>;

// One queue per user-interface thread. post() may be called from any thread;
// get()/dispatch() run on the owning thread.
class MessageQueue {
public:
    // Registers a window procedure and returns its handle (never 0).
    HWND registerWindow(WindowProc proc);
    void unregisterWindow(HWND hwnd);
    bool isWindow(HWND hwnd) const;

    // Thread-safe; returns false when the window is unknown (the message is dropped).
    bool post(HWND hwnd, std::uint32_t msg, MPARAM mp1 = 0, MPARAM mp2 = 0);
    // Synchronous call of the window procedure on the calling thread.
    MRESULT send(HWND hwnd, std::uint32_t msg, MPARAM mp1 = 0, MPARAM mp2 = 0);

    // Blocks until a message arrives; returns false for WM_QUIT.
    bool get(Message& out);
    // Waits at most timeoutMs; returns false on time-out (out.msg = WM_NULL) or WM_QUIT.
    bool getFor(Message& out, long timeoutMs);
    bool peek(Message& out);  // non-blocking; true when a message was taken
    MRESULT dispatch(const Message& m);
    std::size_t pending() const;

    // Called after every post (from the posting thread) so an event loop such as
    // Qt's can be woken to drain the queue.
    void setWakeup(std::function<void()> wake);

private:
    // Watches for a message for a few microseconds before sleeping: a worker
    // that hands over chunk after chunk answers that fast.
    void spinForMessage();
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Message> q_;
    std::atomic<std::size_t> queued_{0};
    std::map<HWND, WindowProc> windows_;
    HWND next_ = 1;
    std::function<void()> wake_;
};

// The queue of the main user-interface thread (the hub's).
MessageQueue& mainQueue();

}  // namespace kv
