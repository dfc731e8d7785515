/*
 * Shows a picture of a PC keyboard on which the user picks a key, sets modifier and lock boxes,
 * and edits the command or string assigned to that combination. A click on a key or box first
 * commits the edited text to the combination it was shown for, then shows the assignment of the
 * new one and recaptions the keys. The commits change the shared key map in memory at once, so OK
 * writes that map to its file, while Cancel must reload it to drop the edits. Keys with no
 * assignment of their own are captioned with the menu item whose accelerator they are.
 */
#include "ui/keys/KeyMapDialog.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "ui/Hub.h"
#include "ui/MenuTable.h"
#include "ui/Program.h"
#include "ui/keys/KeyMap.h"
#include "ui/keys/Keys.h"

namespace kv {

namespace {

constexpr char kNotDefined[] = "<Not Defined>";
constexpr int kKeyWidth = 28;   // dialog units of one key: room for a two-line caption
constexpr int kKeyHeight = 20;

// Where each key sits: row, column and width in key units (a PC keyboard:
// function row, main block, editing keys, keypad).
struct KeyPlace {
    int button;
    double column;
    int row;
    double width;
    // Rows covered. Only keys 158 and 191 set it, to 2.
    int height = 1;
};

// Columns and widths are in quarters of a key, and a quarter of 28 dialog units is 7, so the casts
// to int in the constructor lose nothing: 1.75 gives exactly 49.
const KeyPlace kPlaces[] = {
    {101, 0, 0, 1},
    {102, 2, 0, 1}, {103, 3, 0, 1}, {104, 4, 0, 1}, {105, 5, 0, 1},
    {106, 6.5, 0, 1}, {107, 7.5, 0, 1}, {108, 8.5, 0, 1}, {109, 9.5, 0, 1},
    {110, 11, 0, 1}, {111, 12, 0, 1}, {112, 13, 0, 1}, {113, 14, 0, 1},
    {114, 15.5, 0, 1}, {115, 16.5, 0, 1}, {116, 17.5, 0, 1},
    {117, 0, 1, 1}, {118, 1, 1, 1}, {119, 2, 1, 1}, {120, 3, 1, 1}, {121, 4, 1, 1}, {122, 5, 1, 1},
    {123, 6, 1, 1}, {124, 7, 1, 1}, {125, 8, 1, 1}, {126, 9, 1, 1}, {127, 10, 1, 1}, {128, 11, 1, 1},
    {129, 12, 1, 1}, {130, 13, 1, 2},
    {131, 15.5, 1, 1}, {132, 16.5, 1, 1}, {133, 17.5, 1, 1},
    {134, 19, 1, 1}, {135, 20, 1, 1}, {136, 21, 1, 1}, {137, 22, 1, 1},
    {138, 0, 2, 1.5},
    {139, 1.5, 2, 1}, {140, 2.5, 2, 1}, {141, 3.5, 2, 1}, {142, 4.5, 2, 1}, {143, 5.5, 2, 1},
    {144, 6.5, 2, 1}, {145, 7.5, 2, 1}, {146, 8.5, 2, 1}, {147, 9.5, 2, 1}, {148, 10.5, 2, 1},
    {149, 11.5, 2, 1}, {150, 12.5, 2, 1}, {151, 13.5, 2, 1.5},
    {152, 15.5, 2, 1}, {153, 16.5, 2, 1}, {154, 17.5, 2, 1},
    {155, 19, 2, 1}, {156, 20, 2, 1}, {157, 21, 2, 1}, {158, 22, 2, 1, 2},
    {159, 0, 3, 1.75},
    {160, 1.75, 3, 1}, {161, 2.75, 3, 1}, {162, 3.75, 3, 1}, {163, 4.75, 3, 1}, {164, 5.75, 3, 1},
    {165, 6.75, 3, 1}, {166, 7.75, 3, 1}, {167, 8.75, 3, 1}, {168, 9.75, 3, 1},
    {169, 10.75, 3, 1}, {170, 11.75, 3, 1}, {171, 12.75, 3, 2.25},
    {172, 19, 3, 1}, {173, 20, 3, 1}, {174, 21, 3, 1},
    {175, 0, 4, 2.25},
    {176, 2.25, 4, 1}, {177, 3.25, 4, 1}, {178, 4.25, 4, 1}, {179, 5.25, 4, 1}, {180, 6.25, 4, 1},
    {181, 7.25, 4, 1}, {182, 8.25, 4, 1}, {183, 9.25, 4, 1}, {184, 10.25, 4, 1}, {185, 11.25, 4, 1},
    {186, 12.25, 4, 2.75},
    {187, 16.5, 4, 1},
    {188, 19, 4, 1}, {189, 20, 4, 1}, {190, 21, 4, 1}, {191, 22, 4, 1, 2},
    {192, 0, 5, 1.5}, {193, 1.5, 5, 1.5}, {194, 3, 5, 7}, {195, 10, 5, 1.5}, {196, 11.5, 5, 1.5},
    {197, 15.5, 5, 1}, {198, 16.5, 5, 1}, {199, 17.5, 5, 1},
    {200, 19, 5, 2}, {201, 21, 5, 1},
};
// markKeys() asks for the control of every id from 101 to 201, so each needs an entry here. This
// checks the number of entries (101), not that the ids differ.
static_assert(sizeof kPlaces / sizeof kPlaces[0] == KEY_BUTTON_LAST - KEY_BUTTON_FIRST + 1);

// What a key does, shortly, for its second caption line: a command's name
// ("<SC_CLOSE>" as "Close"), the start of a string, a menu item's text.
std::string shortCommand(const std::string& text) {
    std::string t = text;
    // A bare "<>" is too short to hold a name and is treated as a plain string.
    if (t.size() > 2 && t.front() == '<' && t.back() == '>') {
        t = t.substr(1, t.size() - 2);
        if (t.rfind("SC_", 0) == 0) t = t.substr(3);
        bool first = true;
        for (char& c : t) {
            if (c == '_') c = ' ';
            // Only the first letter of each word keeps its case: "NEXT_WINDOW" becomes "Next
            // Window".
            c = first ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            first = c == ' ';
        }
        // A long name by its last word ("Clipboard Append" as "Append").
        std::size_t space = t.rfind(' ');
        // "Clipboard Append" has 16 characters with the space at 9, so the last word has 16 - 9 -
        // 1 = 6 and fits.
        if (t.size() > 9 && space != std::string::npos && t.size() - space - 1 <= 9) t = t.substr(space + 1);
        if (t.size() > 9) t = t.substr(0, 8) + ".";
        return t;
    }
    // Strings of up to 8 characters stay whole; longer ones become 6 characters and two dots,
    // again 8 in all.
    if (t.size() > 8) t = t.substr(0, 6) + "..";
    return t;
}

// Drops the mnemonic marks and the trailing dots and spaces, so "~Open..." gives "Open".
std::string menuText(const std::string& text) {
    std::string t;
    for (char c : text)
        if (c != '~' && c != '&') t += c;
    while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.pop_back();
    return t;
}

// Compares without regard to letter case. The order of the arguments matters: only in the first,
// the name from the menu, does "break" also stand for the key labelled "pause".
bool sameKeyName(std::string a, std::string b) {
    auto lower = [](std::string& s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(a);
    lower(b);
    if (a == "break") a = "pause";
    return a == b;
}

// A menu accelerator ("Alt+D", "Ctrl+Ins", "F3") as button and modifier flags.
struct MenuKey {
    // 0 until a key label matches; an item still at 0 is left out of the list.
    int button = 0;
    std::uint16_t modifiers = 0;
    std::string text;
};

std::vector<MenuKey> menuKeys() {
    std::vector<MenuKey> keys;
    // A std::function rather than auto, because the lambda calls itself by name to go down into
    // submenus.
    std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
        for (const MenuItem& m : items) {
            walk(m.items);
            if (m.accelerator.empty()) continue;
            MenuKey k;
            std::string rest = m.accelerator;
            // Takes one modifier off the front per turn. The test for text after the plus keeps a
            // plus that is itself the key: "Ctrl++" yields "ctrl", then stops with "+" left over.
            for (std::size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
                std::string mod = rest.substr(0, plus);
                if (sameKeyName(mod, "shift")) k.modifiers |= AF_SHIFT;
                else if (sameKeyName(mod, "ctrl")) k.modifiers |= AF_CONTROL;
                else if (sameKeyName(mod, "alt")) k.modifiers |= AF_ALT;
                rest = rest.substr(plus + 1);
            }
            // The first button of that name: the main block comes before the keypad.
            for (int b = KEY_BUTTON_FIRST; b <= KEY_BUTTON_LAST && !k.button; ++b)
                if (sameKeyName(rest, keyButton(b)->label)) k.button = b;
            k.text = menuText(m.text);
            if (k.button) keys.push_back(k);
        }
    };
    walk(menuBar());
    return keys;
}

Control placed(Control c, int x, int y, int cx, int cy) {
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    return c;
}

}  // namespace

KeyMapDialog::KeyMapDialog() {
    dialogId = 2119;
    title = "Kavrix Key Map";
    for (const KeyPlace& p : kPlaces) {
        Control c;
        c.id = p.button;
        c.type = ControlType::PushButton;
        c.label = keyButton(p.button)->label;
        // The rows below the function row are moved down 4 units, and each key is 1 unit smaller
        // than its cell to leave a gap. Key 158, two rows tall from row 2, gets y = 2 * 20 + 4 =
        // 44 and height 2 * 20 - 1 = 39.
        add(placed(c, static_cast<int>(p.column * kKeyWidth), p.row * kKeyHeight + (p.row > 0 ? 4 : 0),
                   static_cast<int>(p.width * kKeyWidth) - 1, p.height * kKeyHeight - 1));
    }
    // The lock boxes go above the keypad, which starts at column 19. The last key row ends at 5 *
    // 20 + 4 + 19 = 123, so the controls from 130 down clear it.
    const int lights = 19 * kKeyWidth, below = 6 * kKeyHeight + 10;
    add(placed({.id = KEYMAP_NUMLOCK_BOX, .type = ControlType::CheckBox, .label = "Num"}, lights, 0, 2 * kKeyWidth, 10));
    add(placed({.id = KEYMAP_CAPSLOCK_BOX, .type = ControlType::CheckBox, .label = "Caps"}, lights + 2 * kKeyWidth, 0,
               2 * kKeyWidth, 10));
    add(placed({.id = KEYMAP_SHIFT_BOX, .type = ControlType::CheckBox, .label = "~Shift"}, 0, below, 52, 10));
    add(placed({.id = KEYMAP_CONTROL_BOX, .type = ControlType::CheckBox, .label = "~Control"}, 56, below, 60, 10));
    add(placed({.id = KEYMAP_ALT_BOX, .type = ControlType::CheckBox, .label = "~Alt"}, 120, below, 44, 10));
    add(placed({.id = KEYMAP_LONEKEY_BOX, .type = ControlType::CheckBox, .label = "~Lone Key"}, 168, below, 68, 10));
    add(placed({.id = 0, .type = ControlType::Static, .text = "Current Key Assignment"}, 0, below + 14, 100, 10));
    add(placed({.id = KEYMAP_ASSIGNMENT, .type = ControlType::ComboBox, .label = "Current Key Assignment",
                .textLimit = 254}, 104, below + 12, 240, 12));
    add(placed({.id = DID_OK, .type = ControlType::PushButton, .label = "OK", .isDefault = true}, 0, below + 30, 48, 14));
    add(placed({.id = DID_CANCEL, .type = ControlType::PushButton, .label = "Cancel"}, 52, below + 30, 48, 14));
}

void KeyMapDialog::onInit() {
    pruneSystemMenu(*this);
    Control& list = ctl(KEYMAP_ASSIGNMENT);
    list.items.clear();
    list.items.push_back(kNotDefined);
    for (const KeyCommandName& n : keyCommandNames()) list.items.push_back(n.name);
    std::sort(list.items.begin(), list.items.end());
    list.text.clear();
    list.selected = -1;
    setTitle("Kavrix Key Map - " + keyMapFileName);
    // 0 is no button id, so no key is marked and commit() does nothing until a key is clicked.
    selected_ = 0;
    markKeys();
}

std::uint16_t KeyMapDialog::modifierFlags() {
    std::uint16_t f = 0;
    if (ctl(KEYMAP_SHIFT_BOX).checked) f |= AF_SHIFT;
    if (ctl(KEYMAP_CONTROL_BOX).checked) f |= AF_CONTROL;
    if (ctl(KEYMAP_ALT_BOX).checked) f |= AF_ALT;
    if (ctl(KEYMAP_LONEKEY_BOX).checked) f |= AF_LONEKEY;
    return f;
}

// Goes by the dialog's own boxes, not by the keyboard's lock state. A key that is neither kind
// uses its normal list whatever the boxes say.
bool KeyMapDialog::lockListOf(int button) {
    if (isCapsLockKey(button)) return ctl(KEYMAP_CAPSLOCK_BOX).checked;
    if (isNumLockKey(button)) return ctl(KEYMAP_NUMLOCK_BOX).checked;
    return false;
}

std::string KeyMapDialog::keyUse(int button) {
    std::uint16_t modifiers = modifierFlags();
    if (const KeyAssignment* a = findAssignment(button, keyButton(button)->type | modifiers, lockListOf(button)))
        return shortCommand(a->text);
    // An assignment in the map takes precedence over the menu. The modifiers must match exactly,
    // and menuKeys() never sets AF_LONEKEY, so with Lone Key ticked no menu text appears.
    for (const MenuKey& k : menuKeys())
        if (k.button == button && k.modifiers == modifiers) return k.text;
    return std::string();
}

void KeyMapDialog::markKeys() {
    for (int b = KEY_BUTTON_FIRST; b <= KEY_BUTTON_LAST; ++b) {
        Control& key = ctl(b);
        std::string use = keyUse(b);
        // Starts again from the plain label, otherwise every call would add another caption line.
        key.label = keyButton(b)->label;
        if (!use.empty()) key.label += "\n" + use;
        key.checked = b == selected_;
    }
}

std::uint16_t KeyMapDialog::currentFlags() {
    // Null while no key is selected, which leaves just the modifier flags.
    const KeyButton* k = keyButton(selected_);
    return static_cast<std::uint16_t>((k ? k->type : 0) | modifierFlags());
}

bool KeyMapDialog::currentLock() { return lockListOf(selected_); }

// Records the flags, list and text now on show; commit() relies on all three. Call it after
// commit() and after selected_ is set, since it replaces the text in the entry field.
void KeyMapDialog::showKey() {
    shownFlags_ = currentFlags();
    shownLock_ = currentLock();
    const KeyAssignment* a = findAssignment(selected_, shownFlags_, shownLock_);
    Control& entry = ctl(KEYMAP_ASSIGNMENT);
    entry.text = a ? a->text : kNotDefined;
    shownText_ = entry.text;
    auto it = std::find(entry.items.begin(), entry.items.end(), entry.text);
    // A typed string that is not among the command names has no list position, hence -1.
    entry.selected = it == entry.items.end() ? -1 : static_cast<int>(it - entry.items.begin());
    markKeys();
    notifyChanged();
}

// The text shown goes to the key and flags it was shown for (the boxes as
// they were before the click that causes the commit).
void KeyMapDialog::commit() {
    if (!selected_) return;
    std::string text = ctl(KEYMAP_ASSIGNMENT).text.substr(0, 254);
    // Only an edited text is committed: looking at a key leaves it as it was
    // (a default entry such as "<SC_NEXTFRAME>" would otherwise become a string).
    if (text == shownText_) return;
    if (text.empty() || text == kNotDefined) {
        removeAssignment(selected_, shownFlags_, shownLock_);
        return;
    }
    // A rebuilt assignment may change its flags (a command gains or loses the
    // system-command bit): the old one goes, the new one goes in its place.
    removeAssignment(selected_, shownFlags_, shownLock_);
    // The mask removes the key's code type, as buildAssignment() expects modifiers alone: 0x000A
    // (virtual key with Shift) is passed as 0x0008.
    insertAssignment(buildAssignment(selected_, shownLock_, shownFlags_ & (AF_SHIFT | AF_CONTROL | AF_ALT | AF_LONEKEY), text),
                     shownLock_);
}

void KeyMapDialog::onCommand(int id) {
    if (id >= KEY_BUTTON_FIRST && id <= KEY_BUTTON_LAST) {
        // Must run before selected_ changes, or the text would be stored under the newly clicked
        // key.
        commit();
        selected_ = id;
        showKey();
    } else if (id == DID_OK) {
        // Text still in the entry field reaches the map only through this call, so it has to come
        // before the save.
        commit();
        saveKeyMap(keyMapFileName);
        freeKeyMap();
        loadKeyMap();
        dismiss(DID_OK);
    } else if (id == DID_CANCEL) {
        // Edits are dropped: the map comes back from its file.
        freeKeyMap();
        loadKeyMap();
        dismiss(0);
    }
}

void KeyMapDialog::onControl(int id, int notify) {
    if (id == KEYMAP_ASSIGNMENT && notify == NOTIFY_SELECTED) {
        Control& entry = ctl(KEYMAP_ASSIGNMENT);
        // The index can be -1, when nothing in the list is selected. Picking an entry only fills
        // in the text; the map changes at the next commit.
        if (entry.selected >= 0 && entry.selected < static_cast<int>(entry.items.size()))
            entry.text = entry.items[static_cast<std::size_t>(entry.selected)];
        return;
    }
    // The range test needs the ids from KEYMAP_SHIFT_BOX to KEYMAP_LONEKEY_BOX to hold just the
    // modifier boxes.
    bool box = id == KEYMAP_NUMLOCK_BOX || id == KEYMAP_CAPSLOCK_BOX || (id >= KEYMAP_SHIFT_BOX && id <= KEYMAP_LONEKEY_BOX);
    if (box && notify == NOTIFY_CHANGED && selected_) {
        // The box already has its new state here. If Shift was just ticked, the text is still
        // stored without Shift, from the remembered flags, and showKey() then brings up the
        // assignment with Shift.
        commit();
        showKey();
    } else if (box && notify == NOTIFY_CHANGED) {
        markKeys();  // the keys show what they do under the new boxes
    }
}

int runKeyMapDialog() {
    KeyMapDialog d;
    return runCommandDialog(d);
}

}  // namespace kv
