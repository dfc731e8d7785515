// Capture, scripts, import, printing, clipboard, hang-up, port and status-line
// setup, chat, the device-open failure, carrier loss, queue dialing, the
// emulation switch, the bridge's clipboard requests and the FTP result.
#include "ui/HubCommands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "config/ExitConfirm.h"
#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Capture.h"
#include "core/Port.h"
#include "core/Printer.h"
#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "platform/Ui.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "transfer/Transfer.h"
#include "ui/ButtonBar.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"
#include "ui/SmallDialogs.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"

namespace kv {

namespace {

void buttonGroup(int group, bool on) { setButtonGroup(group, on ? BUTTON_GROUP_ON : BUTTON_GROUP_OFF); }

// An unwired portIsOpen hook counts as a closed port, so callers need no separate check for the
// hook.
bool portOpenNow() { return hubHooks.portIsOpen && hubHooks.portIsOpen(); }

// Bytes are dropped silently when the port is closed or no write hook is installed; the caller
// gets no sign of it.
void writeDevice(const std::string& bytes) {
    if (hubHooks.writeBytes && portOpenNow()) hubHooks.writeBytes(bytes);
}

// A piece of a paste or an import, on its own thread: it waits while the line
// does not take data, and gives up when stop is set.
void queueForDevice(const std::string& bytes, const std::atomic<bool>& stop) {
    // With the port closed the piece is discarded and the call returns at once, so a worker whose
    // line goes away still runs through to its end and posts its completion message.
    if (!portOpenNow()) return;
    if (hubHooks.queueBytes) hubHooks.queueBytes(bytes, stop);
    else writeDevice(bytes);
}

// "cmd" or "exe" as the last three characters, compared without regard to case.
bool isRexxName(const std::string& name) {
    if (name.size() < 3) return false;
    std::string tail = name.substr(name.size() - 3);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == "cmd" || tail == "exe";
}

// A name starting with '/' stands alone; any other is appended to the directory.
std::string joinPath(const std::string& directory, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    // No separator is inserted, so the directory has to end in '/': "/cap/" and "a.txt" give
    // "/cap/a.txt".
    return directory + name;
}

// Holds the current or last paste worker. A finished thread stays joinable until joinPasteThread
// collects it, and that has to happen before a new one is assigned, because assigning over a
// joinable std::thread ends the program.
std::thread pasteThread;
std::atomic<bool> pasteStop{false};

// Sleeps in small steps so shutdown does not wait for a long import delay.
void pauseMs(unsigned long ms, const std::atomic<bool>& stop = pasteStop) {
    // A fixed deadline is used rather than a count of sleeps, so oversleeping in single steps does
    // not add up. A delay of 500 ms is slept 20 ms at a time and a stop request is noticed after
    // about one step; a delay of 5 ms is slept in steps of 5. Zero returns practically at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<unsigned long>(ms, 20)));
}

// Hands a block of equal rows to the print thread.
void startPrintJob(const std::string& block, int rowLength) {
    // The three one-shot print commands go off before the job is started, so the failure path
    // below starts from the same state as a finished job and can use the same completion message.
    setMenuItemEnabled(CMD_PRINT_SCREEN, false);
    setMenuItemEnabled(CMD_PRINT_BUFFER, false);
    setMenuItemEnabled(CMD_PRINT_SELECTED, false);
    buttonGroup(GROUP_PRINTING, true);
    // The job gets its own copy of the characters, so the screen may change while the printer is
    // still working.
    std::vector<std::uint8_t> bytes(block.begin(), block.end());
    if (!StartPrintJob(std::move(bytes), static_cast<std::size_t>(rowLength), hubHwnd)) {
        // No print thread could be started: give the commands back at once.
        mainQueue().post(hubHwnd, WMU_PRINT_DONE);
    }
}

// Reads the cells row by row with no separator between rows, which is why startPrintJob also needs
// the row length to cut the block again. Rows 2 to 4 at width 10 give 30 characters; a last row
// before the first gives an empty string.
std::string gridRows(int firstRow, int lastRow, int firstColumn, int width) {
    std::string block;
    TerminalWindow& tw = terminalWindow();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c < firstColumn + width; ++c) block += static_cast<char>(tw.cellChar(r, c));
    return block;
}

}  // namespace

