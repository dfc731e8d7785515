// Product information, Enter File Name, IND$FILE File Names, the file dialog
// and the title refresh of minimized windows.
#include "ui/SmallDialogs.h"

#include <algorithm>
#include <cstring>

#include "config/Setup.h"
#include "transfer/Transfer.h"
#include "ui/Hub.h"

namespace kv {

namespace {

Control staticText(int id, const std::string& text) {
    Control c;
    c.id = id;
    c.type = ControlType::Static;
    c.text = text;
    c.label = text;
    return c;
}

Control button(int id, const std::string& label, bool isDefault = false) {
    Control c;
    c.id = id;
    c.type = ControlType::PushButton;
    c.label = label;
    c.isDefault = isDefault;
    return c;
}

Control entry(int id, const std::string& label, int limit) {
    Control c;
    c.id = id;
    c.type = ControlType::Entry;
    c.label = label;
    c.textLimit = limit;
    return c;
}

// Cuts the text to fit and always ends it with a zero byte: 300 characters into a 256-byte field
// keep 255. size must be at least 1, since size - 1 would wrap at 0.
void copyName(char* dest, std::size_t size, const std::string& text) {
    std::size_t n = std::min(text.size(), std::min<std::size_t>(255, size - 1));
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

// The static inside the function is built at the first call, so a hook can be installed at any
// point of start-up. Until then it is empty and tests as false.
FileDialogHook& fileDialogHook() {
    static FileDialogHook hook;
    return hook;
}

std::function<void(HWND)>& iconTitleHook() {
    static std::function<void(HWND)> hook;
    return hook;
}

}  // namespace

ProductInfoDialog::ProductInfoDialog() {
    dialogId = DLG_PRODUCT_INFO;
    title = "Kavrix Product Information";
    add(staticText(10, "Linux desktop (X Window System or Wayland, Qt 6)"));
    add(staticText(11, "Communication Application"));
    add(staticText(12, "Version 2.33"));
    add(button(DID_OK, "Ok", true));
}

// The id is ignored: whatever command arrives closes the dialog.
void ProductInfoDialog::onCommand(int) { dismiss(1); }

EnterFileNameDialog::EnterFileNameDialog() {
    dialogId = DLG_ENTER_FILE_NAME;
    title = "Enter File Name";
    add(entry(ID_FILE_NAME_FIELD, "", 255));
    add(button(DID_OK, "Ok", true));
    add(button(DID_CANCEL, "Cancel"));
    focusId = ID_FILE_NAME_FIELD;
}

void EnterFileNameDialog::onInit() {
    ctl(ID_FILE_NAME_FIELD).textLimit = 255;
}

// Other ids do nothing and leave the dialog open, as the base class is not called.
void EnterFileNameDialog::onCommand(int id) {
    if (id == DID_OK) {
        copyName(transferRequest.transferName, sizeof transferRequest.transferName, ctl(ID_FILE_NAME_FIELD).text);
        dismiss(DID_OK);
    } else if (id == DID_CANCEL) {
        // An empty name lets code that looks only at transferRequest see that nothing was chosen.
        transferRequest.transferName[0] = 0;
        dismiss(DID_CANCEL);
    }
}

IndFileNamesDialog::IndFileNamesDialog() {
    dialogId = DLG_INDFILE_NAMES;
    title = "IND$FILE File Names";
    add(entry(ID_PC_FILE_NAME, "PC File Name", 255));
    add(entry(ID_HOST_FILE_NAME, "Host File Name", 255));
    // Three independent options: binary, ASCII translation, CR LF line ends.
    Control binary;
    binary.id = ID_INDFILE_BINARY;
    binary.type = ControlType::CheckBox;
    binary.label = "Binary";
    add(binary);
    // Copied for its type. The check marks are not set here but in onInit, from the setup.
    Control ascii = binary;
    ascii.id = ID_INDFILE_ASCII;
    ascii.label = "Ascii";
    add(ascii);
    Control crlf;
    crlf.id = ID_INDFILE_CRLF;
    crlf.type = ControlType::CheckBox;
    crlf.label = "CRLF";
    add(crlf);
    add(button(DID_OK, "Ok", true));
    add(button(DID_CANCEL, "Cancel"));
    focusId = ID_PC_FILE_NAME;
}

// Any nonzero setup value shows as a checked box.
void IndFileNamesDialog::onInit() {
    pruneSystemMenu(*this);
    ctl(ID_PC_FILE_NAME).textLimit = 255;
    ctl(ID_HOST_FILE_NAME).textLimit = 255;
    ctl(ID_INDFILE_BINARY).checked = setup.indFileBinary != 0;
    ctl(ID_INDFILE_ASCII).checked = setup.indFileAscii != 0;
    ctl(ID_INDFILE_CRLF).checked = setup.indFileCrlf != 0;
}

void IndFileNamesDialog::onCommand(int id) {
    if (id == DID_OK) {
        std::string pc = ctl(ID_PC_FILE_NAME).text;
        std::string host = ctl(ID_HOST_FILE_NAME).text;
        // With "a.txt" as PC name and no host name, both become "a.txt". If both are empty, OK
        // still goes through with two empty names.
        if (host.empty()) {
            host = pc;
            ctl(ID_HOST_FILE_NAME).text = host;
        }
        copyName(transferRequest.transferName, sizeof transferRequest.transferName, pc);
        copyName(transferRequest.hostFileName, sizeof transferRequest.hostFileName, host);
        // Compares on and off, not numbers: a stored 2 with the box checked stays 2 and does not
        // mark the setup as modified.
        auto store = [](std::uint16_t& field, bool state) {
            if ((field != 0) != state) {
                field = state ? 1 : 0;
                setupModified = true;
            }
        };
        // store changes these copies, so they must be written back below; otherwise setupModified
        // would be set while the setup kept its old values.
        std::uint16_t binary = setup.indFileBinary, ascii = setup.indFileAscii, crlf = setup.indFileCrlf;
        store(binary, ctl(ID_INDFILE_BINARY).checked);
        store(ascii, ctl(ID_INDFILE_ASCII).checked);
        store(crlf, ctl(ID_INDFILE_CRLF).checked);
        setup.indFileBinary = binary;
        setup.indFileAscii = ascii;
        setup.indFileCrlf = crlf;
        notifyChanged();
        dismiss(DID_OK);
    } else if (id == DID_CANCEL) {
        // Only transferName is emptied; hostFileName and the options in the setup keep their
        // values.
        transferRequest.transferName[0] = 0;
        dismiss(DID_CANCEL);
    }
}

// The dialog lives only for this call.
int showProductInformation() {
    ProductInfoDialog d;
    return runCommandDialog(d);
}

// The name outlives the dialog because onCommand puts it in transferRequest; the return value only
// tells how the dialog ended.
int enterFileName() {
    EnterFileNameDialog d;
    return runCommandDialog(d);
}

PasswordDialog::PasswordDialog(const std::string& prompt, bool hidden) {
    dialogId = DLG_PASSWORD;
    title = "Password";
    add(staticText(ID_PASSWORD_PROMPT, prompt));
    // add returns the control held by the dialog, so the flag is set on that one and not on a
    // temporary copy.
    add(entry(ID_PASSWORD_FIELD, "Password:", 255)).password = hidden;
    add(button(DID_OK, "Ok", true));
    add(button(DID_CANCEL, "Cancel"));
    focusId = ID_PASSWORD_FIELD;
}

// Overwrites both strings before their memory is given back. After askPassword's swap, password
// holds the caller's former string, which is wiped here too.
PasswordDialog::~PasswordDialog() {
    std::fill(password.begin(), password.end(), '\0');
    std::string& field = ctl(ID_PASSWORD_FIELD).text;
    std::fill(field.begin(), field.end(), '\0');
}

void PasswordDialog::onCommand(int id) {
    std::string& field = ctl(ID_PASSWORD_FIELD).text;
    // Must come before the wipe below, or the answer would be zeros. The field receives the former
    // content of password, which is then overwritten.
    if (id == DID_OK) password.swap(field);
    // Runs for every command, so even an id that does not close the dialog empties the field.
    std::fill(field.begin(), field.end(), '\0');
    field.clear();
    if (id == DID_OK || id == DID_CANCEL) dismiss(id);
}

// On cancel the caller's string stays as it was.
bool askPassword(const std::string& prompt, std::string& password, bool hidden) {
    PasswordDialog d(prompt, hidden);
    if (ui().runDialog(d) != DID_OK) return false;
    password.swap(d.password);
    return true;
}

int enterIndFileNames() {
    IndFileNamesDialog d;
    return runCommandDialog(d);
}

// Replaces the hook installed before; an empty function brings back the cancelled dialog of
// runFileDialog.
void setFileDialogHook(FileDialogHook hook) { fileDialogHook() = std::move(hook); }

std::vector<std::string> runFileDialog(const FileDialogRequest& request) {
    std::vector<std::string> names;
    if (fileDialogHook()) {
        names = fileDialogHook()(request);
    } else {
        // Nobody can choose a file: the dialog counts as cancelled.
        Dialog d;
        // A bare dialog carrying just the title is run so that the request still reaches the
        // shell. Its result is not used and names stays empty.
        d.title = request.title;
        ui().runDialog(d);
    }
    // A hook may return more than was asked for: a single selection keeps the first name, a
    // multiple one at most the first 800.
    if (!request.multipleSelection && names.size() > 1) names.resize(1);
    if (names.size() > 800) names.resize(800);
    return names;
}

void setRefreshIconTitleHook(std::function<void(HWND)> hook) { iconTitleHook() = std::move(hook); }

// The hook is looked up at each call, so installing or removing one takes effect at once.
void refreshIconTitle(HWND window) {
    if (iconTitleHook()) iconTitleHook()(window);
}

}  // namespace kv
