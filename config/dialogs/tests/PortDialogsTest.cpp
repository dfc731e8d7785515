// Port Setup's ordered OK rules and the Device Open Error retry timer.
#include <algorithm>
#include <cstring>

#include "config/dialogs/tests/DialogTestSupport.h"
#include "config/PortNames.h"
#include "core/Port.h"
#include "platform/Devices.h"

namespace {

using namespace kv;
using kvtest::DialogTest;

// Adds nothing to DialogTest, which gives each test fresh setup defaults, empty hooks and a
// recording host.
class PortSetupTest : public DialogTest {};

// OK stores field by field and stops at the first broken rule. Device, retries, flow control and
// Monitor DCD come before the Close Device rule, so they keep their new values, while
// closeDeviceWhenIdle stays 0 and the setup is not marked as changed. Both flow control boxes
// together give 3.
TEST_F(PortSetupTest, CloseDeviceWithoutMonitorDcdKeepsDialogOpenWithEarlierFieldsStored) {
    Dialog* seen = nullptr;
    int result = run(PORT_SETUP_DIALOG, [&](Dialog& d) {
        seen = &d;
        d.ctl(PS_DEVICE).text = "ttyUSB3";
        d.ctl(PS_RETRIES).text = "4";
        d.ctl(PS_HARDWARE_FLOW).checked = true;
        d.ctl(PS_XON_XOFF).checked = true;
        d.ctl(PS_MONITOR_DCD).checked = false;
        d.ctl(PS_CLOSE_IDLE).checked = true;
        d.onCommand(DID_OK);
        EXPECT_FALSE(d.dismissed);
        EXPECT_EQ(d.focusId, PS_CLOSE_IDLE);
    });
    // The host sends DID_CANCEL to a dialog that the filler leaves open, which is where this
    // result comes from.
    EXPECT_EQ(result, DID_CANCEL);  // the user gave up afterwards
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Close Device error!");
    EXPECT_EQ(host.boxes[0].text, "Close Device can only be selected if Monitor DCD is selected.");
    EXPECT_EQ(host.boxes[0].style, MB_OK | MB_CRITICAL);
    EXPECT_EQ(host.boxes[0].windowId, 1);
    EXPECT_STREQ(setup.deviceName, "ttyUSB3");
    EXPECT_EQ(setup.openRetries, 4);
    EXPECT_EQ(setup.flowControl, 3);
    EXPECT_EQ(setup.monitorDcd, 0);
    EXPECT_EQ(setup.closeDeviceWhenIdle, 0);
    EXPECT_FALSE(setupModified);
}

// The stored 1 is loaded into the check box, and switching Monitor DCD off then makes it invalid.
// Unlike a plain refusal that leaves the field alone, this one ends with exitOnHangup at 0. The
// single box shows that the Close Device rule did not fire as well.
TEST_F(PortSetupTest, ExitOnHangupWithoutMonitorDcdIsRefused) {
    setup.exitOnHangup = 1;
    run(PORT_SETUP_DIALOG, [&](Dialog& d) {
        d.ctl(PS_MONITOR_DCD).checked = false;
        d.onCommand(DID_OK);
        EXPECT_FALSE(d.dismissed);
        EXPECT_EQ(d.focusId, PS_EXIT_ON_HANGUP);
    });
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Exit on hangup error!");
    EXPECT_EQ(setup.exitOnHangup, 0);
    // Monitor DCD off already took effect: the online items are usable and the title is plain.
    EXPECT_EQ(host.title, "Kavrix");
    // Indexing the map yields false for an id that was never set, so this passes only if the
    // dialog really enabled each item.
    for (int id : {10009, 10021, 10020, 10022, 10008}) EXPECT_TRUE(host.enabledItems[id]) << id;
}

// The stored codes are 1 for one stop bit, 2 for two and 3 for 1.5. A refused row expects 1, the
// value set before the dialog opens, to show that the field was left untouched.
TEST_F(PortSetupTest, StopBitsDependOnDataBits) {
    struct Case {
        const char* dataBits;
        const char* stopBits;
        const char* refusal;  // nullptr: accepted
        int stored;
    } cases[] = {
        {"5", "1.5", nullptr, 3},
        {"8", "1.5", "1.5 Stop Bits can only be used with 5 Data Bits.", 1},
        {"5", "2", "2 Stop Bits can not be used with 5 Data Bits.", 1},
        {"7", "2", nullptr, 2},
        {"6", "1", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dataBits) + " / " + c.stopBits);
        // Every pass starts from the same state; otherwise the 3 stored by the first row would
        // still be there when the second row expects 1.
        setup.stopBits = 1;
        host.boxes.clear();
        setupModified = false;
        int result = run(PORT_SETUP_DIALOG, [&](Dialog& d) {
            pick(d, PS_DATA_BITS, c.dataBits);
            pick(d, PS_STOP_BITS, c.stopBits);
            d.onCommand(DID_OK);
            if (c.refusal) {
                EXPECT_EQ(d.focusId, PS_STOP_BITS);
            }
        });
        if (c.refusal) {
            EXPECT_EQ(result, DID_CANCEL);
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].caption, "Data Bit Error!");
            EXPECT_EQ(host.boxes[0].text, c.refusal);
        } else {
            EXPECT_EQ(result, DID_OK);
            EXPECT_TRUE(host.boxes.empty());
            EXPECT_TRUE(setupModified);
            EXPECT_EQ(portSettings.stopBits, c.stored);
        }
        EXPECT_EQ(setup.stopBits, c.stored);
        // Data bits were stored by the rule before, also when stop bits are refused.
        EXPECT_EQ(setup.dataBits, static_cast<unsigned>(c.dataBits[0] - '0'));
    }
}

