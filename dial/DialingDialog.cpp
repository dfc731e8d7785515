// The "Dialing" dialog: prepares the entry at the queue position, sends the dial
// string, waits for the modem's answer in 65-second chunks, recognises the
// answer lines and moves round the queue until a call connects.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/DialogPlacement.h"
#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Port.h"
#include "dial/Dialer.h"

namespace kv {

namespace {

// The match is case-sensitive, so an answer in lower case counts neither as a failure nor as a
// connection.
bool contains(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }

// These have to be tested before the success words, because "NO CARRIER" contains "CARRIER" and
// "NO CONNECT" contains "CONNECT".
const char* const kFailureWords[] = {"BUSY", "NO CARRIER", "NO DIALTONE", "VOICE", "NO CONNECT", "NO ANSWER"};

void noteBeep() {
    if (dialerHooks.noteBeep) dialerHooks.noteBeep();
    else ui().beep(800, 100);
}

bool playSound(const char* file) { return dialerHooks.playSound ? dialerHooks.playSound(file) : false; }

// Blocks the calling thread. Without a hook the time is split for nanosleep, so 1500 becomes 1
// second and 500,000,000 nanoseconds.
void pause(int ms) {
    if (dialerHooks.sleep) dialerHooks.sleep(ms);
    else if (ms > 0) { struct timespec ts{ms / 1000, (ms % 1000) * 1000000L}; nanosleep(&ts, nullptr); }
}

std::time_t now() { return dialerHooks.now ? dialerHooks.now() : std::time(nullptr); }

const char* keyMapOfEmulation(std::uint16_t emulation) {
    switch (emulation) {
    case EMULATION_TTY: return setup.keyMapTty;
    case EMULATION_ANSI: return setup.keyMapAnsi;
    case EMULATION_VT100: return setup.keyMapVt100;
    case EMULATION_VT220: return setup.keyMapVt220;
    default: return "";
    }
}

}  // namespace

unsigned long connectSpeed(const std::string& line) {
    // The order matters because a shorter number can be part of a longer one: "CONNECT 24000" also
    // contains "2400", so 24000 must be tried first, and likewise 12000 before 1200.
    static const char* const speeds[] = {"12000", "1200", "24000", "2400", "4800", "7200", "9600",
                                         "14400", "16800", "19200", "21600", "26400", "28800", "57600"};
    for (const char* s : speeds)
        if (contains(line, s)) return std::strtoul(s, nullptr, 10);
    return 300;
}

DialingDialog::DialingDialog() {
    dialogId = DIALING_DIALOG_ID;
    title = "Dialing";
    activity = true;
    add({.id = DG_NAME, .type = ControlType::Static, .label = "Name:"});
    add({.id = DG_NUMBER, .type = ControlType::Static, .label = "Number:"});
    add({.id = DG_ATTEMPT, .type = ControlType::Static});
    add({.id = DG_STATUS, .type = ControlType::Static});
    add({.id = DG_CARRIER_WAIT, .type = ControlType::Static, .label = "Carrier wait:"});
    add({.id = DG_RESPONSES, .type = ControlType::MultiLine, .label = "Modem:", .readOnly = true,
         .cy = 8 * DIAL_RESPONSES_SHOWN});
    add({.id = DG_PICTURE, .type = ControlType::Picture, .text = DIAL_PICTURE_IDLE});
    add({.id = DG_REDIAL, .type = ControlType::PushButton, .label = "~Redial"});
    add({.id = DG_SKIP, .type = ControlType::PushButton, .label = "~Skip"});
    add({.id = DG_DELETE, .type = ControlType::PushButton, .label = "~Delete"});
    add({.id = DG_CANCEL, .type = ControlType::PushButton, .label = "~Cancel"});
}

// A position past the end falls back to slot 0 and an index outside the directory to record 0, so
// the reference is to an existing record even when the queue is empty. It refers to the shared
// directory itself, so a change such as ++dialAttempts is kept there.
DialEntry& DialingDialog::entry() {
    int pos = dialQueuePos < dialQueueCount ? dialQueuePos : 0;
    int index = dialQueue[pos];
    if (index < 0 || index >= kMaxDialEntries) index = 0;
    return dialDirectory[index];
}

// Keeps the dialog's flag and the shared one in step. Switching off also ends a running countdown;
// switching on leaves the countdown to carrierWait.
void DialingDialog::setDialing(bool on) {
    dialing = on;
    dialingFlag = on ? 1 : 0;
    if (!on && secondsLeft > 0) showCountdown(0);
}

// The seconds of the carrier wait still to go, counted down once a second; 0
// ends the countdown and clears it.
void DialingDialog::showCountdown(int seconds) {
    // The old value is looked at before it is overwritten, so the once-a-second timer starts only
    // on the step from 0 to a positive value and stops only on the step back to 0. Going from 40
    // to 39 changes just the text.
    bool running = secondsLeft > 0;
    secondsLeft = seconds > 0 ? seconds : 0;
    ctl(DG_CARRIER_WAIT).text = secondsLeft > 0 ? std::to_string(secondsLeft) + " seconds left" : std::string();
    if (secondsLeft > 0 && !running) ui().startTimer(hwnd, DIAL_COUNTDOWN_TIMER, 1000);
    else if (secondsLeft == 0 && running) ui().stopTimer(hwnd, DIAL_COUNTDOWN_TIMER);
    notifyChanged();
}

// The modem's last few lines, the newest at the bottom.
void DialingDialog::showResponse(const std::string& text) {
    std::string& shown = ctl(DG_RESPONSES).text;
    if (!shown.empty()) shown += '\n';
    shown += text;
    // One line more than there are line breaks. When a fifth line arrives the count is 5, and one
    // pass of the loop erases everything up to and including the first break, leaving four.
    std::size_t lines = static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n')) + 1;
    for (; lines > DIAL_RESPONSES_SHOWN; --lines) shown.erase(0, shown.find('\n') + 1);
    notifyChanged();
}

// Both the pauses and the carrier wait use this one timer, and what happens when it fires depends
// on state, so state has to be set along with each start.
void DialingDialog::startTimer(int ms) { ui().startTimer(hwnd, DIAL_TIMER, ms < 0 ? 0 : ms); }
void DialingDialog::stopTimer() { ui().stopTimer(hwnd, DIAL_TIMER); }

void DialingDialog::status(const std::string& text) {
    if (dialerHooks.statusShown) dialerHooks.statusShown(text);
    ctl(DG_STATUS).text = text;
    notifyChanged();
}

void DialingDialog::showPicture(const char* name) {
    picture = name;
    ctl(DG_PICTURE).text = name;
    notifyChanged();
}

void DialingDialog::showEntry() {
    DialEntry& e = entry();
    ctl(DG_NAME).text = e.name;
    ctl(DG_NUMBER).text = e.number;
    notifyChanged();
}

// Posted when a response line has been dealt with and at the start of a repeated or next attempt.
static void postDisplayDone() { displayDoneEvent.post(); }

// Takes the entry's line settings and opens its device; on failure the dialog
// waits in state 7 and tries the next entry after the redial pause.
bool DialingDialog::prepare() {
    // When this returns false, state and the timer are already set for the retry, so a caller must
    // leave without setting them itself. On success the caller chooses both.
    DialEntry& e = entry();
    portSettings.baud = e.baud[0] ? static_cast<std::uint32_t>(std::strtoul(e.baud, nullptr, 10))
                                  : static_cast<std::uint32_t>(setup.baudRate);
    // A blank field reads as 0, which lies outside 5 to 8 and so becomes 8 data bits; a blank stop
    // bits field becomes 1 in the same way.
    int dataBits = std::atoi(e.dataBits);
    portSettings.dataBits = static_cast<std::int16_t>(dataBits >= 5 && dataBits <= 8 ? dataBits : 8);
    int stopBits = std::atoi(e.stopBits);
    // The value 3 stands for 1.5 stop bits, as the directory dialog stores it.
    portSettings.stopBits = static_cast<std::int16_t>(stopBits >= 1 && stopBits <= 3 ? stopBits : 1);
    // Only the first letter counts, so a stored "Even" becomes 'E'.
    portSettings.parity = e.parity[0] ? static_cast<char>(std::toupper(static_cast<unsigned char>(e.parity[0]))) : 'N';
    const char* device = (!e.device[0] || strcasecmp(e.device, "Default") == 0) ? setup.deviceName : e.device;
    if (!OpenPort(device, 1, 0)) {
        state = DIAL_DEVICE_ERROR;
        startTimer(setup.redialPauseMs);
        status("Device Error");
        return false;
    }
    return true;
}

// A refusal is only reported. The caller is not told and goes on with the dialing.
void DialingDialog::applyLine() {
    if (ApplyLineSettings(portSettings.baud, portSettings.parity, portSettings.dataBits, portSettings.stopBits) != 0)
        ui().messageBox("Set Baud Rate Error!",
                        "The baud rate selected is not currently supported by the com device driver "
                        "and/or hardware you are using.",
                        MB_OK | MB_WARNING, 388);
}

// Indexes run from 1 to 3, and anything else means the first string: prefixIndex 2 picks
// dialPrefix[1], while 0 picks dialPrefix[0].
void DialingDialog::sendDialString() {
    DialEntry& e = entry();
    int p = e.prefixIndex >= 1 && e.prefixIndex <= 3 ? e.prefixIndex : 1;
    int s = e.suffixIndex >= 1 && e.suffixIndex <= 3 ? e.suffixIndex : 1;
    SendControlString(setup.dialPrefix[p - 1]);
    SendControlString(e.number);
    SendControlString(setup.dialSuffix[s - 1]);
}

void DialingDialog::carrierWait() {
    // The wait is cut into 65-second timer runs plus a remainder. With 150 seconds there are 2
    // chunks and a remainder of 20: the first run starts here with chunksLeft at 1, onTimer starts
    // the second and brings it to 0, then runs the last 20 seconds in DIAL_WAIT_OVER. With 40
    // seconds there is no full chunk and the single run is 40000 ms.
    unsigned w = setup.carrierWaitSeconds;
    unsigned chunks = w / 65;
    remainder = static_cast<std::uint16_t>(w % 65);
    if (chunks > 0) {
        chunksLeft = static_cast<std::uint16_t>(chunks - 1);
        state = DIAL_WAIT_MORE;
        startTimer(65000);
    } else {
        state = DIAL_WAIT_OVER;
        startTimer(remainder * 1000);
    }
    showCountdown(static_cast<int>(w));
}

// Dialing is switched on before the dial string goes out, because responseLine drops whatever
// arrives while it is off. The state is passed by value, so carrierWait can set a new one at the
// end without disturbing the tests here.
void DialingDialog::attempt(DialState which) {
    stopTimer();
    setDialing(true);
    if (which == DIAL_REDIAL || which == DIAL_NEXT) postDisplayDone();
    // Only a move to another entry needs new line settings and a new name and number; a redial
    // keeps those in force.
    if (which == DIAL_NEXT) {
        applyLine();
        showEntry();
    }
    if (which == DIAL_REDIAL || which == DIAL_NEXT) {
        DialEntry& e = entry();
        ++e.dialAttempts;
        unsigned attempts = e.dialAttempts;
        ctl(DG_ATTEMPT).text = "Dialing attempt " + std::to_string(attempts);
        setTitle(std::string("Dialing - ") + e.name);
    if (setup.retainDialDialogPos) placeFromSlot(*this, SLOT_DIAL);
        if (dialerHooks.refreshIconTitle) dialerHooks.refreshIconTitle();
    }
    showPicture(DIAL_PICTURE_DIALING);
    sendDialString();
    carrierWait();
}

// Does the preparation of the first call itself, including the attempt count, because the
// DIAL_FIRST branch of onTimer does not go through attempt.
void DialingDialog::onInit() {
    hwndDialing = hwnd;
    DialEntry& e = entry();
    showEntry();
    ++e.dialAttempts;
    unsigned attempts = e.dialAttempts;
    ctl(DG_ATTEMPT).text = "Dialing attempt " + std::to_string(attempts);
    setTitle(std::string("Dialing - ") + e.name);
    showPicture(DIAL_PICTURE_IDLE);
    if (setup.hideWhileDialing && dialerHooks.showMainFrame) dialerHooks.showMainFrame(false);
    // On failure the timer set by prepare carries the dialog on in state 7, so DIAL_FIRST must not
    // overwrite it.
    if (!prepare()) return;
    applyLine();
    state = DIAL_FIRST;
    startTimer(3000);
}

void DialingDialog::onTimer(int timerId) {
    if (timerId == DIAL_COUNTDOWN_TIMER) {
        showCountdown(secondsLeft - 1);
        return;
    }
    if (timerId != DIAL_TIMER) return;
    // The timer would go on firing, as the countdown timer does after a single start, so it is
    // stopped before the branch below decides whether to start it again.
    stopTimer();
    switch (state) {
    case DIAL_REDIAL:
    case DIAL_NEXT:
        attempt(state);
        break;
    // No answer in time. Dialing goes off first, so that a late line is ignored while the queue
    // moves on. The new entry is shown later, by attempt.
    case DIAL_WAIT_OVER:
        setDialing(false);
        SendControlString("^M");
        advanceDialQueue();
        if (!prepare()) break;
        state = DIAL_NEXT;
        startTimer(setup.redialPauseMs);
        showPicture(DIAL_PICTURE_IDLE);
        status("Waiting");
        break;
    // Reached half a second after connected has done its work; result 1 tells the caller that a
    // call connected.
    case DIAL_CONNECTED:
        storeInSlot(*this, SLOT_DIAL);
        if (dialerHooks.repaintStatusLine) dialerHooks.repaintStatusLine();
        dismiss(1);
        break;
    case DIAL_FIRST:
        setDialing(true);
        sendDialString();
        showPicture(DIAL_PICTURE_DIALING);
        carrierWait();
        break;
    case DIAL_WAIT_MORE:
        if (chunksLeft > 0) {
            --chunksLeft;
            startTimer(65000);
        } else {
            state = DIAL_WAIT_OVER;
            startTimer(remainder * 1000);
        }
        break;
    // The failed entry is passed over. If the next device does not open either, prepare sets this
    // state again and the round continues; with one entry in the queue, that same entry is tried
    // again.
    case DIAL_DEVICE_ERROR:
        setDialing(false);
        status("Waiting");
        pause(500);
        showPicture(DIAL_PICTURE_IDLE);
        advanceDialQueue();
        showEntry();
        if (!prepare()) break;
        state = DIAL_NEXT;
        startTimer(1000);
        status("Waiting");
        break;
    }
}

MRESULT DialingDialog::onMessage(const Message& m) {
    if (m.msg == WMU_MODEM_LINE) {
        // The length is held to one less than the buffer size, and strnlen ends the text earlier
        // at a zero byte.
        std::size_t n = m.mp1 < kModemLineSize ? m.mp1 : kModemLineSize - 1;
        responseLine(std::string(modemLine, strnlen(modemLine, n)));
    }
    return 0;
}

void DialingDialog::responseLine(const std::string& line) {
    if (!dialing) return;
    // The LF that followed the previous CR is not shown.
    std::string shown = !line.empty() && line[0] == '\n' ? line.substr(1) : line;
    // Blank lines between the modem's answers would otherwise push real ones out of the four
    // shown.
    if (shown.find_first_not_of(" \t\r\n") != std::string::npos) showResponse(shown);
    bool failed = false;
    for (const char* w : kFailureWords) failed = failed || contains(line, w);
    if (failed) {
        // Of the failure words only BUSY has a sound of its own here.
        if (contains(line, "BUSY")) playSound(setup.soundBusy);
        setDialing(false);
        showPicture(DIAL_PICTURE_IDLE);
        stopTimer();
        status(shown);
        postDisplayDone();
        advanceDialQueue();
        if (!prepare()) return;
        state = DIAL_NEXT;
        startTimer(setup.redialPauseMs);
        return;
    }
    // Failures have returned by now, so a line with "CARRIER" in it, such as "CARRIER 2400",
    // counts as a connection just as "CONNECT 2400" does.
    if (contains(line, "CONNECT") || contains(line, "CARRIER")) {
        connected(shown, line);
        return;
    }
    // Other lines, such as an echo of the dial command, leave the wait running.
    postDisplayDone();
}

void DialingDialog::connected(const std::string& shown, const std::string& line) {
    stopTimer();
    setDialing(false);
    int pos = dialQueuePos < dialQueueCount ? dialQueuePos : 0;
    // The directory index must be taken from the queue before removeFromDialQueue moves the later
    // slots down.
    connectedEntry = dialQueue[pos];
    DialEntry& e = dialDirectory[connectedEntry];
    std::time_t t = now();
    e.lastCalled = static_cast<std::int32_t>(t);
    ++e.timesCalled;
    callRate = e.phoneRate;
    // The new call time, count and state have to be in the record before writeEntry puts it in the
    // file.
    markReached(e);
    writeEntry(connectedEntry);
    removeFromDialQueue(pos);
    status(shown);
    unsigned long speed = connectSpeed(line);
    portSettings.baud = static_cast<std::uint32_t>(speed);

    // An entry with a script gets no message box, only the sound, or the beep when nothing was
    // played and sound is on.
    if (!e.script[0]) {
        char text[160];
        std::snprintf(text, sizeof text, "%s\n%s - %lu", shown.c_str(), e.name, speed);
        announceConnection(text);
    } else if (!playSound(setup.soundConnect) && setup.soundOn) {
        noteBeep();
    }

    std::string base = dialerHooks.baseTitle ? dialerHooks.baseTitle() : std::string("Kavrix");
    ui().setTitle(base + " - " + e.name + " - " + std::to_string(speed));
    if (dialerHooks.refreshIconTitle) dialerHooks.refreshIconTitle();

    if (LoggingActive())
        LogLine(std::string(e.name) + " connected on " + CallLogDate(t) + " at " + std::to_string(speed) + " baud\r\n");

    // The path is the working directory followed by the entry's own key map, or by the one the
    // setup gives for the emulation when the entry says "Default".
    std::string keyMap = dialWorkingDirectory();
    if (std::strcmp(e.keyMap, "Default") != 0) keyMap += e.keyMap;
    else keyMap += keyMapOfEmulation(e.emulation);
    if (dialerHooks.switchEmulation) dialerHooks.switchEmulation(e.emulation, keyMap);

    state = DIAL_CONNECTED;
    startTimer(500);
    postDisplayDone();
}

// Holds DTR low for half a second, which makes a modem set to follow it hang up. The thread is
// blocked meanwhile.
void DialingDialog::hangUpPause() {
    DropDtr();
    if (setup.soundOn) noteBeep();
    pause(500);
    RaiseDtr();
}

// The position is stored before the dialog is dismissed, and the port is closed last because the
// hang-up still needs it open.
void DialingDialog::finish(int result) {
    stopTimer();
    storeInSlot(*this, SLOT_DIAL);
    hangUpPause();
    portSettings.baud = 0;
    dismiss(result);
    if (setup.closeDeviceWhenIdle) ClosePort();
}

void DialingDialog::onCommand(int id) {
    switch (id) {
    // The queue position stays, so the same entry is called again, and the port is left open, so
    // prepare is not needed.
    case DG_REDIAL:
        setDialing(false);
        showPicture(DIAL_PICTURE_IDLE);
        SendControlString("^M");
        hangUpPause();
        state = DIAL_REDIAL;
        startTimer(setup.redialPauseMs);
        status("Waiting");
        break;
    case DG_SKIP:
        setDialing(false);
        showPicture(DIAL_PICTURE_IDLE);
        SendControlString("^M");
        advanceDialQueue();
        hangUpPause();
        // Closing comes after the hang-up pause, which works on the open port, and before prepare,
        // which opens the device of the next entry.
        if (setup.closeDeviceWhenIdle) ClosePort();
        if (!prepare()) break;
        state = DIAL_NEXT;
        startTimer(setup.redialPauseMs);
        status("Waiting");
        break;
    case DG_DELETE: {
        setDialing(false);
        showPicture(DIAL_PICTURE_IDLE);
        SendControlString("^M");
        int pos = dialQueuePos < dialQueueCount ? dialQueuePos : 0;
        int index = dialQueue[pos];
        DialEntry& e = dialDirectory[index];
        // The entry stays in the directory and only leaves the queue. An automatically selected
        // one becomes SELECT_AUTO_DONE, which the directory dialog still shows as checked; one
        // chosen for a single run loses its mark.
        if (e.selectState == SELECT_AUTO) e.selectState = SELECT_AUTO_DONE;
        else if (e.selectState == SELECT_ONCE) e.selectState = SELECT_NONE;
        writeEntry(index);
        removeFromDialQueue(pos);
        if (dialQueueCount == 0) {
            finish(2);
            break;
        }
        // From the deleted entry's place, so the entry that moved into it comes last.
        dialQueuePos = static_cast<std::uint16_t>(pos);
        // With A, B, C queued and B deleted, A and C remain and the position is 1; advancing
        // passes the end and wraps to 0, so A is called next and C after it. If C was deleted,
        // position 2 is already past the end and goes straight to 0.
        if (dialQueuePos >= dialQueueCount) dialQueuePos = 0;
        else advanceDialQueue();
        hangUpPause();
        showEntry();
        if (!prepare()) break;
        state = DIAL_NEXT;
        startTimer(setup.redialPauseMs);
        status("Waiting");
        break;
    }
    case DG_CANCEL:
        setDialing(false);
        showPicture(DIAL_PICTURE_IDLE);
        stopTimer();
        SendControlString("^M");
        finish(2);
        break;
    default:
        break;
    }
}

}  // namespace kv
