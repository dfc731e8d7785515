// "Screen Setup": terminal font size, colours, the saved screen and extended
// scroll-back, window behaviour while dialing and transferring, echo, sound.
#include <algorithm>
#include <cstdio>

#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "dial/DialDirectory.h"
#include "term/ScreenBuffer.h"

namespace kv {

namespace {

// Posted to the owner by ScreenSetupDialog::store once a newly chosen font cell is in setup and
// has been handed to the terminal.
constexpr std::uint32_t WMU_FONT_CHANGED = WM_USER + 27;

// The position is the colour number kept in setup and placed in the four-bit halves of a text
// attribute: Blue is 1, Light Red is 12. The order must not change, and the names must stay
// distinct because store finds a colour by its name.
const std::vector<std::string> kColourNames = {
    "Black",     "Blue",       "Green",       "Cyan",       "Red",       "Magenta", "Brown",  "White",
    "Dark Grey", "Light Blue", "Light Green", "Light Cyan", "Light Red", "Pink",    "Yellow", "Bright White"};

// Ties a check box to its byte in Setup through a member pointer. The constructor, load and store
// all loop over kChecks, so a new row is enough to create, fill and save another box.
struct ScreenCheck {
    int id;
    const char* label;
    std::uint8_t Setup::*field;
};
const ScreenCheck kChecks[] = {
    {SC_SAVE_SCREEN, "Save/Restore Screen", &Setup::saveScreen},
    {SC_SAVE_EXT_SCROLL, "Save/Restore Extended Scroll", &Setup::saveExtScroll},
    {SC_UMLAUT, "German Umlaut Filter", &Setup::umlautFilter},
    {SC_SCRIPT_DIALOG, "Show script dialog", &Setup::showScriptDialog},
    {SC_HIDE_DIALING, "Hide window while dialing", &Setup::hideWhileDialing},
    {SC_HIDE_TRANSFER, "Hide window during file transfer", &Setup::hideDuringTransfer},
    {SC_AUTO_VSCROLL, "Automatic vertical scroll", &Setup::autoVerticalScroll},
    {SC_AUTO_HSCROLL, "Automatic horizontal scroll", &Setup::autoHorizontalScroll},
    {SC_RETAIN_DIAL_POS, "Retain dialing dialog's position", &Setup::retainDialDialogPos},
    {SC_RETAIN_TRANSFER_POS, "Retain transfer dialog's position", &Setup::retainTransferDialogPos},
    {SC_LOCAL_ECHO, "Local Echo On", &Setup::localEcho},
    {SC_SOUND, "Turn sound on", &Setup::soundOn},
};

// The text is also the key by which store finds the chosen size again, so one size must give one
// text: a cell of 8 by 16 gives "8 X 16".
std::string cellText(FontCell c) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d X %d", c.width, c.height);
    return buf;
}

// Returns -1 when nothing matches, which store takes as "leave the setting as it is".
int findExact(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    return -1;
}

// The text a combination box shows: its edit text, or the chosen item.
std::string shown(const Control& c) {
    // The edit text wins over the selected index. The range test below also covers an index of -1,
    // and the result is then empty text, which matches no list entry.
    if (!c.text.empty()) return c.text;
    if (c.selected >= 0 && c.selected < static_cast<int>(c.items.size())) return c.items[c.selected];
    return std::string();
}

std::string workingDirectoryNow() {
    return setupDialogHooks.workingDirectory ? setupDialogHooks.workingDirectory() : dialWorkingDirectory();
}

}  // namespace

ScreenSetupDialog::ScreenSetupDialog() {
    dialogId = SCREEN_SETUP_DIALOG;
    title = "Screen Setup";
    add({.id = SC_FONT, .type = ControlType::ComboBox, .label = "Font Size", .readOnly = true});
    add({.id = SC_FOREGROUND, .type = ControlType::ComboBox, .label = "Foreground", .readOnly = true,
         .items = kColourNames});
    add({.id = SC_BACKGROUND, .type = ControlType::ComboBox, .label = "Background", .readOnly = true,
         .items = kColourNames});
    addEntry(SC_EXT_SCROLL_SIZE, "Extended Scroll Size", 254);
    for (const ScreenCheck& c : kChecks) addCheck(c.id, c.label);
    addCheck(SC_DIAL_MESSAGE_BOX, "Show Dial Message Box");
    addOkCancel();
}

