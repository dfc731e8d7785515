#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "platform/SuspendGate.h"

namespace kv {
namespace {

// A worker that reads a pipe one byte at a time the way the receive thread reads
// the line: poll on the data and the gate's wake descriptor, no time-out.
struct Worker {
    SuspendGate gate;
    int fds[2] = {-1, -1};
    std::atomic<int> taken{0};
    std::atomic<bool> running{true};
    std::thread t;
    Worker() {
        EXPECT_EQ(::pipe(fds), 0);
        t = std::thread([this] { run(); });
    }
    ~Worker() {
        running = false;
        gate.stop();
        t.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void run() {
        if (!gate.enter()) return;
        while (running) {
            pollfd p[2] = {{fds[0], POLLIN, 0}, {gate.wakeFd(), POLLIN, 0}};
            ::poll(p, 2, -1);
            if (p[1].revents & POLLIN) gate.drainWake();
            if (gate.wanted()) {
                gate.leave();
                if (!gate.enter()) return;
                continue;
            }
            char c;
            if ((p[0].revents & POLLIN) && ::read(fds[0], &c, 1) == 1) ++taken;
        }
        gate.leave();
    }
    void feed(int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(::write(fds[1], "x", 1), 1);
    }
    bool waitTaken(int n) {
        for (int i = 0; i < 400 && taken < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return taken == n;
    }
};

TEST(SuspendGate, SuspendedWorkerTakesNothingUntilOneResume) {
    Worker w;
    w.feed(3);
    ASSERT_TRUE(w.waitTaken(3));
    w.gate.suspend();  // returns at once even though the worker sits in poll() without a time-out
    w.gate.suspend();  // not counted
    EXPECT_TRUE(w.gate.suspended());
    w.feed(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(w.taken.load(), 3);
    EXPECT_TRUE(w.gate.parked());
    w.gate.resume();  // one resume releases
    EXPECT_TRUE(w.waitTaken(8));
}

TEST(SuspendGate, StopReleasesAParkedWorker) {
    auto w = std::make_unique<Worker>();
    w->gate.suspend();
    for (int i = 0; i < 200 && !w->gate.parked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(w->gate.parked());
    w.reset();  // stop() + join must not hang
    SUCCEED();
}

TEST(SuspendGate, SuspendWithoutAWorkerReturnsAtOnce) {
    SuspendGate g;
    g.suspend();
    EXPECT_TRUE(g.suspended());
    g.resume();
    EXPECT_FALSE(g.suspended());
    EXPECT_TRUE(g.enter());
    g.leave();
}

}  // namespace
}  // namespace kv
