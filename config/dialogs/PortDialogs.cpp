// "Port Setup" (device, retries, flow control, modem lines, default character
// format) with its ordered OK rules, and "Device Open Error", which retries
// opening the device by a timer while the receive thread waits.
#include <algorithm>
#include <cstdio>

#include "config/PortNames.h"
#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "core/Port.h"
#include "dial/DialDirectory.h"
#include "platform/Devices.h"

namespace kv {

namespace {

// The setup stores the rate itself, not its place in this list, so rates can be added without
// changing the meaning of saved records. load() finds the entry by comparing text, so each must be
// written as plain decimal digits.
const std::vector<std::string> kBaudTexts = {"110",   "150",   "300",   "600",    "1200",   "1800",  "2000",
                                             "2400",  "3600",  "4800",  "7200",   "9600",   "14400", "16800",
                                             "19200", "38400", "57600", "115200", "230400", "460800", "921600"};
// Index plus 5 is the number of data bits; load() and store() both rely on that.
const std::vector<std::string> kDataBitTexts = {"5", "6", "7", "8"};
// The first letter is what gets stored as the parity, so the five initials must stay distinct.
const std::vector<std::string> kParityTexts = {"Space", "Mark", "Odd", "Even", "None"};
// store() and load() refer to these by position: 0 is one stop bit, 1 is 1.5 and 2 is two.
const std::vector<std::string> kStopBitTexts = {"1", "1.5", "2"};

constexpr std::uint32_t WMU_CARRIER_PRESENT = WM_USER + 18;
constexpr std::uint32_t WMU_CARRIER_ABSENT = WM_USER + 19;
constexpr int GROUP_CONNECTED = 2092;
constexpr int BUTTON_OFF = 2100;

// Falls back to the first entry when nothing valid is selected, so the result can index the
// matching text table directly.
int selectedIndex(const Control& c) {
    return c.selected >= 0 && c.selected < static_cast<int>(c.items.size()) ? c.selected : 0;
}

void enableOnlineItems() {
    for (int id : {10009, 10021, 10020, 10022, 10008}) ui().setMenuItemEnabled(id, true);
}

}  // namespace

// ---- Port Setup ----

PortSetupDialog::PortSetupDialog() {
    dialogId = PORT_SETUP_DIALOG;
    title = "Port Setup";
    // The ports found are offered; any name can still be typed, and one longer
    // than the stored field is kept under a short alias, never cut.
    add({.id = PS_DEVICE, .type = ControlType::ComboBox, .label = "Device Name"});
    addCheck(PS_CLOSE_IDLE, "Close Device when not in use");
    addEntry(PS_RETRIES, "Device open error retries", 3);
    addEntry(PS_RETRY_SECONDS, "Seconds between retries", 3);
    addCheck(PS_HARDWARE_FLOW, "Hardware Flow Control");
    addCheck(PS_XON_XOFF, "XON / XOFF Flow Control");
    addCheck(PS_DTR_HANGUP, "Use DTR(for hangup)");
    addCheck(PS_MONITOR_DCD, "Monitor DCD(carrier)");
    addCheck(PS_EXIT_ON_HANGUP, "Exit on Hangup");
    add({.id = PS_BAUD, .type = ControlType::SpinButton, .label = "Default Baud", .items = kBaudTexts});
    add({.id = PS_DATA_BITS, .type = ControlType::SpinButton, .label = "Data Bits", .items = kDataBitTexts});
    add({.id = PS_PARITY, .type = ControlType::SpinButton, .label = "Parity", .items = kParityTexts});
    add({.id = PS_STOP_BITS, .type = ControlType::SpinButton, .label = "Stop Bits", .items = kStopBitTexts});
    addOkCancel();
}

// Shows the stored setup. Values outside a spin button's table are mapped to an entry that exists,
// so OK then stores that entry in their place.
void PortSetupDialog::load() {
    ctl(PS_DEVICE).items = deviceChoices({getText(setup.deviceName)});
    ctl(PS_DEVICE).text = getText(setup.deviceName);
    setCheck(PS_CLOSE_IDLE, setup.closeDeviceWhenIdle != 0);
    ctl(PS_RETRIES).text = std::to_string(static_cast<unsigned>(setup.openRetries));
    ctl(PS_RETRY_SECONDS).text = std::to_string(static_cast<unsigned>(setup.openRetrySeconds));
    setCheck(PS_HARDWARE_FLOW, (setup.flowControl & 2) != 0);
    setCheck(PS_XON_XOFF, (setup.flowControl & 1) != 0);
    setCheck(PS_DTR_HANGUP, setup.dtrHangup != 0);
    setCheck(PS_MONITOR_DCD, setup.monitorDcd != 0);
    setCheck(PS_EXIT_ON_HANGUP, setup.exitOnHangup != 0);
    // A stored rate that is not in the table leaves the first value shown.
    auto baud = std::find(kBaudTexts.begin(), kBaudTexts.end(), std::to_string(setup.baudRate));
    ctl(PS_BAUD).selected = baud == kBaudTexts.end() ? 0 : static_cast<int>(baud - kBaudTexts.begin());
    unsigned bits = setup.dataBits;
    // 5 to 8 become the indexes 0 to 3; anything else shows index 3, which is 8 data bits.
    ctl(PS_DATA_BITS).selected = bits >= 5 && bits <= 8 ? static_cast<int>(bits - 5) : 3;
    // Stays at 4, "None", when the stored letter matches no entry.
    int parity = 4;
    for (int i = 0; i < 5; ++i)
        if (kParityTexts[i][0] == setup.parity) parity = i;
    ctl(PS_PARITY).selected = parity;
    unsigned stop = setup.stopBits;
    // The stored codes are not in list order: 3 means 1.5 and sits at index 1, 2 means two and
    // sits at index 2. Other codes show one stop bit. store() does the reverse.
    ctl(PS_STOP_BITS).selected = stop == 3 ? 1 : stop == 2 ? 2 : 0;
}

// Reports a broken rule and puts the focus on the control to correct. It returns false so that
// store() can pass the refusal on in one statement.
bool PortSetupDialog::refuse(const char* caption, const char* text, int focus) {
    ui().messageBox(caption, text, MB_OK | MB_CRITICAL, 1);
    focusId = focus;
    notifyChanged();
    return false;
}

// Works through numbered steps whose order matters: later rules read setup.monitorDcd as stored in
// step 1, and the stop bit rule uses the data bits taken in step 5. A refusal ends the sequence,
// so the steps after it do not run.
bool PortSetupDialog::store() {
    // 1. What needs no check is stored first and stays stored when a rule fails.
    std::string why;
    std::string device = storableDeviceName(deviceNameOfChoice(text(PS_DEVICE)), true, &why);
    // An empty result means the name cannot be stored, and why holds the text for the user. At
    // this point nothing in the setup has been changed yet.
    if (device.empty()) return refuse("Device Name Error!", why.c_str(), PS_DEVICE);
    setText(setup.deviceName, device);
    ctl(PS_DEVICE).text = device;
    // Limited before the cast, which would otherwise wrap: 70000 becomes 65535 here instead of
    // 4464.
    setup.openRetries = static_cast<std::uint16_t>(std::min(readUnsignedText(text(PS_RETRIES)), 65535ul));
    // At most 65 seconds, so the timer interval of seconds times 1000 stays at or below 65000.
    setup.openRetrySeconds = static_cast<std::uint16_t>(std::min(readUnsignedText(text(PS_RETRY_SECONDS)), 65ul));
    // Bit 1 (value 2) is hardware flow control and bit 0 is XON / XOFF; both together give 3.
    // load() tests the same bits.
    std::uint8_t flow = 0;
    if (checked(PS_HARDWARE_FLOW)) flow += 2;
    if (checked(PS_XON_XOFF)) flow += 1;
    setup.flowControl = flow;
    setup.dtrHangup = checked(PS_DTR_HANGUP);
    setup.monitorDcd = checked(PS_MONITOR_DCD);

    // 2. Closing the idle device needs the carrier watch to notice the call's end.
    if (checked(PS_CLOSE_IDLE)) {
        if (!setup.monitorDcd) {
            // The option is cleared before refusing, so the setup does not keep it switched on
            // without carrier monitoring.
            setup.closeDeviceWhenIdle = 0;
            return refuse("Close Device error!", "Close Device can only be selected if Monitor DCD is selected.",
                          PS_CLOSE_IDLE);
        }
        setup.closeDeviceWhenIdle = 1;
        if (!CarrierPresent()) connectedEntry = -1;
    } else {
        setup.closeDeviceWhenIdle = 0;
    }

    // 3. The carrier state as the main window should see it now.
    if (setup.monitorDcd) {
        // Posted to the owner's queue rather than handled here, so the rest of store() does not
        // wait for the main window.
        mainQueue().post(owner, CarrierPresent() ? WMU_CARRIER_PRESENT : WMU_CARRIER_ABSENT);
    } else {
        // Without monitoring no carrier message is posted here, so the title, menu items and
        // button group are set directly.
        ui().setTitle("Kavrix");
        enableOnlineItems();
        if (setupDialogHooks.setButtonGroup) setupDialogHooks.setButtonGroup(GROUP_CONNECTED, BUTTON_OFF);
    }

    // 4.
    if (checked(PS_EXIT_ON_HANGUP)) {
        if (!setup.monitorDcd) {
            setup.exitOnHangup = 0;
            return refuse("Exit on hangup error!", "Exit on hangup can only be selected if Monitor DCD is selected.",
                          PS_EXIT_ON_HANGUP);
        }
        setup.exitOnHangup = 1;
        if (!CarrierPresent()) connectedEntry = -1;
    } else {
        setup.exitOnHangup = 0;
    }

    // 5. The default rate only; a call in progress keeps its rate.
    setup.baudRate = static_cast<std::uint32_t>(readUnsignedText(kBaudTexts[selectedIndex(ctl(PS_BAUD))]));
    // Index 3 gives 5 + 3 = 8 data bits. The number is kept in a local because the stop bit rules
    // below need it.
    std::int16_t dataBits = static_cast<std::int16_t>(5 + selectedIndex(ctl(PS_DATA_BITS)));
    char parity = kParityTexts[selectedIndex(ctl(PS_PARITY))][0];
    setup.dataBits = static_cast<std::uint16_t>(dataBits);
    setup.parity = parity;
    // The format goes into portSettings as well as the setup, unlike the default rate above. These
    // writes come before the stop bit rules, so they remain when one of those refuses.
    portSettings.dataBits = dataBits;
    portSettings.parity = parity;

    // 6.
    int stop = selectedIndex(ctl(PS_STOP_BITS));
    // Allowed are 1.5 stop bits with 5 data bits, 2 with 6 to 8, and 1 with any number. A refusal
    // here leaves the previous stop bits stored.
    if (stop == 1 && dataBits != 5)
        return refuse("Data Bit Error!", "1.5 Stop Bits can only be used with 5 Data Bits.", PS_STOP_BITS);
    if (stop == 2 && dataBits == 5)
        return refuse("Data Bit Error!", "2 Stop Bits can not be used with 5 Data Bits.", PS_STOP_BITS);
    // Turns the list index into the stored code: index 1 (1.5) becomes 3, index 2 becomes 2 and
    // index 0 becomes 1.
    std::int16_t stopCode = stop == 1 ? 3 : stop == 2 ? 2 : 1;
    setup.stopBits = static_cast<std::uint16_t>(stopCode);
    portSettings.stopBits = stopCode;

    // 7. The caller reopens the device with the new settings.
    if (setupDialogHooks.repaintStatusLine) setupDialogHooks.repaintStatusLine();
    return true;
}

// ---- Device Open Error ----

DeviceOpenErrorDialog::DeviceOpenErrorDialog() {
    dialogId = DEVICE_OPEN_ERROR_DIALOG;
    title = "Device Open Error";
    // With retries the timer runs with nobody at the keyboard; without, the
    // dialog waits for the user like any other input dialog.
    activity = setup.openRetries > 0;
    add({.id = DOE_TEXT, .type = ControlType::Static, .text = "The device could not be opened!"});
    add({.id = DOE_REASON, .type = ControlType::Static});
    add({.id = DOE_DEVICE, .type = ControlType::ComboBox, .label = "Device Name"});
    add({.id = DID_OK, .type = ControlType::PushButton, .label = "~OK", .isDefault = true});
    add({.id = DID_CANCEL, .type = ControlType::PushButton, .label = "~Cancel"});
    add({.id = DOE_HELP, .type = ControlType::PushButton, .label = "Help"});
}

void DeviceOpenErrorDialog::waitTitle() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Waiting for %u seconds", static_cast<unsigned>(setup.openRetrySeconds));
    setTitle(buf);
    if (setupDialogHooks.refreshIconTitle) setupDialogHooks.refreshIconTitle(hwnd);
    notifyChanged();
}

