/*
 * Shows the dialing directory as a table with edit fields below it, and turns the selected rows
 * into the dialing queue. Edits go from the controls straight into the shared dialDirectory array,
 * and reach the file when the user saves or dials, or when the list is rebuilt. List item i stands
 * for directory record i, so after each sort an entry has to be looked up again by its name. While
 * the code itself fills controls, a flag keeps their notifications from being stored as edits. Two
 * small dialogs help: one asks for an entry name, the other shows an entry's call statistics.
 */
#include "dial/DirectoryDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <strings.h>

#include "config/PortNames.h"
#include "config/Setup.h"
#include "core/CallLog.h"
#include "dial/Dialer.h"

namespace kv {

namespace {

// "Default" is the one item that is not stored as shown: storeField writes an empty baud field for
// it, and the dialer then takes the speed from the setup.
const std::vector<std::string> kBaudItems = {
    "110", "150", "300", "600", "1200", "1800", "2000", "2400", "3600", "4800", "7200", "9600",
    "14400", "16800", "19200", "38400", "57600", "115200", "230400", "460800", "921600", "Default"};
// Each word starts with a different letter, which showEntry relies on when it matches a stored
// parity by its first letter.
const std::vector<std::string> kParityItems = {"Space", "Mark", "Odd", "Even", "None"};
const std::vector<std::string> kDataBitsItems = {"5", "6", "7", "8"};
// "1.5" is stored as "3", and showEntry translates it back.
const std::vector<std::string> kStopBitsItems = {"1", "1.5", "2"};
const std::vector<std::string> kTerminalItems = {"TTY", "ANSI", "VT100", "VT220"};
// Runs parallel to kTerminalItems: the emulation code at an index belongs to the name at that
// index, so both must be changed together.
const std::uint16_t kTerminalCodes[] = {162, 174, 161, 145};

// Exact, case-sensitive comparison; -1 means not found, and the callers put their own default in
// its place.
int indexOf(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    return -1;
}

// The %g format leaves out trailing zeros, so a rate of 0.25 shows as "0.25" and a rate of 2 as
// "2".
std::string rateText(float rate) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(rate));
    return buf;
}

void message(const char* caption, const char* text, unsigned style = MB_OK | MB_WARNING) {
    ui().messageBox(caption, text, style, 178);
}

// The columns of the directory table.
enum { COL_NAME, COL_NUMBER, COL_LAST_CALLED, COL_TIMES_CALLED, COL_DEVICE };
// Same order as the enum above and as the cells that fillRows puts in a row.
const std::vector<std::string> kColumns = {"Name", "Number", "Last Called", "Times Called", "Device"};

// Year first, so that the column sorts by time as text.
std::string lastCalledText(const DialEntry& e) {
    // An entry that was never called gets an empty cell instead of the date that a zero time would
    // give.
    if (e.timesCalled == 0) return "";
    std::time_t t = e.lastCalled;
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

}  // namespace

// ---- name prompt ----

NameDialog::NameDialog(int id, const std::string& caption) {
    dialogId = id;
    title = caption;
    add({.id = NAME_FIELD, .type = ControlType::Entry, .label = "Name:", .textLimit = 20});
    add({.id = DID_OK, .type = ControlType::PushButton, .label = "~OK", .isDefault = true});
    add({.id = DID_CANCEL, .type = ControlType::PushButton, .label = "~Cancel"});
    focusId = NAME_FIELD;
}

// The text is cut to 20 characters here as well as limited in the field. Cancel empties the name,
// so nothing typed is left for the caller to pick up.
void NameDialog::onCommand(int id) {
    if (id == DID_OK) {
        name = ctl(NAME_FIELD).text.substr(0, 20);
        dismiss(DID_OK);
    } else if (id == DID_CANCEL) {
        name.clear();
        dismiss(DID_CANCEL);
    }
}

// ---- directory dialog ----

DirectoryTableSort directoryTableSort;