// Builds local time as weekday, month, day, 24-hour time and year, 24 characters for a four-digit
// year. The names come from the tables here and not from the C library's locale, so the text is
// the same under each language setting.
std::string logDate24() {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %4d", days[t.tm_wday], months[t.tm_mon],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buf;
}

// The menu shows the Page keys as the emulation takes them: a VT220 sends
// Page Up / Page Down to the host and has Upload / Download on Alt.
static void showTransferKeys() {
    for (int id : {CMD_UPLOAD, CMD_DOWNLOAD}) {
        const MenuItem* item = findMenuItem(id);
        if (!item) continue;
        // The text behind the tab is the menu's key column. An accelerator "PgUp" is shown as
        // "Alt+PgUp" under VT220 and unchanged otherwise, so this has to run again after each
        // emulation switch; switchEmulation does that.
        const std::string keys = (setup.emulation == EMULATION_VT220 ? "Alt+" : "") + item->accelerator;
        ui().setMenuItemText(id, item->text + "\t" + keys);
    }
}

// Puts the menu into its idle state: scripts, the generator and continuous printing can be
// started, and their cancel items are off. The ten macro items have consecutive ids, so index i
// selects both the stored name and its menu item.
void hubCreate(HWND hwnd) {
    for (int i = 0; i < 10; ++i)
        ui().setMenuItemText(CMD_MACRO_FIRST + i, tildeToAmpersand(getText(setup.macroName[i])));
    showTransferKeys();
    setMenuItemEnabled(CMD_START_SCRIPT, true);
    setMenuItemEnabled(CMD_START_GENERATOR, true);
    setMenuItemEnabled(CMD_CANCEL_SCRIPT, false);
    setMenuItemEnabled(CMD_CANCEL_GENERATOR, false);
    setMenuItemEnabled(CMD_SCRIPT_DIALOG, false);
    setMenuItemEnabled(CMD_START_CONT_PRINT, true);
    setMenuItemEnabled(CMD_CANCEL_CONT_PRINT, false);
    ui().startTimer(hwnd, TIMER_CONNECT_CLOCK, kConnectClockMs);
}

// Ends the activities that may still be running, then the timers, and collects the two workers
// last. Both joins are required: a std::thread that is still joinable when its static object is
// destroyed ends the program.
void hubDestroy(HWND hwnd) {
    if (hubHooks.stopRexxSession) hubHooks.stopRexxSession();
    if (hubHooks.releaseCisBBuffers) hubHooks.releaseCisBBuffers();
    StopCapture();
    if (ContinuousPrintActive()) StopContinuousPrint();
    // The window position is saved only when setupRewritten is set and the position can be
    // queried.
    if (setupRewritten && hubHooks.queryMainWindowPosition)
        saveMainWindowPosition(hubHooks.queryMainWindowPosition());
    if (hubHooks.finishScriptGenerator) hubHooks.finishScriptGenerator();
    ui().stopTimer(hwnd, TIMER_CONNECT_CLOCK);
    ui().stopTimer(hwnd, TIMER_STARTUP_DIAL);
    if (hubHooks.saveScreenAndScrollBack) hubHooks.saveScreenAndScrollBack();
    joinPasteThread();
    joinImportThread();
}

// ---- Capture ----

void startCapture(HWND hwnd) {
    (void)hwnd;
    // The request record is shared with file transfers, so a name left from earlier use is cleared
    // first. Otherwise it could pass the check below as if the user had just entered it.
    transferRequest.transferName[0] = 0;
    if (enterFileName() != DID_OK || transferRequest.transferName[0] == 0) return;
    std::string path = joinPath(getText(setup.capturePath), transferRequest.transferName);
    const char* mode = "wb";
    // Opening for reading tests whether the file exists without changing it. With the prompt
    // switched off an existing file is overwritten, since the mode stays "wb"; with it on, Yes
    // overwrites, No appends and Cancel leaves before anything is opened for writing.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
        if (setup.promptOverwriteCapture) {
            int answer = ui().messageBox("Warning file exists!", "Overwrite current file?",
                                         MB_YESNOCANCEL | MB_ICONQUESTION, 387);
            if (answer == MBID_CANCEL) return;
            mode = answer == MBID_YES ? "wb" : "ab";
        }
    }
    if (!StartCapture(path, std::string(mode) == "ab")) {
        ui().messageBox("File Open Error!", "Unable to open file!", MB_OK | MB_CRITICAL, 387);
        return;
    }
    // The menu and button bar change only after the capture has really started, so each early
    // return above leaves Start Capture available.
    setMenuItemEnabled(CMD_CANCEL_CAPTURE, true);
    setMenuItemEnabled(CMD_START_CAPTURE, false);
    buttonGroup(GROUP_CAPTURE, true);
}

