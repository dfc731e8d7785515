/*
 * Finds and opens the FTP library at run time, lets the user fill in one job, and carries that job
 * out on a detached thread. LoadFtpLibrary has to succeed first, since it fills the table of entry
 * points that the ping and the transfer call through. OK in the dialog copies the controls into
 * ftpJob, which keeps them for the next time, and then into a heap request handed to the thread.
 * The thread destroys the request and posts a heap result back to the window. The flag threadEnded
 * ties it together, refusing a second job and deciding whether unloading may close the library.
 */
#include "transfer/Ftp.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "config/Setup.h"
#include "transfer/TransferFiles.h"

namespace kv {

// The pointers are null until a load succeeds and again after unloading, so callers test a pointer
// before calling through it.
FtpApi ftpApi;
std::atomic<int> ftpAvailable{0};
FtpJob ftpJob;
std::string ftpDefaultHost;

std::vector<std::string> ftpLibraryCandidates(const std::string& programDir) {
    std::vector<std::string> paths;
    // Without a directory the candidates would be relative names, resolved against whatever the
    // working directory happens to be.
    if (programDir.empty()) return paths;
    // Beside the program (a flat copy), the installed library directory, the
    // build tree's backend folder (seen from a program one folder down, or at
    // the top of the build tree).
    for (const char* sub : {"", "../lib/kavrix/", "../transfer/ftp/", "transfer/ftp/"})
        paths.push_back(programDir + sub + "libftpapi.so");
    return paths;
}

namespace {

void* library = nullptr;
// True while no job runs, hence the initial value. StartFtpThread clears it and FtpThread sets it
// again.
std::atomic<bool> threadEnded{true};

// Returns the running program's directory with its trailing slash, so a file name can be appended
// directly: /usr/bin/app gives /usr/bin/. Empty when the link cannot be read.
std::string programDirectory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink adds no terminating NUL, so the string is built from the returned length.
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The backend stays mapped once loaded (RTLD_NODELETE): it brings libcurl
// and the TLS libraries, which keep thread-local state and exit handlers that
// must not outlive their code.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

void* openLibrary() {
    // A non-empty variable is final: if that file does not load, no other place is tried.
    if (const char* named = std::getenv("KAVRIX_FTPAPI"); named && *named) return ::dlopen(named, kOpenFlags);
    // A candidate that is readable but fails to open does not end the search; the next one gets
    // its turn.
    for (const std::string& path : ftpLibraryCandidates(programDirectory()))
        if (::access(path.c_str(), R_OK) == 0)
            if (void* h = ::dlopen(path.c_str(), kOpenFlags)) return h;
    return ::dlopen("libftpapi.so", kOpenFlags);
}

// Copies text into a field of n bytes, always NUL-terminated.
void copyField(char* field, std::size_t n, const std::string& text) {
    // Longer text is cut, so a 255-byte field takes at most 254 characters. n must be at least 1,
    // or n - 1 wraps round.
    std::size_t k = std::min(text.size(), n - 1);
    std::memcpy(field, text.data(), k);
    field[k] = 0;
}

}  // namespace

bool LoadFtpLibrary() {
    library = openLibrary();
    if (library) {
        ftpApi.ftpget = reinterpret_cast<FtpTransferFn>(::dlsym(library, "ftpget"));
        ftpApi.ftpput = reinterpret_cast<FtpTransferFn>(::dlsym(library, "ftpput"));
        ftpApi.ftpping = reinterpret_cast<FtpPingFn>(::dlsym(library, "ftpping"));
        ftpApi.ftplogoff = reinterpret_cast<FtpLogoffFn>(::dlsym(library, "ftplogoff"));
        // All four entry points or none: a library lacking one is dropped and the table cleared,
        // so ftpAvailable never stands for a partly filled table.
        if (!ftpApi.ftpget || !ftpApi.ftpput || !ftpApi.ftpping || !ftpApi.ftplogoff) {
            ::dlclose(library);
            library = nullptr;
            ftpApi = FtpApi{};
        }
    }
    ftpAvailable = library ? 1 : 0;
    if (!library) return false;
    // Each successful load starts the job values afresh: overwrite, binary and get come from the
    // FtpJob defaults, the rest from the lines below.
    ftpJob = FtpJob{};
    ftpJob.host = ftpDefaultHost;
    ftpJob.user = "anonymous";
    ftpJob.localFile = setup.downloadPath;
    return true;
}

void UnloadFtpLibrary() {
    if (!ftpAvailable) return;
    // Log off while the code is still loaded and the pointer valid; the table is cleared last.
    if (ftpApi.ftplogoff) ftpApi.ftplogoff();
    ftpAvailable = 0;
    // A job still running executes the library's code: the process end takes it.
    if (threadEnded && library) ::dlclose(library);
    library = nullptr;
    ftpApi = FtpApi{};
}

void FtpThread(FtpRequest* request, HWND window) {
    threadEnded = false;
    // Allocated with malloc because the receiver of the message releases it with free. A failed
    // allocation does not stop the transfer; it is looked at only when reporting.
    auto* result = static_cast<FtpResult*>(std::malloc(sizeof(FtpResult)));
    std::int32_t start = static_cast<std::int32_t>(std::time(nullptr));
    if (request->direction == 2) {
        // The file fetched never takes the place of one of the program's own files.
        std::string local = request->localFile;
        // A local name ending in a slash is a directory, so the last part of the remote name
        // completes it before the check: /tmp/ with pub/a.txt is checked as /tmp/a.txt.
        if (!local.empty() && local.back() == '/') {
            std::string remote = request->remoteFile;
            std::size_t slash = remote.find_last_of('/');
            local += slash == std::string::npos ? remote : remote.substr(slash + 1);
        }
        DownloadTarget target = PlaceTypedFile(local);
        if (target.renamed) copyField(request->localFile, sizeof request->localFile, target.path);
    }
    FtpTransferFn call = request->direction == 2 ? ftpApi.ftpget : ftpApi.ftpput;
    // A missing entry point counts as a failed transfer with code -1, so the window still hears
    // about the job.
    int code = call ? call(request->host, request->user, request->password, request->account, request->localFile,
                           request->remoteFile, request->writeMode, request->transferType)
                    : -1;
    long size = 0;
    // Measured once the transfer is over, for a put as well as a get. It must come before the
    // request is wiped, because the file name lives in it.
    if (std::FILE* f = std::fopen(request->localFile, "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        std::fclose(f);
    }
    // The password does not outlive the job in freed memory.
    ::explicit_bzero(request, sizeof *request);
    std::free(request);
    // Set before the message is posted, so a window that reacts to the result by starting another
    // job is not refused. The library call has returned by now.
    threadEnded = true;
    if (!result) {
        // Nothing to report with; an empty message still gives the menu item back.
        if (window) mainQueue().post(window, WMU_FTP_RESULT, 0, 0);
        return;
    }
    result->result = code;
    result->startTime = start;
    result->endTime = static_cast<std::int32_t>(std::time(nullptr));
    // ftell gives -1 on failure, which is reported as size 0.
    result->fileSize = static_cast<std::int32_t>(size < 0 ? 0 : size);
    // Posting hands the result to the window; with no window there is nobody to free it but this
    // thread.
    if (window) mainQueue().post(window, WMU_FTP_RESULT, reinterpret_cast<MPARAM>(result), 0);
    else std::free(result);
}

// On true the request belongs to the new thread and the caller must not touch it again; on false
// the caller still owns it.
bool StartFtpThread(FtpRequest* request, HWND window) {
    if (!threadEnded) return false;
    // Cleared here and not left to the new thread, which may begin late: a second call in between
    // would otherwise find no job running.
    threadEnded = false;
    std::thread([request, window] { FtpThread(request, window); }).detach();
    return true;
}

bool FtpThreadRunning() { return !threadEnded; }

FtpOptionsDialog::FtpOptionsDialog(HWND resultWindow) : resultWindow_(resultWindow) {
    dialogId = DLG_FTP_OPTIONS;
    title = "FTP Options";
    auto entry = [this](int id, const char* label, bool password = false) {
        Control c;
        c.id = id;
        c.type = ControlType::Entry;
        c.label = label;
        // One less than the 255-byte request fields, leaving room for the terminating NUL.
        c.textLimit = 254;
        c.password = password;
        add(c);
    };
    entry(IDC_FTP_HOST, "Host Name:");
    entry(IDC_FTP_USER, "User Name:");
    entry(IDC_FTP_PASSWORD, "Password:", true);
    entry(IDC_FTP_ACCOUNT, "Account:");
    entry(IDC_FTP_LOCAL, "Local Filename:");
    entry(IDC_FTP_REMOTE, "Remote Filename:");
    auto radio = [this](int id, const char* label, int group) {
        Control c;
        c.id = id;
        c.type = ControlType::RadioButton;
        c.label = label;
        // The group number ties the buttons of one choice together: 1 write mode, 2 transfer type,
        // 3 direction.
        c.group = group;
        add(c);
    };
    radio(IDC_FTP_OVERWRITE, "Overwrite", 1);
    radio(IDC_FTP_APPEND, "Append", 1);
    radio(IDC_FTP_BINARY, "Binary", 2);
    radio(IDC_FTP_ASCII, "Ascii", 2);
    radio(IDC_FTP_GET, "Get", 3);
    radio(IDC_FTP_PUT, "Put", 3);
    auto button = [this](int id, const char* label, bool isDefault = false) {
        Control c;
        c.id = id;
        c.type = ControlType::PushButton;
        c.label = label;
        c.isDefault = isDefault;
        add(c);
    };
    button(DID_OK, "OK", true);
    button(DID_CANCEL, "Cancel");
    button(IDC_FTP_PING, "Ping Host");
}

void FtpOptionsDialog::onInit() {
    ctl(IDC_FTP_HOST).text = ftpJob.host;
    ctl(IDC_FTP_USER).text = ftpJob.user;
    ctl(IDC_FTP_PASSWORD).text = ftpJob.password;
    ctl(IDC_FTP_ACCOUNT).text = ftpJob.account;
    ctl(IDC_FTP_LOCAL).text = ftpJob.localFile;
    ctl(IDC_FTP_REMOTE).text = ftpJob.remoteFile;
    // Both buttons of a pair test the same value in opposite ways, so exactly one is checked
    // whatever the job holds.
    ctl(IDC_FTP_OVERWRITE).checked = ftpJob.writeMode == 'w';
    ctl(IDC_FTP_APPEND).checked = ftpJob.writeMode != 'w';
    ctl(IDC_FTP_BINARY).checked = ftpJob.transferType == 3;
    ctl(IDC_FTP_ASCII).checked = ftpJob.transferType != 3;
    ctl(IDC_FTP_PUT).checked = ftpJob.direction == 1;
    ctl(IDC_FTP_GET).checked = ftpJob.direction != 1;
    focusId = IDC_FTP_HOST;
}

// Runs on the calling thread, so the dialog waits for the answer; hence the wait pointer around
// the call.
void FtpOptionsDialog::ping() {
    std::string host = ctl(IDC_FTP_HOST).text;
    ui().showWaitPointer();
    std::uint32_t address = 0;
    int rc = ftpApi.ftpping ? ftpApi.ftpping(host.c_str(), 56, &address) : -1;
    ui().showArrowPointer();
    char text[80];
    // A negative value is an error. Others are divided by 1000 for display, rounding down: 2500
    // shows as 2 and 999 as 0.
    if (rc < 0) std::snprintf(text, sizeof text, "Error during ping was detected");
    else std::snprintf(text, sizeof text, "Ping was returned in %d milliseconds.", rc > 0 ? rc / 1000 : 0);
    ui().messageBox("Ping Result", text, MB_OK | MB_INFORMATION, 1);
}

void FtpOptionsDialog::onCommand(int id) {
    if (id == IDC_FTP_PING) {
        ping();
        return;
    }
    if (id == DID_CANCEL) {
        dismiss(DID_CANCEL);
        return;
    }
    if (id != DID_OK) return;
    if (FtpThreadRunning()) return;  // one job at a time
    // Allocated before ftpJob is changed, so running out of memory leaves the remembered values as
    // they were.
    auto* request = static_cast<FtpRequest*>(std::calloc(1, sizeof(FtpRequest)));
    if (!request) return;  // the dialog stays open
    ftpJob.host = ctl(IDC_FTP_HOST).text.substr(0, 254);
    ftpJob.user = ctl(IDC_FTP_USER).text.substr(0, 254);
    ftpJob.password = ctl(IDC_FTP_PASSWORD).text.substr(0, 254);
    ftpJob.account = ctl(IDC_FTP_ACCOUNT).text.substr(0, 254);
    ftpJob.localFile = ctl(IDC_FTP_LOCAL).text.substr(0, 254);
    ftpJob.remoteFile = ctl(IDC_FTP_REMOTE).text.substr(0, 254);
    ftpJob.writeMode = ctl(IDC_FTP_OVERWRITE).checked ? 'w' : 'a';
    ftpJob.transferType = ctl(IDC_FTP_BINARY).checked ? 3 : 1;
    ftpJob.direction = ctl(IDC_FTP_GET).checked ? 2 : 1;
    copyField(request->host, sizeof request->host, ftpJob.host);
    copyField(request->user, sizeof request->user, ftpJob.user);
    copyField(request->password, sizeof request->password, ftpJob.password);
    copyField(request->account, sizeof request->account, ftpJob.account);
    copyField(request->localFile, sizeof request->localFile, ftpJob.localFile);
    copyField(request->remoteFile, sizeof request->remoteFile, ftpJob.remoteFile);
    // The library takes the mode as a string, so the single character gets its own terminator.
    request->writeMode[0] = ftpJob.writeMode;
    request->writeMode[1] = 0;
    request->transferType = ftpJob.transferType;
    request->direction = static_cast<std::uint8_t>(ftpJob.direction);
    // Disabled before the thread starts: a job that fails at once may post its result quickly, and
    // disabling afterwards could undo the re-enabling that result brings.
    ui().setMenuItemEnabled(CMD_FTP_MENU, false);
    dismiss(DID_OK);
    started = StartFtpThread(request, resultWindow_);
    // No thread took the request, so it is still owned here: wipe the password, free it and give
    // the menu item back.
    if (!started) {
        ::explicit_bzero(request, sizeof *request);
        std::free(request);
        ui().setMenuItemEnabled(CMD_FTP_MENU, true);
    }
}

void RunFtpDialog(HWND resultWindow) {
    // The dialog lives only for this call. A started job outlives it, holding just the request and
    // the window handle.
    FtpOptionsDialog dialog(resultWindow);
    ui().runDialog(dialog);
}

}  // namespace kv