// Builds the size list, settles which entry is in use, then fills the other controls. It also
// writes to setup (the font index, and in one case the cell size) and applies the cell, so these
// effects do not wait for OK.
void ScreenSetupDialog::load() {
    cells_.clear();
    if (setupDialogHooks.fontCellSizes) cells_ = setupDialogHooks.fontCellSizes();
    // The fallback table is not empty, so the list has at least one entry and index 0 below is
    // valid.
    if (cells_.empty()) cells_ = defaultFontCells();
    FontCell normal = setupDialogHooks.defaultFontCell ? setupDialogHooks.defaultFontCell()
                                                       : FontCell{screen.cellWidth, screen.cellHeight};
    // With this index the stored size is replaced by the default cell. The index is overwritten
    // with a real list position further down, so the next load takes the stored size.
    if (setup.fontIndex == 0xFFFF) {
        setup.fontCellWidth = static_cast<std::uint16_t>(normal.width);
        setup.fontCellHeight = static_cast<std::uint16_t>(normal.height);
    }
    FontCell stored{setup.fontCellWidth, setup.fontCellHeight};
    // The cell in use is always on offer, in its place by size, so the list
    // shows it and a user who tries another can come back to it.
    if (stored.width > 0 && stored.height > 0 && std::find(cells_.begin(), cells_.end(), stored) == cells_.end()) {
        // Finds the first cell that sorts after the stored one, by height and then by width, which
        // relies on the list being in that order. With the default table, 8 X 18 goes after 8 X 16
        // and before 9 X 18. If no cell is larger, it is appended.
        auto after = std::find_if(cells_.begin(), cells_.end(), [&](FontCell c) {
            return c.height > stored.height || (c.height == stored.height && c.width > stored.width);
        });
        cells_.insert(after, stored);
    }
    Control& font = ctl(SC_FONT);
    font.items.clear();
    int index = -1;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        font.items.push_back(cellText(cells_[i]));
        if (cells_[i] == stored && index < 0) index = static_cast<int>(i);
    }
    // A stored cell with a real size was found or inserted above, so this is reached for a zero
    // width or height. The old index is kept if it lies within the list, otherwise the first entry
    // is used.
    if (index < 0) index = setup.fontIndex < cells_.size() ? setup.fontIndex : 0;
    setup.fontIndex = static_cast<std::uint16_t>(index);
    if (setupDialogHooks.applyFontCell) setupDialogHooks.applyFontCell(cells_[index]);
    font.selected = index;
    font.text = font.items[index];

    auto colour = [](Control& c, unsigned value) {
        // A value beyond the 16 names is shown as Black. As store compares with the value in
        // setup, a stored 20 becomes 0 on OK even if the user leaves the box alone.
        c.selected = value < 16 ? static_cast<int>(value) : 0;
        c.text = c.items[c.selected];
    };
    colour(ctl(SC_FOREGROUND), setup.foregroundColor);
    colour(ctl(SC_BACKGROUND), setup.backgroundColor);
    // The member access binds tighter than the pointer-to-member operator, so this reads the setup
    // byte that c.field points to.
    for (const ScreenCheck& c : kChecks) setCheck(c.id, setup.*c.field != 0);
    setCheck(SC_DIAL_MESSAGE_BOX, setup.showDialMessageBox != 0);
    // Shown in bytes but kept in blocks: 16 blocks appear as 65536.
    ctl(SC_EXT_SCROLL_SIZE).text = std::to_string(static_cast<unsigned long>(setup.extScrollBlocks) * 4096ul);
}

bool ScreenSetupDialog::store() {
    // 1. The extended scroll-back in whole 4096-byte blocks.
    std::uint32_t blocks = static_cast<std::uint32_t>(readUnsignedText(text(SC_EXT_SCROLL_SIZE)) / 4096);
    // The division rounds down: 10000 bytes give 2 blocks, shown as 8192 next time, and less than
    // 4096 gives 0. An edit that stays within the same block count does not rebuild the
    // scroll-back.
    if (blocks != setup.extScrollBlocks) {
        setup.extScrollBlocks = blocks;
        if (setupDialogHooks.rebuildExtScrollBack) setupDialogHooks.rebuildExtScrollBack();
    }
    // 2. Saving switched off: the saved contents go too.
    std::string wd = workingDirectoryNow();
    // The file name is appended directly, so the directory text must already end in a separator. A
    // file that does not exist makes remove fail, which is ignored.
    if (!checked(SC_SAVE_SCREEN)) std::remove((wd + "scroll.dat").c_str());
    if (!checked(SC_SAVE_EXT_SCROLL)) std::remove((wd + "escroll.dat").c_str());
    // 3. Colours: the bits of the changed colour in the default and the current attribute.
    int fg = findExact(kColourNames, shown(ctl(SC_FOREGROUND)));
    int bg = findExact(kColourNames, shown(ctl(SC_BACKGROUND)));
    if (fg >= 0 && fg != setup.foregroundColor) {
        setup.foregroundColor = static_cast<std::uint16_t>(fg);
        // The foreground is the low half of the attribute and the background the high half: 0x1F
        // with Green (2) becomes 0x12. The default and the current attribute are masked
        // separately, as they may differ in the half that stays.
        setup.textAttribute = static_cast<std::uint8_t>((setup.textAttribute & 0xF0) | fg);
        screen.setAttribute(static_cast<std::uint8_t>((screen.currentAttribute & 0xF0) | fg));
    }
    if (bg >= 0 && bg != setup.backgroundColor) {
        setup.backgroundColor = static_cast<std::uint16_t>(bg);
        // The background number moves up four bits: Blue (1) over 0x07 gives 0x17.
        setup.textAttribute = static_cast<std::uint8_t>((setup.textAttribute & 0x0F) | (bg << 4));
        screen.setAttribute(static_cast<std::uint8_t>((screen.currentAttribute & 0x0F) | (bg << 4)));
    }
    // 4. Sound switched off also silences what is playing.
    bool soundWasOn = setup.soundOn != 0;
    for (const ScreenCheck& c : kChecks) setup.*c.field = checked(c.id);
    setup.showDialMessageBox = checked(SC_DIAL_MESSAGE_BOX);
    if (soundWasOn && !setup.soundOn && setupDialogHooks.stopSound) setupDialogHooks.stopSound();
    // 5. Font: the terminal takes the new cell and the main window its new geometry.
    int font = findExact(ctl(SC_FONT).items, shown(ctl(SC_FONT)));
    // The list texts and cells_ were filled side by side in load, so one index serves both.
    // Choosing the size already in use skips the whole step, and no message is posted.
    if (font >= 0 && font != setup.fontIndex && font < static_cast<int>(cells_.size())) {
        setup.fontIndex = static_cast<std::uint16_t>(font);
        setup.fontCellWidth = static_cast<std::uint16_t>(cells_[font].width);
        setup.fontCellHeight = static_cast<std::uint16_t>(cells_[font].height);
        if (setupDialogHooks.applyFontCell) setupDialogHooks.applyFontCell(cells_[font]);
        mainQueue().post(owner, WMU_FONT_CHANGED);
    }
    return true;
}

}  // namespace kv