DirectoryDialog::DirectoryDialog() {
    dialogId = DIRECTORY_DIALOG_ID;
    title = "Kavrix Dialing Directory";
    Control& list = add({.id = DD_LIST, .type = ControlType::Table, .multipleSelection = true});
    list.columns = kColumns;
    // Only "Times Called" is marked as numeric, so that 10 sorts after 9 and not before it.
    list.numberColumns = {false, false, false, true, false};
    // Opens with the column and direction last chosen, which onControl keeps in directoryTableSort
    // between one directory dialog and the next.
    list.sortColumn = directoryTableSort.column;
    list.sortDescending = directoryTableSort.descending;
    add({.id = DD_AUTOSELECT, .type = ControlType::CheckBox, .label = "Automatically Selected"});
    add({.id = DD_PREFIX1, .type = ControlType::RadioButton, .label = "Prefix 1", .group = 1});
    add({.id = DD_PREFIX2, .type = ControlType::RadioButton, .label = "Prefix 2", .group = 1, .sameRow = true});
    add({.id = DD_PREFIX3, .type = ControlType::RadioButton, .label = "Prefix 3", .group = 1, .sameRow = true});
    add({.id = DD_SUFFIX1, .type = ControlType::RadioButton, .label = "Suffix 1", .group = 2});
    add({.id = DD_SUFFIX2, .type = ControlType::RadioButton, .label = "Suffix 2", .group = 2, .sameRow = true});
    add({.id = DD_SUFFIX3, .type = ControlType::RadioButton, .label = "Suffix 3", .group = 2, .sameRow = true});
    add({.id = DD_TERMINAL, .type = ControlType::ComboBox, .label = "Terminal", .readOnly = true});
    add({.id = DD_NUMBER, .type = ControlType::Entry, .label = "Number", .textLimit = 20});
    add({.id = DD_DEVICE, .type = ControlType::ComboBox, .label = "Device"});
    add({.id = DD_BAUD, .type = ControlType::ComboBox, .label = "Baud Rate", .readOnly = true});
    add({.id = DD_PARITY, .type = ControlType::ComboBox, .label = "Parity", .readOnly = true});
    add({.id = DD_DATABITS, .type = ControlType::ComboBox, .label = "Data Bits", .readOnly = true});
    add({.id = DD_STOPBITS, .type = ControlType::ComboBox, .label = "Stop Bits", .readOnly = true});
    add({.id = DD_SCRIPT, .type = ControlType::Entry, .label = "Script", .textLimit = 12});
    add({.id = DD_MEMO, .type = ControlType::Entry, .label = "Memo", .textLimit = 24});
    add({.id = DD_PHONERATE, .type = ControlType::Entry, .label = "Phone Rate", .textLimit = 12});
    add({.id = DD_KEYMAP, .type = ControlType::ComboBox, .label = "Key Map", .textLimit = 79});
    add({.id = DD_DIAL, .type = ControlType::PushButton, .label = "~Dial", .isDefault = true});
    add({.id = DD_SAVE, .type = ControlType::PushButton, .label = "~Save"});
    add({.id = DD_INFO, .type = ControlType::PushButton, .label = "~Info"});
    add({.id = DD_CANCEL, .type = ControlType::PushButton, .label = "~Cancel"});
    add({.id = DD_ADD, .type = ControlType::PushButton, .label = "~Add"});
    add({.id = DD_CHANGE, .type = ControlType::PushButton, .label = "Cha~nge"});
    add({.id = DD_DELETE, .type = ControlType::PushButton, .label = "D~elete"});
    add({.id = DD_HELP, .type = ControlType::PushButton, .label = "~Help"});
}

