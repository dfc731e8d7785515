#include <thread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/tests/PortTestSupport.h"
#include "platform/Devices.h"
#include "platform/SerialDevice.h"
#include "platform/TestLine.h"
#include "tests/support/Pty.h"

namespace kv {
namespace {

using test::eventually;

// A pseudo-terminal whose slave is the device "KVPTY"; the test plays the host
// on the master.
struct PtyDevice {
    test::PtyPair pty;
    int master = pty.master;
    std::string path = pty.name;
    PtyDevice() {
        EXPECT_TRUE(pty.ok());
        std::string p = path;
        registerInProcessDevice("KVPTY", [p]() -> std::unique_ptr<Line> {
            auto d = std::make_unique<SerialDevice>();
            if (!d->open(p)) return nullptr;
            return d;
        });
    }
    ~PtyDevice() { registerInProcessDevice("KVPTY", nullptr); }
    void send(const std::string& s) const { ASSERT_EQ(::write(master, s.data(), s.size()), (ssize_t)s.size()); }
    std::string receive(std::size_t want, int ms = 2000) const {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[256];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }
};

struct ReceiveFixture : ::testing::Test {
    test::PortStateGuard guard;
    test::RecordingUi rec;
    ReceiveFixture() { setUi(&rec); }
    ~ReceiveFixture() override {
        ClosePort();
        setUi(nullptr);
    }
};

struct OnPty : ReceiveFixture {
    PtyDevice pty;
    test::UiThread uiThread;
    std::string captured;
    std::mutex captureMutex;
    void open(std::uint32_t baud = 115200, char parity = 'N', int dataBits = 8) {
        portSettings.baud = baud;
        portSettings.parity = parity;
        portSettings.dataBits = static_cast<std::int16_t>(dataBits);
        portSettings.stopBits = 1;
        receiveHooks.captureActive = [] { return true; };
        receiveHooks.captureWrite = [this](const std::uint8_t* p, std::size_t n) {
            std::lock_guard<std::mutex> g(captureMutex);
            captured.append(reinterpret_cast<const char*>(p), n);
        };
        ASSERT_EQ(OpenPort("KVPTY", 1, 0), 1);
    }
    std::string capture() {
        std::lock_guard<std::mutex> g(captureMutex);
        return captured;
    }
    // Puts bytes on the line while the receive thread is held, so they arrive as
    // one burst: the idle thread takes the first byte alone, the rest as one chunk.
    void burst(const std::string& s) {
        SuspendReceiveThread();
        pty.send(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ResumeReceiveThread();
    }
};

TEST_F(OnPty, TheInitStringGoesOnlyToALineWithModemSignals) {
    // A pseudo-terminal (or a network line) has no modem behind it: a board's
    // console or a login prompt would take the init string as typed text.
    std::strcpy(setup.initString, "ATZ");
    open();
    EXPECT_EQ(pty.receive(4, 1800), "");
    setup.initString[0] = 0;
}

TEST_F(OnPty, BytesRoundTripAt8N1And7E1) {
    open(115200, 'N', 8);
    EXPECT_TRUE(ReceiveThreadAlive());
    pty.send("hello from the host");
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "hello from the host"; }));
    EXPECT_EQ(capture(), "hello from the host");
    SendFormatted("%s %d\r", "ATDT", 5551234);
    EXPECT_EQ(pty.receive(13), "ATDT 5551234\r");

    EXPECT_EQ(ApplyLineSettings(115200, 'E', 7, 1), 0);
    LineControl lc;
    ASSERT_TRUE(QueryLineControl(lc));
    EXPECT_EQ(lc.dataBits, 7);
    EXPECT_EQ(lc.parity, 2);
    pty.send("7E1");
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "hello from the host7E1"; }));
    SendByte('!');
    EXPECT_EQ(pty.receive(1), "!");

    // The same name again: already open, no second thread, nothing reopened.
    EXPECT_EQ(OpenPort("kvpty", 1, 0), 1);
    EXPECT_EQ(ClosePort(), 0);
    EXPECT_EQ(portOpen.load(), 0);
    EXPECT_FALSE(ReceiveThreadAlive());
    SendByte('x');  // closed: nothing happens
    EXPECT_EQ(ClosePort(), 0);
}