void cancelCapture() {
    StopCapture();
    setMenuItemEnabled(CMD_CANCEL_CAPTURE, false);
    setMenuItemEnabled(CMD_START_CAPTURE, true);
    buttonGroup(GROUP_CAPTURE, false);
}

// ---- Scripts ----

void startScriptRun(HWND hwnd, const std::string& name) {
    // Without the script interpreter nothing can run: the items stay as they are.
    if (!hubHooks.setScriptName) return;
    // The name has to be set before either launch below: the REXX launch takes it from scriptName,
    // and setting it also clears an abort flag left by abortScript.
    hubHooks.setScriptName(name);
    setMenuItemEnabled(CMD_CANCEL_SCRIPT, true);
    setMenuItemEnabled(CMD_START_SCRIPT, false);
    setMenuItemEnabled(CMD_START_GENERATOR, false);
    if (isRexxName(name)) {
        if (hubHooks.launchRexx) hubHooks.launchRexx();
    } else {
        // The script dialog starts the interpreter; without Setup.showScriptDialog
        // it closes at once and the script runs on.
        if (setup.showScriptDialog) setMenuItemEnabled(CMD_SCRIPT_DIALOG, false);
        // The dialog is modal, so this call returns only once it has closed.
        if (hubHooks.runScriptDialog) hubHooks.runScriptDialog(hwnd);
    }
}

void startScriptCommand(HWND hwnd) {
    if (!hubHooks.setScriptName) return;
    // The running script is aborted before the file is chosen, so cancelling the file dialog still
    // ends it. The abort flag then stays set until the next setScriptName clears it.
    if (hubHooks.abortScript) hubHooks.abortScript();
    std::string name;
    if (hubHooks.chooseScriptFile) {
        name = hubHooks.chooseScriptFile(hwnd);
    } else {
        FileDialogRequest request;
        request.directory = getText(setup.scriptPath);
        std::vector<std::string> chosen = runFileDialog(request);
        if (!chosen.empty()) name = chosen.front();
    }
    if (name.empty()) return;
    startScriptRun(hwnd, name);
}

// Runs the script whose name is already stored, with no file dialog. The name is read and set
// again on purpose: abortScript has just raised the abort flag, and without the second
// setScriptName the new run would start with it still up.
void runStartupScript(HWND hwnd) {
    if (!hubHooks.setScriptName) return;
    if (hubHooks.abortScript) hubHooks.abortScript();  // clears the wait flag, posts the event
    std::string name = hubHooks.scriptName ? hubHooks.scriptName() : std::string();
    hubHooks.setScriptName(name);  // clears the abort flag
    setMenuItemEnabled(CMD_CANCEL_SCRIPT, true);
    setMenuItemEnabled(CMD_CANCEL_GENERATOR, false);
    setMenuItemEnabled(CMD_START_GENERATOR, false);
    setMenuItemEnabled(CMD_START_SCRIPT, false);
    if (isRexxName(name)) {
        if (hubHooks.launchRexx) hubHooks.launchRexx();
    } else {
        if (setup.showScriptDialog) setMenuItemEnabled(CMD_SCRIPT_DIALOG, false);
        if (hubHooks.runScriptDialog) hubHooks.runScriptDialog(hwnd);
    }
}

// ---- Import ----

namespace {

// Import has its own thread and stop flag, apart from those of paste, so stopping one does not cut
// off the other.
std::thread importThread;
std::atomic<bool> importStop{false};

}  // namespace

void joinImportThread() {
    if (importThread.joinable()) {
        // The flag is lowered again only after the join. Lowered earlier, the worker could miss
        // the request; left raised, the next import would end before its first line.
        importStop = true;
        importThread.join();
        importStop = false;
    }
}

