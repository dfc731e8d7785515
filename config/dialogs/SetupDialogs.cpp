// The common behaviour of the setup dialogs, the number readers, the dialog
// table, and the small dialogs (macros, status line, prompts, multimedia).
#include "config/dialogs/SetupDialogs.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>

#include "config/Setup.h"

namespace kv {

// One shared table through which the dialogs reach the rest of the program. The paths, screen,
// macros and multimedia dialogs test a hook before calling it, so an unset hook means a fallback
// or a skipped step; new calls need the same test.
SetupDialogHooks setupDialogHooks;

namespace {
constexpr std::uint32_t kQueryKeysHelp = 0x022C;  // HM_QUERY_KEYS_HELP
}

// Sorted by height and then width, and not empty. ScreenSetupDialog::load depends on both: it
// inserts the stored cell by that order and indexes the list without a further check.
std::vector<FontCell> defaultFontCells() {
    return {{6, 12}, {7, 14}, {8, 16}, {9, 18}, {10, 20}, {11, 22}, {12, 24}, {14, 28}};
}

// Skips leading blanks and one plus sign, then reads digits up to the first other character:
// "12ab" gives 12, while "-5" and empty text give 0. A maxChars of 0 means the whole text;
// otherwise blanks and the sign count towards the limit. A number too large gives ULONG_MAX.
unsigned long readUnsignedText(const std::string& text, std::size_t maxChars) {
    std::size_t end = maxChars && maxChars < text.size() ? maxChars : text.size();
    std::size_t i = 0;
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < end && text[i] == '+') ++i;
    unsigned long v = 0;
    for (; i < end && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        // Tested before multiplying, because v * 10 + d would wrap unnoticed. With a 32-bit long
        // and v at 429496729, a digit of 5 still fits and gives 4294967295, while a 6 returns the
        // maximum.
        if (v > (ULONG_MAX - d) / 10) return ULONG_MAX;
        v = v * 10 + d;
    }
    return v;
}

// Handles blanks and the sign itself and leaves the digits to readUnsignedText. Values too large
// stop at LONG_MAX, or at -LONG_MAX for negative text, so the negation at the end cannot overflow.
long readSignedText(const std::string& text, std::size_t maxChars) {
    std::size_t end = maxChars && maxChars < text.size() ? maxChars : text.size();
    std::size_t i = 0;
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = i < end && text[i] == '-';
    if (i < end && (text[i] == '-' || text[i] == '+')) ++i;
    // The character limit is already contained in end, so the rest is read without one. When i has
    // reached the end of the text, substr gives an empty string and the result is 0.
    unsigned long v = readUnsignedText(text.substr(i, end - i));
    if (v > static_cast<unsigned long>(LONG_MAX)) v = static_cast<unsigned long>(LONG_MAX);
    return negative ? -static_cast<long>(v) : static_cast<long>(v);
}

// Without a colon the whole text counts as hours: "2" gives 120, "1:30" gives 90 and ":45" gives
// 45. Minutes are not held below 60, so "1:90" gives 150. The cap of 65535 lets callers store the
// result in 16 bits.
unsigned readHoursMinutes(const std::string& text) {
    std::size_t colon = text.find(':');
    unsigned long hours = readUnsignedText(text.substr(0, colon));
    unsigned long minutes = colon == std::string::npos ? 0 : readUnsignedText(text.substr(colon + 1));
    unsigned long total = hours * 60 + minutes;
    // The hours are tested on their own because hours * 60 can wrap round to a small total that
    // would pass the second test.
    if (hours > 65535 || total > 65535) total = 65535;
    return static_cast<unsigned>(total);
}

// Pads both parts to at least two digits: 90 gives "01:30" and 5 gives "00:05", which
// readHoursMinutes turns back into the same number of minutes.
std::string formatHoursMinutes(unsigned minutes) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2u:%.2u", minutes / 60, minutes % 60);
    return buf;
}

// ---- common behaviour ----

void SetupDialog::onInit() {
    // The dialogs carry no system menu to prune and no help instance of their own.
    load();
}

// OK closes the dialog only if store accepts the input; on false the dialog stays open and
// setupModified is untouched. An accepted OK marks the setup as modified even if no value differs.
// Cancel closes without calling store. Other ids are ignored, so a dialog with more buttons
// overrides this and passes the rest on.
void SetupDialog::onCommand(int id) {
    if (id == DID_OK) {
        if (store()) {
            setupModified = true;
            dismiss(DID_OK);
        }
    } else if (id == DID_CANCEL) {
        dismiss(DID_CANCEL);
    }
}

MRESULT SetupDialog::onMessage(const Message& m) {
    if (m.msg == kQueryKeysHelp) return KEYS_HELP_PANEL;
    return 0;
}

void SetupDialog::addOkCancel() {
    add({.id = DID_OK, .type = ControlType::PushButton, .label = "~OK", .isDefault = true});
    add({.id = DID_CANCEL, .type = ControlType::PushButton, .label = "~Cancel"});
}