// Gives the selected rows in the order the user sees them, which dial uses as the calling order.
// With rows 0, 2 and 5 selected and a table that shows 5 and then 0, the result is 5, 0, 2. Each
// row found is taken out of the copy, so it is not added a second time at the end.
std::vector<int> DirectoryDialog::selectedInShownOrder() const {
    const Control* list = find(DD_LIST);
    std::vector<int> out;
    if (!list) return out;
    std::vector<int> rest = list->selection;
    for (int row : tableOrder(*list)) {
        auto it = std::find(rest.begin(), rest.end(), row);
        if (it == rest.end()) continue;
        out.push_back(row);
        rest.erase(it);
    }
    // Selected rows the table does not show (yet) follow in directory order.
    std::sort(rest.begin(), rest.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The entry that the fields below the table belong to: the highlighted row if it is also selected,
// else the first selected one as shown. The result is -1 when nothing is selected or the row lies
// beyond the directory, and callers must check for it before they index.
int DirectoryDialog::shownEntry() const {
    const Control* list = find(DD_LIST);
    if (!list || list->selection.empty()) return -1;
    const auto& sel = list->selection;
    int pick = std::find(sel.begin(), sel.end(), list->selected) != sel.end() ? list->selected
                                                                              : selectedInShownOrder().front();
    return pick >= 0 && pick < directoryCount() ? pick : -1;
}

// refreshDirectoryList: sorts, lists every name in table order and rewrites the
// file in that order with its end record.
void DirectoryDialog::refreshList() {
    // Sorting moves records, so an index or reference taken before this call may mean another
    // entry afterwards. The selection is not adjusted here; callers find their entry by name and
    // select it again.
    Control& list = ctl(DD_LIST);
    list.items.clear();
    sortDirectory();
    int n = directoryCount();
    for (int i = 0; i < n; ++i) list.items.emplace_back(dialDirectory[i].name);
    rewriteDirectoryInOrder();
    fillRows();
    notifyChanged();
}

// The table shows each listed entry (its name in `items`) with its number,
// last call, times called and device.
void DirectoryDialog::fillRows() {
    // The name comes from the list and the other cells from the record with the same index, so
    // this needs items and dialDirectory in the same order.
    Control& list = ctl(DD_LIST);
    list.rows.clear();
    for (std::size_t i = 0; i < list.items.size() && i < static_cast<std::size_t>(kMaxDialEntries); ++i) {
        const DialEntry& e = dialDirectory[i];
        list.rows.push_back({list.items[i], getField(e.number), lastCalledText(e), std::to_string(e.timesCalled),
                             getField(e.device)});
    }
}

// An index of -1, as findEntry gives for a missing name, leaves nothing selected.
void DirectoryDialog::selectOnly(int index) {
    Control& list = ctl(DD_LIST);
    list.selection.clear();
    if (index >= 0) list.selection.push_back(index);
    list.selected = index;
}

// Lists the .map files of the working directory anew for each entry shown, so a file added
// meanwhile turns up.
void DirectoryDialog::fillKeyMaps(const char* selectName) {
    Control& keys = ctl(DD_KEYMAP);
    keys.items.clear();
    std::vector<std::string> maps;
    std::string dir = dialWorkingDirectory().empty() ? std::string(".") : dialWorkingDirectory();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* de = readdir(d)) {
            std::string n = de->d_name;
            // The length test asks for at least one character before the extension, so a file
            // named just ".map" is left out.
            if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".map") == 0) maps.push_back(n);
        }
        closedir(d);
    }
    std::sort(maps.begin(), maps.end());
    // "Default" heads the list only when there is a map file; otherwise the list stays empty and
    // the selection is -1.
    if (!maps.empty()) {
        keys.items.push_back("Default");
        keys.items.insert(keys.items.end(), maps.begin(), maps.end());
    }
    int sel = indexOf(keys.items, selectName ? selectName : "Default");
    // A stored name without a matching file selects the first item, but the text still shows the
    // stored name, so the entry does not lose it just by being shown.
    if (sel < 0 && !keys.items.empty()) sel = 0;
    keys.selected = sel;
    keys.text = selectName ? selectName : "Default";
}

