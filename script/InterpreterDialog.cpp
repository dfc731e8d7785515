// The "Kavrix - Script" dialog, Cancel Script, starting a script by name and
// the keyboard-macro commands.
#include <cstring>

#include "config/DialogPlacement.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "dial/DialDirectory.h"
#include "script/Interpreter.h"
#include "script/ScriptHooks.h"

namespace kv {

namespace {

void stopChild() {
    if (scriptHooks.stopChildProcess) scriptHooks.stopChildProcess();
}

void buttonGroup(bool on) {
    if (scriptHooks.setButtonGroup) scriptHooks.setButtonGroup(kScriptButtonGroup, on);
}

// The text between the first two double quotes; false without two.
bool quotedPart(const char* text, std::string& out) {
    const char* a = std::strchr(text, '"');
    const char* b = a ? std::strchr(a + 1, '"') : nullptr;
    if (!b) return false;
    out.assign(a + 1, b);
    return true;
}

}  // namespace

ScriptDialog::ScriptDialog() {
    dialogId = SCRIPT_DIALOG_ID;
    title = "Kavrix - Script";
    activity = true;
    add({.id = SD_CURRENT_LABEL, .type = ControlType::Static, .label = "Current Command", .text = "Current Command"});
    add({.id = SD_LINE, .type = ControlType::Static, .readOnly = true});
    add({.id = SD_ABORT, .type = ControlType::PushButton, .label = "Abort"});
    add({.id = SD_HIDE, .type = ControlType::PushButton, .label = "Hide", .isDefault = true});
    add({.id = SD_SKIP, .type = ControlType::PushButton, .label = "Skip"});
}

ScriptDialog::~ScriptDialog() {
    if (scriptDialogWindow.load() == hwnd && hwnd) scriptDialogWindow = 0;
    if (ownWindow_) mainQueue().unregisterWindow(ownWindow_);
}

void ScriptDialog::showTitle() {
    setTitle("Kavrix - " + currentScriptName());
}

void ScriptDialog::onInit() {
    // A host that shows dialogs gives the window its handle; otherwise the
    // dialog takes one so the interpreter's posts still reach it.
    if (!hwnd) {
        ownWindow_ = mainQueue().registerWindow([this](const Message& m) -> MRESULT {
            if (m.msg == WM_COMMAND) {
                onCommand(static_cast<int>(m.mp1));
                return 0;
            }
            return onMessage(m);
        });
        hwnd = ownWindow_;
    }
    if (scriptDepth.load() == 0) {
        // The last script's thread may still be about to post its "finished";
        // it must reach that script's dialog, not this one.
        joinEndedScriptThread();
        scriptDialogWindow = hwnd;
        stopChild();
        startScriptThread();
    } else {
        scriptDialogWindow = hwnd;
    }
    if (!setup.showScriptDialog) {
        dismiss(SCRIPT_DIALOG_HIDDEN);  // the script keeps running
        return;
    }
    placeFromSlot(*this, SLOT_SCRIPT);
    std::string line = currentScriptLine();
    if (!line.empty()) ctl(SD_LINE).text = line;
    showTitle();
}

void ScriptDialog::storePosition() {
    storeInSlot(*this, SLOT_SCRIPT);
}

void ScriptDialog::close(int result) {
    if (dismissed) return;
    storePosition();
    if (scriptDialogWindow.load() == hwnd) scriptDialogWindow = 0;
    dismiss(result);
    notifyChanged();
}

MRESULT ScriptDialog::onMessage(const Message& m) {
    if (dismissed) return 0;
    switch (m.msg) {
    case WMU_SCRIPT_TITLE: showTitle(); break;
    case WMU_SCRIPT_LINE: ctl(SD_LINE).text = currentScriptLine(); break;
    case WM_CHAR:
        // A character typed into the dialog goes to the device.
        if (portOpen.load()) SendByte(static_cast<std::uint8_t>(m.mp1 & 0xFF));
        return 0;
    case WM_CLOSE: onCommand(DID_CANCEL); return 0;
    default: return 0;
    }
    notifyChanged();
    return 0;
}

void ScriptDialog::onCommand(int id) {
    if (dismissed) return;
    switch (id) {
    case SD_SKIP:
        scriptSleepFlag = 0;
        if (scriptWaitFlag.load()) {
            scriptWaitFlag = 0;
            scriptWaitEvent.post();
            std::memset(triggerWindow, 0, sizeof triggerWindow);
        }
        break;
    case SD_ABORT:
        stopChild();
        scriptAbortFlag = 1;
        scriptSleepFlag = 0;
        scriptWaitFlag = 0;
        scriptWaitEvent.post();
        mainQueue().post(hwndClient.load(), WMU_SCRIPT_DONE);
        close(SCRIPT_DIALOG_ABORTED);
        break;
    case SD_HIDE:
        ui().setMenuItemEnabled(SCRIPT_MENU_DIALOG, true);
        close(SCRIPT_DIALOG_HIDDEN);
        break;
    case DID_CANCEL:  // the window closed
        ui().setMenuItemEnabled(SCRIPT_MENU_DIALOG, false);
        close(SCRIPT_DIALOG_HIDDEN);
        break;
    case SCRIPT_DIALOG_FINISHED:  // from the interpreter
        close(SCRIPT_DIALOG_FINISHED);
        break;
    default: break;
    }
}

int runScriptDialog() {
    ScriptDialog dialog;
    return ui().runDialog(dialog);
}

void cancelScript() {
    stopChild();
    abortScript();
    scriptSleepFlag = 0;
    ui().setMenuItemEnabled(SCRIPT_MENU_CANCEL, false);
    ui().setMenuItemEnabled(SCRIPT_MENU_DIALOG, false);
    ui().setMenuItemEnabled(SCRIPT_MENU_START, true);
    ui().setMenuItemEnabled(SCRIPT_MENU_START_GENERATOR, true);
    buttonGroup(false);
}

void startScriptByName(HWND, const std::string& name) {
    setCurrentScriptName(name);
    scriptAbortFlag = 0;
    ui().setMenuItemEnabled(SCRIPT_MENU_START, false);
    ui().setMenuItemEnabled(SCRIPT_MENU_CANCEL, true);
    if (isRexxScriptName(name)) {
        if (scriptHooks.startRexxScript) scriptHooks.startRexxScript();
        return;
    }
    if (setup.showScriptDialog) ui().setMenuItemEnabled(SCRIPT_MENU_DIALOG, false);
    // The dialog starts the interpreter; without Setup.showScriptDialog it
    // closes at once and the script runs on.
    runScriptDialog();
}

void runMacroCommand(HWND owner, const char* text, bool keyMap) {
    if (!text) return;
    std::string quoted;
    if (std::strncmp(text, "shell", 5) == 0) {
        if (quotedPart(text, quoted)) startScriptByName(owner, quoted);
    } else if (std::strncmp(text, "memo", 4) == 0) {
        if (connectedEntry >= 0 && connectedEntry < kMaxDialEntries) {
            const DialEntry& e = dialDirectory[connectedEntry];
            std::string memo(e.memo, strnlen(e.memo, sizeof e.memo));
            // Sent in the caller's notation: a key string keeps its tilde.
            if (keyMap) SendScriptString(memo.c_str());
            else SendControlString(memo.c_str());
        }
    } else if (std::strncmp(text, "play_wave", 9) == 0) {
        if (quotedPart(text, quoted) && scriptHooks.playSound) scriptHooks.playSound(quoted.c_str());
    } else if (keyMap) {
        SendScriptString(text);
    } else {
        SendControlString(text);
    }
}

}  // namespace kv
