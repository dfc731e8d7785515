// Wiring of the terminal engine, transfers, dialer, call log, scroll-back and
// button bar to the hub, the terminal window and the shell.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Capture.h"
#include "core/Printer.h"
#include "dial/Dialer.h"
#include "dial/ModemDialogs.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/ScreenDump.h"
#include "term/Sinks.h"
#include "transfer/Ascii.h"
#include "transfer/BPlus.h"
#include "transfer/Ftp.h"
#include "transfer/GifViewer.h"
#include "transfer/Kermit.h"
#include "transfer/Transfer.h"
#include "transfer/Zmodem.h"
#include "transfer/TransferHooks.h"
#include "transfer/TransferStart.h"
#include "ui/ButtonBar.h"
#include "ui/Help.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"
#include "ui/ScrollBack.h"
#include "ui/HubCommands.h"
#include "ui/SmallDialogs.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"
#include "ui/Wiring.h"

namespace kv {

namespace {

// The sinks of the running program: capture, continuous printing, the
// printer-controller device and the extended scroll-back.
class ProgramSinks : public TerminalSinks {
public:
    bool captureActive() override { return CaptureActive(); }
    void capture(const std::uint8_t* data, std::size_t n) override { CaptureText(data, n); }
    bool printingActive() override { return ContinuousPrintActive(); }
    void print(const std::uint8_t* data, std::size_t n) override { PrintContinuous(data, n); }
    // The name passed in is not used; a nonzero result from OpenPrinterController counts as
    // success.
    bool openPrinterController(const char*) override { return OpenPrinterController() != 0; }
    void writePrinterController(const std::uint8_t* data, std::size_t n) override {
        WritePrinterController(data, n);
    }
    void closePrinterController() override { ClosePrinterController(); }
    bool recording() override { return generatorRecording(); }
    void recordSent(const std::uint8_t* data, std::size_t n) override { generatorRecord(data, n); }
    bool playIncomingSound() override {
        // True only if a sound is configured, the hook is installed and the hook itself reports
        // success.
        return setup.soundIncoming[0] && hubHooks.playSound && hubHooks.playSound(setup.soundIncoming);
    }
    bool scrollBackActive() override { return scrollBack.blocks > 0; }
    void appendScrollBack(const std::uint8_t* data, std::size_t n) override {
        AppendScrollBack(reinterpret_cast<const char*>(data), n);
    }
};

// setTerminalSinks gets the address of this object, so it has to outlive its use as the sinks;
// wireTerminalWindow fills in its window handles later.
ProgramSinks programSinks;

// Runs the dialog, which leaves its answer in transferRequest, and copies the name to the caller.
// The name is copied after a cancel too, so only the result, 1 for OK and 0 otherwise, tells
// whether to use it.
int enterFileNameHook(char* name, std::size_t size) {
    int result = enterFileName();
    // Leaves room for the closing zero: with size 13, "longfilename.txt" is cut to the 12
    // characters "longfilename". A size of 0 writes nothing.
    std::size_t n = std::min(std::strlen(transferRequest.transferName), size ? size - 1 : 0);
    if (size) {
        // memmove, because it stays correct even if the caller's buffer is transferName itself.
        std::memmove(name, transferRequest.transferName, n);
        name[n] = 0;
    }
    return result == DID_OK ? 1 : 0;
}

// The same for a pair of names. One size serves both, so each buffer must have at least that many
// bytes.
int indFileNamesHook(char* pcName, char* hostName, std::size_t size) {
    int result = enterIndFileNames();
    auto copy = [size](char* to, const char* from) {
        if (!size) return;
        std::size_t n = std::min(std::strlen(from), size - 1);
        std::memmove(to, from, n);
        to[n] = 0;
    };
    copy(pcName, transferRequest.transferName);
    copy(hostName, transferRequest.hostFileName);
    return result == DID_OK ? 1 : 0;
}

std::vector<std::string> fileDialogHook(const std::string& title, const std::string& initialPattern, bool multiple) {
    FileDialogRequest request;
    request.title = title;
    std::size_t slash = initialPattern.rfind('/');
    std::string pattern = slash == std::string::npos ? initialPattern : initialPattern.substr(slash + 1);
    if (slash != std::string::npos) request.directory = initialPattern.substr(0, slash + 1);
    // A path that ends in a slash has no pattern left, so it lists everything.
    request.pattern = pattern.empty() ? std::string(1, '*') : pattern;
    request.multipleSelection = multiple;
    return runFileDialog(request);
}

}  // namespace

// Connects the parts that need no window handle yet. The hooks look up hubHwnd and the hub's own
// hooks when they are called, not now, so they may be set here before the hub exists and do
// nothing until then.
void wireSubsystems() {
    setTerminalSinks(&programSinks);
    // From here on received passes its chunks through this entry; the result is the same as its
    // fallback.
    terminalEngine.feed = [](const std::uint8_t* d, std::size_t n) { FeedReceived(d, n); };
    wireKeyTranslation();
    wireScripts();
    wireSetupDialogs();
    wireDemoDownload();
    runStartupWiring();
    setLogFailureHook([] {
        // May run on the thread that logged: the hub changes the menu on its own thread.
        if (hubHwnd) mainQueue().post(hubHwnd, WM_COMMAND, CMD_CANCEL_LOGGING);
    });
    transferHooks.enterFileName = enterFileNameHook;
    transferHooks.indFileNames = indFileNamesHook;
    transferHooks.fileDialog = fileDialogHook;
    transferHooks.showMainFrame = [](bool visible) {
        if (hubHooks.setMainWindowVisible) hubHooks.setMainWindowVisible(visible);
    };
    // A null text becomes an empty note, which takes away a note still showing and brings back the
    // date.
    transferHooks.resultShown = [](const char* text) { SetStatusNote(text ? text : "", std::time(nullptr)); };
    transferHooks.repaintTerminal = [] {
        // The repaint function is tested at the time of the call, since the desktop may install it
        // after this wiring or not at all.
        if (terminalWindow().invalidate) terminalWindow().invalidate();
    };
    dialerHooks.baseTitle = [] { return baseTitle(); };
    dialerHooks.showMainFrame = [](bool visible) {
        if (hubHooks.setMainWindowVisible) hubHooks.setMainWindowVisible(visible);
    };
    dialerHooks.repaintStatusLine = [] { repaintStatusLine(); };
    dialerHooks.refreshIconTitle = [] { refreshIconTitle(hubHwnd); };
    dialerHooks.cursorIntoView = [] { terminalWindow().keepCursorInView(); };
    // Only the emulation number is passed on; the string argument is ignored.
    dialerHooks.switchEmulation = [](std::uint16_t emulation, const std::string&) {
        if (hubHwnd) mainQueue().send(hubHwnd, WMU_SET_EMULATION, emulation);
    };
    dialerHooks.startScript = [](const std::string& path, bool) {
        if (hubHwnd) startScriptRun(hubHwnd, path);
    };
    dialerHooks.showHelp = [](int panel) { return displayHelpPanel(panel); };
    // Handlers are found by command number. Those registered in this function ignore the window
    // they are given and work on the state of their own subsystem.
    registerCommandHandler(CMD_DIAL, [](HWND, MPARAM) { dialFromDirectory(); });
    registerCommandHandler(CMD_MODEM_SETUP, [](HWND, MPARAM) {
        ModemSetupDialog dialog;
        runCommandDialog(dialog);
    });
    registerCommandHandler(CMD_QUEUE_DIAL, [](HWND, MPARAM) { dialSelectedEntries(); });
    // The protocol workers of the transfer thread that are entries of their own
    // (the XMODEM family is called by the thread directly; B+ registers itself
    // as the main window is made, see wireTerminalCreated).
    RegisterKermitWorkers();
    RegisterAsciiWorkers();  // ASCII both ways and IND$FILE
    RegisterGifViewer();     // downloads of .gif files are shown as they arrive
    // The worker's argument is ignored in both directions. The send side reads the file list from
    // transferRequest when it runs, so the request has to be filled in before the worker starts.
    registerTransferWorker(Zmodem, kDownloadDirection, [](const char*) { return ZmodemReceive(); });
    registerTransferWorker(Zmodem, kUploadDirection,
                           [](const char*) { return ZmodemSend(transferRequest.fileList, transferRequest.fileCount); });
    registerCommandHandler(CMD_DOWNLOAD, [](HWND, MPARAM) { StartDownload(); });
    registerCommandHandler(CMD_UPLOAD, [](HWND, MPARAM) { StartUpload(); });
    // Unlike CMD_DOWNLOAD, these two entries fix the protocol themselves.
    registerCommandHandler(HANDLER_AUTO_ZMODEM, [](HWND, MPARAM) { AutoStartDownload(Zmodem); });
    registerCommandHandler(HANDLER_AUTO_CISB, [](HWND, MPARAM) { AutoStartDownload(CisBAuto); });
    hubHooks.chooseScriptFile = [](HWND) {
        std::vector<std::string> names = RunFileDialog(false, true);
        // One script is wanted, so only the first name counts; an empty string tells the caller
        // that nothing was chosen.
        return names.empty() ? std::string() : names.front();
    };
    hubHooks.rebuildDialQueue = [] { return buildSelectedQueue(); };
    hubHooks.queryCellSize = [] { terminalWindow().recomputeGeometry(); };
    hubHooks.saveScreenAndScrollBack = [] { SaveScrollFiles(); };
    // Read once, at wiring time; a working directory changed later is not picked up by this line.
    scrollFileDirectory = dialWorkingDirectory();
}

// Second stage, for when both windows exist: hands their handles to the sinks, transfers, dialer
// and button bar, and installs the hooks that depend on them.
void wireTerminalWindow(HWND terminal, HWND hub) {
    programSinks.mainWindow = hub;
    programSinks.terminalWindow = terminal;
    transferClientWindow = hub;
    dialerHooks.mainWindow = hub;
    buttonBarHooks.mainClient = hub;
    // Asks the window at each call, so the button bar sees the selection as it is then.
    buttonBarHooks.selectionPresent = [] { return terminalWindow().hasSelection(); };
    buttonBarHooks.rebuildDialQueue = [] { return buildSelectedQueue(); };
    buttonBarHooks.runMacro = [](int i) {
        // Ten macros have consecutive command numbers, so index 3 posts CMD_MACRO_FIRST + 3. An
        // index outside 0 to 9 would land on some other command and is dropped.
        if (hubHwnd && i >= 0 && i < 10) mainQueue().post(hubHwnd, WM_COMMAND, CMD_MACRO_FIRST + i);
    };
    // Inside the lambda the name means the free function, not the member being set. Until this is
    // installed, received answers no chunk, so the receive thread would wait in vain.
    terminalWindow().postDisplayDone = [] { postDisplayDone(); };
    wireCore(terminal, hub);
}

void wireTerminalCreated() {
    AllocateScrollBack();
    InitButtonBar();
    // The B+ link's buffers, its receive-loop entries and its two workers.
    if (!BPlusInit()) std::fprintf(stderr, "kavrix: no memory for the B+ protocol\n");
}

// Registers the FTP command only if the library loads, so the handler cannot be reached without
// the library it needs.
void wireFtpLoad() {
    if (LoadFtpLibrary()) {
        registerCommandHandler(CMD_FTP, [](HWND hwnd, MPARAM) {
            FtpOptionsDialog dialog(hwnd);
            runCommandDialog(dialog);
        });
    }
    // Without an FTP library the command stays off for the whole run; stderr
    // says why, so that a user (or a packager) can tell.
    if (!hasCommandHandler(CMD_FTP)) {
        setMenuItemEnabled(CMD_FTP, false);
        std::fprintf(stderr, "kavrix: FTP is off: libftpapi.so was not found beside the program or in ../lib/kavrix\n");
    }
}

void wireFtpUnload() { UnloadFtpLibrary(); }

std::string dumpScreenText() { return DumpScreen(screen, false); }

// Takes the wiring down with the users before what they use: scripts and core first, then the
// sinks and hooks, and the buffers last. The FTP library is not touched here; wireFtpUnload
// releases it.
void unwireSubsystems() {
    unwireScripts();
    unwireCore();
    // Has to come before FreeScrollBack, since the sinks append received text to the scroll-back.
    setTerminalSinks(nullptr);
    setLogFailureHook(nullptr);
    // With empty entries keys are dropped, while received still falls back to FeedReceived.
    terminalEngine = TerminalEngine{};
    // received tests this before calling it, so a late chunk is simply not answered.
    terminalWindow().postDisplayDone = nullptr;
    BPlusRelease();
    FreeScrollBack();
}

}  // namespace kv
