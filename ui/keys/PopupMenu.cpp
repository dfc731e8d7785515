/*
 * Keeps the popup menu in memory, reads and writes its binary file, and runs the dialog that edits
 * it. Loading takes the file named in setup and falls back to a built-in menu when it cannot be
 * read. The dialog works on command names alone: it lists the texts found in the file, and OK
 * turns each name back into a style and id through the name table, writes the file and reloads the
 * shared menu from it. The name table and the list of available commands therefore have to agree.
 */
#include "ui/keys/PopupMenu.h"

#include <cstdio>
#include <cstring>

#include "config/FileLists.h"
#include "config/Setup.h"
#include "platform/StoredFile.h"
#include "platform/Ui.h"
#include "ui/Hub.h"
#include "ui/Program.h"

namespace kv {

// Can be one more than popupMenu.size(), because the reader also counts a last item whose text is
// cut off.
int popupMenuItemCount = 0;
std::vector<PopupMenuEntry> popupMenu;

namespace {

// Stands for a separator in the dialog's lists. It is also a key of the name table, which is how
// such a row becomes a separator again on OK.
constexpr char kSeparatorName[] = "----------";

struct PopupName {
    const char* name;
    std::uint16_t style;
    std::uint16_t id;
};

// Looked up by exact text. A name offered by popupAvailableCommands but absent here would be
// dropped from the menu on OK, so add new commands to both. Style 1 is a text item, 0x40 a system
// command and 0x04 a separator.
const PopupName kNames[] = {
    {"Dial", 1, 10008}, {"Hangup", 1, 10022}, {"Exit", 1, 169}, {"Help", 1, 25900},
    {"Queue Dial", 1, 985}, {"Key Map", 1, 10631}, {"Scroll Buffer", 1, 10072}, {"Com Error", 1, 10071},
    {"Chat", 1, 10068}, {"About", 1, 10002}, {"Download", 1, 10020}, {"Upload", 1, 10021},
    {"Setup Port", 1, 10026}, {"Setup Modem", 1, 10023}, {"Setup Protocol", 1, 10025},
    {"Setup Paths", 1, 10027}, {"Setup Menu", 1, 10632}, {"Setup Status", 1, 2019},
    {"Setup Screen", 1, 10028}, {"Setup Terminal", 1, 10057}, {"Setup Macros", 1, 10059},
    {"Setup Dial", 1, 10061}, {"Save Setup", 1, 10029}, {"Prompts", 1, 10633}, {"Setup Multimedia", 1, 10634},
    {"Send Break", 1, 10058}, {"Init Modem", 1, 2030}, {"Cancel Script", 1, 10031},
    {"Start Script", 1, 10032}, {"Start Script Gen", 1, 993}, {"Cancel Script Gen", 1, 994},
    {"Show Script Dialog", 1, 10056}, {"Start Capture", 1, 10035}, {"Cancel Capture", 1, 10036},
    {"Clipboard Paste", 1, 10049}, {"Clipboard Copy", 1, 10047}, {"Clipboard Append", 1, 10490},
    {"Print Screen", 1, 10038}, {"Print Screen Buffer", 1, 10039}, {"Print Selected", 1, 10053},
    {"Start Continuous Printing", 1, 987}, {"Cancel Continuous Printing", 1, 988},
    {"File Import", 1, 10045}, {"Start Logging", 1, 10050}, {"Cancel Logging", 1, 10051},
    {"Clear Screen", 1, 10055}, {"Stop Wave", 1, 10635}, {"FTP", 1, 10636},
    {"Send Macro 1", 1, 9027}, {"Send Macro 2", 1, 9028}, {"Send Macro 3", 1, 9029},
    {"Send Macro 4", 1, 9030}, {"Send Macro 5", 1, 9031}, {"Send Macro 6", 1, 9032},
    {"Send Macro 7", 1, 9033}, {"Send Macro 8", 1, 9034}, {"Send Macro 9", 1, 9035},
    {"Send Macro 10", 1, 9036},
    {"Close", 0x40, 0x8004}, {"Size", 0x40, 0x8000}, {"Move", 0x40, 0x8001}, {"Minimize", 0x40, 0x8002},
    {"Maximize", 0x40, 0x8003}, {"Next", 0x40, 0x8005}, {"App Menu", 0x40, 0x8006},
    {"Sys Menu", 0x40, 0x8007}, {"Restore", 0x40, 0x8008}, {"Task Manager", 0x40, 0x8011},
    {"Help Keys", 0x40, 0x8012}, {"Help Index", 0x40, 0x8013}, {"Help Extended", 0x40, 0x8014},
    {"Hide", 0x40, 0x802A},
    {kSeparatorName, 0x04, 0},
};

// Stores the low byte first whatever the byte order of the machine: 0x1234 becomes 34 12.
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before the shift, so a high byte of 0x80 or more does not run
// into the sign bit of an int.
std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Joined without adding a slash, so workingDirectory has to end with its own.
std::string menuFilePath() { return workingDirectory + getText(setup.popupMenuFile); }

constexpr int kCurrentList = 2122, kAvailable = 2123, kDelete = 2124, kMenuFile = 2125, kInsert = 921;

}  // namespace

// For an unknown name style and id are left as they were, so callers must check the result before
// using them.
bool popupCommandFor(const std::string& name, std::uint16_t& style, std::uint16_t& id) {
    for (const PopupName& n : kNames)
        if (name == n.name) {
            style = n.style;
            id = n.id;
            return true;
        }
    return false;
}

const std::vector<std::string>& popupAvailableCommands() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v = {"Dial", "Hangup", "Exit", "Size", "Move", "Minimize", "Maximize", "Close",
            "Next", "App Menu", "Sys Menu", "Restore", "Task Manager", "Help Keys", "Help Index", "Help Extended",
            "Hide", "Help", "Queue Dial", "Key Map", "Scroll Buffer", "Com Error", "Chat", "About", "Download",
            "Upload", "Setup Port", "Setup Modem", "Setup Protocol", "Setup Paths", "Setup Menu", "Setup Status",
            "Setup Screen", "Setup Terminal", "Setup Macros", "Setup Dial", "Save Setup", "Send Break",
            "Init Modem", "Cancel Script", "Start Script", "Start Script Gen", "Cancel Script Gen",
            "Show Script Dialog", "Start Capture", "Cancel Capture", "Clipboard Paste", "Clipboard Copy",
            "Clipboard Append", "Print Screen", "Print Screen Buffer", "Print Selected",
            "Start Continuous Printing", "Cancel Continuous Printing", "File Import", "Start Logging",
            "Cancel Logging", "Clear Screen"};
        for (int i = 1; i <= 10; ++i) v.push_back("Send Macro " + std::to_string(i));
        for (const char* s : {"Prompts", "Stop Wave", "Setup Multimedia", "FTP", kSeparatorName}) v.push_back(s);
        return v;
    }();
    return names;
}

