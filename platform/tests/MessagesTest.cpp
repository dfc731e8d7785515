/*
 * Checks that a MessageQueue hands on another thread's posts in order, and that an Event can be
 * waited for and reset.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Event.h"
#include "platform/Messages.h"

using namespace kv;

TEST(MessageQueue, PostsFromOtherThreadsArriveInOrderAndQuitEndsTheLoop) {
    MessageQueue q;
    std::vector<std::uint32_t> seen;
    HWND w = q.registerWindow([&](const Message& m) { seen.push_back(m.msg); return MRESULT(m.mp1 + m.mp2); });
    std::thread t([&] {
        for (std::uint32_t i = 1; i <= 32; ++i) q.post(w, WM_USER + i, i, 0);
        // Posted last, so get returns false only after the 32 messages before it.
        q.post(0, WM_QUIT);
    });
    Message m;
    while (q.get(m)) q.dispatch(m);
    t.join();
    ASSERT_EQ(seen.size(), 32u);
    for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(seen[i], WM_USER + i + 1);
    // send returns the handler's own result, 2 + 3, with no loop running.
    EXPECT_EQ(q.send(w, WM_COMMAND, 2, 3), 5u);
    EXPECT_FALSE(q.post(w + 99, WM_COMMAND));  // unknown window: dropped
}

TEST(Event, WaitForTimesOutUntilPostedAndResetClears) {
    Event e;
    EXPECT_FALSE(e.waitFor(10));
    std::thread t([&] { e.post(); });
    EXPECT_TRUE(e.waitFor(5000));
    t.join();
    e.reset();
    EXPECT_FALSE(e.isPosted());
}
