// The menu of the main window. Texts are those of the menu resource with the
// mnemonic marker '~' turned into '&'.
#include "ui/MenuTable.h"

#include <functional>

namespace kv {

// Builds the main window's menu as one tree, on the first call of menuBar(), and answers every
// later question from that same tree. The small helpers make the nodes and pass their texts
// through the marker conversion; buildMenu nests them in display order. Lookups by id and by
// parent share one recursive search, while the list of command ids comes from a separate walk. The
// tree is constant, so its enabled and checked flags give the starting state, not the current one.
std::string tildeToAmpersand(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A literal '&' is doubled because a single one now marks the mnemonic: "R&D ~Log" becomes
        // "R&&D &Log".
        if (c == '~') out += '&';
        else if (c == '&') out += "&&";
        else out += c;
    }
    return out;
}

namespace {

MenuItem item(int id, const char* text, const char* accel = "", bool enabled = true) {
    MenuItem m;
    m.id = id;
    m.text = tildeToAmpersand(text);
    m.accelerator = accel;
    m.enabled = enabled;
    return m;
}

// A default MenuItem has the id MENU_SEPARATOR, which is what separator() tests. Separators
// therefore share one id and cannot be looked up.
MenuItem sep() { return MenuItem{}; }

MenuItem sub(int id, const char* text, std::vector<MenuItem> items) {
    MenuItem m = item(id, text);
    m.items = std::move(items);
    // Set explicitly because menuCommandIds goes by this flag, not by whether items is empty, to
    // tell a sub-menu from a command.
    m.isSubmenu = true;
    return m;
}

MenuItem sysItem(int id, const char* text) {
    MenuItem m = item(id, text);
    m.systemCommand = true;
    return m;
}

std::vector<MenuItem> buildMenu() {
    std::vector<MenuItem> bar;
    bar.push_back(sub(MENU_FILE, "~File", {
        item(CMD_SAVE_SETUP, "~Save Setup"),
        sep(),
        sub(MENU_CAPTURE, "~Capture", {
            item(CMD_START_CAPTURE, "Start Capture"),
            item(CMD_CANCEL_CAPTURE, "Cancel Capture", "", false),
        }),
        sub(MENU_SCRIPTS, "Sc~ripts", {
            item(CMD_START_SCRIPT, "Start Script"),
            item(CMD_SCRIPT_DIALOG, "Script Dialog", "", false),
            item(CMD_CANCEL_SCRIPT, "Cancel Script", "", false),
            sep(),
            item(CMD_START_GENERATOR, "Start Script Generator..."),
            item(CMD_CANCEL_GENERATOR, "Cancel Script Generator", "", false),
        }),
        sub(MENU_LOGFILE, "~Log File", {
            item(CMD_START_LOGGING, "Start Logging"),
            item(CMD_CANCEL_LOGGING, "Cancel Logging", "", false),
        }),
        item(CMD_FILE_IMPORT, "~File Import..."),
        item(CMD_EXTENDED_SCROLL, "~Extended scroll buffer..."),
        sub(MENU_PRINT, "~Print", {
            item(CMD_PRINT_SCREEN, "Print visible screen"),
            item(CMD_PRINT_BUFFER, "Print buffer"),
            item(CMD_PRINT_SELECTED, "Print selected", "", false),
            sub(MENU_PRINT_CONTINUOUS, "Print continuous", {
                item(CMD_START_CONT_PRINT, "Start continuous printing"),
                item(CMD_CANCEL_CONT_PRINT, "Cancel continuous printing", "", false),
            }),
        }),
        item(CMD_STOP_WAVE, "Stop ~Wave"),
        sep(),
        item(CMD_EXIT, "E~xit", "F3"),
    }));
    bar.push_back(sub(MENU_EDIT, "~Edit", {
        item(CMD_COPY, "~Copy", "Ctrl+Ins", false),
        item(CMD_APPEND, "~Append", "Alt+Ins", false),
        item(CMD_PASTE, "~Paste", "Shift+Ins"),
        sep(),
        item(CMD_CLEAR_SCREEN, "Clear ~Screen"),
    }));
    bar.push_back(sub(MENU_CONNECT, "~Connect", {
        item(CMD_DIAL, "~Dial...", "Alt+D"),
        item(CMD_SEND_BREAK, "Send ~Break ", "Ctrl+Break"),
        item(CMD_TOGGLE_DTR, "Toggle D~TR"),
        item(CMD_TOGGLE_RTS, "Toggle ~RTS"),
        item(CMD_INIT_MODEM, "~Initialize Modem"),
        item(CMD_COMM_ERROR, "~Comm Error"),
    }));
    bar.push_back(sub(MENU_TRANSFER, "~Transfer", {
        item(CMD_DOWNLOAD, "~Download...", "Pgdn"),
        item(CMD_UPLOAD, "~Upload...", "Pgup"),
        item(CMD_FTP, "~FTP..."),
    }));
    // MENU_HANGUP and CMD_HANGUP are both 10022, so this bar entry carries the command's id and is
    // listed among the commands.
    bar.push_back(item(MENU_HANGUP, "~Hangup!"));
    bar.push_back(sub(MENU_OPTIONS, "~Options", {
        item(CMD_PORT_SETUP, "~Port..."),
        item(CMD_DIAL_SETUP, "~Dial..."),
        item(CMD_MODEM_SETUP, "~Modem..."),
        item(CMD_PROTOCOL_SETUP, "P~rotocols..."),
        item(CMD_PATHS_SETUP, "P~aths..."),
        item(CMD_PROMPTS_SETUP, "Prompts..."),
        item(CMD_MACROS_SETUP, "Macr~os..."),
        item(CMD_KEYMAP_SETUP, "~Key Map..."),
        item(CMD_POPUP_SETUP, "P~opup Menu..."),
        item(CMD_STATUS_LINE_SETUP, "Status ~Line..."),
        item(CMD_SCREEN_SETUP, "~Screen..."),
        item(CMD_TERMINAL_SETUP, "~Terminal..."),
        item(CMD_MULTIMEDIA_SETUP, "M~ultimedia..."),
        sep(),
        item(CMD_CHAT, "C~hat"),
    }));
    std::vector<MenuItem> macros;
    // Ids run from 9027 to 9036, which is CMD_MACRO_LAST, with the texts "Macro 1" to "Macro 10".
    // A different count must keep the id range in step.
    for (int i = 0; i < 10; ++i) {
        std::string name = "Macro " + std::to_string(i + 1);
        macros.push_back(item(CMD_MACRO_FIRST + i, name.c_str()));
    }
    bar.push_back(sub(MENU_MACROS, "~Macros", std::move(macros)));
    bar.push_back(sub(MENU_HELP, "Help", {
        item(CMD_HELP_FOR_HELP, "~Help for help..."),
        sysItem(SC_HELPEXTENDED, "~Extended help..."),
        sysItem(SC_HELPKEYS, "~Keys help..."),
        sysItem(SC_HELPINDEX, "Help ~index..."),
        sep(),
        item(CMD_PRODUCT_INFO, "~Product Information"),
    }));
    return bar;
}

// Searches depth first in menu order, so the first match wins. The parent is written only on a
// match: id 987 is reached through 10000, 10040 and 986, and gives 986. The returned pointer
// refers into the given vector.
const MenuItem* findIn(const std::vector<MenuItem>& items, int id, int* parent, int parentId) {
    for (const MenuItem& m : items) {
        if (!m.separator() && m.id == id) {
            if (parent) *parent = parentId;
            return &m;
        }
        if (const MenuItem* f = findIn(m.items, id, parent, m.id)) return f;
    }
    return nullptr;
}

}  // namespace

const std::vector<MenuItem>& menuBar() {
    // Built once, so the references and pointers handed out stay valid until the program's statics
    // are destroyed.
    static const std::vector<MenuItem> bar = buildMenu();
    return bar;
}

std::string menuItemFullText(const MenuItem& item) {
    if (item.accelerator.empty()) return item.text;
    return item.text + "\t" + item.accelerator;
}

const MenuItem* findMenuItem(int id) {
    if (id == MENU_SEPARATOR) return nullptr;
    return findIn(menuBar(), id, nullptr, 0);
}

int parentMenuOf(int id) {
    int parent = 0;
    // Zero stands for both a top-level entry and an unknown id; findMenuItem tells them apart.
    if (id == MENU_SEPARATOR || !findIn(menuBar(), id, &parent, 0)) return 0;
    return parent;
}

std::vector<int> menuCommandIds() {
    std::vector<int> ids;
    // A named std::function, captured by reference, lets the lambda call itself for nested
    // sub-menus.
    std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
        for (const MenuItem& m : items) {
            if (m.separator()) continue;
            if (m.isSubmenu) walk(m.items);
            else ids.push_back(m.id);
        }
    };
    walk(menuBar());
    return ids;
}

}  // namespace kv
