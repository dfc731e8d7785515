// The main client window procedure: the command table, the menu-state rules,
// the user messages of the worker threads, and the helpers shared by the
// program. The commands carried out here are in HubCommands.cpp.
#include "ui/ButtonBar.h"
#include "ui/Hub.h"

#include <map>
#include <vector>
#include <mutex>

#include <ctime>

#include "config/ExitConfirm.h"
#include "config/Setup.h"
#include "core/CallLog.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "platform/Ui.h"
#include "ui/Help.h"
#include "ui/HubCommands.h"
#include "ui/MenuTable.h"
#include "dial/DialDirectory.h"
#include "transfer/TransferStart.h"
#include "ui/SmallDialogs.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"

namespace kv {

// Receives the messages of the main client window and turns menu commands, notices from worker
// threads and timer ticks into actions. hubWindowProc passes WM_COMMAND and WM_SYSCOMMAND to
// command(), and the 32 message numbers above WM_USER to userMessage(). A command is carried out
// by a direct call, through an optional hook in hubHooks, or by a handler that another subsystem
// put into the id-keyed table with registerCommandHandler. Both paths also keep menu items and
// button groups in step with what is running. createHubWindow has to come before any of this, and
// destroyHubWindow ends it.
HWND hubHwnd = 0;

// Built on the first call, so it is usable even during static initialisation. The reference lets
// callers set the directory that CMD_START_LOGGING later hands to StartLogging.
std::string& logDirectory() {
    static std::string directory;
    return directory;
}

DeviceOverride deviceOverride;

// While an override is active, setup.deviceName holds the override's device. This guard puts the
// stored name back for its own lifetime, so that a save inside its scope writes the stored name
// and not the temporary one.
StoredDeviceForSave::StoredDeviceForSave() {
    if (deviceOverride.active) setText(setup.deviceName, deviceOverride.stored);
}

// Tests the same flag as the constructor, so deviceOverride must not be switched on or off while a
// guard is alive; otherwise only half of the exchange would happen.
StoredDeviceForSave::~StoredDeviceForSave() {
    if (deviceOverride.active) setText(setup.deviceName, deviceOverride.device);
}

// The guard covers the whole of confirmExit, so a setup saved on the way out carries the stored
// device name. The lambda reads onlineFlag when it is called, not when access is filled in.
void exitConfirmation(HWND hwnd) {
    StoredDeviceForSave keep;
    MainWindowAccess access;
    access.queryPosition = hubHooks.queryMainWindowPosition;
    access.carrierPresent = hubHooks.carrierPresent;
    access.callUp = [] { return onlineFlag != 0; };
    confirmExit(hwnd, access);
}
HubHooks hubHooks;
HubState hubState;

namespace {

// A function-local static, so a registration made during static initialisation finds the map
// already constructed.
std::map<int, CommandHandler>& handlers() {
    static std::map<int, CommandHandler> table;
    return table;
}

}  // namespace

namespace {

std::vector<void (*)()>& startupWiring() {
    static std::vector<void (*)()> list;
    return list;
}

}  // namespace

void addStartupWiring(void (*wire)()) {
    if (wire) startupWiring().push_back(wire);
}

// Runs the functions in the order they were added. They must not call addStartupWiring themselves,
// because growing the vector would invalidate this loop. The list is kept, so a second call would
// run them all again.
void runStartupWiring() {
    for (auto wire : startupWiring()) wire();
}

// One handler per id: a later registration replaces the earlier one, and an empty handler removes
// the entry, after which hasCommandHandler returns false.
void registerCommandHandler(int id, CommandHandler handler) {
    if (handler) handlers()[id] = std::move(handler);
    else handlers().erase(id);
}

bool hasCommandHandler(int id) { return handlers().count(id) != 0; }

// Opens the bracket that acceleratorsOn closes, so that the user's key map does not act while a
// dialog is up. The calls are not counted: with nested brackets, the inner acceleratorsOn already
// applies the key map again.
void acceleratorsOff() {
    if (hubHooks.restoreDefaultAccelerators) hubHooks.restoreDefaultAccelerators();
}

void acceleratorsOn() {
    if (hubHooks.applyKeyMapAccelerators) hubHooks.applyKeyMapAccelerators();
}

void setMenuItemEnabled(int id, bool on) { ui().setMenuItemEnabled(id, on); }
bool isMenuItemDisabled(int id) { return !ui().isMenuItemEnabled(id); }
void setMenuItemChecked(int id, bool on) { ui().setMenuItemChecked(id, on); }
void showWaitPointer() { ui().showWaitPointer(); }
void showArrowPointer() { ui().showArrowPointer(); }

// An id without a case gives an empty string, not an error, so a new id passed to warnById needs
// its text added here.
std::string loadString(int stringId) {
    switch (stringId) {
    case 10034: return "Select OK to hangup phone.";
    case 2112:
        return "File Kavrix.hlp not found! Check the working directory under Options, Paths (in "
               "the Kavrix menu), and make sure that the Kavrix.hlp file is in that directory. "
               "Kavrix will not work correctly until this problem has been corrected.";
    default: return "";
    }
}

// Returns the answer of an OK/Cancel box, so the caller has to compare it before going on. Text
// beyond 255 characters is cut off.
int warnById(int stringId, HWND /*owner*/) {
    std::string text = loadString(stringId).substr(0, 255);
    return ui().messageBox("Warning!", text, MB_OKCANCEL | MB_ICONQUESTION, 178);
}

void pruneSystemMenu(Dialog& /*dialog*/) {}

// Blocks until the dialog ends and hands its result through unchanged; the accelerators are
// restored before the caller sees it.
int runCommandDialog(Dialog& dialog) {
    acceleratorsOff();
    int result = ui().runDialog(dialog);
    acceleratorsOn();
    return result;
}

namespace {

void buttonGroup(int group, bool on) { setButtonGroup(group, on ? BUTTON_GROUP_ON : BUTTON_GROUP_OFF); }

// Runs a registered handler; an id nobody registered does nothing.
void runHandler(int id, HWND hwnd, MPARAM mp2) {
    auto it = handlers().find(id);
    if (it != handlers().end()) {
        CommandHandler fn = it->second;  // a handler may re-register itself
        fn(hwnd, mp2);
    }
}

// A setup dialog of another subsystem with the accelerator bracket.
int setupDialog(int templateId, HWND hwnd) {
    acceleratorsOff();
    // With no hook installed the result is DID_CANCEL, the same as if the user had backed out.
    int result = hubHooks.runSetupDialog ? hubHooks.runSetupDialog(templateId, hwnd) : DID_CANCEL;
    acceleratorsOn();
    return result;
}

void bracketed(int id, HWND hwnd, MPARAM mp2) {
    acceleratorsOff();
    runHandler(id, hwnd, mp2);
    acceleratorsOn();
}

// Called for WM_INITMENU, so the items that depend on the selection or the clipboard are worked
// out as the menu opens instead of being tracked at every change.
void menuRefresh(int menuId) {
    if (menuId == MENU_FILE) {
        setMenuItemEnabled(CMD_PRINT_SELECTED, terminalWindow().hasSelection());
    } else if (menuId == MENU_EDIT) {
        // While the paste thread runs the three items stay disabled.
        if (hubState.pasteRunning) return;
        bool sel = terminalWindow().hasSelection();
        setMenuItemEnabled(CMD_COPY, sel);
        setMenuItemEnabled(CMD_APPEND, sel);
        setMenuItemEnabled(CMD_PASTE, !ui().clipboardText().empty());
    }
}

// The order of the tests matters: keyStringCommand may claim any id first, then the macro range is
// taken, then the switch, and only what is left reaches the handler table.
void command(HWND hwnd, int id, MPARAM mp2) {
    if (hubHooks.keyStringCommand && hubHooks.keyStringCommand(id)) return;
    // The id gives the array index: CMD_MACRO_FIRST sends macroText[0], CMD_MACRO_FIRST + 2 sends
    // macroText[2]. The array therefore needs an entry for each id up to CMD_MACRO_LAST.
    if (id >= CMD_MACRO_FIRST && id <= CMD_MACRO_LAST) {
        if (hubHooks.runMacroCommand)
            hubHooks.runMacroCommand(hwnd, setup.macroText[id - CMD_MACRO_FIRST]);
        return;
    }
    switch (id) {
    case CMD_SAVE_SETUP:
        showWaitPointer();
        {
            // The inner braces end the guard before the window position is saved, so the
            // override's device name is back in setup from there on. The position is saved even
            // when saveSetup failed.
            StoredDeviceForSave keep;
            if (!saveSetup())
                ui().messageBox("File Save Error!", "The setup could not be saved. " + setupProblem,
                                MB_OK | MB_ERROR | MB_MOVEABLE, 389);
        }
        if (hubHooks.queryMainWindowPosition) saveMainWindowPosition(hubHooks.queryMainWindowPosition());
        showArrowPointer();
        break;
    case CMD_START_CAPTURE: startCapture(hwnd); break;
    case CMD_CANCEL_CAPTURE: cancelCapture(); break;
    case CMD_START_SCRIPT: startScriptCommand(hwnd); break;
    case CMD_SCRIPT_DIALOG:
        acceleratorsOff();
        setMenuItemEnabled(CMD_SCRIPT_DIALOG, false);
        if (hubHooks.runScriptDialog) hubHooks.runScriptDialog(hwnd);
        acceleratorsOn();
        break;
    case CMD_CANCEL_SCRIPT: runHandler(id, hwnd, mp2); break;
    case CMD_START_GENERATOR:
        // The button group goes on only if the dialog hook returns true; a cancelled dialog or a
        // missing hook leaves it alone.
        if (hubHooks.runGeneratorDialog && hubHooks.runGeneratorDialog(hwnd))
            buttonGroup(GROUP_GENERATOR, true);
        break;
    case CMD_CANCEL_GENERATOR:
        if (hubHooks.stopGenerator) hubHooks.stopGenerator();
        break;
    case CMD_START_LOGGING:
        // Items and buttons are switched before StartLogging. Done afterwards, these lines would
        // overwrite what the failure hook had just given back.
        setMenuItemEnabled(CMD_START_LOGGING, false);
        setMenuItemEnabled(CMD_CANCEL_LOGGING, true);
        buttonGroup(GROUP_LOGGING, true);
        // An unopenable log gives the items back through the log's failure hook.
        StartLogging(logDirectory());
        break;
    case CMD_CANCEL_LOGGING:
        StopLogging();
        setMenuItemEnabled(CMD_START_LOGGING, true);
        setMenuItemEnabled(CMD_CANCEL_LOGGING, false);
        buttonGroup(GROUP_LOGGING, false);
        break;
    case CMD_FILE_IMPORT: fileImport(hwnd); break;
    case CMD_EXTENDED_SCROLL:
        acceleratorsOff();
        if (hubHooks.openExtendedScrollBack) hubHooks.openExtendedScrollBack(hwnd);
        acceleratorsOn();
        break;
    case CMD_PRINT_SCREEN: printVisibleScreen(); break;
    case CMD_PRINT_BUFFER: printBuffer(); break;
    case CMD_PRINT_SELECTED: printSelected(); break;
    case CMD_START_CONT_PRINT: startContinuousPrinting(); break;
    case CMD_CANCEL_CONT_PRINT: cancelContinuousPrinting(); break;
    case CMD_STOP_WAVE:
        if (hubHooks.stopSound) hubHooks.stopSound();
        break;
    case CMD_EXIT:
        acceleratorsOff();
        exitConfirmation(hwnd);
        acceleratorsOn();
        break;
    case CMD_COPY: copySelection(false); break;
    case CMD_APPEND: copySelection(true); break;
    // mp2 matters here: kPastePrimarySelection passes true, any other value, such as a plain menu
    // choice, passes false.
    case CMD_PASTE: pasteClipboard(mp2 == kPastePrimarySelection); break;
    case CMD_CLEAR_SCREEN: screen.clearScreen(); break;
    case CMD_SEND_BREAK:
        showWaitPointer();
        if (hubHooks.sendBreak) hubHooks.sendBreak();
        showArrowPointer();
        break;
    case CMD_TOGGLE_DTR:
    case CMD_TOGGLE_RTS: {
        // One path serves both lines. The box appears when the hook is missing and also when it
        // returns false, and the status line is repainted in either case.
        auto& toggle = id == CMD_TOGGLE_DTR ? hubHooks.toggleDtr : hubHooks.toggleRts;
        if (!toggle || !toggle())
            ui().messageBox("Device error", "The device has no modem control lines.", MB_OK | MB_INFORMATION, 387);
        repaintStatusLine();
        break;
    }
    case CMD_INIT_MODEM: initializeModem(); break;
    case CMD_COMM_ERROR:
        acceleratorsOff();
        if (hubHooks.showPortStatus) hubHooks.showPortStatus();
        acceleratorsOn();
        break;
    case CMD_DIAL: case CMD_DOWNLOAD: case CMD_UPLOAD:
        // These go through the handler table like the default case, but with the accelerators off
        // until the handler returns.
        bracketed(id, hwnd, mp2);
        break;
    case CMD_HANGUP: hangUp(hwnd); break;
    case CMD_PORT_SETUP: portSetup(hwnd); break;
    case CMD_DIAL_SETUP: setupDialog(948, hwnd); break;
    case CMD_PROTOCOL_SETUP: setupDialog(190, hwnd); break;
    case CMD_PATHS_SETUP: setupDialog(189, hwnd); break;
    case CMD_PROMPTS_SETUP: setupDialog(2135, hwnd); break;
    case CMD_MACROS_SETUP: setupDialog(926, hwnd); break;
    case CMD_SCREEN_SETUP: setupDialog(179, hwnd); break;
    case CMD_TERMINAL_SETUP: setupDialog(917, hwnd); break;
    case CMD_MULTIMEDIA_SETUP: setupDialog(2144, hwnd); break;
    case CMD_STATUS_LINE_SETUP: statusLineSetup(hwnd); break;
    case CMD_CHAT: chatCommand(); break;
    case CMD_HELP_FOR_HELP:
        displayHelpPanel(HELP_PANEL_HELP_FOR_HELP);
        break;
    case SC_HELPEXTENDED:
        displayHelpPanel(HELP_PANEL_MAIN);
        break;
    case SC_HELPKEYS:
        displayHelpPanel(HELP_PANEL_KEYS);
        break;
    case SC_HELPINDEX:
        displayHelpPanel(HELP_PANEL_INDEX);
        break;
    case CMD_PRODUCT_INFO: showProductInformation(); break;
    default:
        // Dialing directory, queue dial, transfers, FTP, modem, key map, popup
        // menu and every id another subsystem registers.
        runHandler(id, hwnd, mp2);
        break;
    }
}

// Starts a download the receive thread asked for (automatic ZMODEM or B+): the
// transfer framework's handler presets the protocol and opens the statistics window.
void autoDownload(HWND hwnd, int message) {
    // The disabled Download item serves as the busy sign: a request that arrives meanwhile is
    // dropped, not queued.
    if (isMenuItemDisabled(CMD_DOWNLOAD)) return;
    runHandler(message == WMU_AUTO_CISB_DOWNLOAD ? HANDLER_AUTO_CISB : HANDLER_AUTO_ZMODEM, hwnd, 0);
}

// Handles the notices that bring the menus back in line once background work starts or ends. mp1
// and mp2 carry data only for some of them, such as the emulation number; an unknown message is
// ignored.
MRESULT userMessage(const Message& m) {
    HWND hwnd = m.hwnd;
    switch (m.msg) {
    case WMU_AUTO_DOWNLOAD: case WMU_AUTO_CISB_DOWNLOAD: autoDownload(hwnd, static_cast<int>(m.msg)); break;
    case WMU_OPEN_FAILED: deviceOpenFailed(hwnd); break;
    case WMU_SCRIPT_ENDED:
        // Script and generator items are reset together by this one message, leaving both ready to
        // start.
        setMenuItemEnabled(CMD_CANCEL_SCRIPT, false);
        setMenuItemEnabled(CMD_START_SCRIPT, true);
        setMenuItemEnabled(CMD_SCRIPT_DIALOG, false);
        setMenuItemEnabled(CMD_CANCEL_GENERATOR, false);
        setMenuItemEnabled(CMD_START_GENERATOR, true);
        buttonGroup(GROUP_SCRIPT, false);
        break;
    case WMU_PRINT_DONE:
        setMenuItemEnabled(CMD_PRINT_SCREEN, true);
        setMenuItemEnabled(CMD_PRINT_BUFFER, true);
        setMenuItemEnabled(CMD_PRINT_SELECTED, true);
        setMenuItemEnabled(CMD_START_CONT_PRINT, true);
        buttonGroup(GROUP_PRINTING, false);
        break;
    case WMU_IMPORT_DONE: setMenuItemEnabled(CMD_FILE_IMPORT, true); break;
    case WMU_PASTE_DONE:
        // Clearing the flag lets menuRefresh act again. The items are enabled here without a
        // check, so Copy may be on with nothing selected until the Edit menu is next opened.
        hubState.pasteRunning = false;
        setMenuItemEnabled(CMD_COPY, true);
        setMenuItemEnabled(CMD_APPEND, true);
        setMenuItemEnabled(CMD_PASTE, true);
        break;
    case WMU_TRANSFER_DONE:
        ClearAnsiPending();
        OnTransferDone();  // Download and Upload back; a REXX script gets its device again
        if (hubHooks.queryCellSize) hubHooks.queryCellSize();
        break;
    case WMU_CARRIER_DETECT:
        setMenuItemEnabled(CMD_HANGUP, true);
        setMenuItemEnabled(CMD_UPLOAD, true);
        setMenuItemEnabled(CMD_DOWNLOAD, true);
        // Started outside the status line test, so the connect time is taken even when no timer
        // runs to display it.
        StartConnectClock(static_cast<std::int32_t>(std::time(nullptr)));
        if (setup.statusLine) {
            // Stopping first makes a repeated carrier message begin a fresh period.
            ui().stopTimer(hwnd, TIMER_CONNECT_CLOCK);
            ui().startTimer(hwnd, TIMER_CONNECT_CLOCK, kConnectClockMs);
        }
        // A call the dialer did not place (a typed ATDT) is online as well.
        if (connectedEntry < 0) ui().setTitle(baseTitle() + " - Online");
        buttonGroup(GROUP_CONNECTED, true);
        break;
    case WMU_CARRIER_LOST: disconnect(hwnd, m.mp2); break;
    case WMU_RUN_STARTUP_SCRIPT: runStartupScript(hwnd); break;
    case WMU_DIAL_QUEUE: dialTheQueue(hwnd); break;
    case WMU_CAPTURE_STARTED:
        setMenuItemEnabled(CMD_CANCEL_CAPTURE, true);
        setMenuItemEnabled(CMD_START_CAPTURE, false);
        buttonGroup(GROUP_CAPTURE, true);
        break;
    case WMU_FONT_CHANGED: terminalWindow().recomputeGeometry(); break;
    case WMU_SET_EMULATION: switchEmulation(static_cast<int>(m.mp1)); break;
    case WMU_CLIPBOARD_READ: clipboardRead(static_cast<int>(m.mp1)); break;
    case WMU_CLIPBOARD_SET: clipboardSet(static_cast<int>(m.mp1), m.mp2, false); break;
    case WMU_CLIPBOARD_APPEND: clipboardSet(static_cast<int>(m.mp1), m.mp2, true); break;
    case WMU_FTP_DONE: ftpResult(m.mp1); break;
    default: break;
    }
    return 0;
}

}  // namespace

// For both command messages mp1 is the command id. Everything without an answer of its own returns
// 0.
MRESULT hubWindowProc(const Message& m) {
    switch (m.msg) {
    case WM_COMMAND: command(m.hwnd, static_cast<int>(m.mp1), m.mp2); return 0;
    case WM_SYSCOMMAND: command(m.hwnd, static_cast<int>(m.mp1), m.mp2); return 0;
    case WM_TIMER:
        if (m.mp1 == TIMER_CONNECT_CLOCK) {
            ConnectClockTick(static_cast<std::int32_t>(std::time(nullptr)));
        } else if (m.mp1 == TIMER_STARTUP_DIAL) {
            // Timers repeat, so it is stopped on its first tick and the queue is dialed once.
            // Posting, rather than calling, lets this timer message finish before dialing begins.
            ui().stopTimer(m.hwnd, TIMER_STARTUP_DIAL);
            mainQueue().post(m.hwnd, WMU_DIAL_QUEUE);
        }
        return 0;
    case WM_CLOSE:
        exitConfirmation(m.hwnd);
        return 0;
    case WM_INITMENU: menuRefresh(static_cast<int>(m.mp1)); return 0;
    case HM_QUERY_KEYS_HELP: return HELP_PANEL_KEYS;
    case HM_ERROR: helpError(static_cast<unsigned long>(m.mp1)); return 0;
    default:
        // The range excludes WM_USER itself and includes WM_USER + 32. A new user message numbered
        // outside it, say WM_USER + 40, would never reach userMessage.
        if (m.msg > WM_USER && m.msg <= WM_USER + 32) return userMessage(m);
        return 0;
    }
}

HWND createHubWindow() {
    // The global is set before hubCreate runs, so code called from there that reads hubHwnd
    // already finds the window.
    hubHwnd = mainQueue().registerWindow(hubWindowProc);
    hubCreate(hubHwnd);
    return hubHwnd;
}

void destroyHubWindow() {
    // Makes a second call, or one without a created window, harmless. Below, hubDestroy runs while
    // the window is still registered, and the handle is cleared last.
    if (!hubHwnd) return;
    hubDestroy(hubHwnd);
    mainQueue().unregisterWindow(hubHwnd);
    hubHwnd = 0;
}

}  // namespace kv