void DirectoryDialog::onInit() {
    // Held until the controls are filled, so that notifications caused by the filling do not reach
    // storeField.
    filling_ = true;
    ctl(DD_BAUD).items = kBaudItems;
    ctl(DD_BAUD).selected = indexOf(kBaudItems, "Default");
    ctl(DD_DATABITS).items = kDataBitsItems;
    // These starting indexes mean "8" data bits, parity "None", "1" stop bit and the "ANSI"
    // terminal. They are what shows when no entry is selected.
    ctl(DD_DATABITS).selected = 3;
    ctl(DD_PARITY).items = kParityItems;
    ctl(DD_PARITY).selected = 4;
    ctl(DD_STOPBITS).items = kStopBitsItems;
    ctl(DD_STOPBITS).selected = 0;
    ctl(DD_TERMINAL).items = kTerminalItems;
    ctl(DD_TERMINAL).selected = 1;
    // If the directory cannot be loaded the table stays empty, but the dialog still opens.
    if (loadDirectory()) {
        refreshList();
        int n = directoryCount();
        Control& list = ctl(DD_LIST);
        list.selection.clear();
        for (int i = 0; i < n; ++i) {
            DialEntry& e = dialDirectory[i];
            e.dialAttempts = 0;
            // Entries marked for dialing start out selected, so pressing Dial at once calls them.
            if (e.selectState == SELECT_AUTO || e.selectState == SELECT_ONCE) list.selection.push_back(i);
        }
        list.selected = list.selection.empty() ? -1 : list.selection.front();
        // Scroll the first selected name into view (the list shows 13 names).
        list.value = 0;
        // With 20 names and the first selected at 15, only 5 remain from there, so the top row
        // becomes 3 and row 15 is the last of the 13 visible. With 40 names there is enough below
        // it, and row 15 itself goes to the top.
        if (n >= 13 && !list.selection.empty() && list.selection.front() >= 13) {
            int first = list.selection.front();
            list.value = n - first < 13 ? first - 12 : first;
        }
    }
    ctl(DD_PHONERATE).text = rateText(setup.phoneRate);
    // Emptied on opening, so a queue from an earlier run is not still there if the user cancels.
    dialQueueCount = 0;
    dialQueuePos = 0;
    fillKeyMaps("Default");
    filling_ = false;
    // Comes after the flag is cleared, because showEntry sets and clears the same flag itself.
    if (shownEntry() >= 0) showEntry(shownEntry());
    focusId = DD_LIST;
}

// Besides filling the fields, this mends the record in memory: an unknown emulation becomes 174
// and an empty device becomes "Default". Nothing is written to the file here.
void DirectoryDialog::showEntry(int index) {
    if (index < 0 || index >= kMaxDialEntries) return;
    filling_ = true;
    DialEntry& e = dialDirectory[index];
    // SELECT_AUTO_DONE still shows as checked, since the entry keeps its automatic selection after
    // it has been dealt with in a run.
    ctl(DD_AUTOSELECT).checked = e.selectState == SELECT_AUTO || e.selectState == SELECT_AUTO_DONE;
    for (int i = 0; i < 3; ++i) {
        // Adding i works only while the three prefix ids, and likewise the three suffix ids, are
        // consecutive.
        ctl(DD_PREFIX1 + i).checked = e.prefixIndex == i + 1;
        ctl(DD_SUFFIX1 + i).checked = e.suffixIndex == i + 1;
    }
    int term = -1;
    for (int i = 0; i < 4; ++i)
        if (kTerminalCodes[i] == e.emulation) term = i;
    if (term < 0) { term = 1; e.emulation = 174; }
    ctl(DD_TERMINAL).selected = term;
    ctl(DD_NUMBER).text = e.number;
    if (!e.device[0]) putField(e.device, "Default");
    // Offers the setup's device and those of all entries along with this one, so a device used
    // elsewhere in the directory can be picked again.
    std::vector<std::string> stored = {"Default", e.device, getText(setup.deviceName)};
    for (int i = 0; i < directoryCount(); ++i) stored.push_back(getField(dialDirectory[i].device));
    ctl(DD_DEVICE).items = deviceChoices(stored);
    ctl(DD_DEVICE).text = e.device;
    int baud = indexOf(kBaudItems, e.baud);
    ctl(DD_BAUD).selected = baud >= 0 ? baud : indexOf(kBaudItems, "Default");
    int parity = 4;
    // Ignores case and looks at the first letter only, so "e" and "Even" both select "Even". An
    // empty or unknown field keeps index 4, "None".
    for (std::size_t i = 0; i < kParityItems.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(e.parity[0])) == kParityItems[i][0]) parity = static_cast<int>(i);
    ctl(DD_PARITY).selected = parity;
    int bits = indexOf(kDataBitsItems, e.dataBits);
    ctl(DD_DATABITS).selected = bits >= 0 ? bits : 3;
    // Stop bits "3" is the stored form of 1.5; the other values are shown as they are.
    std::string stop = std::strcmp(e.stopBits, "3") == 0 ? "1.5" : e.stopBits;
    int stopIndex = indexOf(kStopBitsItems, stop);
    ctl(DD_STOPBITS).selected = stopIndex >= 0 ? stopIndex : 0;
    ctl(DD_SCRIPT).text = e.script;
    ctl(DD_MEMO).text = e.memo;
    ctl(DD_PHONERATE).text = rateText(e.phoneRate);
    fillKeyMaps(e.keyMap);
    filling_ = false;
    notifyChanged();
}