// Walks the bytes with one offset, header then text. An empty but readable file gives true with no
// items, which is an empty menu and not an error.
bool readPopupMenuFile(const std::string& path, std::vector<PopupMenuEntry>& items, int& count, StoredStatus* why) {
    items.clear();
    count = 0;
    std::string bytes;
    StoredStatus status = readStoredFile(path, bytes, kPopupMenuFileLimit);
    if (why) *why = status;
    if (status != StoredStatus::Ok) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size(), at = 0;
    // A header is 18 bytes: the 16-byte item and the text length. The offset moves only after a
    // check that enough bytes remain, so the unsigned subtraction cannot wrap. Fewer than 18 bytes
    // left at the end are ignored and not counted.
    while (size - at >= 18 && count < kMaxPopupMenuItems) {
        const unsigned char* h = p + at;
        at += 18;
        // Counted before the text is checked, which is why a cut-off last item shows in the count
        // but not in the list.
        ++count;
        PopupMenuEntry e;
        e.position = static_cast<std::int16_t>(get16(h));
        e.style = get16(h + 2);
        e.attributes = get16(h + 4);
        e.id = get16(h + 6);
        e.submenu = get32(h + 8);
        e.item = get32(h + 12);
        // Added as size_t, so a stored length of 65535 gives 65536 and does not wrap to 0.
        std::size_t n = std::size_t(get16(h + 16)) + 1;  // the text and its NUL
        if (size - at < n) break;
        const char* text = reinterpret_cast<const char*>(p + at);
        // Stops at an earlier NUL inside the text, while the offset still moves by the full stored
        // length. For "Dial" the length is 4, n is 5 and the whole item takes 23 bytes.
        e.text.assign(text, strnlen(text, n - 1));
        at += n;
        items.push_back(std::move(e));
    }
    return true;
}

