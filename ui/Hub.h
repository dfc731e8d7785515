// The main client window: the hub every command and every worker's report
// arrives at. It keeps the menu states consistent with the running activities,
// carries out capture, clipboard, printing, chat and hang-up itself, and hands
// the commands of other subsystems to the handlers they register.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/Dialog.h"
#include "config/Setup.h"
#include "platform/Messages.h"

namespace kv {

// User messages of the main client window (WM_USER + n).
constexpr std::uint32_t WMU_AUTO_DOWNLOAD = WM_USER + 1;
constexpr std::uint32_t WMU_RECEIVED = WM_USER + 9;        // to the terminal window
constexpr std::uint32_t WMU_OPEN_FAILED = WM_USER + 11;
constexpr std::uint32_t WMU_SCRIPT_ENDED = WM_USER + 12;
constexpr std::uint32_t WMU_PRINT_DONE = WM_USER + 13;
constexpr std::uint32_t WMU_IMPORT_DONE = WM_USER + 14;
constexpr std::uint32_t WMU_PASTE_DONE = WM_USER + 15;
constexpr std::uint32_t WMU_TRANSFER_DONE = WM_USER + 16;
constexpr std::uint32_t WMU_CARRIER_DETECT = WM_USER + 18;
constexpr std::uint32_t WMU_CARRIER_LOST = WM_USER + 19;
constexpr std::uint32_t WMU_SELECT_UPDATE = WM_USER + 20;  // to the terminal window
constexpr std::uint32_t WMU_SELECT_CLEAR = WM_USER + 21;   // to the terminal window
constexpr std::uint32_t WMU_AUTO_CISB_DOWNLOAD = WM_USER + 22;
constexpr std::uint32_t WMU_RUN_STARTUP_SCRIPT = WM_USER + 23;
constexpr std::uint32_t WMU_DIAL_QUEUE = WM_USER + 24;
constexpr std::uint32_t WMU_CAPTURE_STARTED = WM_USER + 25;
constexpr std::uint32_t WMU_FONT_CHANGED = WM_USER + 27;
constexpr std::uint32_t WMU_SET_EMULATION = WM_USER + 28;
constexpr std::uint32_t WMU_CLIPBOARD_READ = WM_USER + 29;
constexpr std::uint32_t WMU_CLIPBOARD_SET = WM_USER + 30;
constexpr std::uint32_t WMU_CLIPBOARD_APPEND = WM_USER + 31;
constexpr std::uint32_t WMU_FTP_DONE = WM_USER + 32;
// Parameters: WM_USER+29..31 carry the reply pipe's descriptor in mp1; +30 and
// +31 carry the request text in mp2 (a NUL-terminated block from std::malloc,
// freed by the hub). WM_USER+32 carries an FtpResultRecord from std::malloc in
// mp1, freed by the hub.
struct FtpResultRecord {
    std::int32_t result = 0;
    std::int32_t startTime = 0;
    std::int32_t endTime = 0;
    std::int32_t fileSize = 0;
};

// Help messages.
constexpr std::uint32_t HM_ERROR = 0x0222;
constexpr std::uint32_t HM_QUERY_KEYS_HELP = 0x022C;
constexpr std::uint32_t WM_SYSCOMMAND = 0x0021;

// Timers of the main client window.
constexpr int TIMER_CONNECT_CLOCK = 32763;
constexpr int TIMER_STARTUP_DIAL = 32760;

// Button-bar groups switched by the commands.
enum : int { GROUP_CONNECTED = 2092, GROUP_CAPTURE = 2093, GROUP_LOGGING = 2094,
             GROUP_PRINTING = 2095, GROUP_GENERATOR = 2096, GROUP_SCRIPT = 2097 };

// The main client window, 0 before it is created.
extern HWND hubHwnd;
// Registers the window procedure with mainQueue() and runs its creation handling.
HWND createHubWindow();
// Runs the destruction handling and unregisters the window.
void destroyHubWindow();
MRESULT hubWindowProc(const Message& m);

// A command of another subsystem: called on the user-interface thread with the
// main client window as owner and the message's second parameter.
using CommandHandler = std::function<void(HWND owner, MPARAM mp2)>;
// Installs (or, with an empty function, removes) the handler of a command id.
void registerCommandHandler(int id, CommandHandler handler);
bool hasCommandHandler(int id);
// Handler slots for the automatic downloads (not menu ids), run while
// "~Download..." is enabled: the transfer framework disables Download and
// Upload (accelerators off meanwhile), clears the abort flag, presets ZMODEM
// (231) or automatic B+ (151), download, and opens the transfer statistics
// window (template 217) modeless.
constexpr int HANDLER_AUTO_ZMODEM = -1;
constexpr int HANDLER_AUTO_CISB = -2;
// The device-open dialog (template 200) of the setup dialogs: its result.
constexpr int HANDLER_DEVICE_OPEN_DIALOG = -3;

// Hooks into the subsystems, wired at start-up (ui/Wiring.cpp). Every one may
// stay empty; the hub then skips that step.
struct HubHooks {
    // Sounds: plays a sound file; true when it was played.
    std::function<bool(const char* file)> playSound;
    // Key maps and accelerators.
    std::function<void()> restoreDefaultAccelerators;   // key-map accelerators off
    std::function<void()> applyKeyMapAccelerators;      // and on again
    std::function<bool(int id)> keyStringCommand;       // key-map check before the table; true: handled
    std::function<void()> freeKeyMap;
    std::function<bool()> loadKeyMap;                   // true when it loaded and became active
    // Button bar, sounds, macros.
    std::function<void()> stopSound;
    std::function<void(HWND owner, const char* text)> runMacroCommand;
    // The device.
    std::function<bool()> portIsOpen;
    std::function<void(const char* name, int wait, int retry)> openPort;
    std::function<void()> closePort;
    std::function<void()> restoreSavedDcb;
    std::function<void()> sendBreak;
    // Switch DTR / RTS over; false on a device without modem lines.
    std::function<bool()> toggleDtr, toggleRts;
    std::function<void(const std::string& bytes)> writeBytes;  // raw, nothing when closed
    // Raw bytes of the paste and import threads: queued for the line, waiting
    // while the queue is full until stop is set; nothing when closed.
    std::function<void(const std::string& bytes, const std::atomic<bool>& stop)> queueBytes;
    std::function<void()> showPortStatus;
    std::function<void()> restorePortSettings;          // PortSettings from the stored defaults
    std::function<void()> postOpenRetry;                // openRetryEvent: the receive thread retries
    // Scripts.
    std::function<void()> abortScript;                  // set abort, clear wait flag, post wait event
    std::function<void(const std::string& name)> setScriptName;  // also clears the abort flag
    std::function<std::string()> scriptName;
    std::function<void()> launchRexx;                   // REXX launch thread for scriptName
    std::function<void(HWND owner)> runScriptDialog;    // template 158, modal
    std::function<std::string(HWND owner)> chooseScriptFile;   // file dialog, script mode
    std::function<std::string(HWND owner)> chooseImportFile;   // file dialog, import mode
    std::function<void()> stopRexxSession;
    std::function<bool(HWND owner)> runGeneratorDialog; // template 2000; true on OK
    std::function<void()> stopGenerator;
    std::function<void()> finishScriptGenerator;
    // Dialing.
    std::function<int()> rebuildDialQueue;              // from entries selected 1 or 3; returns count
    // Shell and setup.
    std::function<WindowSlot()> queryMainWindowPosition;  // for the exit questions and slot 2
    std::function<bool()> carrierPresent;
    // Re-reads the character cell size of the font in use (after a transfer).
    std::function<void()> queryCellSize;
    // Opens a help panel in the shell's help window; false when it cannot.
    std::function<bool(int panel)> showHelp;
    std::function<void(bool visible)> setMainWindowVisible;
    std::function<void()> layout;                       // button bar, terminal, status line
    std::function<void()> releaseCisBBuffers;
    std::function<void()> saveScreenAndScrollBack;
    std::function<void(HWND owner)> openExtendedScrollBack;
    // Runs a named dialog of another subsystem (setup dialogs 202, 2022 ...);
    // returns its result, DID_CANCEL when none is registered.
    std::function<int(int templateId, HWND owner)> runSetupDialog;
};
extern HubHooks hubHooks;

// A device given on the command line is used for this run only: while the
// setup record is saved the stored device name is put back.
struct DeviceOverride {
    bool active = false;
    std::string device;   // the one in use
    std::string stored;   // the one of the setup file
};
extern DeviceOverride deviceOverride;
// Puts the stored device name into the record for the lifetime of the object.
class StoredDeviceForSave {
public:
    StoredDeviceForSave();
    ~StoredDeviceForSave();
    StoredDeviceForSave(const StoredDeviceForSave&) = delete;
    StoredDeviceForSave& operator=(const StoredDeviceForSave&) = delete;
};

// The working directory the call log is kept in ("kavrix.log"), set at start-up.
std::string& logDirectory();
// The exit questions (confirmExit) with the main window's position; posts
// WM_QUIT to hwnd unless the user cancels.
void exitConfirmation(HWND hwnd);

// Wiring of modules built on top of the shell (key maps, popup menu, sounds):
// a static object of theirs registers a function here, which start-up runs
// after the shell's own wiring, before the windows are created. It fills
// hubHooks entries and registers command handlers.
void addStartupWiring(void (*wire)());
void runStartupWiring();

// Accelerator bracket around every modal dialog opened from a command.
void acceleratorsOff();
void acceleratorsOn();

// Helpers used across the program.
void setMenuItemEnabled(int id, bool on);
bool isMenuItemDisabled(int id);
void setMenuItemChecked(int id, bool on);
void showWaitPointer();
void showArrowPointer();
// Shows string-table entry stringId captioned "Warning!" (OK and Cancel,
// question icon, window id 178); returns the button pressed.
int warnById(int stringId, HWND owner);
// Dialogs described in platform/Dialog.h carry no system menu of their own,
// so there is nothing to prune; kept so every setup dialog's initialisation
// reads the same on every host.
void pruneSystemMenu(Dialog& dialog);
// The program's string table (empty text for an unknown id).
std::string loadString(int stringId);

// Command state kept by the hub (capture, printing and logging state live in
// core/Capture.h, core/Printer.h and core/CallLog.h).
struct HubState {
    std::atomic<bool> pasteRunning{false};
};
extern HubState hubState;

// Runs the modal dialog with the accelerator bracket; returns its result.
int runCommandDialog(Dialog& dialog);

}  // namespace kv