// Copies one control into the shown entry, in memory only. Without a shown entry the change is
// dropped.
void DirectoryDialog::storeField(int id) {
    int index = shownEntry();
    if (index < 0) return;
    DialEntry& e = dialDirectory[index];
    const Control& c = ctl(id);
    // Text of the chosen item, or an empty string when the index is -1 or beyond the list.
    auto spinText = [&c](const std::vector<std::string>& items) {
        return c.selected >= 0 && c.selected < static_cast<int>(items.size()) ? items[c.selected] : std::string();
    };
    switch (id) {
    case DD_NUMBER: putField(e.number, c.text); fillRows(); break;
    case DD_DEVICE: {
        // A name too long for the entry is stored under its alias; while it is
        // being typed (no alias yet) the entry keeps what it had.
        std::string name = deviceNameOfChoice(c.text);
        // The false argument asks for the storable name without making a new alias; onCommand
        // makes one once the name is complete.
        std::string stored = name.empty() ? std::string("Default") : storableDeviceName(name, false);
        if (!stored.empty()) putField(e.device, stored);
        fillRows();
        break;
    }
    case DD_SCRIPT: putField(e.script, c.text); break;
    case DD_MEMO: putField(e.memo, c.text); break;
    // Text that does not start with a number gives a rate of 0.
    case DD_PHONERATE: e.phoneRate = static_cast<float>(std::strtod(c.text.c_str(), nullptr)); break;
    case DD_KEYMAP: putField(e.keyMap, c.text.empty() && c.selected >= 0 && c.selected < static_cast<int>(c.items.size())
                                           ? c.items[c.selected] : c.text); break;
    case DD_BAUD: { std::string t = spinText(kBaudItems); putField(e.baud, t == "Default" ? std::string() : t); break; }
    // The whole word is stored, although the dialer uses only its first letter.
    case DD_PARITY: putField(e.parity, spinText(kParityItems)); break;
    case DD_DATABITS: putField(e.dataBits, spinText(kDataBitsItems)); break;
    case DD_STOPBITS: { std::string t = spinText(kStopBitsItems); putField(e.stopBits, t == "1.5" ? std::string("3") : t); break; }
    case DD_TERMINAL: if (c.selected >= 0 && c.selected < 4) e.emulation = kTerminalCodes[c.selected]; break;
    // Either way this replaces the earlier state, so a mark for a single dialing run is lost when
    // the box is switched.
    case DD_AUTOSELECT: e.selectState = c.checked ? SELECT_AUTO : SELECT_NONE; break;
    case DD_PREFIX1: case DD_PREFIX2: case DD_PREFIX3:
        if (!c.checked) break;  // the radio that was switched off
        e.prefixIndex = static_cast<std::uint16_t>(id - DD_PREFIX1 + 1);
        for (int i = 0; i < 3; ++i) ctl(DD_PREFIX1 + i).checked = DD_PREFIX1 + i == id;
        // Sort orders 14 and 15 both give 7 when halved, and in those the list is rebuilt after a
        // prefix change. The name is copied first because refreshList may move another record to
        // where e refers, and the entry is then found by that name.
        if (setup.dialSortOrder / 2 == 7) { std::string n = e.name; refreshList(); selectOnly(findEntry(n.c_str())); }
        break;
    case DD_SUFFIX1: case DD_SUFFIX2: case DD_SUFFIX3:
        if (!c.checked) break;
        e.suffixIndex = static_cast<std::uint16_t>(id - DD_SUFFIX1 + 1);
        for (int i = 0; i < 3; ++i) ctl(DD_SUFFIX1 + i).checked = DD_SUFFIX1 + i == id;
        // Same for the suffix, here with sort orders 16 and 17.
        if (setup.dialSortOrder / 2 == 8) { std::string n = e.name; refreshList(); selectOnly(findEntry(n.c_str())); }
        break;
    default: break;
    }
}