bool writePopupMenuFile(const std::string& path, const std::vector<PopupMenuEntry>& items) {
    std::string bytes;
    for (const PopupMenuEntry& e : items) {
        unsigned char h[18];
        // A separator is stored with an empty text whatever its entry holds, so it takes 19 bytes:
        // the header and one NUL.
        std::string text = (e.style & MIS_SEPARATOR) ? std::string() : e.text;
        put16(h, static_cast<std::uint16_t>(e.position));
        put16(h + 2, e.style);
        put16(h + 4, e.attributes);
        put16(h + 6, e.id);
        put32(h + 8, e.submenu);
        put32(h + 12, e.item);
        put16(h + 16, static_cast<std::uint16_t>(text.size()));
        bytes.append(reinterpret_cast<const char*>(h), 18);
        // The extra byte is the NUL, which the length field does not include but the reader
        // expects.
        bytes.append(text.c_str(), text.size() + 1);
    }
    std::string problem;
    if (writeStoredFile(path, bytes, &problem)) return true;
    ui().messageBox("File Save Error!", "The popup menu could not be saved. " + problem, MB_OK | MB_ERROR | MB_MOVEABLE, 389);
    return false;
}

// Fields not set here keep the defaults of PopupMenuEntry, so the three commands are text items
// with position -1.
std::vector<PopupMenuEntry> defaultPopupMenu() {
    std::vector<PopupMenuEntry> v(4);
    v[0].id = 10008;
    v[0].text = "Dial";
    v[1].id = 10022;
    v[1].text = "Hangup";
    v[2].style = MIS_SEPARATOR;
    v[3].id = 169;
    v[3].text = "Exit";
    return v;
}

void loadPopupMenu() {
    popupMenu.clear();
    std::string path = menuFilePath();
    int count = 0;
    StoredStatus status;
    if (!readPopupMenuFile(path, popupMenu, count, &status)) {
        // A missing menu gets the default one written; what is there but
        // cannot be used keeps its place and the default menu is shown.
        popupMenu = defaultPopupMenu();
        if (status == StoredStatus::Missing) writePopupMenuFile(path, popupMenu);
        else ui().messageBox("File Open Error!", storedFileProblem(path, status) + ".", MB_OK | MB_ERROR | MB_MOVEABLE, 389);
        // The failed read left the count at 0; this matches the four default entries.
        count = 4;
    }
    popupMenuItemCount = count;
}

void destroyPopupMenu() {
    popupMenu.clear();
    popupMenuItemCount = 0;
}

PopupMenuDialog::PopupMenuDialog() {
    dialogId = 2121;
    title = "Kavrix Popup Menu";
    add({.id = kCurrentList, .type = ControlType::ListBox, .label = "Current Popup Menu"});
    add({.id = kAvailable, .type = ControlType::ComboBox, .label = "Available Commands", .readOnly = true});
    // The limit of 79 is the same one that menuFileChanged and OK apply when they cut the name.
    add({.id = kMenuFile, .type = ControlType::ComboBox, .label = "Default Menu", .textLimit = 79});
    add({.id = DID_OK, .type = ControlType::PushButton, .label = "OK", .isDefault = true});
    add({.id = kInsert, .type = ControlType::PushButton, .label = "Insert"});
    add({.id = kDelete, .type = ControlType::PushButton, .label = "Delete"});
    add({.id = DID_CANCEL, .type = ControlType::PushButton, .label = "Cancel"});
}

// The file name must be settled before the last call, because menuFileChanged reads it from the
// control to fill the list of current items.
void PopupMenuDialog::onInit() {
    Control& avail = ctl(kAvailable);
    avail.items = popupAvailableCommands();
    avail.selected = 0;
    avail.text = avail.items.front();
    fillMenuList(*this, kMenuFile, workingDirectory);
    Control& file = ctl(kMenuFile);
    // With no valid row selected, the name held in setup is shown instead.
    if (file.selected >= 0 && file.selected < static_cast<int>(file.items.size()))
        file.text = file.items[static_cast<std::size_t>(file.selected)];
    else
        file.text = getText(setup.popupMenuFile);
    pruneSystemMenu(*this);
    menuFileChanged();
}

