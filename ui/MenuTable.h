// The main window's menu as data: every item with its command id, text (mnemonic
// marked with '&'), accelerator text, sub-menu structure and initial state.
// The desktop renders the menu bar from this table; the hub and the headless host
// keep item states by id. Ids are the program's command ids.
#pragma once
#include <string>
#include <vector>

namespace kv {

// Ids of the menu bar and its sub-menus.
enum : int {
    MENU_FILE = 10000, MENU_EDIT = 10062, MENU_CONNECT = 10063, MENU_TRANSFER = 10009,
    MENU_HANGUP = 10022, MENU_OPTIONS = 10024, MENU_MACROS = 10064, MENU_HELP = 256,
    MENU_CAPTURE = 10037, MENU_SCRIPTS = 10033, MENU_LOGFILE = 10052, MENU_PRINT = 10040,
    MENU_PRINT_CONTINUOUS = 986,
    MENU_SEPARATOR = 65535,
};

// Command ids of the items.
enum : int {
    CMD_EXIT = 169,
    CMD_SAVE_SETUP = 10029,
    CMD_START_CAPTURE = 10035, CMD_CANCEL_CAPTURE = 10036,
    CMD_START_SCRIPT = 10032, CMD_SCRIPT_DIALOG = 10056, CMD_CANCEL_SCRIPT = 10031,
    CMD_START_GENERATOR = 993, CMD_CANCEL_GENERATOR = 994,
    CMD_START_LOGGING = 10050, CMD_CANCEL_LOGGING = 10051,
    CMD_FILE_IMPORT = 10045, CMD_EXTENDED_SCROLL = 10072,
    CMD_PRINT_SCREEN = 10038, CMD_PRINT_BUFFER = 10039, CMD_PRINT_SELECTED = 10053,
    CMD_START_CONT_PRINT = 987, CMD_CANCEL_CONT_PRINT = 988,
    CMD_STOP_WAVE = 10635,
    CMD_COPY = 10047, CMD_APPEND = 10490, CMD_PASTE = 10049, CMD_CLEAR_SCREEN = 10055,
    CMD_DIAL = 10008, CMD_QUEUE_DIAL = 985, CMD_SEND_BREAK = 10058, CMD_INIT_MODEM = 2030,
    CMD_COMM_ERROR = 10071, CMD_TOGGLE_DTR = 10640, CMD_TOGGLE_RTS = 10641,
    CMD_DOWNLOAD = 10020, CMD_UPLOAD = 10021, CMD_FTP = 10636,
    CMD_HANGUP = 10022,
    CMD_PORT_SETUP = 10026, CMD_DIAL_SETUP = 10061, CMD_MODEM_SETUP = 10023,
    CMD_PROTOCOL_SETUP = 10025, CMD_PATHS_SETUP = 10027, CMD_PROMPTS_SETUP = 10633,
    CMD_MACROS_SETUP = 10059, CMD_KEYMAP_SETUP = 10631, CMD_POPUP_SETUP = 10632,
    CMD_STATUS_LINE_SETUP = 2019, CMD_SCREEN_SETUP = 10028, CMD_TERMINAL_SETUP = 10057,
    CMD_MULTIMEDIA_SETUP = 10634, CMD_CHAT = 10068,
    CMD_MACRO_FIRST = 9027, CMD_MACRO_LAST = 9036,
    CMD_HELP_FOR_HELP = 25900, CMD_PRODUCT_INFO = 10002,
    // Help items handled by the help window rather than the command table.
    // The window-system command values of key maps and popup menus (0x8011
    // is the task manager).
    SC_HELPKEYS = 0x8012, SC_HELPINDEX = 0x8013, SC_HELPEXTENDED = 0x8014,
};

struct MenuItem {
    int id = MENU_SEPARATOR;     // command id, sub-menu id, or MENU_SEPARATOR
    std::string text;            // with '&' before the mnemonic; empty for a separator
    std::string accelerator;     // the text after the tab ("F3", "Ctrl+Ins" ...), may be empty
    bool enabled = true;         // initial state
    bool checked = false;
    bool systemCommand = false;  // SC_HELP* items: sent as system commands to the help window
    std::vector<MenuItem> items; // a sub-menu when not empty (or when isSubmenu)
    bool isSubmenu = false;
    bool separator() const { return id == MENU_SEPARATOR; }
};

// The menu bar: the top-level entries in display order. "&Hangup!" is a
// command item directly on the bar (isSubmenu false).
const std::vector<MenuItem>& menuBar();

// Item text including "\t" + accelerator when there is one (the resource form).
std::string menuItemFullText(const MenuItem& item);

// Looks an id up anywhere in the tree (sub-menus and items); nullptr when unknown.
const MenuItem* findMenuItem(int id);

// Every command id of the table (not sub-menus, not separators), in menu order.
std::vector<int> menuCommandIds();

// Id of the sub-menu that holds the item, or 0 for a top-level entry / unknown id.
int parentMenuOf(int id);

// Converts the program's "~" mnemonic notation to '&' (and "&" to "&&").
std::string tildeToAmpersand(const std::string& text);

}  // namespace kv
