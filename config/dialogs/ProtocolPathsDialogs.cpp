// "Protocol Setup" (automatic downloads, ZMODEM, B+ and Kermit options, import
// delay) and "Paths Setup" (call logging, the directories, start-up script and
// print device).
#include <cstring>

#include "config/Profile.h"
#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "core/Receive.h"
#include "dial/DialDirectory.h"

namespace kv {

namespace {

// Sent to the owner as WM_COMMAND by PathsSetupDialog::store, and then only when the call logging
// box differs from the stored setting.
constexpr int CMD_START_LOGGING = 10050;
constexpr int CMD_CANCEL_LOGGING = 10051;

// Reads a character code typed as a decimal number and keeps its low eight bits: "13" gives 13,
// "300" gives 300 - 256 = 44, and empty text or text without leading digits gives 0. The limit of
// nine characters keeps the number itself far from overflow.
std::uint8_t byteCode(const std::string& text) {
    return static_cast<std::uint8_t>(readUnsignedText(text, 9));
}

// The hook has precedence over the dialling code's own directory. PathsSetupDialog uses this both
// to fill the entry and to decide in store whether the directory changed, so the two must go on
// reading the same source.
std::string workingDirectoryNow() {
    return setupDialogHooks.workingDirectory ? setupDialogHooks.workingDirectory() : dialWorkingDirectory();
}

}  // namespace

// ---- Protocol Setup ----

ProtocolSetupDialog::ProtocolSetupDialog() {
    dialogId = PROTOCOL_SETUP_DIALOG;
    title = "Protocol Setup";
    // The options under a caption per protocol, in the order the groups name them.
    addGroup(PR_GROUP_ZMODEM, "ZMODEM");
    addCheck(PR_AUTO_ZMODEM, "Auto Zmodem Download");
    addEntry(PR_AUTO_ZMODEM_STRING, "Auto Zmodem String", 20);
    // Radio buttons with the same group number form a pair backed by one setup flag. store reads
    // just one button of each pair (rename, compare dates, CRC-32), and the other stands for the
    // flag being off.
    add({.id = PR_OVERWRITE, .type = ControlType::RadioButton, .label = "Overwrite Existing Files", .group = 1});
    add({.id = PR_RENAME, .type = ControlType::RadioButton, .label = "Rename Duplicate Files", .group = 1});
    addCheck(PR_RESUME, "Zmodem Resume");
    add({.id = PR_COMPARE_DATES, .type = ControlType::RadioButton, .label = "Compare File Dates", .group = 2});
    add({.id = PR_IGNORE_DATES, .type = ControlType::RadioButton, .label = "Ignore File Dates", .group = 2});
    add({.id = PR_CRC32, .type = ControlType::RadioButton, .label = "Zmodem CRC-32", .group = 3});
    add({.id = PR_CRC16, .type = ControlType::RadioButton, .label = "Zmodem CRC-16", .group = 3});
    addCheck(PR_VARIABLE_HEADERS, "Zmodem Variable Headers");
    addCheck(PR_ESCAPE_CONTROL, "Escape Control Characters");
    addGroup(PR_GROUP_CISB, "CompuServe B+");
    addCheck(PR_AUTO_CISB, "Auto CIS B Transfer");
    addCheck(PR_CISB_RECOVERY, "CIS B File Recovery");
    addGroup(PR_GROUP_KERMIT, "Kermit");
    addCheck(PR_KERMIT_8BIT, "Force 8 bit transfer");
    addEntry(PR_KERMIT_EOL, "End of Line Character");
    addEntry(PR_KERMIT_QUOTE, "Control Quote character");
    addEntry(PR_KERMIT_PAD_COUNT, "Number of Pad characters");
    addEntry(PR_KERMIT_PAD_CHAR, "Pad character");
    addCheck(PR_KERMIT_BASIC, "Basic protocol only (old hosts)");
    addCheck(PR_KERMIT_RELIABLE, "Line is reliable (streaming)");
    addGroup(PR_GROUP_ASCII, "ASCII File Import");
    // Nine characters here match the nine that store reads, so no typed digit is dropped.
    addEntry(PR_IMPORT_DELAY, "Import File delay (msec)", 9);
    addGroup(PR_GROUP_DOWNLOADS, "Downloads");
    addCheck(PR_VIEW_GIF, "View GIF during transfer");
    addOkCancel();
}

// Fills the controls from setup and, for the two Kermit switches at the end, from the profile.
// Each radio pair is set from one flag with opposite tests, so exactly one button of a pair is on
// whatever non-zero value the flag holds.
void ProtocolSetupDialog::load() {
    setCheck(PR_AUTO_ZMODEM, setup.autoZmodem != 0);
    ctl(PR_AUTO_ZMODEM_STRING).text = getText(setup.autoZmodemString);
    setCheck(PR_RENAME, setup.zmodemRenameDuplicates != 0);
    setCheck(PR_OVERWRITE, setup.zmodemRenameDuplicates == 0);
    setCheck(PR_RESUME, setup.zmodemResume != 0);
    setCheck(PR_COMPARE_DATES, setup.zmodemCompareDates != 0);
    setCheck(PR_IGNORE_DATES, setup.zmodemCompareDates == 0);
    setCheck(PR_CRC32, setup.zmodemCrc32 != 0);
    setCheck(PR_CRC16, setup.zmodemCrc32 == 0);
    setCheck(PR_VARIABLE_HEADERS, setup.zmodemVariableHeaders != 0);
    setCheck(PR_ESCAPE_CONTROL, setup.escapeControlChars != 0);
    setCheck(PR_AUTO_CISB, setup.autoCisB != 0);
    setCheck(PR_CISB_RECOVERY, setup.cisBRecovery != 0);
    setCheck(PR_KERMIT_8BIT, setup.kermitForce8Bit != 0);
    // The Kermit characters are edited as decimal codes, not as the characters themselves: a
    // stored 13 is shown as "13", and byteCode turns it back in store.
    ctl(PR_KERMIT_EOL).text = std::to_string(setup.kermitEol);
    ctl(PR_KERMIT_QUOTE).text = std::to_string(setup.kermitQuote);
    ctl(PR_KERMIT_PAD_COUNT).text = std::to_string(static_cast<unsigned>(setup.kermitPadCount));
    ctl(PR_KERMIT_PAD_CHAR).text = std::to_string(setup.kermitPadChar);
    setCheck(PR_KERMIT_BASIC, profileSwitch(PROFILE_KEY_KERMIT_BASIC));
    setCheck(PR_KERMIT_RELIABLE, profileSwitch(PROFILE_KEY_KERMIT_RELIABLE));
    // Sets the starting state after the basic box has its value; onControl applies the same rule
    // when the user changes that box.
    ctl(PR_KERMIT_RELIABLE).enabled = !checked(PR_KERMIT_BASIC);
    ctl(PR_IMPORT_DELAY).text = std::to_string(static_cast<unsigned long>(setup.importDelayMs));
    setCheck(PR_VIEW_GIF, setup.viewGifDuringTransfer != 0);
}

// The basic protocol has no streaming: the reliable-line box has no say then.
void ProtocolSetupDialog::onControl(int id, int) {
    // Just the enabled state changes below. The reliable-line box keeps its check mark, and store
    // saves that mark even while the box is disabled.
    if (id != PR_KERMIT_BASIC) return;
    ctl(PR_KERMIT_RELIABLE).enabled = !checked(PR_KERMIT_BASIC);
    notifyChanged();
}

// Writes the controls back without refusing any input: bad numbers become 0 or are cut to the
// field's width, and the result is true, so OK closes the dialog.
bool ProtocolSetupDialog::store() {
    // Has to be worked out before the assignments below overwrite the old flags. It is true when
    // at least one of the two triggers goes from off to on; a trigger that was already on does not
    // count, so its window is left alone.
    bool autoOn = (checked(PR_AUTO_ZMODEM) && !setup.autoZmodem) || (checked(PR_AUTO_CISB) && !setup.autoCisB);
    setup.autoZmodem = checked(PR_AUTO_ZMODEM);
    setText(setup.autoZmodemString, text(PR_AUTO_ZMODEM_STRING));
    setup.zmodemRenameDuplicates = checked(PR_RENAME);
    setup.zmodemResume = checked(PR_RESUME);
    setup.zmodemCompareDates = checked(PR_COMPARE_DATES);
    setup.zmodemCrc32 = checked(PR_CRC32);
    setup.zmodemVariableHeaders = checked(PR_VARIABLE_HEADERS);
    setup.escapeControlChars = checked(PR_ESCAPE_CONTROL);
    setup.autoCisB = checked(PR_AUTO_CISB);
    setup.cisBRecovery = checked(PR_CISB_RECOVERY);
    setup.kermitForce8Bit = checked(PR_KERMIT_8BIT);
    setup.kermitEol = byteCode(text(PR_KERMIT_EOL));
    setup.kermitQuote = byteCode(text(PR_KERMIT_QUOTE));
    // Nine digits can exceed the 16-bit field, and the cast keeps the low 16 bits: "70000" is
    // stored as 70000 - 65536 = 4464.
    setup.kermitPadCount = static_cast<std::uint16_t>(readUnsignedText(text(PR_KERMIT_PAD_COUNT), 9));
    setup.kermitPadChar = byteCode(text(PR_KERMIT_PAD_CHAR));
    // Kept in the profile (the setup file has no field for them); a key the
    // profile lacks stays absent while its box is left off.
    for (auto [id, key] : {std::pair{PR_KERMIT_BASIC, PROFILE_KEY_KERMIT_BASIC}, std::pair{PR_KERMIT_RELIABLE, PROFILE_KEY_KERMIT_RELIABLE}})
        if (checked(id) != profileSwitch(key)) setProfileSwitch(key, checked(id));
    // The largest nine-digit value, 999999999, fits in 32 bits, so this cast loses nothing. "250
    // ms" is read as 250.
    setup.importDelayMs = static_cast<std::uint32_t>(readUnsignedText(text(PR_IMPORT_DELAY), 9));
    setup.viewGifDuringTransfer = checked(PR_VIEW_GIF);
    // Bytes that arrived while the trigger was off must not start a transfer now.
    if (autoOn) std::memset(triggerWindow, 0, sizeof triggerWindow);
    return true;
}

// ---- Paths Setup ----

PathsSetupDialog::PathsSetupDialog() {
    dialogId = PATHS_SETUP_DIALOG;
    title = "Paths Setup";
    addCheck(PA_CALL_LOGGING, "Enable call logging");
    addEntry(PA_WORKING, "Working:", 254, BrowseFor::Directory);
    addEntry(PA_DOWNLOAD, "Download:", 254, BrowseFor::Directory);
    addEntry(PA_UPLOAD, "Upload:", 254, BrowseFor::Directory);
    addEntry(PA_SCRIPT, "Script:", 254, BrowseFor::Directory);
    addEntry(PA_CAPTURE, "Capture:", 254, BrowseFor::Directory);
    addEntry(PA_STARTUP_SCRIPT, "Startup Script:", 79, BrowseFor::File);
    addEntry(PA_PRINT_DEVICE, "Print Device:", 34);
    addOkCancel();
}

void PathsSetupDialog::load() {
    setCheck(PA_CALL_LOGGING, setup.callLogging != 0);
    // The working directory is not a setup field: it is read live, so the entry shows the
    // directory in use at the moment the dialog opens.
    ctl(PA_WORKING).text = workingDirectoryNow();
    ctl(PA_DOWNLOAD).text = getText(setup.downloadPath);
    ctl(PA_UPLOAD).text = getText(setup.uploadPath);
    ctl(PA_SCRIPT).text = getText(setup.scriptPath);
    ctl(PA_CAPTURE).text = getText(setup.capturePath);
    ctl(PA_STARTUP_SCRIPT).text = getText(setup.startupScript);
    ctl(PA_PRINT_DEVICE).text = getText(setup.printDevice);
}

bool PathsSetupDialog::store() {
    bool logging = checked(PA_CALL_LOGGING);
    // Compared before the field is overwritten. The test against 0 turns the stored byte into a
    // bool, so any non-zero value counts as on.
    bool loggingChanged = logging != (setup.callLogging != 0);
    setup.callLogging = logging;
    // Directory texts keep their letter case (file names are case-sensitive here).
    std::string oldUpload = getText(setup.uploadPath), oldScript = getText(setup.scriptPath);
    // These calls overwrite the arrays that oldUpload and oldScript were copied from, so the
    // copies have to be made first.
    setDirectoryText(setup.downloadPath, text(PA_DOWNLOAD));
    setDirectoryText(setup.uploadPath, text(PA_UPLOAD));
    setDirectoryText(setup.scriptPath, text(PA_SCRIPT));
    setDirectoryText(setup.capturePath, text(PA_CAPTURE));
    setText(setup.startupScript, text(PA_STARTUP_SCRIPT));
    setText(setup.printDevice, text(PA_PRINT_DEVICE));

    // A scratch buffer, so that the working directory passes through setDirectoryText like the
    // other directories before it is compared and saved. The entry's limit of 254 characters
    // leaves one byte for the terminator.
    char working[255];
    setDirectoryText(working, text(PA_WORKING));
    std::string wd = getText(working);
    if (wd != workingDirectoryNow()) {
        if (setupDialogHooks.setWorkingDirectory) setupDialogHooks.setWorkingDirectory(wd);
        else setDialWorkingDirectory(wd);
    }
    // Written on each OK, even when the directory is unchanged and the block above did nothing.
    writeProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, wd);

    // Both sides are stored forms read with getText, so the comparison sees what setDirectoryText
    // kept, not the raw text of the entry.
    bool uploadChanged = oldUpload != getText(setup.uploadPath);
    bool scriptChanged = oldScript != getText(setup.scriptPath);
    // A change of the download or capture directory does not trigger this. The two flags tell the
    // hook which of the upload and script directories changed.
    if ((uploadChanged || scriptChanged) && setupDialogHooks.forgetFileDialogDirectories)
        setupDialogHooks.forgetFileDialogDirectories(uploadChanged, scriptChanged);
    // Comes last, when setup already holds the new logging flag and paths, so the owner handles
    // the command with the new values in place.
    if (loggingChanged) mainQueue().send(owner, WM_COMMAND, logging ? CMD_START_LOGGING : CMD_CANCEL_LOGGING);
    return true;
}

}  // namespace kv