// One attempt to open the device, through the hook if one is set. A failure updates the reason
// shown; what happens next is up to the caller.
bool DeviceOpenErrorDialog::tryOpen() {
    bool opened = setupDialogHooks.openDevice ? setupDialogHooks.openDevice() : OpenDeviceForRetry();
    if (!opened) showReason();
    return opened;
}

// Why the open failed, in the dialog and, with nobody to read it, on standard error.
void DeviceOpenErrorDialog::showReason() {
    // The text is refreshed on each call, but an empty or repeated reason stops before the output,
    // so retries failing the same way in a row print one line.
    std::string reason = lastOpenError();
    ctl(DOE_REASON).text = reason;
    if (reason.empty() || reason == reasonShown_) return;
    reasonShown_ = reason;
    if (ui().headless()) std::fprintf(stderr, "kavrix: %s\n", reason.c_str());
    notifyChanged();
}

void DeviceOpenErrorDialog::onInit() {
    activity = setup.openRetries > 0;
    ctl(DOE_DEVICE).items = deviceChoices({getText(portSettings.deviceName)});
    ctl(DOE_DEVICE).text = getText(portSettings.deviceName);
    showReason();
    // With retries the first attempt comes after a full waiting period, from onTimer(). With none
    // no timer starts, and an attempt is made when the user presses OK.
    if (setup.openRetries > 0) {
        ctl(DOE_TEXT).text = "Attempting to open " + getText(portSettings.deviceName);
        char buf[64];
        std::snprintf(buf, sizeof buf, "Waiting for %u seconds", static_cast<unsigned>(setup.openRetrySeconds));
        setTitle(buf);
        counter_ = 0;
        ui().startTimer(hwnd, TIMER_OPEN_RETRY, setup.openRetrySeconds * 1000);
    }
}