bool startImport(const std::string& file) {
    // The file is opened before the earlier worker is stopped, so a name that cannot be opened
    // returns false and leaves a running import alone. From here on the new thread owns the handle
    // and closes it.
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    joinImportThread();
    // Delay and window are copied on the calling thread, so the worker does not read the setup
    // record or hubHwnd while the user interface may be changing them.
    unsigned long delay = setup.importDelayMs;
    HWND hwnd = hubHwnd;
    importThread = std::thread([f, delay, hwnd] {
        // Line by line, at most 79 characters a read, a pause before each further line.
        char line[80];
        bool first = true;
        // fgets keeps the line end, so text goes out with the file's own line breaks, unlike
        // paste, which turns them into carriage returns. A line of 200 bytes is sent as 79, 79 and
        // 42 bytes, with the delay before each further piece.
        while (!importStop && std::fgets(line, sizeof line, f)) {
            if (!first) pauseMs(delay, importStop);
            first = false;
            queueForDevice(line, importStop);
        }
        std::fclose(f);
        // Posted on a stopped import as well as on a finished one, so the window hears of the end
        // in both cases.
        mainQueue().post(hwnd, WMU_IMPORT_DONE);
    });
    return true;
}

void fileImport(HWND hwnd) {
    acceleratorsOff();
    std::string file;
    if (hubHooks.chooseImportFile) {
        file = hubHooks.chooseImportFile(hwnd);
    } else {
        FileDialogRequest request;
        request.directory = getText(setup.uploadPath);
        std::vector<std::string> chosen = runFileDialog(request);
        if (!chosen.empty()) file = chosen.front();
    }
    if (!file.empty()) {
        // The command goes off before the worker starts and comes back here only if the file could
        // not be opened. After a successful start it stays off when this function returns, because
        // the import is still running.
        setMenuItemEnabled(CMD_FILE_IMPORT, false);
        if (!startImport(file)) setMenuItemEnabled(CMD_FILE_IMPORT, true);
    }
    acceleratorsOn();
}

// ---- Printing ----

void printSelected() {
    if (PrintBusy()) return;
    TerminalWindow& tw = terminalWindow();
    if (!tw.hasSelection()) return;
    showWaitPointer();
    CellRect r = tw.selection();
    setMenuItemEnabled(CMD_START_CONT_PRINT, false);
    // The selection is a rectangle, so each printed row takes the same columns and the row length
    // is the selection's width, not the screen's.
    startPrintJob(gridRows(r.top, r.bottom, r.left, r.width()), r.width());
    showArrowPointer();
}

void printBuffer() {
    if (PrintBusy()) return;
    // Columns count from zero, so a last column of 79 means rows of 80 characters.
    int length = terminalWindow().displayLastColumn() + 1;
    startPrintJob(gridRows(0, kGridRows - 1, 0, length), length);
}

void printVisibleScreen() {
    if (PrintBusy()) return;
    TerminalWindow& tw = terminalWindow();
    // A negative origin is taken as row 0, and the last row is held inside the grid. An origin of
    // 10 with 24 visible rows prints rows 10 to 33, or fewer if the grid ends sooner.
    int first = tw.originRow() < 0 ? 0 : tw.originRow();
    int last = std::min(kGridRows - 1, first + tw.visibleRows() - 1);
    int length = tw.displayLastColumn() + 1;
    startPrintJob(gridRows(first, last, 0, length), length);
}

void startContinuousPrinting() {
    if (!StartContinuousPrint()) {
        ui().messageBox("Printer Error!", "Error opening Printer!", MB_OK | MB_CRITICAL, 387);
        setMenuItemEnabled(CMD_START_CONT_PRINT, true);
        setMenuItemEnabled(CMD_CANCEL_CONT_PRINT, false);
        return;
    }
    // Continuous printing and the one-shot jobs exclude each other in the menu, so the three
    // single print commands go off together with the start item.
    setMenuItemEnabled(CMD_PRINT_SCREEN, false);
    setMenuItemEnabled(CMD_PRINT_BUFFER, false);
    setMenuItemEnabled(CMD_PRINT_SELECTED, false);
    setMenuItemEnabled(CMD_START_CONT_PRINT, false);
    setMenuItemEnabled(CMD_CANCEL_CONT_PRINT, true);
    buttonGroup(GROUP_PRINTING, true);
}