// Covers the clamping of numbers, which settings reach the live port at once, and the message sent
// when there is no carrier. The live rate of 2400 and the connected entry 5 imitate a call in
// progress.
TEST_F(PortSetupTest, OkStoresNumbersFormatAndTellsTheMainWindowAboutTheCarrier) {
    portSettings.baud = 2400;
    connectedEntry = 5;
    setup.baudRate = 12345;  // not in the table: the first value is shown
    int repaints = 0;
    setupDialogHooks.repaintStatusLine = [&] { ++repaints; };
    int result = run(PORT_SETUP_DIALOG, [&](Dialog& d) {
        EXPECT_EQ(d.ctl(PS_BAUD).selected, 0);
        // Out-of-range and non-numeric input is accepted rather than refused: 99 seconds is
        // limited to 65, and "x" counts as 0 retries.
        d.ctl(PS_RETRY_SECONDS).text = "99";
        d.ctl(PS_RETRIES).text = "x";
        d.ctl(PS_MONITOR_DCD).checked = true;
        d.ctl(PS_CLOSE_IDLE).checked = true;
        pick(d, PS_BAUD, "115200");
        pick(d, PS_PARITY, "Mark");
        pick(d, PS_DATA_BITS, "7");
        d.onCommand(DID_OK);
    });
    EXPECT_EQ(result, DID_OK);
    EXPECT_EQ(setup.openRetrySeconds, 65);
    EXPECT_EQ(setup.openRetries, 0);
    EXPECT_EQ(setup.closeDeviceWhenIdle, 1);
    EXPECT_EQ(connectedEntry, -1);  // no carrier: the call's entry is over
    EXPECT_EQ(setup.baudRate, 115200u);
    EXPECT_EQ(portSettings.baud, 2400u);  // the call in progress keeps its rate
    EXPECT_EQ(setup.parity, 'M');
    // Parity and data bits are copied to portSettings immediately, whereas the new baud rate goes
    // to setup only.
    EXPECT_EQ(portSettings.parity, 'M');
    EXPECT_EQ(portSettings.dataBits, 7);
    EXPECT_EQ(repaints, 1);
    // The device is closed here, so the carrier counts as absent.
    auto messages = window.drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, WM_USER + 19);
}