TEST_F(OnPty, SplitZmodemTriggerFiresOnceAndItsChunkIsNeitherShownNorCaptured) {
    setup.autoZmodem = 1;
    std::strcpy(setup.autoZmodemString, "rz\r");
    int emptied = 0;
    receiveHooks.emptyAnsiPending = [&] { ++emptied; };
    open();
    pty.send("r");
    ASSERT_TRUE(eventually([&] { return uiThread.displayed() == "r"; }));
    pty.send("z\r");
    ASSERT_TRUE(eventually([&] { return uiThread.count(WMU_AUTO_ZMODEM_TRIGGER) == 1; }));
    pty.send("after");
    // The last "r" may be a trigger's start: it is shown once the line is quiet.
    ASSERT_TRUE(eventually([&] { return uiThread.displayed() == "rafter" || uiThread.displayed() == "rzafter"; }))
        << uiThread.displayed();
    std::string shown = uiThread.displayed();
    EXPECT_TRUE(shown == "rafter" || shown == "rzafter") << shown;
    EXPECT_EQ(capture(), shown);
    EXPECT_EQ(uiThread.count(WMU_AUTO_ZMODEM_TRIGGER), 1);
    EXPECT_EQ(emptied, 1);
}

TEST_F(OnPty, TextBeforeAnAutomaticDownloadIsShownAndNoneOfTheProtocolsBytes) {
    // sz announces itself, then sends "rz\r" and its ZRQINIT in one write; the
    // host's words stay on the screen and in the capture, the header is not drawn.
    setup.autoZmodem = 1;
    std::strcpy(setup.autoZmodemString, "rz\r");
    open();
    const std::string text = "Sending KAVRIX-DEMO.TXT by ZMODEM ...\r\n";
    pty.send(text + "rz\r**\x18" "B00000000000000\r\x8a\x11");
    ASSERT_TRUE(eventually([&] { return uiThread.count(WMU_AUTO_ZMODEM_TRIGGER) == 1; }));
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == text; })) << uiThread.displayed();
    EXPECT_EQ(capture(), text);
}

TEST_F(OnPty, ASendersZrqinitRetryStartsTheDownloadToo) {
    // A retry of the sender carries no trigger text, only its header; split
    // across reads it is still neither lost nor drawn.
    setup.autoZmodem = 1;
    std::strcpy(setup.autoZmodemString, "rz\r");
    open();
    pty.send("ok *");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.send("*\x18" "B00000000000000\r\x8a\x11");
    ASSERT_TRUE(eventually([&] { return uiThread.count(WMU_AUTO_ZMODEM_TRIGGER) == 1; }));
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "ok "; })) << uiThread.displayed();
    // Bytes that only look like the start of a header are shown once the line is quiet.
    pty.send("a*");
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "ok a*"; })) << uiThread.displayed();
}

TEST_F(OnPty, ScriptWaitStringPostsTheEventAndTheChunkIsStillShown) {
    open();
    scriptWaitEvent.reset();
    std::strcpy(scriptWaitString, "login:");
    scriptWaitFlag = 1;
    pty.send("lo");
    ASSERT_TRUE(eventually([&] { return uiThread.displayed() == "lo"; }));
    EXPECT_FALSE(scriptWaitEvent.isPosted());
    pty.send("gin: ");
    EXPECT_TRUE(scriptWaitEvent.waitFor(2000));
    EXPECT_EQ(scriptWaitFlag.load(), 0);
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "login: "; }));
}

struct CisBRecorder {
    static inline std::atomic<int> enqAnswers{0};
    static inline std::vector<bool> lineSwitches;
    static void answer() { ++enqAnswers; }
    static void setLine(bool on) { lineSwitches.push_back(on); }
    CisBRecorder() {
        enqAnswers = 0;
        lineSwitches.clear();
        cisBHooks.answerEnq = answer;
        cisBHooks.setProtocolLine = setLine;
    }
};

TEST_F(OnPty, ChunkWithEnqIsAnsweredAndNotShown) {
    CisBRecorder cisb;
    setup.autoCisB = 1;
    open();
    burst("1abc\x05" "def");
    ASSERT_TRUE(eventually([&] { return CisBRecorder::enqAnswers == 1; }));
    pty.send("x");  // an ordinary chunk ends B+ mode again
    ASSERT_TRUE(eventually([&] { return uiThread.displayed() == "1x"; }));
    EXPECT_EQ(capture(), "1x");
    EXPECT_EQ(CisBRecorder::lineSwitches, (std::vector<bool>{true, false}));
}