void cancelContinuousPrinting() {
    StopContinuousPrint();
    setMenuItemEnabled(CMD_PRINT_SCREEN, true);
    setMenuItemEnabled(CMD_PRINT_BUFFER, true);
    setMenuItemEnabled(CMD_START_CONT_PRINT, true);
    setMenuItemEnabled(CMD_CANCEL_CONT_PRINT, false);
    buttonGroup(GROUP_PRINTING, false);
}

// ---- Clipboard ----

std::string selectionText() {
    TerminalWindow& tw = terminalWindow();
    if (!tw.hasSelection()) return "";
    CellRect r = tw.selection();
    std::string text;
    // Reserves a little more than needed, since each row takes its width plus at most one newline.
    // Three rows of five characters give 17, because the last row gets no newline; trailing blanks
    // are kept.
    text.reserve(static_cast<std::size_t>((r.width() + 4) * r.height()));
    for (int row = r.top; row <= r.bottom; ++row) {
        for (int c = r.left; c <= r.right; ++c) text += static_cast<char>(tw.cellChar(row, c));
        if (row != r.bottom) text += '\n';
    }
    return text;
}

// The text is read before the selection is cleared. The clipboard is touched only if there is a
// selection, but the clear message is sent either way. When appending, a newline separates old and
// new text unless the clipboard was empty.
void copySelection(bool append) {
    showWaitPointer();
    std::string rows = selectionText();
    if (terminalWindow().hasSelection()) {
        std::string text;
        if (append) {
            text = ui().clipboardText();
            if (!text.empty()) text += '\n';
        }
        text += rows;
        ui().setClipboardText(text);
    }
    mainQueue().send(terminalWindow().hwnd(), WMU_SELECT_CLEAR);
    showArrowPointer();
}

void joinPasteThread() {
    if (pasteThread.joinable()) {
        pasteStop = true;
        pasteThread.join();
        pasteStop = false;
    }
}

// Cuts text into pieces of at most 79 characters and turns LF, CR and CR LF each into a single CR:
// "ab\r\ncd" gives "ab\r" and "cd". A line of exactly 79 characters is sent off when it is full,
// so its CR follows as a piece of its own. Text without a final line break gets no CR added.
std::vector<std::string> pastePieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            piece += '\r';
            pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again.
            piece.clear();
            continue;
        }
        piece += c;
        if (piece.size() == 79) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

void pasteClipboard(bool primary) {
    showWaitPointer();
    std::string text = primary ? ui().primarySelectionText() : ui().clipboardText();
    // A paste requested while another is running is ignored. The worker does not lower
    // pasteRunning itself; it only posts WMU_PASTE_DONE, so flag and menu items stay with the
    // user-interface side.
    if (!text.empty() && !hubState.pasteRunning) {
        // Collects the previous worker, which has finished but is still joinable, before
        // pasteThread is assigned again.
        joinPasteThread();
        setMenuItemEnabled(CMD_COPY, false);
        setMenuItemEnabled(CMD_PASTE, false);
        hubState.pasteRunning = true;
        unsigned long delay = setup.importDelayMs;
        HWND hwnd = hubHwnd;
        // Paced as an ASCII upload: a line, then the import delay.
        pasteThread = std::thread([pieces = pastePieces(text), delay, hwnd] {
            for (std::size_t i = 0; i < pieces.size() && !pasteStop; ++i) {
                if (i) pauseMs(delay);
                queueForDevice(pieces[i], pasteStop);
            }
            mainQueue().post(hwnd, WMU_PASTE_DONE);
        });
    }
    showArrowPointer();
}

void clipboardRead(int fd) {
    std::string text = ui().clipboardText();
    // Together with the closing NUL the reply is at most 8192 bytes. The NUL is sent for an empty
    // clipboard too, so the reader does not wait for text that will not come. A negative
    // descriptor means no reply is wanted.
    if (text.size() > 8191) text.resize(8191);
    if (fd >= 0) {
        if (!text.empty() && ::write(fd, text.data(), text.size()) < 0) { /* the reader sees the NUL */ }
        char nul = 0;
        if (::write(fd, &nul, 1) < 0) {}
    }
}

