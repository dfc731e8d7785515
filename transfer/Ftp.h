// FTP transfers through the FTP library loaded at run time (libftpapi.so): the
// library and its four entry points, the job values remembered for the run,
// the "FTP Options" dialog and the FTP thread that runs one job and reports the
// outcome to the main client window (WM_USER+32).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dialog.h"
#include "platform/Messages.h"

namespace kv {

#pragma pack(push, 1)
// One job, owned by the FTP thread once started (it frees it).
struct FtpRequest {
    char host[255];
    char user[255];
    char password[255];
    char account[255];
    char localFile[255];
    char remoteFile[255];
    char writeMode[2];          // "w" overwrite, "a" append
    std::int32_t transferType;  // 3 binary, 1 ASCII
    std::uint8_t direction;     // 2 get, 1 put
};
// The outcome, from std::malloc; the main client window frees it.
struct FtpResult {
    std::int32_t result;     // the library's code, 0 for success
    std::int32_t startTime;  // calendar seconds
    std::int32_t endTime;
    std::int32_t fileSize;   // the local file after the transfer, 0 when it cannot be opened
};
#pragma pack(pop)
static_assert(sizeof(FtpRequest) == 1537, "the FTP request is 1537 bytes");
static_assert(sizeof(FtpResult) == 16, "the FTP result is 16 bytes");

constexpr std::uint32_t WMU_FTP_RESULT = WM_USER + 32;

// The entry points of the library.
using FtpTransferFn = int (*)(const char* host, const char* user, const char* password, const char* account,
                              const char* local, const char* remote, const char* mode, int type);
using FtpPingFn = int (*)(const char* host, int length, std::uint32_t* address);
using FtpLogoffFn = void (*)();
struct FtpApi {
    FtpTransferFn ftpget = nullptr;
    FtpTransferFn ftpput = nullptr;
    FtpPingFn ftpping = nullptr;
    FtpLogoffFn ftplogoff = nullptr;
};
extern FtpApi ftpApi;
extern std::atomic<int> ftpAvailable;

// The values the dialog shows, kept for the run only (never written to disk).
struct FtpJob {
    std::string host, user, password, account, localFile, remoteFile;
    char writeMode = 'w';
    int transferType = 3;
    int direction = 2;
};
extern FtpJob ftpJob;
// The host the dialog starts with: a setting, empty unless the program sets it.
extern std::string ftpDefaultHost;

// Loads the library: the file named by $KAVRIX_FTPAPI, else the first of
// ftpLibraryCandidates that loads, else by name from the library path. Sets
// ftpAvailable and the job's start values. True when loaded.
bool LoadFtpLibrary();
// Where libftpapi.so is looked for, for a program in programDir (ending in
// '/'): beside it, in the installed library directory ../lib/kavrix, in the
// build tree's ../transfer/ftp or transfer/ftp.
std::vector<std::string> ftpLibraryCandidates(const std::string& programDir);
// At exit: logs off and unloads (the library stays mapped while a job still runs).
void UnloadFtpLibrary();

// The FTP thread's body: runs the job, frees it, posts WM_USER+32 with the
// result to window (the main client window).
void FtpThread(FtpRequest* request, HWND window);
// Starts FtpThread on a thread of its own; false when one still runs.
bool StartFtpThread(FtpRequest* request, HWND window);
bool FtpThreadRunning();

enum : int {
    DLG_FTP_OPTIONS = 139,
    IDC_FTP_GET = 125, IDC_FTP_PUT = 126, IDC_FTP_PING = 128, IDC_FTP_ASCII = 129, IDC_FTP_BINARY = 130,
    IDC_FTP_OVERWRITE = 131, IDC_FTP_APPEND = 132, IDC_FTP_REMOTE = 133, IDC_FTP_LOCAL = 134,
    IDC_FTP_ACCOUNT = 135, IDC_FTP_PASSWORD = 136, IDC_FTP_USER = 137, IDC_FTP_HOST = 138,
    CMD_FTP_MENU = 10636,
};

// "FTP Options": OK starts the job (FTP menu item disabled) on the FTP thread,
// reporting to resultWindow; "Ping Host" shows the time the host took.
class FtpOptionsDialog : public Dialog {
public:
    explicit FtpOptionsDialog(HWND resultWindow);
    void onInit() override;
    void onCommand(int id) override;
    // Set when OK started a job (tests).
    bool started = false;

private:
    void ping();
    HWND resultWindow_;
};

// The "~FTP..." command: runs the dialog.
void RunFtpDialog(HWND resultWindow);

}  // namespace kv
