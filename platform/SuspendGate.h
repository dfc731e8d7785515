// Suspension of a worker thread at safe points, the way a transfer or a script
// takes the line away from the receive thread.
//
// The worker brackets every stretch in which it touches the line with enter()
// and leave(); outside them (waiting for the display, sleeping) it holds nothing.
// It keeps wakeFd() in its poll() set, so a suspend request interrupts a read at
// once; it then calls leave() and enter() again, and enter() parks it.
//
// suspend() returns once the worker is outside the line or parked: from then on
// it takes no byte until resume(). Not counted: a second suspend does nothing,
// one resume releases. stop() releases a parked worker for good (enter() then
// returns false) and restart() readies the gate for a new worker.
#pragma once
#include <condition_variable>
#include <mutex>

namespace kv {

class SuspendGate {
public:
    SuspendGate();
    ~SuspendGate();
    SuspendGate(const SuspendGate&) = delete;
    SuspendGate& operator=(const SuspendGate&) = delete;

    // Worker side.
    bool enter();
    void leave();
    // True while a suspend or stop is pending (the worker should leave and enter).
    bool wanted() const;
    int wakeFd() const { return wakeFd_; }
    void drainWake();

    // Controller side.
    void suspend();
    void resume();
    void stop();
    void restart();
    bool suspended() const;
    bool parked() const;  // the worker is waiting inside enter()

private:
    void signalWake();
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool inside_ = false;
    bool parked_ = false;
    bool suspendWanted_ = false;
    bool stopping_ = false;
    int wakeFd_ = -1;
};

}  // namespace kv