void DirectoryDialog::onControl(int id, int notify) {
    if (filling_) return;
    if (id == DD_LIST) {
        if (notify == NOTIFY_DOUBLECLICK || notify == NOTIFY_ENTER) {
            // The highlighted entry is dialed, with the others selected.
            Control& list = ctl(DD_LIST);
            // Double-clicking or pressing Enter on an unselected row adds it to the selection, so
            // dial calls it as well as the rows already chosen.
            int row = list.selected;
            if (row >= 0 && row < static_cast<int>(list.items.size()) &&
                std::find(list.selection.begin(), list.selection.end(), row) == list.selection.end())
                list.selection.push_back(row);
            dial();
        } else if (notify == NOTIFY_SELECTED) {
            // Another row now owns the fields; with an empty selection the index is -1 and
            // showEntry leaves them as they were.
            showEntry(shownEntry());
        } else if (notify == NOTIFY_SORTED) {
            directoryTableSort = {ctl(DD_LIST).sortColumn, ctl(DD_LIST).sortDescending};
        }
        return;
    }
    if (notify == NOTIFY_CHANGED || notify == NOTIFY_SELECTED) storeField(id);
}

// Returns false for a cancelled prompt, an empty name and a name already in the directory. Only
// the last gets a message, and the user is not asked again. The output string is set only on
// success.
bool DirectoryDialog::askName(int dialogId, const std::string& caption, std::string& out) {
    NameDialog prompt(dialogId, caption);
    if (ui().runDialog(prompt) != DID_OK || prompt.name.empty()) return false;
    if (findEntry(prompt.name.c_str()) >= 0) {
        message("Error!", "Duplicate entries are not allowed!");
        return false;
    }
    out = prompt.name;
    return true;
}

// Saves the edits first, then builds the queue from directory indexes in the order shown, marking
// each entry and writing it. The dialog closes with 1 only if something was queued; otherwise it
// stays open with a message.
void DirectoryDialog::dial() {
    Control& list = ctl(DD_LIST);
    writeDirectory(static_cast<int>(list.items.size()));
    std::vector<int> chosen = selectedInShownOrder();
    dialQueueCount = 0;
    for (int index : chosen) {
        // Skips rows that no longer have a record behind them, so the queue holds only indexes
        // below the directory count.
        if (index < 0 || index >= directoryCount()) continue;
        dialQueue[dialQueueCount++] = static_cast<std::uint16_t>(index);
        markSelectedForDial(dialDirectory[index]);
        writeEntry(index);
    }
    dialQueuePos = 0;
    if (dialQueueCount > 0) dismiss(1);
    else message("Dialing Directory", "No entry is selected: select the entries to dial in the list.");
}

void DirectoryDialog::addEntry() {
    int n = directoryCount();
    if (n >= kMaxDialEntries) {
        message("Dialing Directory Error", "Maximum Size of Dialing Directory reached!");
        return;
    }
    // Done before the prompt, so a cancelled or refused name leaves no entry selected.
    ctl(DD_LIST).selection.clear();
    std::string name;
    if (!askName(ADD_NAME_DIALOG_ID, "Add Name", name)) return;
    // Appended at position n, the same index as the new record, to keep list and directory in step
    // until refreshList sorts them.
    ctl(DD_LIST).items.push_back(name);
    initNewEntry(dialDirectory[n], name.c_str());
    // A leftover after the new last entry must not become an entry.
    if (n + 1 < kMaxDialEntries) dialDirectory[n + 1].name[0] = 0;
    refreshList();
    rewriteDirectoryInOrder();
    // The sort may have moved the new entry away from slot n, so it is looked up by name before it
    // is selected.
    int index = findEntry(name.c_str());
    selectOnly(index);
    showEntry(index);
}