TEST_F(OnPty, DleAsLastByteFollowedByBStartsBPlusAfterAPause) {
    CisBRecorder cisb;
    setup.autoCisB = 1;
    open();
    burst("1ab\x10");
    ASSERT_TRUE(eventually([&] { return uiThread.displayed() == "1"; })) << uiThread.displayed().size() << " chunks " << uiThread.chunks();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread waits for the byte after DLE
    auto t0 = std::chrono::steady_clock::now();
    pty.send("B");
    ASSERT_TRUE(eventually([&] { return uiThread.count(WMU_CISB_START) == 1; }));
    pty.send("later");
    ASSERT_TRUE(eventually([&] { return uiThread.displayed().size() > 1; }, 4000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
    EXPECT_EQ(uiThread.displayed().substr(0, 2), "1l");
    EXPECT_EQ(protocolInput.count, 0);
    EXPECT_EQ(CisBRecorder::lineSwitches.front(), true);
}

TEST_F(OnPty, BytesAfterDleBGoToTheProtocolInput) {
    CisBRecorder cisb;
    setup.autoCisB = 1;
    open();
    burst(std::string("1ab\x10" "B+packet\0ignored", 17));
    ASSERT_TRUE(eventually([&] { return uiThread.count(WMU_CISB_START) == 1; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(protocolInput.data), protocolInput.count), "+packet");
    EXPECT_EQ(protocolInput.position, 0);
    EXPECT_EQ(uiThread.displayed(), "1");
    EXPECT_EQ(capture(), "1");
}

TEST_F(OnPty, DialingModeCutsModemLinesAndShowsNothing) {
    open();
    dialingFlag = 1;
    pty.send("OK\r\nCONNECT\r");
    ASSERT_TRUE(eventually([&] { return uiThread.lines().size() == 2; }));
    EXPECT_EQ(uiThread.lines()[0], "OK");
    EXPECT_EQ(uiThread.lines()[1], "\nCONNECT");
    std::string longLine(100, 'x');
    pty.send(longLine + "\r");
    ASSERT_TRUE(eventually([&] { return uiThread.lines().size() == 3; }));
    EXPECT_EQ(uiThread.lines()[2], std::string(79, 'x'));
    EXPECT_EQ(uiThread.displayed(), "");
    EXPECT_EQ(capture(), "");
}

// A host that greets at once sends its text in the same read as CONNECT: once
// the dialer leaves dialing mode on that line, the rest is shown, not lost.
TEST_F(OnPty, TextBehindTheConnectLineOfOneReadIsShown) {
    uiThread.onLine = [](const std::string& line) {
        if (line.find("CONNECT") != std::string::npos) dialingFlag = 0;
    };
    open();
    dialingFlag = 1;
    pty.send("\r\nCONNECT 2400\r\nWelcome!\r\nlogin: ");
    ASSERT_TRUE(eventually([&] { return uiThread.displayed() == "\nWelcome!\r\nlogin: "; }));
    ASSERT_EQ(uiThread.lines().size(), 2u);
    EXPECT_EQ(uiThread.lines()[1], "\nCONNECT 2400");
}

TEST_F(OnPty, SuspendedThreadTakesNoByteUntilOneResume) {
    open();
    SuspendReceiveThread();
    SuspendReceiveThread();  // not counted
    pty.send("held");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(uiThread.displayed(), "");
    // The suspender owns the line now.
    std::uint8_t buf[8];
    Dcb d;
    QueryDcb(d);
    d.readTimeout = 10;
    SetDcb(d);
    ASSERT_EQ(PortRead(buf, 2), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "he");
    ResumeReceiveThread();
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "ld"; }));
}

// The user-interface thread suspends while the receive thread waits for it to
// display a chunk (a script or transfer started from the screen).
TEST_F(OnPty, SuspendFromTheDisplayingThreadDoesNotWaitForItself) {
    std::atomic<int> suspends{0};
    uiThread.onChunk = [&] {
        if (suspends++ == 0) SuspendReceiveThread();
    };
    open();
    pty.send("a");
    ASSERT_TRUE(eventually([&] { return suspends.load() == 1; }));
    pty.send("b");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(uiThread.displayed(), "a");
    ResumeReceiveThread();
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "ab"; }));
}

