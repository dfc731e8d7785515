// Calls handed to the user-interface thread: served while it waits for the
// worker that asked, and given up (not run elsewhere) once it has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/UiCalls.h"

namespace kv {
namespace {

TEST(UiCalls, WorkerCallRunsOnTheWaitingUiThreadAndIsGivenUpWithoutOne) {
    setUiThread();
    const std::thread::id ui = std::this_thread::get_id();
    Event workerDone;
    std::thread::id ranOn;
    bool ran = false;
    std::thread worker([&] {
        ran = runOnUiThread([&] { ranOn = std::this_thread::get_id(); });
        workerDone.post();
    });
    // The user-interface thread waits for the worker, which needs it.
    EXPECT_TRUE(waitServingUi(workerDone));
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, ui);
    // A stop condition ends a wait for an event that never comes.
    Event never;
    EXPECT_FALSE(waitServingUi(never, [] { return true; }));

    clearUiThread();
    bool called = false;
    std::thread late([&] { ran = runOnUiThread([&] { called = true; }); });
    late.join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(called);
}

// A call that stops being wanted before the user-interface thread begins it
// is dropped: never run, and the asker learns so.
TEST(UiCalls, CallNoLongerWantedIsDroppedNotRun) {
    setUiThread();
    std::atomic<bool> wanted{true}, handedOver{false}, ran{false};
    bool result = true;
    std::thread worker([&] {
        setUiCallsWanted([&] { return wanted.load(); });
        handedOver = true;
        result = runOnUiThread([&] { ran = true; });
    });
    while (!handedOver) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the call waits for this thread
    wanted = false;
    serveUiCalls();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    clearUiThread();
}

}  // namespace
}  // namespace kv