void DirectoryDialog::change() {
    int index = shownEntry();
    if (index < 0) return;
    std::string name;
    if (!askName(CHANGE_NAME_DIALOG_ID, "Change Name", name)) return;
    // Only the name changes, and the settings and statistics stay with the record. A new name can
    // change its place in the order, so the index is looked up again below.
    putField(dialDirectory[index].name, name);
    writeEntry(index);
    refreshList();
    int now = findEntry(name.c_str());
    selectOnly(now);
    showEntry(now);
}

void DirectoryDialog::deleteEntry() {
    int index = shownEntry();
    if (index < 0) return;
    if (ui().messageBox("Warning!", "Select OK to delete this entry.", MB_OKCANCEL | MB_WARNING, 178) != MBID_OK)
        return;
    Control& list = ctl(DD_LIST);
    // Removed from the list first, so that the count passed to writeDirectory is already the
    // smaller one: with 10 entries it is 9.
    if (index < static_cast<int>(list.items.size())) list.items.erase(list.items.begin() + index);
    // An empty name marks the record as no longer an entry.
    dialDirectory[index].name[0] = 0;
    writeDirectory(static_cast<int>(list.items.size()), false);
    // With nothing selected, shownEntry gives -1. The fields still hold the deleted entry's
    // values, and changes made to them are not stored in another record.
    selectOnly(-1);
    fillRows();
    notifyChanged();
}

void DirectoryDialog::onCommand(int id) {
    // A long device name typed in full gets its alias before the entry is used
    // or saved (while typing, the entry kept what it had).
    if (int index = shownEntry(); index >= 0 && id != DD_CANCEL) {
        std::string name = deviceNameOfChoice(ctl(DD_DEVICE).text);
        // An empty result means the name does not fit the entry and has no alias yet; only then is
        // one made.
        if (!name.empty() && storableDeviceName(name, false).empty()) {
            std::string why, stored = storableDeviceName(name, true, &why);
            if (stored.empty()) {
                // The command is given up, so nothing is dialed or saved with a device other than
                // the one typed. Cancel does not come through here and can always leave the
                // dialog.
                ui().messageBox("Device Name Error!", why, MB_OK | MB_CRITICAL, 1);
                return;
            }
            putField(dialDirectory[index].device, stored);
            ctl(DD_DEVICE).text = stored;
        }
    }
    switch (id) {
    case DD_DIAL:
    case DID_OK: dial(); break;
    case DD_SAVE: writeDirectory(static_cast<int>(ctl(DD_LIST).items.size())); break;
    case DD_INFO:
        if (shownEntry() >= 0) {
            DialInfoDialog info(shownEntry());
            ui().runDialog(info);
        }
        break;
    case DD_CANCEL:
        // Reads the file back to drop edits that exist only in memory. Changes already written
        // stay, such as an added, renamed or deleted entry.
        loadDirectory();
        dismiss(2);
        break;
    case DD_ADD: addEntry(); break;
    case DD_CHANGE: change(); break;
    case DD_DELETE: deleteEntry(); break;
    case DD_HELP:
        if (dialerHooks.showHelp) dialerHooks.showHelp(DIRECTORY_HELP_PANEL);
        break;
    default: break;
    }
}

// ---- Dial Info ----

const char* dialInfoProtocolName(std::uint16_t controlId) {
    // Turns the protocol control id kept in an entry into its display name; an id not listed here,
    // including 0, shows as "None".
    switch (controlId) {
    case 228: return "1K-Xmodem";
    case 230: return "Ymodem G";
    case 231: return "Zmodem";
    case 232: return "Ymodem Bat";
    case 233: return "Xmodem CRC";
    case 234: return "Xmodem Chk";
    case 711: return "Ascii";
    default: return "None";
    }
}