void SetupDialog::addCheck(int id, const std::string& label) {
    add({.id = id, .type = ControlType::CheckBox, .label = label});
}

void SetupDialog::addEntry(int id, const std::string& label, int limit, BrowseFor browse) {
    add({.id = id, .type = ControlType::Entry, .label = label, .textLimit = limit, .browse = browse});
}

void SetupDialog::addGroup(int id, const std::string& caption) {
    add({.id = id, .type = ControlType::GroupBox, .label = caption});
}

// ---- Keyboard Macros ----

MacrosSetupDialog::MacrosSetupDialog() {
    dialogId = MACROS_SETUP_DIALOG;
    title = "Keyboard Macros";
    for (int i = 0; i < 10; ++i) {
        // The rows follow the keyboard's digit row: index 0 is Alt-1, index 8 is Alt-9, and index
        // 9 gives 10 % 10 = 0, so Alt-0 comes last.
        std::string key = "Alt-" + std::to_string((i + 1) % 10);
        add({.id = KM_COMMAND_FIRST + i, .type = ControlType::Entry, .label = key + " Macro Command", .textLimit = 49});
        add({.id = KM_NAME_FIRST + i, .type = ControlType::Entry, .label = key + " Macro Name", .textLimit = 49});
    }
    addOkCancel();
}

void MacrosSetupDialog::load() {
    for (int i = 0; i < 10; ++i) {
        ctl(KM_COMMAND_FIRST + i).text = getText(setup.macroText[i]);
        ctl(KM_NAME_FIRST + i).text = getText(setup.macroName[i]);
    }
}

bool MacrosSetupDialog::store() {
    for (int i = 0; i < 10; ++i) {
        setText(setup.macroText[i], text(KM_COMMAND_FIRST + i));
        setText(setup.macroName[i], text(KM_NAME_FIRST + i));
        // The id of a command entry doubles as the id of the macro's menu item, so the two ranges
        // must stay aligned. The name is read back from setup, so the menu shows what was actually
        // stored.
        ui().setMenuItemText(KM_COMMAND_FIRST + i, getText(setup.macroName[i]));
    }
    // The macro buttons carry the names: the bar lays them out again.
    if (setupDialogHooks.setButtonGroup) setupDialogHooks.setButtonGroup(2101, 0);
    return true;
}

// ---- Status Line Setup ----

StatusLineSetupDialog::StatusLineSetupDialog() {
    dialogId = STATUS_LINE_SETUP_DIALOG;
    title = "Status Line Setup";
    addCheck(SL_SHOW, "Show status line");
    // Five characters are just enough for the hh:mm form.
    addEntry(SL_FIRST_WARNING, "Connect time for first warning (hh:mm)", 5);
    addEntry(SL_SECOND_WARNING, "Connect time for second warning (hh:mm)", 5);
    addOkCancel();
}

void StatusLineSetupDialog::load() {
    setCheck(SL_SHOW, setup.statusLine != 0);
    ctl(SL_FIRST_WARNING).text = formatHoursMinutes(setup.firstWarningMinutes);
    ctl(SL_SECOND_WARNING).text = formatHoursMinutes(setup.secondWarningMinutes);
}

bool StatusLineSetupDialog::store() {
    setup.statusLine = checked(SL_SHOW) ? 1 : 0;
    // The reader caps its result at 65535, so the cast to 16 bits loses nothing. An empty entry is
    // stored as 0.
    setup.firstWarningMinutes = static_cast<std::uint16_t>(readHoursMinutes(text(SL_FIRST_WARNING)));
    setup.secondWarningMinutes = static_cast<std::uint16_t>(readHoursMinutes(text(SL_SECOND_WARNING)));
    return true;
}

// ---- Kavrix Prompts ----

PromptsSetupDialog::PromptsSetupDialog() {
    dialogId = PROMPTS_SETUP_DIALOG;
    title = "Kavrix Prompts";
    addCheck(KP_HANGUP, "Prompt on Hangup");
    addCheck(KP_SCREEN_SIZE, "Prompt to Save Screen Size");
    addCheck(KP_SAVE_SETUP, "Prompt to Save Setup");
    addCheck(KP_OVERWRITE_CAPTURE, "Prompt to Overwrite Capture");
    addOkCancel();
}

void PromptsSetupDialog::load() {
    setCheck(KP_HANGUP, setup.promptOnHangup != 0);
    setCheck(KP_SCREEN_SIZE, setup.promptSaveScreenSize != 0);
    setCheck(KP_SAVE_SETUP, setup.promptSaveSetup != 0);
    setCheck(KP_OVERWRITE_CAPTURE, setup.promptOverwriteCapture != 0);
}

bool PromptsSetupDialog::store() {
    setup.promptOnHangup = checked(KP_HANGUP);
    setup.promptSaveScreenSize = checked(KP_SCREEN_SIZE);
    setup.promptSaveSetup = checked(KP_SAVE_SETUP);
    setup.promptOverwriteCapture = checked(KP_OVERWRITE_CAPTURE);
    return true;
}