void DeviceOpenErrorDialog::onCommand(int id) {
    if (id == DID_OK) {
        std::string why;
        std::string name = storableDeviceName(deviceNameOfChoice(ctl(DOE_DEVICE).text), true, &why);
        // A name that cannot be stored keeps the dialog open with the reason shown, and both
        // device names stay as they were.
        if (name.empty()) {
            ctl(DOE_REASON).text = why;
            notifyChanged();
            if (setup.soundOn) ui().beep(440, 200);  // error alarm
            return;
        }
        ctl(DOE_DEVICE).text = name;
        setText(setup.deviceName, name);
        // Setup and portSettings get the same name, so the saved setting and the one in use agree.
        setText(portSettings.deviceName, name);
        // The name typed here is a changed setting the exit questions must see.
        setupModified = true;
        if (setup.openRetries > 0) {
            // OK grants a fresh set of attempts. The short interval of 100 brings the next one
            // soon, through onTimer() and not inside this call.
            counter_ = 0;
            ui().startTimer(hwnd, TIMER_OPEN_RETRY, 100);
        } else if (tryOpen()) {
            dismiss(DID_OK);
        } else if (setup.soundOn) {
            ui().beep(440, 200);  // error alarm
        }
    } else if (id == DID_CANCEL) {
        ui().stopTimer(hwnd, TIMER_OPEN_RETRY);
        dismiss(DID_CANCEL);
    } else if (id == DOE_HELP) {
        if (setupDialogHooks.showHelp) setupDialogHooks.showHelp(HELP_PANEL_DEVICE_OPEN);
    }
}

// Makes one attempt per tick, then either closes the dialog or starts the timer for the next one.
void DeviceOpenErrorDialog::onTimer(int timerId) {
    // A tick still waiting when the dialog was dismissed must not open the device again.
    if (timerId != TIMER_OPEN_RETRY || dismissed) return;
    // Stopped during the attempt, so a slow open does not pile up ticks; it is started again below
    // after a failure that leaves attempts.
    ui().stopTimer(hwnd, TIMER_OPEN_RETRY);
    ++counter_;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Attempt # %u to open Device", counter_);
    setTitle(buf);
    if (setupDialogHooks.refreshIconTitle) setupDialogHooks.refreshIconTitle(hwnd);
    notifyChanged();
    if (tryOpen()) {
        if (setup.soundOn) ui().beep(1000, 100);  // note alarm
        dismiss(DID_OK);
        return;
    }
    // The first attempt is not counted as a retry: with openRetries at 3, attempts 1 to 3 start
    // the timer again and a failed fourth one cancels the dialog.
    if (counter_ > setup.openRetries) {
        dismiss(DID_CANCEL);
        return;
    }
    ui().startTimer(hwnd, TIMER_OPEN_RETRY, setup.openRetrySeconds * 1000);
    waitTitle();
}

}  // namespace kv