// Replaces the real device open with a counter, so a test chooses which attempt succeeds. With
// succeedOn left at -1 every attempt fails, since the count starts at 1.
class DeviceOpenErrorTest : public DialogTest {
protected:
    void SetUp() override {
        // The base has to run first because it clears setupDialogHooks; called later, it would
        // wipe the openDevice hook installed below.
        DialogTest::SetUp();
        setText(portSettings.deviceName, "COM7");
        setupDialogHooks.openDevice = [this] {
            ++attempts;
            return attempts == succeedOn;
        };
    }
    int attempts = 0;
    int succeedOn = -1;
};

// The first try is not counted as a retry, so 3 retries mean 4 attempts. The timer is started once
// on opening and again after failures 1 to 3, hence four entries of 5000 ms; the fourth failure
// cancels the dialog. The host fires timers at once, so no time passes.
TEST_F(DeviceOpenErrorTest, ThreeRetriesTryFourTimesThenCancel) {
    setup.openRetries = 3;
    setup.openRetrySeconds = 5;
    std::vector<std::string> titles;
    int result = run(DEVICE_OPEN_ERROR_DIALOG, [&](Dialog& d) {
        EXPECT_TRUE(d.activity);  // runs on its own with nobody at the keyboard
        EXPECT_EQ(d.title, "Waiting for 5 seconds");
        EXPECT_EQ(d.ctl(DOE_TEXT).text, "Attempting to open COM7");
        EXPECT_EQ(d.ctl(DOE_DEVICE).text, "COM7");
        // The callback is installed after onInit(), so the opening "Waiting" title is missing from
        // the list and the first one recorded is attempt 1.
        d.changed = [&] { titles.push_back(d.title); };
    });
    EXPECT_EQ(result, DID_CANCEL);  // the main window then ends the program
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(host.timerStarts, (std::vector<int>{5000, 5000, 5000, 5000}));
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[0], "Attempt # 1 to open Device");
    EXPECT_EQ(titles[1], "Waiting for 5 seconds");
    EXPECT_EQ(titles.back(), "Attempt # 4 to open Device");
    EXPECT_TRUE(host.timers.empty());
}

TEST_F(DeviceOpenErrorTest, SuccessfulRetryEndsWithOkAndTheNoteAlarm) {
    setup.openRetries = 3;
    succeedOn = 2;
    // An empty filler leaves everything to the timer: attempt 1 fails, attempt 2 succeeds. The
    // single beep also shows that a failed automatic retry makes no sound.
    EXPECT_EQ(run(DEVICE_OPEN_ERROR_DIALOG, nullptr), DID_OK);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(host.beeps.size(), 1u);
}

// With 0 retries no timer runs and each OK makes one attempt directly. The first OK fails and
// beeps; succeedOn is then set to 2 so that the second one succeeds, and the edited name ends up
// in both setup and portSettings.
TEST_F(DeviceOpenErrorTest, WithoutRetriesOkTriesTheEditedNameOnce) {
    setup.openRetries = 0;
    int result = run(DEVICE_OPEN_ERROR_DIALOG, [&](Dialog& d) {
        EXPECT_TRUE(host.timers.empty());
        EXPECT_FALSE(d.activity);  // waits for the user: cancelled when there is none
        d.ctl(DOE_DEVICE).text = "ttyS9";
        d.onCommand(DID_OK);  // fails: error alarm, the dialog stays
        EXPECT_FALSE(d.dismissed);
        EXPECT_EQ(host.beeps.size(), 1u);
        succeedOn = 2;
        d.onCommand(DID_OK);
    });
    EXPECT_EQ(result, DID_OK);
    EXPECT_EQ(attempts, 2);
    EXPECT_STREQ(setup.deviceName, "ttyS9");
    EXPECT_STREQ(portSettings.deviceName, "ttyS9");
    EXPECT_TRUE(setupModified);
}

