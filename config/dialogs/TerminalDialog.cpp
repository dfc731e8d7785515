// "Setup - Terminal": the emulation with a key map remembered per emulation,
// page lengths and the VT modes. The emulation and key map change through the
// main window's emulation switch, as the terminal-type keyword does.
#include <strings.h>

#include <cstddef>
#include <cstring>

#include "config/Profile.h"
#include "config/FileLists.h"
#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "dial/DialDirectory.h"
#include "term/Vt.h"

namespace kv {

namespace {

// Each WM_USER offset is a private message number, so the window that receives it has to use the
// same value, 28.
constexpr std::uint32_t WMU_SET_EMULATION = WM_USER + 28;
// The position in this array is the slot number that emulationSlot(), keyMapField() and keyMaps_
// share: 0 TTY, 1 ANSI, 2 VT100, 3 VT220. Reordering it means changing all of them. The control
// ids double as the emulation codes kept in setup.emulation.
const int kEmulations[4] = {TE_TTY, TE_ANSI, TE_VT100, TE_VT220};

// Always yields 0 to 3, so callers index the four-element arrays without a range check.
int emulationSlot(int code) {
    for (int i = 0; i < 4; ++i)
        if (kEmulations[i] == code) return i;
    return 1;  // an unknown code counts as ANSI
}

// Slot 1 is served by the default branch, matching the fallback of emulationSlot(). The pointer
// leads straight into the global setup record, and callers pass 80 as its size.
char* keyMapField(int slot) {
    switch (slot) {
    case 0: return setup.keyMapTty;
    case 2: return setup.keyMapVt100;
    case 3: return setup.keyMapVt220;
    default: return setup.keyMapAnsi;
    }
}

// The 16-bit fields lie misaligned in the packed record: reached by offset.
struct TerminalCheck {
    int id;
    const char* label;
    std::size_t offset;
    bool get() const {
        std::uint16_t v;
        std::memcpy(&v, reinterpret_cast<const char*>(&setup) + offset, sizeof v);
        return v != 0;
    }
    // Writes exactly two bytes, so a row of kChecks may only name a 16-bit field; a narrower one
    // would have its neighbour overwritten. Any nonzero value reads as on but is written back as
    // 1.
    void put(bool on) const {
        std::uint16_t v = on ? 1 : 0;
        std::memcpy(reinterpret_cast<char*>(&setup) + offset, &v, sizeof v);
    }
};
// The constructor, load() and store() all loop over this table, so a new row is enough to show,
// fill and save another check box.
const TerminalCheck kChecks[] = {
    {TE_IGNORE_COLOR, "Ignore ANSI color changes", offsetof(Setup, ignoreAnsiColor)},
    {TE_ARROWS_ANSI, "Arrow keys send ANSI commands", offsetof(Setup, arrowKeysAnsi)},
    {TE_STRIP_CAPTURE, "Strip ANSI from capture file", offsetof(Setup, stripAnsiCapture)},
    {TE_CRLF, "Translate CR/LF for LF", offsetof(Setup, crlfForLf)},
    {TE_WRAP, "Line wrap", offsetof(Setup, lineWrap)},
    {TE_INSERT, "Insert mode ON", offsetof(Setup, insertMode)},
    {TE_CURSOR, "Cursor visible", offsetof(Setup, cursorVisible)},
    {TE_ORIGIN, "Screen origin relative", offsetof(Setup, originRelative)},
};

// The result has to end in '/', because store() appends the key map name to it directly.
std::string workingDirectoryNow() {
    return setupDialogHooks.workingDirectory ? setupDialogHooks.workingDirectory() : dialWorkingDirectory();
}

}  // namespace

TerminalSetupDialog::TerminalSetupDialog() {
    dialogId = TERMINAL_SETUP_DIALOG;
    title = "Setup - Terminal";
    add({.id = TE_TTY, .type = ControlType::RadioButton, .label = "TTY", .group = 1});
    add({.id = TE_ANSI, .type = ControlType::RadioButton, .label = "ANSI", .group = 1});
    add({.id = TE_VT100, .type = ControlType::RadioButton, .label = "VT100", .group = 1});
    add({.id = TE_VT220, .type = ControlType::RadioButton, .label = "VT220", .group = 1});
    add({.id = TE_KEY_MAP, .type = ControlType::ComboBox, .label = "Default Key Map", .textLimit = 79});
    addEntry(TE_ANSI_PAGE, "ANSI page length");
    addEntry(TE_VT_PAGE, "VT page length");
    addCheck(TE_SEND_DEL, "Send DEL for backspace");
    for (const TerminalCheck& c : kChecks) addCheck(c.id, c.label);
    add({.id = TE_80_COLUMNS, .type = ControlType::RadioButton, .label = "80 columns", .group = 2});
    add({.id = TE_132_COLUMNS, .type = ControlType::RadioButton, .label = "132 columns", .group = 2});
    addCheck(TE_DOUBLE_CLICK_SENDS, "Double click sends the character");
    addOkCancel();
}

std::string& TerminalSetupDialog::keyMapOf(int emulation) { return keyMaps_[emulationSlot(emulation)]; }

// A name without a matching file stays in the text with selected at -1, so a missing map is still
// shown and kept. The comparison ignores case; if two files differ only in case, the later one is
// selected.
void TerminalSetupDialog::fillKeyMaps() {
    Control& list = ctl(TE_KEY_MAP);
    list.items = findFilesByExtension(workingDirectoryNow(), ".map");
    list.text = keyMapOf(selected_);
    list.selected = -1;
    for (std::size_t i = 0; i < list.items.size(); ++i)
        if (strcasecmp(list.items[i].c_str(), list.text.c_str()) == 0) list.selected = static_cast<int>(i);
}

// selected_ and keyMaps_ must be filled before fillKeyMaps(), which reads both. Passing the stored
// code through its slot and back turns an unknown emulation into TE_ANSI, so one radio button is
// always checked.
void TerminalSetupDialog::load() {
    emulation_ = kEmulations[emulationSlot(setup.emulation)];
    selected_ = emulation_;
    vtPageLength_ = static_cast<std::int16_t>(setup.vtPageLength);
    for (int i = 0; i < 4; ++i) keyMaps_[i] = getText(keyMapField(i), 80);
    for (int id : kEmulations) setCheck(id, id == selected_);
    fillKeyMaps();
    ctl(TE_ANSI_PAGE).text = std::to_string(static_cast<std::int16_t>(setup.ansiPageLength));
    ctl(TE_VT_PAGE).text = std::to_string(vtPageLength_);
    // The check box has the opposite sense of the field: 0 in backspaceSendsBs means DEL is sent.
    setCheck(TE_SEND_DEL, setup.backspaceSendsBs == 0);
    for (const TerminalCheck& c : kChecks) setCheck(c.id, c.get());
    // lastColumn counts from zero, so 131 is the 132-column screen. Every other value shows as 80
    // columns and is saved as 79.
    setCheck(TE_132_COLUMNS, setup.lastColumn == 131);
    setCheck(TE_80_COLUMNS, setup.lastColumn != 131);
    setCheck(TE_DOUBLE_CLICK_SENDS, doubleClickSendsCharacter());
}

// Edits made to a key map name survive switching between emulations, but stay in keyMaps_ until
// OK. With TTY chosen and "a.map" typed, a click on VT100 puts "a.map" in slot 0 and then shows
// slot 2. Notices from a button being unchecked, or from the one already chosen, are ignored.
void TerminalSetupDialog::onControl(int id, int) {
    if (id != TE_TTY && id != TE_ANSI && id != TE_VT100 && id != TE_VT220) return;
    if (!checked(id) || id == selected_) return;
    // The name shown belongs to the emulation chosen before the click.
    keyMapOf(selected_) = ctl(TE_KEY_MAP).text;
    selected_ = id;
    for (int e : kEmulations) setCheck(e, e == selected_);
    fillKeyMaps();
    notifyChanged();
}

// Nothing is refused here: a page length without digits is stored as 0, and the result is always
// true.
bool TerminalSetupDialog::store() {
    for (const TerminalCheck& c : kChecks) c.put(checked(c.id));
    setup.backspaceSendsBs = checked(TE_SEND_DEL) ? 0 : 1;
    setup.lastColumn = checked(TE_132_COLUMNS) ? 131 : 79;
    // Kept in the profile: the setup file has no field for it.
    if (checked(TE_DOUBLE_CLICK_SENDS) != doubleClickSendsCharacter()) setDoubleClickSendsCharacter(checked(TE_DOUBLE_CLICK_SENDS));
    setup.ansiPageLength = static_cast<std::uint16_t>(readSignedText(text(TE_ANSI_PAGE)));
    // The name on display has not been through onControl(), so it is collected before the four
    // names are written out.
    keyMapOf(selected_) = ctl(TE_KEY_MAP).text;
    for (int i = 0; i < 4; ++i) setText(keyMapField(i), 80, keyMaps_[i]);
    // The path is set ahead of the message below because the emulation switch reloads the key map
    // from it.
    if (setupDialogHooks.setKeyMapFile)
        setupDialogHooks.setKeyMapFile(workingDirectoryNow() + getText(keyMapField(emulationSlot(selected_)), 80));
    // The switch from the emulation of the opening to the chosen one, key map reload included.
    mainQueue().send(owner, WMU_SET_EMULATION, static_cast<MPARAM>(selected_));
    // Without a main window nobody handles the message, so the choice is recorded directly.
    if (!mainQueue().isWindow(owner)) setup.emulation = static_cast<std::uint16_t>(selected_);
    long vt = readSignedText(text(TE_VT_PAGE));
    setup.vtPageLength = static_cast<std::uint16_t>(vt);
    // The terminal is reset only when the length differs from the one at opening: 24 left at 24
    // does nothing, 24 changed to 25 resets it, with the new length already stored.
    if (static_cast<std::int16_t>(vt) != vtPageLength_) ResetTerminal();
    return true;
}

}  // namespace kv
