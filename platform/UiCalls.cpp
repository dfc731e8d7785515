/*
 * Passes function calls from worker threads to the one thread registered for the user interface,
 * and blocks the asker until its call has run or been given up. A call goes onto a shared queue
 * under one mutex; serveUiCalls takes it from the front, runs it with the mutex released and
 * signals the condition variable on which the asker sleeps. A call that has been taken is always
 * waited for; one still queued is withdrawn when the thread unregisters or the asker's predicate
 * turns false.
 */
#include "platform/UiCalls.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {

namespace {

struct Call {
    // Points at the asker's own function object, which stays valid because runOnUiThread does not
    // return while a taken call is unfinished.
    const std::function<void()>* f = nullptr;
    std::function<bool()> wanted;
    bool taken = false;
    bool done = false;
    bool dropped = false;
};

thread_local std::function<bool()> callsWanted;

struct State {
    std::mutex m;
    std::condition_variable doneCv;
    std::deque<std::shared_ptr<Call>> calls;
    std::function<void()> wake;
    std::thread::id uiThread;
    std::atomic<bool> uiSet{false};
};

State& state() {
    static State* s = new State;  // worker threads may still use it at exit
    return *s;
}

constexpr int kSliceMs = 10;

}  // namespace

void setUiThread() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.uiThread = std::this_thread::get_id();
    s.uiSet = true;
}

void clearUiThread() {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.m);
        s.uiSet = false;
        s.uiThread = std::thread::id();
    }
    s.doneCv.notify_all();
}

bool isUiThread() {
    State& s = state();
    if (!s.uiSet.load()) return false;
    std::lock_guard<std::mutex> g(s.m);
    return s.uiSet.load() && s.uiThread == std::this_thread::get_id();
}

void setUiCallsWanted(std::function<bool()> wanted) { callsWanted = std::move(wanted); }

void setUiCallWakeup(std::function<void()> wake) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.wake = std::move(wake);
}

bool runOnUiThread(const std::function<void()>& f) {
    State& s = state();
    if (!s.uiSet.load()) return false;
    if (isUiThread()) {
        f();
        return true;
    }
    auto call = std::make_shared<Call>();
    call->f = &f;
    call->wanted = callsWanted;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> g(s.m);
        // Checked again under the mutex, because clearUiThread may have run since the unlocked
        // test above.
        if (!s.uiSet.load()) return false;
        s.calls.push_back(call);
        wake = s.wake;
    }
    if (wake) wake();
    std::unique_lock<std::mutex> l(s.m);
    for (;;) {
        if (call->done) return true;
        if (call->dropped) return false;
        // wanted() runs here with the mutex held, so it must not call functions that lock it, such
        // as isUiThread.
        if (!call->taken && (!s.uiSet.load() || (call->wanted && !call->wanted()))) {
            // The user-interface thread has gone without taking the call, or it is no longer wanted.
            for (auto it = s.calls.begin(); it != s.calls.end(); ++it)
                if (*it == call) {
                    s.calls.erase(it);
                    break;
                }
            return false;
        }
        // The timeout matters: a change in what wanted() answers signals nothing, so it is polled
        // about every 50 ms.
        s.doneCv.wait_for(l, std::chrono::milliseconds(50));
    }
}

void serveUiCalls() {
    State& s = state();
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard<std::mutex> g(s.m);
            if (s.calls.empty()) return;
            call = s.calls.front();
            s.calls.pop_front();
            call->taken = true;
        }
        if (call->wanted && !call->wanted()) {
            {
                std::lock_guard<std::mutex> g(s.m);
                call->dropped = true;
            }
            s.doneCv.notify_all();
            continue;
        }
        (*call->f)();
        {
            std::lock_guard<std::mutex> g(s.m);
            call->done = true;
        }
        s.doneCv.notify_all();
    }
}

bool waitServingUi(Event& e, const std::function<bool()>& stop) {
    const bool ui = isUiThread();
    for (;;) {
        if (ui) serveUiCalls();
        // An event posted by the time stop says so still counts as a successful wait.
        if (stop && stop()) return e.isPosted();
        if (e.waitFor(kSliceMs)) return true;
    }
}

}  // namespace kv
