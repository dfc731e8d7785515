// "Dialing Directory Setup": queue and start-up dialing, the default phone
// rate, the sort order, the directory file in use (and new ones), prefixes and
// suffixes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/FileLists.h"
#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "dial/DialDirectory.h"
#include "platform/StoredFile.h"

namespace kv {

namespace {

// The position in this list is part of the stored format: dialSortOrder holds twice the index plus
// 1 for descending. Nine keys give the values 0 to 17, so a key moved or inserted here changes
// what saved setups mean.
const std::vector<std::string> kSortKeys = {"Name",         "Number",     "Baud Rate",   "Last On",    "Times On",
                                            "Download CPS", "Upload CPS", "Dial Prefix", "Dial Suffix"};

// A file name is appended to the result without a separator, so it has to end in '/'.
std::string workingDirectoryNow() {
    return setupDialogHooks.workingDirectory ? setupDialogHooks.workingDirectory() : dialWorkingDirectory();
}

}  // namespace

// Builds the controls without values; load() fills them in. The prefix and suffix ids must each
// stay three consecutive numbers, because they are reached as first id plus i.
DialSetupDialog::DialSetupDialog() {
    dialogId = DIAL_SETUP_DIALOG;
    title = "Dialing Directory Setup";
    addCheck(DS_QUEUE_DIAL, "Queue Dial on Hangup");
    addCheck(DS_DIAL_AT_START, "Dial Auto Selected Entries on program Startup");
    addEntry(DS_PHONE_RATE, "Default Phone Rate", 24);
    add({.id = DS_SORT, .type = ControlType::ListBox, .label = "Sort Dialing Directory "});
    add({.id = DS_ASCENDING, .type = ControlType::RadioButton, .label = "Ascending Order", .group = 1});
    add({.id = DS_DESCENDING, .type = ControlType::RadioButton, .label = "Descending Order", .group = 1});
    add({.id = DS_DIRECTORY, .type = ControlType::ListBox, .label = "Directory List"});
    for (int i = 0; i < 3; ++i) addEntry(DS_PREFIX_FIRST + i, "Dial Prefix " + std::to_string(i + 1), 39);
    for (int i = 0; i < 3; ++i) addEntry(DS_SUFFIX_FIRST + i, "Dial Suffix " + std::to_string(i + 1), 39);
    add({.id = DS_ADD, .type = ControlType::PushButton, .label = "Add"});
    addOkCancel();
}

void DialSetupDialog::load() {
    ui().showWaitPointer();
    setCheck(DS_QUEUE_DIAL, setup.queueDialOnHangup != 0);
    setCheck(DS_DIAL_AT_START, setup.dialAutoSelectedAtStart != 0);
    char rate[32];
    // %g drops trailing zeros, so 0.25 shows as "0.25" and 1.0 as "1".
    std::snprintf(rate, sizeof rate, "%g", static_cast<double>(setup.phoneRate));
    ctl(DS_PHONE_RATE).text = rate;
    Control& sort = ctl(DS_SORT);
    sort.items = kSortKeys;
    unsigned order = setup.dialSortOrder;
    // Undoes the packing done in store(): 7 gives index 3, "Last On", and its odd bit means
    // descending. A value above 17 selects nothing, and store() then leaves the stored order
    // alone.
    sort.selected = order <= 17 ? static_cast<int>(order / 2) : -1;
    setCheck(DS_DESCENDING, (order & 1) != 0);
    setCheck(DS_ASCENDING, (order & 1) == 0);
    fillDirectoryList(*this, DS_DIRECTORY, workingDirectoryNow());
    for (int i = 0; i < 3; ++i) {
        ctl(DS_PREFIX_FIRST + i).text = getText(setup.dialPrefix[i]);
        ctl(DS_SUFFIX_FIRST + i).text = getText(setup.dialSuffix[i]);
    }
    ui().showArrowPointer();
}

void DialSetupDialog::onControl(int id, int notify) {
    if ((id == DS_DIRECTORY || id == DS_SORT) && (notify == NOTIFY_DOUBLECLICK || notify == NOTIFY_ENTER))
        onCommand(DID_OK);
}

// Add is handled here and leaves the dialog open; other ids go to the base class.
void DialSetupDialog::onCommand(int id) {
    if (id != DS_ADD) {
        SetupDialog::onCommand(id);
        return;
    }
    std::string name;
    if (!setupDialogHooks.enterFileName || !setupDialogHooks.enterFileName(owner, name) || name.empty()) return;
    // A new, empty directory file; whatever is there already is left alone.
    std::string path = workingDirectoryNow() + name;
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing. An error other than
    // ENOENT, such as a denied search, proves nothing about the name, so no file is written then
    // either.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) writeStoredFile(path, "");
    fillDirectoryList(*this, DS_DIRECTORY, workingDirectoryNow());
    notifyChanged();
}

// Has no rule that refuses an entry, so the result is true in every case.
bool DialSetupDialog::store() {
    for (int i = 0; i < 3; ++i) {
        setText(setup.dialPrefix[i], text(DS_PREFIX_FIRST + i));
        setText(setup.dialSuffix[i], text(DS_SUFFIX_FIRST + i));
    }
    // Text that does not start with a number gives a rate of 0.
    setup.phoneRate = std::strtof(text(DS_PHONE_RATE).substr(0, 24).c_str(), nullptr);
    const Control& list = ctl(DS_DIRECTORY);
    if (list.selected >= 0 && list.selected < static_cast<int>(list.items.size()))
        selectDirectory(list.items[list.selected].substr(0, 79).c_str());  // also loads it, 2 -> 1, 3 -> 0
    const Control& sort = ctl(DS_SORT);
    // With "Last On" (index 3) and descending order this stores 2 * 3 + 1 = 7. Without a selection
    // the old order stays.
    if (sort.selected >= 0 && sort.selected < static_cast<int>(kSortKeys.size()))
        setup.dialSortOrder = static_cast<std::uint16_t>(2 * sort.selected + (checked(DS_DESCENDING) ? 1 : 0));
    setup.queueDialOnHangup = checked(DS_QUEUE_DIAL);
    setup.dialAutoSelectedAtStart = checked(DS_DIAL_AT_START);
    return true;
}

}  // namespace kv