// Takes over the request block and frees it at the end; a null block counts as empty text.
// Appended text follows the old directly, with no newline as in copySelection. The NUL is written
// only after the clipboard is set, so it tells the requester that the change has been made.
void clipboardSet(int fd, MPARAM textBlock, bool append) {
    char* request = reinterpret_cast<char*>(textBlock);
    std::string text = request ? request : "";
    if (append) text = ui().clipboardText() + text;
    ui().setClipboardText(text);
    if (fd >= 0) {
        char nul = 0;
        if (::write(fd, &nul, 1) < 0) {}
    }
    std::free(request);
}

// ---- Connection ----

void initializeModem() {
    std::string init = getText(setup.initString);
    if (init.empty() || !portOpenNow()) return;
    // The carriage return is added here, so the stored string has to come without one.
    writeDevice(init + "\r");
}

void hangUp(HWND hwnd) {
    acceleratorsOff();
    if (setup.promptOnHangup && warnById(10034, hwnd) != MBID_OK) {
        // Each way out has to switch the accelerators on again, the refused question included.
        acceleratorsOn();
        return;
    }
    HangUpLine();
    acceleratorsOn();
}

void portSetup(HWND hwnd) {
    acceleratorsOff();
    int result = hubHooks.runSetupDialog ? hubHooks.runSetupDialog(202, hwnd) : DID_CANCEL;
    acceleratorsOn();
    if (result != DID_OK) return;
    // The saved settings can only be put back while the port is open, so this comes before
    // closePort. The port is opened again with the new setup only if it is not to be closed when
    // idle.
    if (portOpenNow() && hubHooks.restoreSavedDcb) hubHooks.restoreSavedDcb();
    if (hubHooks.closePort) hubHooks.closePort();
    if (!setup.monitorDcd) onlineFlag = 0;
    if (!setup.closeDeviceWhenIdle && hubHooks.openPort) hubHooks.openPort(setup.deviceName, 0, 1);
}

void statusLineSetup(HWND hwnd) {
    // The earlier value decides whether to lay out the windows again; the dialog's result is not
    // used, so an unchanged setting costs no redraw.
    std::uint16_t before = setup.statusLine;
    acceleratorsOff();
    if (hubHooks.runSetupDialog) hubHooks.runSetupDialog(2022, hwnd);
    acceleratorsOn();
    if (setup.statusLine != before && hubHooks.layout) hubHooks.layout();
}

void chatCommand() {
    // Switching chat mode off needs no question; only switching it on asks first, because of the
    // double echo.
    if (setup.chatMode) {
        setMenuItemChecked(CMD_CHAT, false);
        setup.chatMode = 0;
    } else {
        int answer = ui().messageBox(
            "Chat Mode Selected!",
            "Chat mode echoes all characters typed, and sends a carriage return/line feed for the "
            "Enter key. This may cause double echoing of the characters. Do you wish to enable chat "
            "mode?",
            MB_YESNO | MB_ICONQUESTION, 1);
        if (answer == MBID_YES) {
            setMenuItemChecked(CMD_CHAT, true);
            setup.chatMode = 1;
        }
    }
    setupModified = true;
}

void deviceOpenFailed(HWND hwnd) {
    // Without the Device Open Error dialog the program runs on with the device closed.
    if (!hubHooks.runSetupDialog) return;
    if (hubHooks.setMainWindowVisible) hubHooks.setMainWindowVisible(false);
    acceleratorsOff();
    int result = hubHooks.runSetupDialog(200, hwnd);
    // The main window is shown again before the result is acted on. Cancel then ends the program,
    // while any other result wakes the receive thread for another attempt at opening the device.
    if (hubHooks.setMainWindowVisible) hubHooks.setMainWindowVisible(true);
    if (result == DID_CANCEL) mainQueue().post(hwnd, WM_QUIT);
    else if (hubHooks.postOpenRetry) hubHooks.postOpenRetry();
    acceleratorsOn();
}

