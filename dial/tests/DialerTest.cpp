/*
 * Tests the dialer at two levels. Some tests run the whole dialing dialog through FakeUi's message
 * loop against VModem numbers that connect, are busy or give no carrier; others build a
 * DialingDialog themselves and feed it timers and modem lines by hand. Both work on the same
 * globals: the queue and its position, connectedEntry, the directory table, the port and
 * dialerHooks, which the fixture puts in a known state around each of its tests. Results are read
 * back from those globals, from what FakeUi recorded, and from the directory file after loading it
 * again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/CallLog.h"
#include "core/Port.h"
#include "dial/DemoHost.h"
#include "dial/DirectoryDialog.h"
#include "dial/Dialer.h"
#include "dial/tests/DialTestSupport.h"
#include "platform/TestLine.h"
#include "platform/VModem.h"

namespace kv {
namespace {

// The clock hook returns this fixed time, so the last call time and the date in the log can be
// compared exactly.
constexpr std::time_t kNow = 1700000000;

// Opens with a closed port and quick settings, and records the sounds played and the names dialed.
// The hooks capture `this`, so TearDown must replace them before the fixture is destroyed.
class DialerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::FakeUi fake;
    std::vector<std::string> sounds;
    std::vector<std::string> namesDialed;

    void SetUp() override {
        ClosePort();
        test::resetSetup(dir.slashed());
        setText(setup.deviceName, "VMODEM");
        // This pause shows up as an interval of 1000 in FakeUi's timerLog, where a test can look
        // for it.
        setup.redialPauseMs = 1000;
        setup.carrierWaitSeconds = 60;
        setup.dtrHangup = 1;
        setText(setup.soundBusy, "busy.wav");
        registerVModem();
        registerDemoHost();
        setVModemDirectory(dir.slashed());
        // The far ends stay quiet after answering, so the answer is the last
        // thing the receive thread cuts into a line.
        dir.write("vmodem.txt",
                  "5550100 = {connect 2400/ARQ} exec:exec sleep 20\n5550101 = {connect 24000} exec:exec sleep 20\n"
                  "5550102 = {connect} exec:exec sleep 20\n5551 = busy\n5554 = nocarrier\n");
        dialerHooks = DialerHooks{};
        dialerHooks.now = [] { return kNow; };
        // Pauses the dialer takes through this hook cost no real time.
        dialerHooks.sleep = [](int) {};
        dialerHooks.playSound = [this](const char* f) {
            if (!*f) return false;  // no sound file set: nothing played
            sounds.emplace_back(f);
            return true;
        };
        // Called before the dialog's onInit, so the first entry's name is caught too. A change of
        // any control may come here several times for one entry, hence a name is added only when
        // it differs from the last one.
        fake.onActivityStart = [this](Dialog& d) {
            d.changed = [this, &d] {
                std::string n = d.ctl(DG_NAME).text;
                if (namesDialed.empty() || namesDialed.back() != n) namesDialed.push_back(n);
            };
        };
        connectedEntry = -1;
    }
    void TearDown() override {
        ClosePort();
        AttachLine(nullptr);
        connectedEntry = -1;
        dialerHooks = DialerHooks{};
    }
    // Fills the queue with table indexes directly, whatever the entries' select states are; `pos`
    // is the place in the queue where dialing starts, not a table index.
    void queue(std::initializer_list<int> indexes, int pos = 0) {
        dialQueueCount = 0;
        for (int i : indexes) dialQueue[dialQueueCount++] = static_cast<std::uint16_t>(i);
        dialQueuePos = static_cast<std::uint16_t>(pos);
    }
};

TEST_F(DialerTest, BusyMovesOnToTheNextEntryAndPlaysTheBusySound) {
    test::setDirectory({test::makeEntry("Busy", "5551", SELECT_ONCE), test::makeEntry("Demo", "555-0100", SELECT_ONCE)});
    ASSERT_EQ(buildSelectedQueue(), 2);
    std::string responses;
    // Takes the place of the fixture's handler, so it has to record the names itself as well as
    // the response text.
    fake.onActivityStart = [this, &responses](Dialog& d) {
        d.changed = [this, &d, &responses] {
            std::string n = d.ctl(DG_NAME).text;
            if (namesDialed.empty() || namesDialed.back() != n) namesDialed.push_back(n);
            responses = d.ctl(DG_RESPONSES).text;
        };
    };
    // 1 means a connection was made; a cancelled dialog gives 2.
    EXPECT_EQ(runDialingDialog(), 1);
    // The modem's lines as they came, the busy one of the first entry included.
    EXPECT_NE(responses.find("BUSY"), std::string::npos) << responses;
    // The entry's number is written 555-0100 and still reaches 5550100 of vmodem.txt.
    EXPECT_NE(responses.find("CONNECT 2400/ARQ"), std::string::npos) << responses;
    EXPECT_EQ(connectedEntry, 1);
    EXPECT_EQ(sounds, (std::vector<std::string>{"busy.wav"}));
    EXPECT_EQ(namesDialed, (std::vector<std::string>{"Busy", "Demo"}));
    EXPECT_EQ(fake.title, "Kavrix - Demo - 2400");
    EXPECT_EQ(dialingFlag.load(), 0);
}

TEST_F(DialerTest, AQueueOfThreeWhoseSecondIsBusyGoesOnWithTheThirdThenTheFirst) {
    test::setDirectory({test::makeEntry("First", "5550100"), test::makeEntry("Second", "5551"),
                        test::makeEntry("Third", "5554")});
    // Starting at position 1, the order is Second (busy), Third (no carrier), then around the end
    // of the queue to First, which connects.
    queue({0, 1, 2}, 1);
    EXPECT_EQ(runDialingDialog(), 1);
    EXPECT_EQ(namesDialed, (std::vector<std::string>{"Second", "Third", "First"}));
    EXPECT_EQ(connectedEntry, 0);
    EXPECT_EQ(dialQueueCount, 2);  // the connected entry left the queue
}

TEST_F(DialerTest, ConnectLinesGiveTheirSpeed) {
    test::setDirectory({test::makeEntry("Arq", "5550100"), test::makeEntry("Fast", "5550101"),
                        test::makeEntry("Bare", "5550102")});
    const unsigned long speeds[] = {2400, 24000, 300};
    for (int i = 0; i < 3; ++i) {
        queue({i});
        EXPECT_EQ(runDialingDialog(), 1);
        EXPECT_EQ(portSettings.baud, speeds[i]) << i;
        // The far end sleeps for 20 seconds and would hold the call open. Dropping DTR ends it,
        // and raising DTR again readies the modem for the next round.
        DropDtr();  // hang up before the next call
        RaiseDtr();
    }
    struct Line { const char* text; unsigned long speed; };
    // The result is not always the number in the text: 38400 gives 300, as a bare CONNECT does,
    // and 31200 gives 1200. A suffix such as /V42 does not matter, and a CARRIER line gives a
    // speed too.
    for (Line l : {Line{"\nCONNECT 2400/ARQ", 2400}, Line{"\nCONNECT 24000", 24000}, Line{"\nCONNECT", 300},
                   Line{"\nCONNECT 38400", 300}, Line{"\nCONNECT 31200", 1200}, Line{"\nCONNECT 12000/V42", 12000},
                   Line{"\nCARRIER 14400", 14400}})
        EXPECT_EQ(connectSpeed(l.text), l.speed) << l.text;
}

// The order matters because "NO CARRIER" contains CARRIER, which also begins a line that reports a
// speed. Tested the other way round, a failed call could pass for a connection.
TEST_F(DialerTest, ResponseLinesFailureWordsBeforeConnectWords) {
    test::setDirectory({test::makeEntry("A", "1"), test::makeEntry("B", "2")});
    queue({0, 1});
    DialingDialog d;
    // No window is registered here. The number only serves as the key under which FakeUi keeps
    // this dialog's timers.
    d.hwnd = 77;
    d.responseLine("\nNO CARRIER");  // the dialing flag is clear: ignored
    EXPECT_EQ(dialQueuePos, 0);
    d.dialing = true;
    d.responseLine("\nNO CARRIER");
    EXPECT_FALSE(d.dialing);
    // A failure moves the queue on at once, from 0 to 1, but the next entry is dialed only after
    // the redial pause started here.
    EXPECT_EQ(dialQueuePos, 1);
    EXPECT_EQ(d.ctl(DG_STATUS).text, "NO CARRIER");
    EXPECT_EQ(d.state, DIAL_NEXT);
    EXPECT_EQ(fake.timerLog.back(), 1000);  // the redial pause
    EXPECT_EQ(connectedEntry, -1);
    d.dialing = true;
    // OK is neither a failure nor a connection, so the wait for an answer goes on.
    d.responseLine("\nOK");
    EXPECT_TRUE(d.dialing);
}

TEST_F(DialerTest, CarrierWaitIsCutIntoChunksOf65Seconds) {
    test::setDirectory({test::makeEntry("A", "1")});
    struct Case { unsigned seconds; std::vector<int> intervals; };
    // A wait below 65 seconds takes one timer. From 65 seconds on, full chunks are started first
    // and then one for the remainder, even when that is 0: 130 seconds become 65000, 65000 and 0.
    for (const Case& c : {Case{60, {60000}}, Case{65, {65000, 0}}, Case{130, {65000, 65000, 0}}}) {
        setup.carrierWaitSeconds = static_cast<std::uint16_t>(c.seconds);
        queue({0});
        DialingDialog d;
        d.hwnd = 78;
        d.state = DIAL_FIRST;
        fake.timerLog.clear();
        d.onTimer(DIAL_TIMER);
        // Each step moves the virtual clock to the next due timer. The limit of 5 ends the loop
        // even if the state never leaves DIAL_WAIT_MORE.
        for (int i = 0; i < 5 && d.state == DIAL_WAIT_MORE; ++i) d.onTimer(fake.takeNextTimer(d.hwnd));
        EXPECT_EQ(d.state, DIAL_WAIT_OVER);
        EXPECT_EQ(fake.timerLog, c.intervals) << c.seconds;
        fake.timers.clear();
    }
}

TEST_F(DialerTest, CancelSendsCrLfAndDropsDtr) {
    auto [near, far] = TestLine::createPair();
    // The port and the entry name the same device, so the dialer uses the attached line and the
    // far end of the pair sees what it sends.
    std::strcpy(portSettings.deviceName, "TESTLINE");
    AttachLine(near.get());
    DialEntry e = test::makeEntry("A", "5550100");
    putField(e.device, "TESTLINE");
    test::setDirectory({e});
    queue({0});
    DialingDialog d;
    d.hwnd = 79;
    d.onInit();
    EXPECT_EQ(d.state, DIAL_FIRST);
    // Fires the timer that onInit started, which sends the dial command; only then is there a call
    // to cancel.
    d.onTimer(fake.takeNextTimer(d.hwnd));
    d.onCommand(DG_CANCEL);
    EXPECT_TRUE(d.dismissed);
    EXPECT_EQ(d.result, 2);
    EXPECT_EQ(portSettings.baud, 0u);
    std::string sent;
    std::uint8_t buf[64];
    int n;
    while ((n = far->read(buf, sizeof buf, 100)) > 0) sent.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    // resetSetup left the init string empty, so the dial command comes first. The last CR LF is
    // the one sent by Cancel.
    EXPECT_EQ(sent, "ATDT5550100\r\n\r\n");
    // DTR goes down and comes up again, leaving the line ready for another call.
    EXPECT_EQ(far->peerDtrChanges(), (std::vector<bool>{false, true}));
    // The port was given a bare pointer to `near`, which this test owns, so the line is detached
    // before the pair is destroyed.
    AttachLine(nullptr);
}

TEST_F(DialerTest, DeleteOfTheOnlyQueuedEntryEndsTheDialog) {
    DialEntry e = test::makeEntry("A", "5551", SELECT_AUTO);
    test::setDirectory({e});
    queue({0});
    DialingDialog d;
    d.hwnd = 80;
    d.onCommand(DG_DELETE);
    EXPECT_TRUE(d.dismissed);
    EXPECT_EQ(d.result, 2);
    EXPECT_EQ(dialQueueCount, 0);
    loadDirectory();
    // Deleting from the queue marks the automatic entry as done in the file as well, as the reload
    // shows. The unary plus hands the macro a value instead of a reference to the field.
    EXPECT_EQ(+dialDirectory[0].selectState, SELECT_AUTO_DONE);
}

TEST_F(DialerTest, AConnectionUpdatesTheEntryAndWritesTheLogLine) {
    DialEntry e = test::makeEntry("Demo BBS", "555-0100", SELECT_AUTO);
    e.timesCalled = 4;
    e.phoneRate = 0.5f;
    e.emulation = 161;
    test::setDirectory({e});
    std::uint16_t switched = 0;
    std::string keyMap;
    // Captures locals of this test; TearDown clears the hook before another test can dial through
    // it.
    dialerHooks.switchEmulation = [&](std::uint16_t emu, const std::string& map) { switched = emu; keyMap = map; };
    ASSERT_EQ(StartLogging(dir.slashed()), 1);
    buildSelectedQueue();
    EXPECT_EQ(runDialingDialog(), 1);
    StopLogging();
    EXPECT_EQ(dir.read("kavrix.log"), "Demo BBS connected on " + CallLogDate(kNow) + " at 2400 baud\r\n");
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    loadDirectory();  // written to the file at once
    const DialEntry& now = dialDirectory[0];
    EXPECT_EQ(+now.lastCalled, kNow);
    EXPECT_EQ(+now.timesCalled, 5);
    EXPECT_EQ(+now.selectState, SELECT_AUTO_DONE);
    // The entry's phone rate is copied into callRate at the connection, and the charge is worked
    // out from it when the carrier is lost.
    EXPECT_EQ(callRate, 0.5f);
    EXPECT_EQ(switched, 161);
    EXPECT_EQ(keyMap, dir.slashed() + "vt100.map");
}

// Charged minutes are rounded up, recorded minutes down. 61 seconds at 0.5 cost 2 * 0.5 = 1.0,
// taking the expense from 1.0 to 2.0, while the entry gains 1 minute, from 10 to 11.
TEST_F(DialerTest, CarrierLossAfter61SecondsChargesTwoMinutesAndQueueDials) {
    DialEntry e = test::makeEntry("A", "1", SELECT_AUTO_DONE);
    e.totalMinutes = 10;
    e.totalExpense = 1.0f;
    test::setDirectory({e, test::makeEntry("B", "2", SELECT_AUTO)});
    std::vector<Message> posted;
    dialerHooks.mainWindow = mainQueue().registerWindow([&](const Message& m) { posted.push_back(m); return MRESULT(0); });
    EXPECT_FALSE(dialCarrierLost(61));  // no connected entry: nothing happens
    connectedEntry = 0;
    callRate = 0.5f;
    setText(setup.soundNoDcd, "nodcd.wav");
    EXPECT_TRUE(dialCarrierLost(61));
    EXPECT_EQ(connectedEntry, -1);
    EXPECT_EQ(sounds, (std::vector<std::string>{"nodcd.wav"}));
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    loadDirectory();
    EXPECT_EQ(+dialDirectory[0].lastCallMinutes, 1u);
    EXPECT_EQ(+dialDirectory[0].totalMinutes, 11u);
    EXPECT_FLOAT_EQ(+dialDirectory[0].totalExpense, 2.0f);
    EXPECT_DOUBLE_EQ(connectionCharge(61, 0.5f), 1.0);
    // The command was posted, not sent, so it reaches the window above only when the queue is
    // emptied here.
    Message m;
    while (mainQueue().peek(m)) mainQueue().dispatch(m);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].msg, WM_COMMAND);
    EXPECT_EQ(posted[0].mp1, static_cast<MPARAM>(QUEUE_DIAL_COMMAND));
    mainQueue().unregisterWindow(dialerHooks.mainWindow);
}

TEST_F(DialerTest, TransferStatisticsAverageIntoTheConnectedEntry) {
    DialEntry e = test::makeEntry("A", "1");
    e.downloadCps = 1000;
    e.filesDownloaded = 3;
    test::setDirectory({e});
    // Without a connected entry the numbers are dropped; counted, this call would have made 5
    // downloaded files instead of 4.
    recordEntryTransferStats(2, 2000);  // nothing connected
    connectedEntry = 0;
    recordEntryTransferStats(2, 2000);
    // 1 stands for an upload and 2 for a download, each with its own average and count.
    recordEntryTransferStats(1, 500);
    loadDirectory();
    EXPECT_EQ(+dialDirectory[0].downloadCps, 1250);  // (2000 + 1000 * 3) / 4
    EXPECT_EQ(+dialDirectory[0].filesDownloaded, 4);
    EXPECT_EQ(+dialDirectory[0].uploadCps, 500);
    EXPECT_EQ(+dialDirectory[0].filesUploaded, 1);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// With "Reached" already done and "Other" not selected, the queue stays empty and no dialing
// dialog runs. The waiting script must be released all the same, or it would hang.
TEST_F(DialerTest, ScriptDialRequestForAnEntryAlreadyReachedReturnsAtOnce) {
    auto [near, far] = TestLine::createPair();
    std::strcpy(portSettings.deviceName, "TESTLINE");
    AttachLine(near.get());
    test::setDirectory({test::makeEntry("Reached", "1", SELECT_AUTO_DONE), test::makeEntry("Other", "2")});
    int queueDials = 0;
    // The hub's handling of "Queue Dial".
    dialerHooks.mainWindow = mainQueue().registerWindow([&](const Message& m) {
        if (m.msg == WM_COMMAND && m.mp1 == static_cast<MPARAM>(QUEUE_DIAL_COMMAND)) {
            ++queueDials;
            dialSelectedEntries();
        }
        return MRESULT(0);
    });
    std::atomic<bool> returned{false};
    std::thread script([&] {
        scriptDialRequest("reached");  // the name is found without regard to case
        returned = true;
    });
    // The script's request is served by this thread, so messages must be dispatched while it
    // waits; joining first would block both threads. The deadline turns a hang into a failed
    // expectation.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned && std::chrono::steady_clock::now() < end) {
        Message m;
        if (mainQueue().getFor(m, 20)) mainQueue().dispatch(m);
    }
    EXPECT_TRUE(returned);
    if (!returned) dialSelectedEntries();  // release the script thread before joining
    script.join();
    EXPECT_EQ(queueDials, 1);
    EXPECT_EQ(dialQueueCount, 0);
    EXPECT_FALSE(scriptDialInProgress());
    // The window's handler refers to the local `queueDials`, so it is removed before the test
    // returns.
    mainQueue().unregisterWindow(dialerHooks.mainWindow);
    AttachLine(nullptr);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(DialerTest, DialFromTheDirectoryConnectsAndStartsTheEntryScript) {
    DialEntry e = test::makeEntry("Demo", "5550100");
    putField(e.script, "logon.CMD");
    test::setDirectory({test::makeEntry("Busy", "5551"), e});
    std::string started;
    bool rexx = false;
    int released = 0;
    dialerHooks.startScript = [&](const std::string& path, bool isRexx) { started = path; rexx = isRexx; };
    dialerHooks.releaseScriptWait = [&](bool abort) { released += abort ? 1 : 0; };
    // Used only for dialogs that are not activities. It plays the user who picks the second entry
    // and presses Dial; the dialing dialog that follows runs in FakeUi's own loop.
    fake.dialogHandler = [](Dialog& d) {
        if (d.dialogId != DIRECTORY_DIALOG_ID) return;
        d.ctl(DD_LIST).selection = {1};
        d.onCommand(DD_DIAL);
    };
    dialFromDirectory();
    // Counts only the calls with abort set, so exactly one such release is expected.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(connectedEntry, 1);
    EXPECT_EQ(started, getText(setup.scriptPath) + "logon.CMD");
    // The .CMD extension makes the script a REXX one, and a name without a path is looked up in
    // the setup's script path.
    EXPECT_TRUE(rexx);
    EXPECT_FALSE(fake.isMenuItemEnabled(10032));
    // FakeUi reports an item as enabled until it has been disabled, so this holds whether or not
    // the dialer set it.
    EXPECT_TRUE(fake.isMenuItemEnabled(10031));
    loadDirectory();
    EXPECT_EQ(+dialDirectory[1].selectState, SELECT_NONE);  // 3 while dialing, 0 once reached
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(DialerTest, DeviceErrorMovesOnAndDefaultInAnyCaseIsTheSetupDevice) {
    DialEntry bad = test::makeEntry("Bad", "5550100");
    putField(bad.device, "no-such-kvdev");
    DialEntry good = test::makeEntry("Good", "5550100");
    putField(good.device, "dEfAuLt");
    test::setDirectory({bad, good});
    queue({0, 1});
    std::vector<std::string> statuses;
    // The error text is soon replaced by the next entry's status, so each change is collected
    // instead of reading the control at the end.
    fake.onActivityStart = [&](Dialog& d) {
        d.changed = [&] {
            std::string s = d.ctl(DG_STATUS).text;
            if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
        };
    };
    EXPECT_EQ(runDialingDialog(), 1);
    EXPECT_EQ(connectedEntry, 1);
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Device Error"), statuses.end());
    // "dEfAuLt" is not taken as a device name; the port ends up with the setup's device.
    EXPECT_STREQ(portSettings.deviceName, "VMODEM");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A host whose message box stays up for a while, as a user reading it would.
class SlowBoxUi : public test::FakeUi {
public:
    // 2200 ms lies between the first beep, due after 2 seconds, and the second, due after 4, so
    // exactly one beep falls within the box.
    int messageBox(const std::string& caption, const std::string& text, unsigned style, int id) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        return FakeUi::messageBox(caption, text, style, id);
    }
};

// Does not use the fixture, so it sets the two setup fields and the hooks it depends on itself.
// The counter is atomic because the box blocks this thread while the beep is made.
TEST(AnnounceTest, TheConnectionBoxBeepsEveryTwoSecondsWhileItIsUp) {
    SlowBoxUi slow;
    setup.showDialMessageBox = 1;
    setup.soundOn = 1;
    std::atomic<int> beeps{0};
    dialerHooks = DialerHooks{};
    dialerHooks.noteBeep = [&] { ++beeps; };
    announceConnection("CONNECT 2400\nDemo - 2400");
    // Read before the second announcement, which adds a beep of its own and brings the total to 2.
    int during = beeps;
    ASSERT_EQ(slow.boxes.size(), 1u);
    EXPECT_EQ(slow.boxes[0].caption, "Connection!");
    EXPECT_EQ(slow.boxes[0].text, "CONNECT 2400\nDemo - 2400");
    EXPECT_EQ(during, 1);
    setup.showDialMessageBox = 0;
    announceConnection("x");  // without the box: one note beep when no sound was played
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(slow.boxes.size(), 1u);
    dialerHooks = DialerHooks{};
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(DialerTest, TheCarrierWaitCountsDownEachSecondBesideTheDialersOwnTimer) {
    test::setDirectory({test::makeEntry("A", "1"), test::makeEntry("B", "2")});
    struct Case { unsigned seconds; const char* shown; int dialTimerMs; };
    // The countdown shows the whole wait, while the dialer's own timer holds only the current
    // chunk: 130 seconds are shown against a timer of 65000 ms.
    for (const Case& c : {Case{5, "5 seconds left", 5000}, Case{130, "130 seconds left", 65000}}) {
        setup.carrierWaitSeconds = static_cast<std::uint16_t>(c.seconds);
        queue({0, 1});
        DialingDialog d;
        d.hwnd = 82;
        EXPECT_EQ(d.ctl(DG_CARRIER_WAIT).label, "Carrier wait:");
        EXPECT_EQ(d.ctl(DG_CARRIER_WAIT).text, "");  // nothing awaited yet
        d.state = DIAL_FIRST;
        d.onTimer(DIAL_TIMER);
        EXPECT_EQ(d.ctl(DG_CARRIER_WAIT).text, c.shown);
        // The extra parentheses are needed because the macro would otherwise split its argument at
        // the comma inside the braces.
        ASSERT_TRUE((fake.timers.count({82, DIAL_COUNTDOWN_TIMER})));
        EXPECT_EQ((fake.timers[{82, DIAL_COUNTDOWN_TIMER}].ms), 1000);
        d.onTimer(DIAL_COUNTDOWN_TIMER);
        d.onTimer(DIAL_COUNTDOWN_TIMER);
        EXPECT_EQ(d.ctl(DG_CARRIER_WAIT).text, std::to_string(c.seconds - 2) + " seconds left");
        // The dialer's own timer and state are those of the wait.
        EXPECT_EQ((fake.timers[{82, DIAL_TIMER}].ms), c.dialTimerMs);
        EXPECT_EQ(d.state, c.seconds < 65 ? DIAL_WAIT_OVER : DIAL_WAIT_MORE);
        // An answer ends the wait and its countdown.
        d.responseLine("\nBUSY");
        EXPECT_EQ(d.ctl(DG_CARRIER_WAIT).text, "");
        EXPECT_FALSE((fake.timers.count({82, DIAL_COUNTDOWN_TIMER})));
        // The next round uses window number 82 again, so no timer of this dialog may be left over.
        fake.timers.clear();
    }
    // Counted down to the end, the countdown stops by itself.
    setup.carrierWaitSeconds = 2;
    DialingDialog d;
    d.hwnd = 83;
    d.state = DIAL_FIRST;
    d.onTimer(DIAL_TIMER);
    d.onTimer(DIAL_COUNTDOWN_TIMER);
    // The second tick brings 2 seconds down to 0, which clears the text and stops the timer
    // instead of showing zero seconds.
    d.onTimer(DIAL_COUNTDOWN_TIMER);
    EXPECT_EQ(d.ctl(DG_CARRIER_WAIT).text, "");
    EXPECT_FALSE((fake.timers.count({83, DIAL_COUNTDOWN_TIMER})));
    fake.timers.clear();
}

TEST_F(DialerTest, TheDialogShowsTheModemsLastLinesWhileDialing) {
    test::setDirectory({test::makeEntry("A", "1")});
    queue({0});
    DialingDialog d;
    d.hwnd = 84;
    d.responseLine("\nRING");  // not dialing: ignored, and not shown
    EXPECT_EQ(d.ctl(DG_RESPONSES).text, "");
    d.dialing = true;
    // Five lines remain once the empty one is skipped. Only four are kept, so ATDT1 drops out,
    // while the repeated RINGING lines are not merged.
    for (const char* line : {"ATDT1", "\n", "\nRINGING", "\nRINGING", "\nOK", "\nRINGING"}) d.responseLine(line);
    // The last four lines, without the empty one and without the LF before each.
    EXPECT_EQ(d.ctl(DG_RESPONSES).text, "RINGING\nRINGING\nOK\nRINGING");
    EXPECT_EQ(d.ctl(DG_RESPONSES).type, ControlType::MultiLine);
    EXPECT_TRUE(d.ctl(DG_RESPONSES).readOnly);
    // The entry keeps its captions beside the values.
    EXPECT_EQ(d.ctl(DG_NAME).label, "Name:");
    EXPECT_EQ(d.ctl(DG_NUMBER).label, "Number:");
}

}  // namespace
}  // namespace kv
