// The user-interface thread waiting for an open of the device (the dialer's
// OpenPort with wait) while the receive thread needs that very thread: a
// message box of the open, which a desktop shows only on its own thread, and
// the Device Open Error dialog, which the main window runs from its queue.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <future>

#include "core/tests/PortTestSupport.h"
#include "platform/Devices.h"
#include "platform/FdLine.h"
#include "platform/NetLine.h"
#include "platform/UiCalls.h"
#include "tests/support/LocalServer.h"

namespace kv {
namespace {

// A line on which no bit rate can be set ("Set Baud Rate Error!").
class NoBaudLine : public FdLine {
public:
    using FdLine::FdLine;
    bool setBitRate(std::uint32_t) override { return false; }
};

// Like the desktop: a box asked for from another thread is run on the
// user-interface thread, and the asking thread waits for its answer.
class GuiThreadUi : public test::RecordingUi {
public:
    std::atomic<int> offThreadBoxes{0};
    int messageBox(const std::string& caption, const std::string& text, unsigned style, int id) override {
        if (!isUiThread()) {
            ++offThreadBoxes;
            int r = 0;
            runOnUiThread([&] { r = messageBox(caption, text, style, id); });
            return r;
        }
        return RecordingUi::messageBox(caption, text, style, id);
    }
};

// A socket pair; the near end non-blocking as a device descriptor is.
int linePair(int& farEnd) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    farEnd = sv[1];
    return sv[0];
}

struct UiThreadWait : ::testing::Test {
    test::PortStateGuard guard;
    GuiThreadUi ui;
    int farEnd = -1;
    UiThreadWait() {
        setUi(&ui);
        setUiThread();  // the test's thread plays the user-interface thread
    }
    ~UiThreadWait() override {
        ClosePort();
        clearUiThread();
        setUi(nullptr);
        registerInProcessDevice("KVNOBAUD", nullptr);
        registerInProcessDevice("KVMISSING", nullptr);
        if (farEnd >= 0) ::close(farEnd);
    }
    // OpenPort on this thread, given a bounded time; -1 when it did not return.
    // A wait that never ends is released by ClosePort from another thread.
    int boundedOpen(const char* name, int ms) {
        std::atomic<bool> returned{false};
        std::thread rescue([&] {
            for (int i = 0; i < ms / 10 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned) {
                receiveRunning = 0;
                openDoneEvent.post();
            }
        });
        int r = OpenPort(name, 1, 0);
        bool inTime = !returned.exchange(true) && receiveRunning.load() != 0;
        rescue.join();
        return inTime || r == 1 ? r : -1;
    }
};

TEST_F(UiThreadWait, BoxOfTheOpenIsShownWhileTheUserInterfaceWaits) {
    int near = linePair(farEnd);
    ASSERT_GE(near, 0);
    registerInProcessDevice("KVNOBAUD", [near]() -> std::unique_ptr<Line> { return std::make_unique<NoBaudLine>(near); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(boundedOpen("KVNOBAUD", 3000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Set Baud Rate Error!");
    EXPECT_EQ(ui.offThreadBoxes.load(), 1);  // asked for by the receive thread, shown here
}

TEST_F(UiThreadWait, OpenWaitingForTheRetryDialogDoesNotHoldTheUserInterface) {
    test::UiThread windows;  // the main window gets the request for the dialog, and leaves it open
    std::atomic<int> requests{0};
    windows.onClient = [&](const Message& m) {
        if (m.msg == WMU_DEVICE_OPEN_FAILED) ++requests;
    };
    // The start-up open of a missing device, with the retry dialog, not waited for.
    EXPECT_EQ(OpenPort("KVMISSING", 0, 1), 1);
    ASSERT_TRUE(test::eventually([&] { return requests.load() == 1; }));
    // The dialer's open of the same device on the user-interface thread: not open, at once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(boundedOpen("KVMISSING", 3000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(ReceiveThreadAlive());  // still waiting for the user's answer
    // The answer comes: the device is there now and the waiting attempt opens it.
    int near = linePair(farEnd);
    ASSERT_GE(near, 0);
    registerInProcessDevice("KVMISSING", [near]() -> std::unique_ptr<Line> { return std::make_unique<FdLine>(near); });
    openRetryEvent.post();
    EXPECT_TRUE(test::eventually([] { return portOpen.load() == 1; }));
    EXPECT_EQ(OpenPort("KVMISSING", 1, 0), 1);
}

// Opens `device` (whose far end will not answer), lets the receive thread get
// into its connect, then closes the port and returns how long the close took.
// A close that does not end is let go by `release` after 3 s (the test fails,
// not hangs).
std::chrono::steady_clock::duration openThenClose(const std::string& device, const std::function<void()>& release) {
    EXPECT_EQ(OpenPort(device.c_str(), 0, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::atomic<bool> closed{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        release();
    });
    auto start = std::chrono::steady_clock::now();
    ClosePort();
    const auto took = std::chrono::steady_clock::now() - start;
    closed = true;
    watchdog.join();
    return took;
}

// Connections to 127.0.0.1:port that fill the listener's queue: the next
// connect waits for an answer that does not come (its SYN is dropped).
std::vector<int> fillAcceptQueue(int port) {
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{s, POLLOUT, 0};
        bool answered = ::poll(&p, 1, 300) > 0;
        held.push_back(s);
        if (!answered) break;
    }
    return held;
}

// The open of a telnet:// or tcp:// device whose far end does not answer the
// connection: closing the port ends it at once, not after the dial timeout.
TEST_F(UiThreadWait, CloseWhileANetworkOpenWaitsForAnAnswerEndsAtOnce) {
    for (const char* scheme : {"telnet://", "tcp://"}) {
        int port = 0;
        const int listener = test::listenLoopback(port);  // never accepts
        std::vector<int> held = fillAcceptQueue(port);
        const std::string device = registerNetUrlDevice(scheme + std::string("127.0.0.1:") + std::to_string(port));
        ASSERT_FALSE(device.empty());
        const auto took = openThenClose(device, [&] {
            ::close(listener);
            for (int s : held) ::close(s);
        });
        EXPECT_LT(took, std::chrono::seconds(2)) << scheme;
        EXPECT_FALSE(ReceiveThreadAlive());
        registerInProcessDevice(device, nullptr);
    }
}

// The Device Open Error dialog tries the device on the user-interface thread.
// A network device whose far end does not answer the connection must not hold
// that thread (the window) for the connect time-out: the attempt says "not yet"
// within a moment, and the connection made meanwhile is what a later attempt gets.
TEST_F(UiThreadWait, RetryOfANetworkDeviceThatDoesNotAnswerLeavesTheWindowFree) {
    int port = 0;
    const int listener = test::listenLoopback(port);
    std::vector<int> held = fillAcceptQueue(port);
    const std::string device = registerNetUrlDevice("tcp://127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(device.empty());
    setText(portSettings.deviceName, device);
    std::atomic<bool> done{false};
    std::thread farEnd([&] {  // answers after 1.5 s: the connect's next SYN gets in
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::fcntl(listener, F_SETFL, O_NONBLOCK);
        for (int i = 0; i < 600 && !done; ++i) {
            int c = ::accept(listener, nullptr, nullptr);
            if (c >= 0) held.push_back(c);
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(OpenDeviceForRetry());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
    EXPECT_EQ(lastOpenError(), "Still opening tcp://127.0.0.1:" + std::to_string(port) + ": the far end has not answered yet");
    bool opened = false;
    for (int i = 0; i < 100 && !opened; ++i) {
        opened = OpenDeviceForRetry();
        if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(opened);
    done = true;
    farEnd.join();
    EXPECT_EQ(OpenPort(device.c_str(), 1, 0), 1);  // the line the retry opened
    ClosePort();
    registerInProcessDevice(device, nullptr);
    for (int s : held) ::close(s);
    ::close(listener);

    // A far end that refuses says so.
    const int closedPort = test::freePort();
    const std::string refused = registerNetUrlDevice("tcp://127.0.0.1:" + std::to_string(closedPort));
    setText(portSettings.deviceName, refused);
    EXPECT_FALSE(OpenDeviceForRetry());
    EXPECT_EQ(lastOpenError(), "tcp://127.0.0.1:" + std::to_string(closedPort) + ": Connection refused");
    registerInProcessDevice(refused, nullptr);
}

#ifdef KAVRIX_HAVE_SSH
// The open of an ssh:// device waiting for a far end that takes the
// connection and then says nothing: closing the port ends it at once.
TEST_F(UiThreadWait, CloseWhileAnSshOpenWaitsForTheFarEndEndsAtOnce) {
    int port = 0;
    const int listener = test::listenLoopback(port);  // never accepts: the far end stays silent
    const std::string device = registerNetUrlDevice("ssh://root@127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(device.empty());
    const auto took = openThenClose(device, [&] { ::shutdown(listener, SHUT_RDWR); });
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_FALSE(ReceiveThreadAlive());
    registerInProcessDevice(device, nullptr);
    ::close(listener);
}
#endif

}  // namespace
}  // namespace kv