// ---- Multimedia Setup ----

namespace {
// Ties an entry to its file name buffer. The pointer leads straight into the global setup, so
// writing through it changes the setup itself; it carries no array size, which is why load and
// store pass 255 explicitly.
struct SoundField {
    int id;
    const char* label;
    char* field;
};
// The constructor, load and store all walk this list, so a new sound needs one row here and a
// 255-byte buffer in setup.
std::vector<SoundField> soundFields() {
    return {{MM_INCOMING, "Incoming Beep", setup.soundIncoming}, {MM_CONNECT, "Connect", setup.soundConnect},
            {MM_NO_DCD, "No DCD", setup.soundNoDcd},            {MM_BUSY, "Busy", setup.soundBusy},
            {MM_COMPLETE, "Transfer Complete", setup.soundTransferComplete},
            {MM_ABORTED, "Transfer Aborted", setup.soundTransferAborted}};
}
}  // namespace

MultimediaSetupDialog::MultimediaSetupDialog() {
    dialogId = MULTIMEDIA_SETUP_DIALOG;
    title = "Multimedia Setup";
    addCheck(MM_USE_SOUNDS, "Use Multimedia Sounds");
    for (const SoundField& f : soundFields()) addEntry(f.id, f.label, 254, BrowseFor::File);
    addOkCancel();
    // Added after OK and Cancel; its id is handled by this class's own onCommand, since the common
    // one does not know it.
    add({.id = MM_HELP, .type = ControlType::PushButton, .label = "Help"});
}

void MultimediaSetupDialog::load() {
    setCheck(MM_USE_SOUNDS, setup.multimediaSounds != 0);
    for (const SoundField& f : soundFields()) ctl(f.id).text = getText(f.field, 255);
}

// Help is dealt with first and returns, so the dialog stays open with its edits. Everything else
// goes to the common OK and Cancel handling.
void MultimediaSetupDialog::onCommand(int id) {
    if (id == MM_HELP) {
        if (setupDialogHooks.showHelp) setupDialogHooks.showHelp(HELP_PANEL_MULTIMEDIA);
        return;
    }
    SetupDialog::onCommand(id);
}

bool MultimediaSetupDialog::store() {
    setup.multimediaSounds = checked(MM_USE_SOUNDS);
    if (setup.multimediaSounds) {
        ui().showWaitPointer();
        if (setupDialogHooks.stopSound) setupDialogHooks.stopSound();
        ui().showArrowPointer();
        if (!setup.multimediaSounds)
            ui().messageBox("Multimedia error!",
                            "Multimedia support could not be detected. The SDL2_mixer audio library "
                            "(libSDL2_mixer-2.0.so.0, package libsdl2-mixer-2.0-0) must be installed before "
                            "Kavrix can use Multimedia.",
                            MB_OK | MB_CRITICAL, 0);
    }
    // Runs whether or not the sounds are switched on, so the file names survive a period with the
    // box off.
    for (const SoundField& f : soundFields()) setText(f.field, 255, text(f.id));
    return true;
}

// ---- the table ----

int runSetupDialog(int templateId, HWND owner) {
    std::unique_ptr<Dialog> dialog;
    switch (templateId) {
    case PORT_SETUP_DIALOG: dialog = std::make_unique<PortSetupDialog>(); break;
    case DEVICE_OPEN_ERROR_DIALOG: dialog = std::make_unique<DeviceOpenErrorDialog>(); break;
    case PROTOCOL_SETUP_DIALOG: dialog = std::make_unique<ProtocolSetupDialog>(); break;
    case PATHS_SETUP_DIALOG: dialog = std::make_unique<PathsSetupDialog>(); break;
    case SCREEN_SETUP_DIALOG: dialog = std::make_unique<ScreenSetupDialog>(); break;
    case TERMINAL_SETUP_DIALOG: dialog = std::make_unique<TerminalSetupDialog>(); break;
    case MACROS_SETUP_DIALOG: dialog = std::make_unique<MacrosSetupDialog>(); break;
    case DIAL_SETUP_DIALOG: dialog = std::make_unique<DialSetupDialog>(); break;
    case STATUS_LINE_SETUP_DIALOG: dialog = std::make_unique<StatusLineSetupDialog>(); break;
    case PROMPTS_SETUP_DIALOG: dialog = std::make_unique<PromptsSetupDialog>(); break;
    case MULTIMEDIA_SETUP_DIALOG: dialog = std::make_unique<MultimediaSetupDialog>(); break;
    // An unknown id looks to the caller like a cancelled dialog, and nothing is shown.
    default: return DID_CANCEL;
    }
    // Has to happen before the dialog runs, because the store methods send and post messages to
    // this window. The cast is needed as the pointer is to the general Dialog type; one that is
    // not a SetupDialog runs without an owner being set here.
    if (auto* s = dynamic_cast<SetupDialog*>(dialog.get())) s->owner = owner;
    return ui().runDialog(*dialog);
}

}  // namespace kv
