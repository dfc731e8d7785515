// The dialing runs around the dialing dialog: the queue, the directory dial,
// queue dial, a script's dial request, the announcement, and the connected
// entry's statistics at carrier loss and after transfers.
#include <atomic>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>

#include "config/Setup.h"
#include "core/Port.h"
#include "dial/Dialer.h"
#include "dial/DirectoryDialog.h"
#include "platform/Event.h"
#include "platform/Messages.h"

namespace kv {

// Holds slot numbers of dialDirectory, not copies of entries, so reordering the table while a
// queue is waiting makes it name other entries. One pass over the directory can't overflow it, as
// it has a place for each slot.
std::uint16_t dialQueue[kMaxDialEntries];
std::uint16_t dialQueueCount = 0;
std::uint16_t dialQueuePos = 0;
DialerHooks dialerHooks;

namespace {

// Guards scriptDialDone, which points to an Event on the stack of scriptDialRequest. Posting and
// clearing the pointer under the same lock keeps a post from reaching an event that has already
// gone.
std::mutex scriptDialMutex;
Event* scriptDialDone = nullptr;
std::atomic<bool> scriptDialActive{false};

void postScriptDialDone() {
    std::lock_guard<std::mutex> g(scriptDialMutex);
    if (scriptDialDone) scriptDialDone->post();
}

void postDisplayDone() { displayDoneEvent.post(); }

void noteBeep() {
    if (dialerHooks.noteBeep) dialerHooks.noteBeep();
    else ui().beep(800, 100);
}

// False also when no hook is set, which lets announceConnection fall back to a beep.
bool playSound(const char* file) { return dialerHooks.playSound ? dialerHooks.playSound(file) : false; }

// The connected entry's script: becomes the current script and starts, a REXX
// script when the name ends in "cmd" or "exe" (any letter case).
void startEntryScript(bool checkStartEnabled) {
    if (connectedEntry < 0) return;
    const DialEntry& e = dialDirectory[connectedEntry];
    if (!e.script[0]) return;
    if (checkStartEnabled && !ui().isMenuItemEnabled(10032)) return;
    std::string name = e.script;
    std::string path = name[0] == '/' ? name : getText(setup.scriptPath) + name;
    // A name shorter than three characters is compared whole. "LOGIN.CMD" gives "CMD", which
    // matches "cmd" and starts as REXX.
    std::string tail = name.size() >= 3 ? name.substr(name.size() - 3) : name;
    bool rexx = strcasecmp(tail.c_str(), "cmd") == 0 || strcasecmp(tail.c_str(), "exe") == 0;
    ui().setMenuItemEnabled(10032, false);
    ui().setMenuItemEnabled(993, false);
    ui().setMenuItemEnabled(994, false);
    ui().setMenuItemEnabled(10031, true);
    if (!rexx && setup.showScriptDialog) ui().setMenuItemEnabled(10056, false);
    if (dialerHooks.startScript) dialerHooks.startScript(path, rexx);
}

// Copies values only; nothing here applies them to an open port.
void restorePortSettingsFromSetup() {
    portSettings.baud = setup.baudRate;
    portSettings.dataBits = static_cast<std::int16_t>(setup.dataBits);
    portSettings.parity = setup.parity;
    portSettings.stopBits = static_cast<std::int16_t>(setup.stopBits);
}

void showMainFrame() {
    if (setup.hideWhileDialing && dialerHooks.showMainFrame) dialerHooks.showMainFrame(true);
}

}  // namespace

// Steps round the queue: with three entries the position goes 0, 1, 2, 0. An empty queue gives 0.
void advanceDialQueue() {
    if (dialQueueCount > 0 && dialQueuePos + 1 < dialQueueCount) ++dialQueuePos;
    else dialQueuePos = 0;
}

// dialQueuePos is left alone. Removing the entry it stands on makes it name the one that followed;
// if that was the last, it equals the count, which advanceDialQueue and runDialingDialog both turn
// back into 0.
void removeFromDialQueue(int pos) {
    if (pos < 0 || pos >= dialQueueCount) return;
    for (int i = pos; i + 1 < dialQueueCount; ++i) dialQueue[i] = dialQueue[i + 1];
    --dialQueueCount;
}

// Entries in SELECT_AUTO_DONE are left out because this run has already reached them: states 1, 2,
// 3, 0 in slots 0 to 3 give the queue 0, 2. The attempt counters restart for all entries, queued
// or not, in memory only.
int buildSelectedQueue() {
    dialQueueCount = 0;
    dialQueuePos = 0;
    int n = directoryCount();
    for (int i = 0; i < n; ++i) {
        DialEntry& e = dialDirectory[i];
        e.dialAttempts = 0;
        if (e.selectState == SELECT_AUTO || e.selectState == SELECT_ONCE)
            dialQueue[dialQueueCount++] = static_cast<std::uint16_t>(i);
    }
    return dialQueueCount;
}

void announceConnection(const std::string& text) {
    if (!setup.showDialMessageBox) {
        if (!playSound(setup.soundConnect) && setup.soundOn) noteBeep();
        return;
    }
    // Declared before the thread that refers to it, and the join below ends that thread before the
    // event is destroyed. The timed wait is both the pause between beeps and the check for the
    // closed message box.
    Event stop;
    std::thread beeper;
    if (setup.soundOn) {
        playSound(setup.soundConnect);
        beeper = std::thread([&stop] {
            while (!stop.waitFor(2000)) noteBeep();
        });
    }
    ui().messageBox("Connection!", text, MB_OK | MB_WARNING, 0);
    stop.post();
    if (beeper.joinable()) beeper.join();
}

// Returns 2 for an empty queue without opening the dialog; callers take 1 as connected and
// anything else as not.
int runDialingDialog() {
    if (dialQueueCount == 0) return 2;
    if (dialQueuePos >= dialQueueCount) dialQueuePos = 0;
    DialingDialog dialog;
    int result = ui().runDialog(dialog);
    dialingFlag = 0;
    hwndDialing = 0;
    // The receive thread may still be waiting with a line cut from the chunk
    // that held the answer; the dialog ignored it, so release the thread here
    // for every caller.
    postDisplayDone();
    return result;
}

void dialFromDirectory() {
    if (dialerHooks.releaseScriptWait) dialerHooks.releaseScriptWait(true);
    DirectoryDialog directory;
    if (ui().runDialog(directory) != 1) {
        if (dialerHooks.cursorIntoView) dialerHooks.cursorIntoView();
        return;
    }
    if (dialQueueCount > 0) {
        if (runDialingDialog() == 1) {
            showMainFrame();
            if (connectedEntry >= 0 && dialerHooks.recordDialName)
                dialerHooks.recordDialName(dialDirectory[connectedEntry].name);
            startEntryScript(true);
        } else if (setup.hideWhileDialing) {
            restorePortSettingsFromSetup();
            showMainFrame();
        }
    }
    postDisplayDone();
}

void dialSelectedEntries() {
    // Read once at the start, so one answer governs the whole run. The entry's own script is not
    // started for a script's request, since the requesting script is still waiting for the result.
    bool scriptRequest = scriptDialActive;
    if (dialerHooks.releaseScriptWait) dialerHooks.releaseScriptWait(!scriptRequest);
    if (buildSelectedQueue() > 0) {
        if (runDialingDialog() == 1) {
            showMainFrame();
            if (!scriptRequest) startEntryScript(false);
        } else {
            showMainFrame();
        }
    }
    // Needed on every path, even with an empty queue or a failed dial; otherwise scriptDialRequest
    // would wait forever.
    if (scriptRequest) postScriptDialDone();
    postDisplayDone();
}

void dialQueueNow() {
    if (dialQueueCount == 0) return;
    if (runDialingDialog() == 1) {
        showMainFrame();
        startEntryScript(false);
    } else if (setup.hideWhileDialing) {
        restorePortSettingsFromSetup();
        showMainFrame();
    }
}

bool scriptDialInProgress() { return scriptDialActive; }

// Blocks until dialSelectedEntries posts the event, so it must not run on the thread that executes
// that function. The table is first reloaded from the file, and the run dials every selected
// entry, not just the named one.
void scriptDialRequest(const char* entryName) {
    if (!loadDirectory() || !portOpen) return;
    int index = findEntry(entryName ? entryName : "");
    if (index < 0) return;
    markSelectedForDial(dialDirectory[index]);
    writeEntry(index);
    Dcb saved;
    bool haveDcb = QueryDcb(saved);
    Event done;
    {
        std::lock_guard<std::mutex> g(scriptDialMutex);
        scriptDialDone = &done;
        scriptDialActive = true;
    }
    // Without a main window nobody would ever end the wait.
    if (mainQueue().post(dialerHooks.mainWindow, WM_COMMAND, QUEUE_DIAL_COMMAND)) done.wait();
    {
        std::lock_guard<std::mutex> g(scriptDialMutex);
        scriptDialDone = nullptr;
        scriptDialActive = false;
    }
    Dcb now;
    if (haveDcb && QueryDcb(now)) {
        // Only the read timeout goes back to its earlier value; the other settings stay as the
        // dial left them.
        now.readTimeout = saved.readTimeout;
        SetDcb(now);
    }
}

// Every started minute counts, and a full one starts the next: 59 seconds cost one minute, 60 cost
// two, and 125 seconds at 0.10 cost 3 * 0.10 = 0.30.
double connectionCharge(long seconds, float rate) {
    if (seconds < 0) seconds = 0;
    return static_cast<double>(seconds / 60 + 1) * rate;
}

bool dialCarrierLost(long seconds) {
    if (connectedEntry < 0 || connectedEntry >= kMaxDialEntries) return false;
    playSound(setup.soundNoDcd);
    if (setup.closeDeviceWhenIdle) ClosePort();
    DialEntry& e = dialDirectory[connectedEntry];
    // Whole minutes go into the call times, while the expense adds the started one: 125 seconds
    // are recorded as 2 minutes but charged as 3, at callRate rather than the entry's phoneRate.
    std::uint32_t minutes = static_cast<std::uint32_t>(seconds < 0 ? 0 : seconds / 60);
    e.lastCallMinutes = minutes;
    e.totalMinutes = e.totalMinutes + minutes;
    e.totalExpense = e.totalExpense + static_cast<float>(minutes + 1) * callRate;
    writeEntry(connectedEntry);
    connectedEntry = -1;
    // Emptied first, so the test below sees only entries selected for redialing. Exit on hangup
    // applies only when none are queued.
    dialQueueCount = 0;
    dialQueuePos = 0;
    if (setup.queueDialOnHangup) buildSelectedQueue();
    if (dialQueueCount > 0) mainQueue().post(dialerHooks.mainWindow, WM_COMMAND, QUEUE_DIAL_COMMAND);
    else if (setup.exitOnHangup) mainQueue().post(dialerHooks.mainWindow, WM_QUIT);
    return true;
}

void recordEntryTransferStats(int direction, long cps) {
    if (connectedEntry < 0 || connectedEntry >= kMaxDialEntries) return;
    DialEntry& e = dialDirectory[connectedEntry];
    if (cps < 0) cps = 0;
    // Running mean weighted by the files counted so far, so it must be taken before the count goes
    // up. An average of 1000 over 3 files and a new 2000 give (2000 + 3000) / 4 = 1250. The result
    // is capped to fit the 16-bit field.
    auto average = [cps](std::uint16_t avg, std::uint16_t count) {
        long v = (cps + static_cast<long>(avg) * count) / (static_cast<long>(count) + 1);
        return static_cast<std::uint16_t>(v > 65535 ? 65535 : v);
    };
    if (direction == 2) {
        e.downloadCps = average(e.downloadCps, e.filesDownloaded);
        e.filesDownloaded = static_cast<std::uint16_t>(e.filesDownloaded + 1);
    } else {
        e.uploadCps = average(e.uploadCps, e.filesUploaded);
        e.filesUploaded = static_cast<std::uint16_t>(e.filesUploaded + 1);
    }
    writeEntry(connectedEntry);
}

std::uint16_t connectedEntryProtocol() {
    if (connectedEntry < 0 || connectedEntry >= kMaxDialEntries) return 0;
    return dialDirectory[connectedEntry].protocol;
}

void saveConnectedEntryProtocol(std::uint16_t controlId) {
    if (connectedEntry < 0 || connectedEntry >= kMaxDialEntries) return;
    dialDirectory[connectedEntry].protocol = controlId;
    // Rewrites and reloads the whole directory with corrections, so entries in SELECT_ONCE drop to
    // SELECT_NONE. Slots keep their numbers because the count stops at the first empty name, so
    // connectedEntry still fits.
    writeDirectory();
}

}  // namespace kv
