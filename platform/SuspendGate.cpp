/*
 * Lets a controlling thread hold a worker outside its critical stretches. The flags change under
 * m_, and cv_ carries the news both ways: leaving to the controller, resuming or stopping to the
 * worker. An eventfd also wakes a worker sleeping in poll, which cv_ cannot reach.
 */
#include "platform/SuspendGate.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kv {

SuspendGate::SuspendGate() { wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

SuspendGate::~SuspendGate() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SuspendGate::signalWake() {
    std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void SuspendGate::drainWake() {
    std::uint64_t v = 0;
    if (wakeFd_ >= 0) (void)!::read(wakeFd_, &v, sizeof v);
}

bool SuspendGate::enter() {
    std::unique_lock<std::mutex> l(m_);
    // A stop overrides a pending suspend, so a parked worker gets out and sees false.
    while (suspendWanted_ && !stopping_) {
        parked_ = true;
        cv_.notify_all();
        cv_.wait(l);
    }
    parked_ = false;
    if (stopping_) return false;
    inside_ = true;
    return true;
}

void SuspendGate::leave() {
    {
        std::lock_guard<std::mutex> g(m_);
        inside_ = false;
    }
    cv_.notify_all();
}

bool SuspendGate::wanted() const {
    std::lock_guard<std::mutex> g(m_);
    return suspendWanted_ || stopping_;
}

void SuspendGate::suspend() {
    std::unique_lock<std::mutex> l(m_);
    if (suspendWanted_) return;
    suspendWanted_ = true;
    signalWake();
    // The worker must not call this between enter and leave, as it would wait for itself.
    cv_.wait(l, [this] { return !inside_ || stopping_; });
}

void SuspendGate::resume() {
    {
        std::lock_guard<std::mutex> g(m_);
        suspendWanted_ = false;
    }
    cv_.notify_all();
}

void SuspendGate::stop() {
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
    }
    signalWake();
    cv_.notify_all();
}

void SuspendGate::restart() {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = false;
    suspendWanted_ = false;
    inside_ = false;
    // A wake left from the last stop would end the new worker's first poll at once.
    drainWake();
}

bool SuspendGate::suspended() const {
    std::lock_guard<std::mutex> g(m_);
    return suspendWanted_;
}

bool SuspendGate::parked() const {
    std::lock_guard<std::mutex> g(m_);
    return parked_;
}

}  // namespace kv
