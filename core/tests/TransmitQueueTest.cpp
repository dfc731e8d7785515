// The line queue: bounded, whole pushes or none, order kept; and the window
// thread's writes on a line whose far end stops reading.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/Transmit.h"
#include "core/TransmitQueue.h"
#include "core/tests/PortTestSupport.h"
#include "platform/FdLine.h"
#include "platform/UiCalls.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

std::string text(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(TransmitQueue, BoundedWholePushesInOrder) {
    TransmitQueue q(8);
    const std::uint8_t abc[] = {'a', 'b', 'c'}, defgh[] = {'d', 'e', 'f', 'g', 'h'}, i[] = {'i'};
    EXPECT_TRUE(q.push(abc, 3));
    EXPECT_TRUE(q.push(defgh, 5));
    EXPECT_EQ(q.room(), 0u);
    EXPECT_FALSE(q.push(i, 1));  // full: refused, nothing taken
    std::uint8_t out[8];
    ASSERT_EQ(q.peek(out, 2), 2u);
    q.pop(2);
    EXPECT_FALSE(q.push(abc, 3));  // does not fit whole: none of it goes in
    EXPECT_TRUE(q.push(i, 1));
    ASSERT_EQ(q.peek(out, sizeof out), 7u);
    EXPECT_EQ(text(out, 7), "cdefghi");
    // Positions: a writer waiting for what was queued before it.
    std::uint64_t behind = q.pushedPosition();
    EXPECT_EQ(behind, 9u);
    EXPECT_FALSE(q.waitLeft(behind, 10ms));
    std::thread drain([&] {
        std::this_thread::sleep_for(20ms);
        q.pop(3);
        q.clear();
    });
    EXPECT_TRUE(q.waitLeft(behind, 2s));
    drain.join();
    EXPECT_EQ(q.size(), 0u);
}

// A pseudo-terminal as the device; its far end (master) is read only when the
// test says so, so writes stop once the kernel's buffer is full.
struct StuckPty {
    test::PortStateGuard guard;
    int master = -1, slave = -1;
    std::unique_ptr<FdLine> line;
    std::string refusals;
    StuckPty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(slave, F_SETFL, O_NONBLOCK);
        fcntl(master, F_SETFL, O_NONBLOCK);
        line = std::make_unique<FdLine>(slave, false);
        AttachLine(line.get());
        transmitHooks.refused = [this](const std::string& s) { refusals = s; };
        setUiThread();  // this thread writes as the window thread does
    }
    ~StuckPty() {
        clearUiThread();
        transmitHooks = TransmitHooks{};
        AttachLine(nullptr);
        SetTypedKeysRefused("");
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Fills the kernel's buffers so the line takes nothing more (the pty
    // moves bytes on to the far end's side a moment later).
    void fill() {
        std::string junk(4096, '.');
        for (int quiet = 0; quiet < 20;) {
            bool took = false;
            for (std::size_t piece : {std::size_t(4096), std::size_t(1)})
                while (::write(slave, junk.data(), piece) > 0) took = true;
            quiet = took ? 0 : quiet + 1;
            std::this_thread::sleep_for(10ms);
        }
    }
    // Everything the far end can read within ms.
    std::string readAll(int ms) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            else std::this_thread::sleep_for(5ms);
        }
        return got;
    }
};

TEST(LineQueueOnPty, TypedKeysNeverWaitForTheLineAndAreRefusedWhenTheQueueIsFull) {
    StuckPty pty;
    ASSERT_TRUE(pty.line);
    pty.fill();
    std::string shown;
    receiveHooks.echoChunk = [&](const std::uint8_t* p, std::size_t n) { shown.append(text(p, n)); };
    setup.localEcho = 1;
    auto t0 = std::chrono::steady_clock::now();
    int accepted = 0;
    for (int i = 0; i < 5000; ++i) {
        SendTypedCharacter(static_cast<std::uint8_t>('a' + i % 26));
        if (pty.refusals.empty()) ++accepted;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // a blocked write took 10 s each
    EXPECT_EQ(accepted, static_cast<int>(kLineQueueCapacity));
    EXPECT_EQ(pty.refusals, "Line is not accepting data");
    EXPECT_EQ(shown.size(), kLineQueueCapacity);  // a refused key is not shown

    // A device that is gone refuses keys with its own text through the same path.
    DropLineQueue();
    pty.refusals.clear();
    SetTypedKeysRefused("Device removed");
    SendTypedCharacter('z');
    EXPECT_EQ(pty.refusals, "Device removed");
    EXPECT_EQ(LineQueueSize(), 0u);
}

TEST(LineQueueOnPty, AScriptsDirectWriteComesAfterTheKeysQueuedBeforeIt) {
    StuckPty pty;
    ASSERT_TRUE(pty.line);
    pty.fill();
    SendTypedCharacter('t');
    SendTypedCharacter('y');
    std::thread script([] { SendScriptString("SCRIPT"); });  // waits for the keys queued before it
    std::this_thread::sleep_for(300ms);
    std::string got = pty.readAll(800);
    script.join();
    got += pty.readAll(200);
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got.substr(got.size() - 8), "tySCRIPT");
    EXPECT_TRUE(pty.refusals.empty());
}

}  // namespace
}  // namespace kv
