// The "Kavrix Dialing Directory" dialog (entries edited and picked for dialing),
// its name prompts, and the "Dial Info" statistics dialog.
#pragma once
#include <string>

#include "dial/DialDirectory.h"
#include "platform/Dialog.h"

namespace kv {

constexpr int DIRECTORY_DIALOG_ID = 256;
constexpr int DIAL_INFO_DIALOG_ID = 949;
constexpr int ADD_NAME_DIALOG_ID = 257;
constexpr int CHANGE_NAME_DIALOG_ID = 258;
constexpr int DIRECTORY_HELP_PANEL = 210;  // the directory's help page

// Controls of the directory dialog.
enum : int {
    DD_LIST = 300, DD_AUTOSELECT, DD_PREFIX1, DD_PREFIX2, DD_PREFIX3, DD_SUFFIX1, DD_SUFFIX2, DD_SUFFIX3,
    DD_TERMINAL, DD_NUMBER, DD_DEVICE, DD_BAUD, DD_PARITY, DD_DATABITS, DD_STOPBITS, DD_SCRIPT, DD_MEMO,
    DD_PHONERATE, DD_KEYMAP,
    DD_DIAL = 330, DD_SAVE, DD_INFO, DD_ADD, DD_CHANGE, DD_DELETE, DD_HELP, DD_CANCEL = DID_CANCEL,
};

// Controls of "Dial Info".
enum : int {
    DI_LAST_CALLED = 950, DI_TIMES_CALLED, DI_TOTAL_TIME, DI_TOTAL_EXPENSE, DI_LAST_TIME, DI_LAST_EXPENSE,
    DI_DOWNLOAD_CPS, DI_UPLOAD_CPS, DI_FILES_DOWN, DI_FILES_UP, DI_PROTOCOL, DI_RESET = 965, DI_OK = DID_OK,
};

// Name prompt ("Add Name" / "Change Name"): one entry field of 20 characters.
constexpr int NAME_FIELD = 259;
class NameDialog : public Dialog {
public:
    NameDialog(int id, const std::string& caption);
    void onCommand(int id) override;
    std::string name;  // the accepted name (empty when cancelled)
};

// The column the directory table was last sorted by, kept from one opening of
// the dialog to the next while the program runs (-1: the directory's order).
struct DirectoryTableSort {
    int column = -1;
    bool descending = false;
};
extern DirectoryTableSort directoryTableSort;

class DirectoryDialog : public Dialog {
public:
    DirectoryDialog();
    void onInit() override;
    void onCommand(int id) override;
    void onControl(int id, int notify) override;

    // The entry shown in the fields, or -1: the highlighted row when it is
    // selected, else the first selected row in the order the table shows.
    int shownEntry() const;

private:
    void refreshList();
    void fillRows();
    // The selected rows in the order the table shows them.
    std::vector<int> selectedInShownOrder() const;
    void selectOnly(int index);
    void showEntry(int index);
    void fillKeyMaps(const char* selectName);
    void storeField(int id);
    bool askName(int dialogId, const std::string& caption, std::string& out);
    void dial();
    void addEntry();
    void change();
    void deleteEntry();
    bool filling_ = false;
};

class DialInfoDialog : public Dialog {
public:
    explicit DialInfoDialog(int index);
    void onInit() override;
    void onCommand(int id) override;

private:
    void show();
    int index_;
};

// The name of a protocol control id as "Dial Info" shows it.
const char* dialInfoProtocolName(std::uint16_t controlId);
// The 24-character local time form "Www Mmm dd hh:mm:ss yyyy".
std::string dialDateText(std::int32_t when);

}  // namespace kv
