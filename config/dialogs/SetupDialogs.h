// The setup dialogs of the Options menu and the Device Open Error dialog: each
// shows fields of the Setup record, checks the input, stores it on OK (marking
// the setup changed) and makes the change take effect; Cancel stores nothing.
// runSetupDialog() is what the main client window calls for a template id.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Dialog.h"

namespace kv {

// Template ids.
enum : int {
    PORT_SETUP_DIALOG = 202, DEVICE_OPEN_ERROR_DIALOG = 200, PROTOCOL_SETUP_DIALOG = 190,
    PATHS_SETUP_DIALOG = 189, SCREEN_SETUP_DIALOG = 179, TERMINAL_SETUP_DIALOG = 917,
    MACROS_SETUP_DIALOG = 926, DIAL_SETUP_DIALOG = 948, STATUS_LINE_SETUP_DIALOG = 2022,
    PROMPTS_SETUP_DIALOG = 2135, MULTIMEDIA_SETUP_DIALOG = 2144,
};

// Control ids.
enum : int {
    // Port Setup
    PS_DEVICE = 201, PS_CLOSE_IDLE = 2140, PS_RETRIES = 2002, PS_RETRY_SECONDS = 2003,
    PS_HARDWARE_FLOW = 203, PS_XON_XOFF = 171, PS_DTR_HANGUP = 204, PS_MONITOR_DCD = 703,
    PS_EXIT_ON_HANGUP = 2037, PS_BAUD = 2026, PS_DATA_BITS = 2032, PS_PARITY = 2033, PS_STOP_BITS = 2034,
    // Device Open Error
    DOE_TEXT = 260, DOE_REASON = 261, DOE_DEVICE = 201, DOE_HELP = 998,
    // Protocol Setup
    PR_AUTO_ZMODEM = 191, PR_AUTO_ZMODEM_STRING = 2039, PR_OVERWRITE = 279, PR_RENAME = 278,
    PR_RESUME = 192, PR_COMPARE_DATES = 276, PR_IGNORE_DATES = 277, PR_CRC32 = 193, PR_CRC16 = 194,
    PR_VARIABLE_HEADERS = 280, PR_ESCAPE_CONTROL = 2141, PR_AUTO_CISB = 974, PR_CISB_RECOVERY = 977,
    PR_KERMIT_8BIT = 983, PR_KERMIT_EOL = 979, PR_KERMIT_QUOTE = 980, PR_KERMIT_PAD_COUNT = 981,
    PR_KERMIT_PAD_CHAR = 982, PR_KERMIT_BASIC = 2152, PR_KERMIT_RELIABLE = 2153, PR_IMPORT_DELAY = 167, PR_VIEW_GIF = 140,
    PR_GROUP_ZMODEM = 1901, PR_GROUP_CISB = 1902, PR_GROUP_KERMIT = 1903, PR_GROUP_ASCII = 1904,
    PR_GROUP_DOWNLOADS = 1905,
    // Paths Setup
    PA_CALL_LOGGING = 704, PA_WORKING = 2038, PA_DOWNLOAD = 188, PA_UPLOAD = 272, PA_SCRIPT = 965,
    PA_CAPTURE = 966, PA_STARTUP_SCRIPT = 2031, PA_PRINT_DEVICE = 2134,
    // Screen Setup
    SC_FONT = 2029, SC_FOREGROUND = 2027, SC_BACKGROUND = 2028, SC_SAVE_SCREEN = 123,
    SC_SAVE_EXT_SCROLL = 124, SC_EXT_SCROLL_SIZE = 205, SC_UMLAUT = 2110, SC_SCRIPT_DIALOG = 152,
    SC_HIDE_DIALING = 180, SC_HIDE_TRANSFER = 181, SC_AUTO_VSCROLL = 182, SC_AUTO_HSCROLL = 183,
    SC_RETAIN_DIAL_POS = 184, SC_RETAIN_TRANSFER_POS = 185, SC_DIAL_MESSAGE_BOX = 146,
    SC_LOCAL_ECHO = 168, SC_SOUND = 187,
    // Setup - Terminal
    TE_TTY = 162, TE_ANSI = 174, TE_VT100 = 161, TE_VT220 = 145, TE_KEY_MAP = 2119,
    TE_ANSI_PAGE = 173, TE_IGNORE_COLOR = 918, TE_ARROWS_ANSI = 937, TE_STRIP_CAPTURE = 938,
    TE_VT_PAGE = 2133, TE_SEND_DEL = 160, TE_CRLF = 919, TE_WRAP = 920, TE_INSERT = 921,
    TE_CURSOR = 922, TE_ORIGIN = 923, TE_80_COLUMNS = 924, TE_132_COLUMNS = 925,
    TE_DOUBLE_CLICK_SENDS = 926,
    // Keyboard Macros: commands 9027..9036, names 2051..2060
    KM_COMMAND_FIRST = 9027, KM_NAME_FIRST = 2051,
    // Dialing Directory Setup
    DS_QUEUE_DIAL = 2143, DS_DIAL_AT_START = 976, DS_PHONE_RATE = 2126, DS_SORT = 970,
    DS_ASCENDING = 969, DS_DESCENDING = 968, DS_DIRECTORY = 947, DS_PREFIX_FIRST = 705,
    DS_SUFFIX_FIRST = 941, DS_ADD = 245,
    // Status Line Setup
    SL_SHOW = 2018, SL_FIRST_WARNING = 2020, SL_SECOND_WARNING = 2021,
    // Kavrix Prompts
    KP_HANGUP = 2136, KP_SCREEN_SIZE = 2137, KP_SAVE_SETUP = 2138, KP_OVERWRITE_CAPTURE = 2139,
    // Multimedia Setup
    MM_USE_SOUNDS = 2151, MM_INCOMING = 2145, MM_CONNECT = 2146, MM_NO_DCD = 2147, MM_BUSY = 2148,
    MM_COMPLETE = 2149, MM_ABORTED = 2150, MM_HELP = 998,
};

constexpr int TIMER_OPEN_RETRY = 32765;
constexpr int HELP_PANEL_DEVICE_OPEN = 315;
constexpr int KEYS_HELP_PANEL = 301;
constexpr int HELP_PANEL_MULTIMEDIA = 221;

// One character-cell size of the terminal font, in pixels.
struct FontCell {
    int width = 0;
    int height = 0;
    bool operator==(const FontCell&) const = default;
};

// What the dialogs need of the rest of the program, installed at start-up.
// An empty hook skips its step (or takes the default named).
struct SetupDialogHooks {
    std::function<void(int group, int state)> setButtonGroup;   // button bar (2099 on, 2100 off, 2101 layout)
    std::function<void()> repaintStatusLine;
    std::function<void(HWND dialog)> refreshIconTitle;          // a minimized dialog shows its new title
    std::function<bool(int panel)> showHelp;
    // The "Enter File Name" dialog (223); true with a name when one was given.
    std::function<bool(HWND owner, std::string& name)> enterFileName;
    // One attempt of the Device Open Error dialog; default OpenDeviceForRetry().
    std::function<bool()> openDevice;
    // The fixed-pitch cell sizes the display offers (empty: the default list);
    // the default cell of the display; applying a cell to the terminal.
    std::function<std::vector<FontCell>()> fontCellSizes;
    std::function<FontCell()> defaultFontCell;
    std::function<void(FontCell)> applyFontCell;
    // Releases the extended scroll-back (when it exists) and builds it for Setup.extScrollBlocks.
    std::function<void()> rebuildExtScrollBack;
    // Stops the sound being played; loading the multimedia interface on the
    // way (Setup.multimediaSounds is switched off when it cannot be loaded).
    std::function<void()> stopSound;
    // The file-open dialog forgets the directory it last used for imports / scripts.
    std::function<void(bool imports, bool scripts)> forgetFileDialogDirectories;
    // The working directory (ending in '/'); default: the dialing directory's.
    std::function<std::string()> workingDirectory;
    std::function<void(const std::string&)> setWorkingDirectory;
    // The key map file the next key-map load reads (working directory + name).
    std::function<void(const std::string& path)> setKeyMapFile;
};
extern SetupDialogHooks setupDialogHooks;

// The cell sizes offered when the display reports none.
std::vector<FontCell> defaultFontCells();

// Runs the setup dialog with that template id modally (owner: the main client
// window, which receives the dialogs' messages); returns its result, DID_CANCEL
// for an unknown id.
int runSetupDialog(int templateId, HWND owner);

// Base of the setup dialogs: the owner window and the common initialisation.
class SetupDialog : public Dialog {
public:
    HWND owner = 0;
    void onInit() override;
    void onCommand(int id) override;
    MRESULT onMessage(const Message& m) override;

protected:
    // Stores the fields; false keeps the dialog open.
    virtual bool store() = 0;
    virtual void load() = 0;
    void addOkCancel();
    void addCheck(int id, const std::string& label);
    void addEntry(int id, const std::string& label, int limit = 0, BrowseFor browse = BrowseFor::None);
    // A caption over the controls added after it.
    void addGroup(int id, const std::string& caption);
    bool checked(int id) { return ctl(id).checked; }
    void setCheck(int id, bool on) { ctl(id).checked = on; }
    const std::string& text(int id) { return ctl(id).text; }
};

class PortSetupDialog : public SetupDialog {
public:
    PortSetupDialog();
protected:
    void load() override;
    bool store() override;
private:
    bool refuse(const char* caption, const char* text, int focus);
};

class DeviceOpenErrorDialog : public Dialog {
public:
    DeviceOpenErrorDialog();
    void onInit() override;
    void onCommand(int id) override;
    void onTimer(int timerId) override;
    unsigned attempts() const { return counter_; }
private:
    void waitTitle();
    bool tryOpen();
    void showReason();
    unsigned counter_ = 0;
    std::string reasonShown_;
};

class ProtocolSetupDialog : public SetupDialog {
public:
    ProtocolSetupDialog();
    void onControl(int id, int notify) override;
protected:
    void load() override;
    bool store() override;
};

class PathsSetupDialog : public SetupDialog {
public:
    PathsSetupDialog();
protected:
    void load() override;
    bool store() override;
};

class ScreenSetupDialog : public SetupDialog {
public:
    ScreenSetupDialog();
protected:
    void load() override;
    bool store() override;
private:
    std::vector<FontCell> cells_;
};

class TerminalSetupDialog : public SetupDialog {
public:
    TerminalSetupDialog();
    void onControl(int id, int notify) override;
protected:
    void load() override;
    bool store() override;
private:
    std::string& keyMapOf(int emulation);
    void fillKeyMaps();
    int selected_ = 0;                  // the emulation chosen in the dialog
    int emulation_ = 0;                 // as it was when the dialog opened
    int vtPageLength_ = 0;
    std::string keyMaps_[4];            // TTY, ANSI, VT100, VT220
};

class MacrosSetupDialog : public SetupDialog {
public:
    MacrosSetupDialog();
protected:
    void load() override;
    bool store() override;
};

class DialSetupDialog : public SetupDialog {
public:
    DialSetupDialog();
    void onCommand(int id) override;
    void onControl(int id, int notify) override;
protected:
    void load() override;
    bool store() override;
};

class StatusLineSetupDialog : public SetupDialog {
public:
    StatusLineSetupDialog();
protected:
    void load() override;
    bool store() override;
};

class PromptsSetupDialog : public SetupDialog {
public:
    PromptsSetupDialog();
protected:
    void load() override;
    bool store() override;
};

class MultimediaSetupDialog : public SetupDialog {
public:
    MultimediaSetupDialog();
    void onCommand(int id) override;
protected:
    void load() override;
    bool store() override;
};

// Number texts as the dialogs read them: the leading decimal digits (after
// blanks; a sign for the signed form), no digits giving 0; at most `maxChars`
// characters are looked at (0 = all). Values beyond the type saturate.
unsigned long readUnsignedText(const std::string& text, std::size_t maxChars = 0);
long readSignedText(const std::string& text, std::size_t maxChars = 0);
// "hh:mm" as minutes; a missing or non-numeric part counts 0.
unsigned readHoursMinutes(const std::string& text);
std::string formatHoursMinutes(unsigned minutes);

}  // namespace kv