void disconnect(HWND hwnd, MPARAM mp2) {
    // The call's length up to now, not up to the clock's last minute tick.
    const bool callWasUp = onlineFlag != 0;
    ConnectClockTick(static_cast<std::int32_t>(std::time(nullptr)));
    StopConnectClock();
    ui().setTitle(baseTitle() + " - Offline");
    setMenuItemEnabled(CMD_UPLOAD, false);
    setMenuItemEnabled(CMD_DOWNLOAD, false);
    setMenuItemEnabled(CMD_HANGUP, false);
    // Read only after the final tick and the stop above, so the log and the dialer are given the
    // same length of call; a negative count becomes 0.
    long seconds = std::max<long>(0, ConnectSeconds());
    float rate = callRate;
    // A missing carrier without a call (as at start) ends nothing.
    if (LoggingActive() && callWasUp) {
        LogLine("Disconnected on " + CallLogDate() + "\r\n");
        // The rate is applied per started minute: 3725 seconds are 1 hour and 2 full minutes,
        // charged as 63 minutes, or $6.30 at a rate of 0.10. Exactly 120 seconds count as 3
        // minutes.
        long hours = seconds / 3600, minutes = (seconds % 3600) / 60;
        char charge[80];
        std::snprintf(charge, sizeof charge, "Charge for this connection was $%.2f \r\n",
                      static_cast<double>((hours * 60 + minutes + 1) * rate));
        LogLine(charge);
    }
    // Goes through the menu command, so the capture's menu items and button group change along
    // with the file.
    if (CaptureActive()) mainQueue().send(hwnd, WM_COMMAND, CMD_CANCEL_CAPTURE, mp2);
    buttonGroup(GROUP_CONNECTED, false);
    // The connected entry's statistics, the queue and the exit-on-hang-up rule.
    dialerHooks.mainWindow = hwnd;
    // Comes last, so the log entry, title and menus are settled before the queue can begin another
    // call or the program can exit.
    dialCarrierLost(seconds);
}

void dialTheQueue(HWND hwnd) {
    dialerHooks.mainWindow = hwnd;
    acceleratorsOff();
    dialQueueNow();
    acceleratorsOn();
}

void switchEmulation(int code) {
    acceleratorsOff();
    // The old key map is released before the switch and one is loaded after it, when the new
    // emulation is already in force. A code outside the four known ones leaves the emulation alone
    // but still reloads the key map.
    if (hubHooks.freeKeyMap) hubHooks.freeKeyMap();
    if (code == EMULATION_TTY || code == EMULATION_ANSI || code == EMULATION_VT100 || code == EMULATION_VT220) {
        SwitchEmulation(static_cast<std::uint16_t>(code));
        repaintStatusLine();  // the emulation field shows the new one at once
        showTransferKeys();
        // The horizontal scroll bar follows the new line length.
        terminalWindow().setOrigin(terminalWindow().originRow(), terminalWindow().originColumn());
    }
    if (hubHooks.loadKeyMap) hubHooks.loadKeyMap();
    acceleratorsOn();
}

// Takes over the record and frees it. A null record shows no message and only makes the FTP
// command available again.
void ftpResult(MPARAM record) {
    auto* r = reinterpret_cast<FtpResultRecord*>(record);
    if (r) {
        char text[120];
        if (r->result == 0) {
            // Both times are widened before the subtraction. The rate is a whole-number division:
            // 50000 bytes in 20 seconds show as 2500.
            long elapsed = static_cast<long>(r->endTime) - static_cast<long>(r->startTime);
            // A transfer within the same second counts as one second.
            if (elapsed <= 0) elapsed = 1;
            std::snprintf(text, sizeof text, "Filesize = %ld, CPS = %ld", static_cast<long>(r->fileSize),
                          static_cast<long>(r->fileSize) / elapsed);
            ui().messageBox("FTP Transfer Complete", text, MB_OK | MB_INFORMATION, 1);
        } else {
            std::snprintf(text, sizeof text, "Error during FTP transfer. Error code %ld.",
                          static_cast<long>(r->result));
            ui().messageBox("FTP Transfer Error", text, MB_OK | MB_INFORMATION, 1);
        }
        std::free(r);
    }
    // Reached only after the message box has returned, so the command stays as it was while the
    // result is on screen.
    setMenuItemEnabled(CMD_FTP, true);
}

}  // namespace kv