// The old rows are cleared first, so a file that cannot be read leaves an empty list. No reason is
// asked for and no message is shown, which suits a name that is still being typed.
void PopupMenuDialog::menuFileChanged() {
    std::string name = ctl(kMenuFile).text.substr(0, 79);
    setText(setup.popupMenuFile, name);
    Control& list = ctl(kCurrentList);
    list.items.clear();
    list.selected = -1;
    std::vector<PopupMenuEntry> items;
    int count = 0;
    if (readPopupMenuFile(workingDirectory + name, items, count))
        for (const PopupMenuEntry& e : items) list.items.push_back((e.style & MIS_SEPARATOR) ? kSeparatorName : e.text);
    notifyChanged();
}

void PopupMenuDialog::onControl(int id, int notify) {
    if (id == kMenuFile && (notify == NOTIFY_CHANGED || notify == NOTIFY_SELECTED)) {
        Control& file = ctl(kMenuFile);
        // A selection may not have reached the text yet, and menuFileChanged reads only the text,
        // so the chosen row is copied first.
        if (notify == NOTIFY_SELECTED && file.selected >= 0 && file.selected < static_cast<int>(file.items.size()))
            file.text = file.items[static_cast<std::size_t>(file.selected)];
        menuFileChanged();
    } else if (id == kAvailable && notify == NOTIFY_SELECTED) {
        Control& avail = ctl(kAvailable);
        if (avail.selected >= 0 && avail.selected < static_cast<int>(avail.items.size()))
            avail.text = avail.items[static_cast<std::size_t>(avail.selected)];
    }
}

// Insert and Delete change only the rows in the list control. The menu file and the loaded menu
// change on OK.
void PopupMenuDialog::onCommand(int id) {
    Control& list = ctl(kCurrentList);
    if (id == kInsert) {
        Control& avail = ctl(kAvailable);
        // The text of the box comes first; the selected row is used only when that text is empty.
        std::string text = avail.text.substr(0, 255);
        if (text.empty() && avail.selected >= 0 && avail.selected < static_cast<int>(avail.items.size()))
            text = avail.items[static_cast<std::size_t>(avail.selected)];
        if (text.empty()) return;
        if (list.selected >= 0 && list.selected < static_cast<int>(list.items.size()))
            list.items.insert(list.items.begin() + list.selected, text);
        else
            list.items.push_back(text);
        notifyChanged();
    } else if (id == kDelete) {
        if (list.selected >= 0 && list.selected < static_cast<int>(list.items.size())) {
            list.items.erase(list.items.begin() + list.selected);
            // Without a selection a second Delete does nothing until another row is chosen.
            list.selected = -1;
            notifyChanged();
        }
    } else if (id == DID_OK) {
        std::string name = ctl(kMenuFile).text.substr(0, 79);
        // Set before the reload below, since loadPopupMenu finds the file through setup and must
        // read the one just written.
        setText(setup.popupMenuFile, name);
        std::vector<PopupMenuEntry> items;
        for (const std::string& text : list.items) {
            PopupMenuEntry e;
            // Rows whose text is not in the name table are left out of the new file. The lookup
            // fills style and id; the other fields keep their defaults.
            if (!popupCommandFor(text, e.style, e.id)) continue;
            if (!(e.style & MIS_SEPARATOR)) e.text = text;
            items.push_back(std::move(e));
        }
        // The old menu stays when the file cannot be written.
        showWaitPointer();
        if (writePopupMenuFile(workingDirectory + name, items)) {
            destroyPopupMenu();
            loadPopupMenu();
        }
        showArrowPointer();
        dismiss(DID_OK);
    } else if (id == DID_CANCEL) {
        dismiss(DID_CANCEL);
    }
}

int runPopupMenuDialog() {
    PopupMenuDialog d;
    return runCommandDialog(d);
}

}  // namespace kv
