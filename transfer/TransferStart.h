// Starting a transfer: the Download and Upload commands, automatic starts, the
// files handed over by a drop or a name list, the transfer thread with its
// protocol tables, and the registration of protocol workers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// A protocol worker run on the transfer thread. path: the joined download path
// for downloads, transferName for uploads (batch senders read fileList).
// Returns the worker's result (1/0 or a file count).
using TransferWorker = std::uint16_t (*)(const char* path);
constexpr int kUploadDirection = 1;
constexpr int kDownloadDirection = 2;
// Plugs a worker in for a protocol and direction (replaces an earlier one).
void registerTransferWorker(std::uint16_t protocol, int direction, TransferWorker worker);
TransferWorker transferWorker(std::uint16_t protocol, int direction);

// Menu ids of the two commands.
constexpr int kDownloadCommand = 10020;
constexpr int kUploadCommand = 10021;

// WM_COMMAND 10020 / 10021 of the hub.
void StartDownload();
void StartUpload();
// WMU_AUTO_ZMODEM / WMU_AUTO_CISB: starts a download of that protocol unless a
// transfer runs (Download disabled). Returns true when it started.
bool AutoStartDownload(std::uint16_t protocol);
// The hub's WMU_XFER_DONE: Download and Upload come back; a running REXX
// script gets the port again.
void OnTransferDone();

// The thread bodies (run on the transfer thread).
std::uint16_t UploadThread();
std::uint16_t DownloadThread();
// Starts the transfer thread for transferDirection and clears it; false when a
// transfer thread still runs or no direction is set.
bool StartTransferThread();
bool TransferThreadRunning();
// Waits at most timeoutMs for the transfer thread to end; true when it has.
bool WaitTransferThread(long timeoutMs);

// The file dialog ("Kavrix File Open Dialog"): multiple selection when asked;
// the upload variant starts in the directory of the previous upload choice
// (uploadPath the first time), the script variant in its own remembered one.
std::vector<std::string> RunFileDialog(bool multiple, bool scriptVariant = false);
const std::string& rememberedUploadDirectory();
// Makes the file dialog forget the directory it last used for uploads and
// imports, or for scripts (a changed path setting takes over again).
void ForgetFileDialogDirectories(bool uploads, bool scripts);

// Adds the files matching pattern (a name, a pattern or a directory, expanded
// recursively) to fileList, up to 800 names. Returns the number added.
int ExpandFileSpec(const std::string& pattern);
// Files dropped or passed by name: lists them under the stored protocol and
// posts the Upload command. asText: the names came as one text of lines.
void HandOverFiles(const std::vector<std::string>& names, bool asText = false);
void HandOverFileText(const std::string& text);

}  // namespace kv
