// The Download and Upload commands, the automatic starts, the file dialog and
// the hand-over of dropped or listed files.
#include "transfer/TransferStart.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>

#include "config/Setup.h"
#include "dial/DialDirectory.h"
#include "platform/Ui.h"
#include "transfer/Transfer.h"
#include "transfer/TransferDialogs.h"
#include "transfer/TransferHooks.h"

namespace kv {

namespace {

// RunFileDialog remembers the last directory for uploads and scripts separately. An empty string
// means that the path from the setup is used.
std::string uploadDirectory;
std::string scriptDirectory;

// XMODEM and plain ASCII transfers carry no file name, so a download has to ask the user for one.
bool asksForName(std::uint16_t p) {
    return p == XmodemChecksum || p == XmodemCrc || p == Xmodem1K || p == Ascii;
}

// These protocols can send several files in a session, so they get multiple selection and use the
// file list.
bool isBatch(std::uint16_t p) { return p == Kermit || p == YmodemBatch || p == YmodemG || p == Zmodem; }

// Cuts the text to 255 bytes, which leaves room for the closing NUL in the 256-byte field.
void copyName(char (&field)[256], const std::string& text) {
    std::size_t n = text.size() < 255 ? text.size() : 255;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The request and progress must be set up before OpenTransferStatistics, since that starts the
// transfer thread. The disabled Download item also makes AutoStartDownload refuse while a transfer
// runs.
void beginTransfer(int direction) {
    ui().setMenuItemEnabled(kDownloadCommand, false);
    ui().setMenuItemEnabled(kUploadCommand, false);
    transferRequest.transferDirection = static_cast<std::uint8_t>(direction);
    transferRequest.abortRequested = 0;
    transferProgress = TransferProgress{};
    OpenTransferStatistics();
    if (transferHooks.repaintTerminal) transferHooks.repaintTerminal();
}

// Moves a preset protocol into force; runs the protocol dialog otherwise.
// Returns false when nothing was chosen.
bool chooseProtocol(bool download) {
    TransferRequest& r = transferRequest;
    r.protocol = 0;
    // With a preset, protocol stays 0 for now. The callers' questions for particular protocols are
    // thereby skipped, and takePreset fills in the value just before the start.
    if (r.presetProtocol) return true;
    ProtocolDialog dialog(download);
    ui().runDialog(dialog);
    r.protocol = dialog.result == DID_OK ? dialog.chosen : 0;
    return r.protocol != 0;
}

bool takePreset() {
    TransferRequest& r = transferRequest;
    if (r.presetProtocol) {
        r.protocol = r.presetProtocol;
        // The preset is cleared as it is used, so it serves one transfer and the next command asks
        // again.
        r.presetProtocol = 0;
    }
    return r.protocol != 0;
}

// Returns an empty string when there is no slash, unlike a "./" prefix, so that names joined to it
// stay as they were given.
std::string directoryOf(const std::string& path) {
    std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

void StartDownload() {
    TransferRequest& r = transferRequest;
    r.transferDirection = 2;
    if (!chooseProtocol(true)) return;
    if (asksForName(r.protocol)) {
        r.transferName[0] = '\0';
        // Cancel and a missing hook end alike: the name is emptied, whatever the dialog left in
        // it, and the command stops.
        if (!transferHooks.enterFileName || !transferHooks.enterFileName(r.transferName, sizeof r.transferName))
            r.transferName[0] = '\0';
        if (!r.transferName[0]) return;
    } else if (r.protocol == IndFile) {
        int answer = ui().messageBox("Warning!",
                                     "No error detection is currently available for IND$FILE! Do you wish to continue?",
                                     MB_YESNO | MB_WARNING | MB_MOVEABLE, 178);
        if (answer != MBID_YES) return;
        r.transferName[0] = '\0';
        r.hostFileName[0] = '\0';
        // The hook's answer is not looked at. Both names were emptied first, so the command goes
        // on only if both have been filled in.
        if (transferHooks.indFileNames) transferHooks.indFileNames(r.transferName, r.hostFileName, 256);
        if (!r.transferName[0] || !r.hostFileName[0]) return;
    }
    // The menu items are disabled only in beginTransfer, so leaving at an earlier question keeps
    // the commands available.
    if (!takePreset()) return;
    beginTransfer(kDownloadDirection);
}

void StartUpload() {
    TransferRequest& r = transferRequest;
    r.transferDirection = 1;
    if (!chooseProtocol(false)) return;
    // With a preset, protocol is still 0 here, so no file dialog appears and the list filled by
    // HandOverFiles is kept.
    if (r.protocol && r.protocol != CisB) {
        r.transferName[0] = '\0';
        bool multiple = isBatch(r.protocol);
        std::vector<std::string> names = RunFileDialog(multiple);
        if (names.empty()) return;
        if (multiple || names.size() > 1) {
            r.fileCount = 0;
            for (const auto& n : names) {
                if (n.empty() || r.fileCount >= kMaxTransferFiles) break;
                r.fileList[r.fileCount++] = n;
            }
        }
        // The first name goes here in both cases; a single selection is passed on in this field
        // alone and leaves fileList as it was.
        copyName(r.transferName, names.front());
    }
    if (!takePreset()) return;
    beginTransfer(kUploadDirection);
}

bool AutoStartDownload(std::uint16_t protocol) {
    // The enabled menu item serves as the sign that no transfer is running, because beginTransfer
    // disables it.
    if (!ui().isMenuItemEnabled(kDownloadCommand)) return false;
    transferRequest.protocol = protocol;
    beginTransfer(kDownloadDirection);
    return true;
}

std::vector<std::string> RunFileDialog(bool multiple, bool scriptVariant) {
    std::string& remembered = scriptVariant ? scriptDirectory : uploadDirectory;
    std::string start = remembered;
    if (start.empty()) start = getText(scriptVariant ? setup.scriptPath : setup.uploadPath);
    if (!start.empty() && start.back() != '/') start.push_back('/');
    std::vector<std::string> names;
    if (transferHooks.fileDialog) names = transferHooks.fileDialog("Kavrix File Open Dialog", start + "*", multiple);
    if (names.size() > static_cast<std::size_t>(kMaxTransferFiles)) names.resize(kMaxTransferFiles);
    // Only a real choice changes the remembered directory; a cancelled dialog keeps the former
    // one.
    if (!names.empty()) remembered = directoryOf(names.front());
    return names;
}

const std::string& rememberedUploadDirectory() { return uploadDirectory; }

void ForgetFileDialogDirectories(bool uploads, bool scripts) {
    if (uploads) uploadDirectory.clear();
    if (scripts) scriptDirectory.clear();
}

namespace {

// One directory level of a search: directories first (expanded recursively,
// skipping names that begin with '.'), then the matching files.
void expand(const std::string& dir, const std::string& pattern, int depth) {
    TransferRequest& r = transferRequest;
    // stat follows symbolic links, so a link back to a parent directory would recurse without end
    // but for this limit.
    if (depth > 64) return;
    // An empty dir is opened as "." but not put before the names, so the pattern "*.txt" yields
    // "a.txt" rather than "./a.txt".
    std::string where = dir.empty() ? "." : dir;
    std::vector<std::string> files, dirs;
    if (DIR* d = opendir(where.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            // With flags 0 a "*" also matches a leading dot, so hidden files are taken, while
            // hidden directories are dropped below.
            if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
            struct stat st {};
            if (stat((dir + name).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (name[0] != '.') dirs.push_back(name);
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(name);
            }
        }
        // Closed before the recursion, so a deep tree does not hold one open directory for each
        // level.
        closedir(d);
    }
    for (const auto& name : dirs) {
        if (r.fileCount >= kMaxTransferFiles) return;
        // The pattern applies only to the first level. A directory matched by "src*" contributes
        // its files whatever their names.
        expand(dir + name + "/", "*", depth + 1);
    }
    for (const auto& name : files) {
        if (r.fileCount >= kMaxTransferFiles) return;
        r.fileList[r.fileCount++] = dir + name;
    }
}

}  // namespace

int ExpandFileSpec(const std::string& pattern) {
    TransferRequest& r = transferRequest;
    // Names are appended to the list, so the result is the growth from this pattern alone.
    int before = r.fileCount;
    if (pattern.empty() || r.fileCount >= kMaxTransferFiles) return 0;
    std::string s = pattern;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    struct stat st {};
    if (stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string base = s.substr(s.find_last_of('/') == std::string::npos ? 0 : s.find_last_of('/') + 1);
        // A hidden directory named directly is refused just as expand skips one it finds, but "."
        // and ".." are places and pass.
        if (!base.empty() && base[0] == '.' && base != "." && base != "..") return 0;
        expand(s == "/" ? "/" : s + "/", "*", 0);
    } else {
        expand(directoryOf(s), s.substr(directoryOf(s).size()), 0);
    }
    return r.fileCount - before;
}

void HandOverFiles(const std::vector<std::string>& names, bool asText) {
    TransferRequest& r = transferRequest;
    // The protocol remembered for the current system: the connected entry's,
    // the first entry's without a call (as the drop help says). A stored 0
    // leaves the choice to the Upload command's dialogs.
    int e = connectedEntry >= 0 && connectedEntry < kMaxDialEntries ? connectedEntry : 0;
    r.presetProtocol = ProtocolFromControlId(dialDirectory[e].protocol);
    r.fileCount = 0;
    ui().showWaitPointer();
    for (const auto& name : names) {
        if (r.fileCount >= kMaxTransferFiles) break;
        ExpandFileSpec(name);
        // Without a batch protocol only the first name of a text list is expanded.
        if (asText && !isBatch(r.presetProtocol)) break;
    }
    ui().showArrowPointer();
    if (r.fileCount == 0) {
        // Left set, the preset would make the next Upload or Download command skip its protocol
        // dialog.
        r.presetProtocol = 0;
        ui().messageBox("File Open Error!", "No Valid File Names were passed.", MB_OK | MB_ERROR | MB_MOVEABLE, 389);
        return;
    }
    if (r.fileCount >= kMaxTransferFiles)
        ui().messageBox("Maximum Files!", "The maximum number of files that can be sent at one time is 800.",
                        MB_OK | MB_WARNING | MB_MOVEABLE, 389);
    copyName(r.transferName, r.fileList[0]);
    // The command is posted, not run here, so the preset, list and name must be complete by this
    // point.
    if (transferClientWindow) mainQueue().post(transferClientWindow, WM_COMMAND, kUploadCommand, 0);
}

void HandOverFileText(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // The <= together with the step past the newline ends the loop: for "a\nb" start is 0, then 2,
    // then 4, which is beyond size 3.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Lines may end in "\n" or "\r\n", and blank ones are dropped: "a\r\n\r\nb" gives "a" and
        // "b".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
        start = end + 1;
    }
    HandOverFiles(names, true);
}

}  // namespace kv