// One retry allows two attempts per round. The timer call by hand uses the first of them; without
// a fresh count after OK, attempt 2 would be the last and attempt 3 would never happen.
TEST_F(DeviceOpenErrorTest, OkWithRetriesRestartsTheCountAfterAShortPause) {
    setup.openRetries = 1;
    succeedOn = 3;
    int result = run(DEVICE_OPEN_ERROR_DIALOG, [&](Dialog& d) {
        d.onTimer(TIMER_OPEN_RETRY);
        EXPECT_EQ(attempts, 1);
        d.onCommand(DID_OK);
        // OK does not open the device itself here but only shortens the wait to 100 ms; the host's
        // timer loop makes the attempts afterwards.
        EXPECT_EQ(host.timers[TIMER_OPEN_RETRY], 100);
    });
    // After OK the count starts again: attempt 2 fails as the first of the
    // new round, attempt 3 is still allowed and succeeds.
    EXPECT_EQ(result, DID_OK);
    EXPECT_EQ(attempts, 3);
}

}  // namespace

namespace {

using namespace kv;
using kvtest::DialogTest;

class PortSetupDeviceTest : public DialogTest {};

// A long path is stored under a short alias that devicePathForName() turns back into the full
// path. A line picked from the list is reduced to the name before " - ", so "ttyUSB0 - FT232R ..."
// becomes "ttyUSB0".
TEST_F(PortSetupDeviceTest, DeviceIsPickedFromTheListOrTypedInFullNeverCut) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    usePortAliases();
    run(PORT_SETUP_DIALOG, [&](Dialog& d) {
        EXPECT_EQ(d.ctl(PS_DEVICE).type, ControlType::ComboBox);
        const auto& items = d.ctl(PS_DEVICE).items;
        EXPECT_NE(std::find(items.begin(), items.end(), "VMODEM - built-in Hayes modem"), items.end());
        EXPECT_NE(std::find(items.begin(), items.end(), "COM1"), items.end());  // the stored name
        d.ctl(PS_DEVICE).text = byId;
        d.onCommand(DID_OK);
        EXPECT_TRUE(d.dismissed);
    });
    EXPECT_STREQ(setup.deviceName, "usbA50285BI");
    EXPECT_EQ(devicePathForName("usbA50285BI"), byId);
    run(PORT_SETUP_DIALOG, [&](Dialog& d) {
        EXPECT_EQ(d.ctl(PS_DEVICE).text, "usbA50285BI");
        d.ctl(PS_DEVICE).text = "ttyUSB0 - FT232R USB UART (FTDI, A50285BI)";  // a line of the list
        d.onCommand(DID_OK);
    });
    EXPECT_STREQ(setup.deviceName, "ttyUSB0");
    // The resolver outlives the fixture, so it is removed here to keep later tests from seeing
    // aliases. The checks above are EXPECT, not ASSERT, so a failed one does not skip this line.
    setPortAliasResolver(nullptr);
}

// No openDevice hook is set, so the default open runs against the real system. The test relies on
// the machine having no ttyUSB97.
TEST_F(PortSetupDeviceTest, DeviceOpenErrorSaysWhyTheOpenFailed) {
    setup.openRetries = 0;
    setText(portSettings.deviceName, "ttyUSB97");
    run(DEVICE_OPEN_ERROR_DIALOG, [&](Dialog& d) {
        // The dialog opened the device once itself, as after an OK.
        d.onCommand(DID_OK);
        EXPECT_FALSE(d.dismissed);
        EXPECT_EQ(d.ctl(DOE_TEXT).text, "The device could not be opened!");
        // rfind() with position 0 matches only at the start of the text. The list of ports after
        // this prefix differs from machine to machine and is left unchecked.
        EXPECT_EQ(d.ctl(DOE_REASON).text.rfind("No such device: /dev/ttyUSB97 - is the adapter plugged in? Ports found: ", 0),
                  0u)
            << d.ctl(DOE_REASON).text;
    });
}

}  // namespace
