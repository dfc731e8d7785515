// Small dialogs shared by several commands: product information, the one-field
// "Enter File Name", "IND$FILE File Names", the file dialog, and the title
// refresh of a minimized window.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/Dialog.h"

namespace kv {

enum : int {
    DLG_PRODUCT_INFO = 2, DLG_ENTER_FILE_NAME = 223, DLG_INDFILE_NAMES = 989, DLG_PASSWORD = 1240,
    ID_FILE_NAME_FIELD = 224, ID_PASSWORD_PROMPT = 1241, ID_PASSWORD_FIELD = 1242,
    ID_PC_FILE_NAME = 990, ID_HOST_FILE_NAME = 991,
    ID_INDFILE_BINARY = 2023, ID_INDFILE_ASCII = 2024, ID_INDFILE_CRLF = 2025,
};

// "Kavrix Product Information"; always returns 1.
class ProductInfoDialog : public Dialog {
public:
    ProductInfoDialog();
    void onCommand(int id) override;
};

// "Enter File Name": OK copies the field into transferRequest.transferName
// (at most 255 characters), Cancel empties it.
class EnterFileNameDialog : public Dialog {
public:
    EnterFileNameDialog();
    void onInit() override;
    void onCommand(int id) override;
};

// "IND$FILE File Names": PC name -> transferName, host name -> hostFileName
// (a copy of the PC name when empty); the three options are stored in the setup
// when they differ, and only then is the setup marked as modified.
class IndFileNamesDialog : public Dialog {
public:
    IndFileNamesDialog();
    void onInit() override;
    void onCommand(int id) override;
};

// "Password": the prompt and an entry field that hides what is typed. OK
// keeps the text in `password` (the field is emptied), Cancel empties both.
class PasswordDialog : public Dialog {
public:
    // hidden: the typed text is not shown (an answer that may be shown, e.g. a user name, has it false).
    explicit PasswordDialog(const std::string& prompt, bool hidden = true);
    ~PasswordDialog() override;
    void onCommand(int id) override;
    std::string password;
};

// Runs the dialogs modally (bracketed by the accelerator switch); the result is
// the dialog's (1 OK, 2 Cancel).
int showProductInformation();
int enterFileName();           // fills transferRequest.transferName
int enterIndFileNames();       // fills transferName and hostFileName
// Asks for a password (any thread); false when cancelled. Nothing keeps it.
bool askPassword(const std::string& prompt, std::string& password, bool hidden = true);

// The file dialog ("Kavrix File Open Dialog" and its save-as form). The desktop
// installs the real one; headless it is cancelled (reported on stderr).
struct FileDialogRequest {
    std::string title = "Kavrix File Open Dialog";
    std::string directory;          // ends in '/'; empty: the current directory
    std::string pattern = "*";      // file name pattern shown at first ("*.*" on the old system)
    bool multipleSelection = false;
    bool saveAs = false;
    int helpPanel = 0;              // panel of the Help button, 0: none
};
// Returns the chosen full names (empty when cancelled).
using FileDialogHook = std::function<std::vector<std::string>(const FileDialogRequest&)>;
void setFileDialogHook(FileDialogHook hook);
std::vector<std::string> runFileDialog(const FileDialogRequest& request);

// Shows the current title under a minimized window. The desktop installs the
// hook; without one nothing happens.
void refreshIconTitle(HWND window);
void setRefreshIconTitleHook(std::function<void(HWND)> hook);

}  // namespace kv