std::string dialDateText(std::int32_t when) { return CallLogDate(static_cast<std::time_t>(when)); }

DialInfoDialog::DialInfoDialog(int index) : index_(index) {
    dialogId = DIAL_INFO_DIALOG_ID;
    title = "Dial Info";
    add({.id = DI_LAST_CALLED, .type = ControlType::Static, .label = "Last called :"});
    add({.id = DI_TIMES_CALLED, .type = ControlType::Static, .label = "Number of times called :"});
    add({.id = DI_TOTAL_TIME, .type = ControlType::Static, .label = "Total time online:"});
    add({.id = DI_TOTAL_EXPENSE, .type = ControlType::Static, .label = "Total online expense:"});
    add({.id = DI_LAST_TIME, .type = ControlType::Static, .label = "Online time, last call:"});
    add({.id = DI_LAST_EXPENSE, .type = ControlType::Static, .label = "Online expense, last call:"});
    add({.id = DI_DOWNLOAD_CPS, .type = ControlType::Static, .label = "Download CPS :"});
    add({.id = DI_UPLOAD_CPS, .type = ControlType::Static, .label = "Upload CPS :"});
    add({.id = DI_FILES_DOWN, .type = ControlType::Static, .label = "Files downloaded :"});
    add({.id = DI_FILES_UP, .type = ControlType::Static, .label = "Files uploaded :"});
    add({.id = DI_PROTOCOL, .type = ControlType::Static, .label = "Protocol :"});
    add({.id = DI_RESET, .type = ControlType::PushButton, .label = "Reset Total Time Online"});
    add({.id = DI_OK, .type = ControlType::PushButton, .label = "OK", .isDefault = true});
}

// Reads the record afresh each time, so Reset can call it again to show the cleared totals.
void DialInfoDialog::show() {
    const DialEntry& e = dialDirectory[index_];
    char buf[64];
    ctl(DI_LAST_CALLED).text = dialDateText(e.lastCalled);
    ctl(DI_TIMES_CALLED).text = std::to_string(e.timesCalled);
    ctl(DI_TOTAL_TIME).text = std::to_string(e.totalMinutes) + " minutes";
    std::snprintf(buf, sizeof buf, "$%.2f", static_cast<double>(e.totalExpense));
    ctl(DI_TOTAL_EXPENSE).text = buf;
    ctl(DI_LAST_TIME).text = std::to_string(e.lastCallMinutes) + " minutes";
    // Worked out from the entry's present rate and not stored: 12 minutes at 0.25 show as $3.00,
    // and a rate edited since the call changes the figure. The total expense above is a stored sum
    // and does not change with the rate.
    std::snprintf(buf, sizeof buf, "$%.2f", static_cast<double>(e.lastCallMinutes) * e.phoneRate);
    ctl(DI_LAST_EXPENSE).text = buf;
    ctl(DI_DOWNLOAD_CPS).text = std::to_string(e.downloadCps);
    ctl(DI_UPLOAD_CPS).text = std::to_string(e.uploadCps);
    ctl(DI_FILES_DOWN).text = std::to_string(e.filesDownloaded);
    ctl(DI_FILES_UP).text = std::to_string(e.filesUploaded);
    ctl(DI_PROTOCOL).text = dialInfoProtocolName(e.protocol);
    notifyChanged();
}

void DialInfoDialog::onInit() {
    // Must come before show, which uses the index unchecked, as Reset does later.
    if (index_ < 0 || index_ >= kMaxDialEntries) index_ = 0;
    show();
}

void DialInfoDialog::onCommand(int id) {
    if (id == DI_RESET) {
        DialEntry& e = dialDirectory[index_];
        // Only the two totals are cleared; the number of calls, the last call and the transfer
        // figures stay.
        e.totalMinutes = 0;
        e.totalExpense = 0.0f;
        show();
        // Written to the file at once, so a later Cancel in the directory dialog, which reloads
        // the file, does not bring the old totals back.
        writeEntry(index_);
    } else if (id == DI_OK || id == DID_CANCEL) {
        dismiss(DID_OK);
    }
}

}  // namespace kv