// Writers on other threads are not serialised with a close: they find the
// device either open or closed, never half destroyed.
TEST_F(OnPty, SendsRacingACloseAreHarmless) {
    open();
    std::atomic<bool> stop{false};
    std::thread host([&] {  // keeps reading so no writer waits for room
        while (!stop) pty.receive(1 << 16, 5);
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&] {
            while (!stop) {
                SendFormatted("%s", "noise");
                SendControlString("^M");
                (void)CarrierPresent();
                (void)ReceiveQueueCount();
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ClosePort(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto& s : senders) s.join();
    host.join();
    EXPECT_EQ(portLine(), nullptr);
}

TEST_F(OnPty, ClosingWhileSuspendedEndsTheThread) {
    open();
    SuspendReceiveThread();
    EXPECT_EQ(ClosePort(), 0);
    EXPECT_FALSE(ReceiveThreadAlive());
}

// Registers an in-process device that hands out the device end of a fresh
// TestLine pair; the far end is kept for the test.
struct InProcessDevice {
    std::string name;
    std::shared_ptr<std::unique_ptr<TestLine>> far = std::make_shared<std::unique_ptr<TestLine>>();
    explicit InProcessDevice(std::string n) : name(std::move(n)) {}
    void plugIn() {
        auto slot = far;
        registerInProcessDevice(name, [slot]() -> std::unique_ptr<Line> {
            auto pair = TestLine::createPair();
            int size = 1 << 20;
            ::setsockopt(pair.second->fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            *slot = std::move(pair.second);
            return std::move(pair.first);
        });
    }
    ~InProcessDevice() { registerInProcessDevice(name, nullptr); }
    TestLine& farEnd() { return **far; }
};

TEST_F(ReceiveFixture, CarrierLossIsReportedOnlyOnceTheLineIsQuiet) {
    test::UiThread uiThread;
    InProcessDevice dev("KVLINE");
    dev.plugIn();
    setup.monitorDcd = 1;
    std::atomic<std::size_t> shownAtLoss{0};
    uiThread.onClient = [&](const Message& m) {
        if (m.msg == WMU_CARRIER_OFF) shownAtLoss = uiThread.displayed().size();
    };
    ASSERT_EQ(OpenPort("KVLINE", 1, 0), 1);
    TestLine& far = dev.farEnd();
    const std::string data(60000, 'd');
    SuspendReceiveThread();
    ASSERT_EQ(far.write(test::bytes(data.c_str()), data.size()), (int)data.size());
    far.setCarrier(false);
    ResumeReceiveThread();
    ASSERT_TRUE(eventually([&] { return uiThread.count(WMU_CARRIER_OFF) == 1; }, 5000));
    EXPECT_GE(shownAtLoss.load(), data.size() - 4);  // at most the last few bytes were still queued
    EXPECT_EQ(uiThread.count(WMU_CARRIER_ON), 0);
    far.setCarrier(true);
    EXPECT_TRUE(eventually([&] { return uiThread.count(WMU_CARRIER_ON) == 1; }, 3000));
    EXPECT_EQ(uiThread.count(WMU_CARRIER_OFF), 1);
}

TEST_F(ReceiveFixture, UnopenableDeviceFailsQuietlyWithoutRetry) {
    test::UiThread uiThread;
    EXPECT_EQ(OpenPort("/nonexistent", 1, 0), 0);
    EXPECT_EQ(portOpen.load(), 0);
    EXPECT_TRUE(eventually([] { return !ReceiveThreadAlive(); }));
    EXPECT_EQ(uiThread.count(WMU_DEVICE_OPEN_FAILED), 0);
    EXPECT_TRUE(rec.boxes.empty());
}

TEST_F(ReceiveFixture, RetryWithoutAMainWindowFailsQuietly) {
    EXPECT_EQ(OpenPort("/nonexistent", 1, 1), 0);
    EXPECT_EQ(portOpen.load(), 0);
}

TEST_F(ReceiveFixture, UnopenableDeviceTakesTheRetryPath) {
    test::UiThread uiThread;
    InProcessDevice dev("KVRETRY");
    std::strcpy(setup.initString, "ATZ");
    bool firstTry = true;
    // The main window's part: the Device Open Error dialog retries until the device opens.
    uiThread.onClient = [&](const Message& m) {
        if (m.msg != WMU_DEVICE_OPEN_FAILED) return;
        firstTry = OpenDeviceForRetry();
        dev.plugIn();
        if (OpenDeviceForRetry()) openRetryEvent.post();
    };
    EXPECT_EQ(OpenPort("KVRETRY", 1, 1), 1);
    EXPECT_FALSE(firstTry);
    EXPECT_EQ(uiThread.count(WMU_DEVICE_OPEN_FAILED), 1);
    // The init string follows the open, after a second.
    std::string got;
    std::uint8_t buf[16];
    for (int i = 0; i < 100 && got.size() < 4; ++i) {
        int n = dev.farEnd().read(buf, sizeof buf, 50);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(got, "ATZ\r");
    dev.farEnd().write(test::bytes("ok"), 2);
    EXPECT_TRUE(eventually([&] { return uiThread.displayed() == "ok"; }));
}

TEST_F(ReceiveFixture, AnotherNameClosesTheFirstDevice) {
    test::UiThread uiThread;
    InProcessDevice one("KVONE"), two("KVTWO");
    one.plugIn();
    two.plugIn();
    ASSERT_EQ(OpenPort("KVONE", 1, 0), 1);
    TestLine& firstFar = one.farEnd();
    ASSERT_EQ(OpenPort("KVTWO", 1, 0), 1);
    EXPECT_STREQ(portSettings.deviceName, "KVTWO");
    std::uint8_t b;
    EXPECT_EQ(firstFar.read(&b, 1, 500), -1);  // the first device end is gone
}

}  // namespace
}  // namespace kv
