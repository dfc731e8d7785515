// The call log file.
#include "core/CallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/Ui.h"

namespace kv {

namespace {
// Appends call log text to one file whose descriptor, path and failure hook are guarded by a
// single mutex. Starting opens the file and sets an atomic flag; each line then makes sure the
// descriptor still belongs to the path, reopens it if not, and writes. A failed open or write ends
// in reportFailure, which takes the mutex itself and so must be called with it released.
constexpr int MENU_START_LOGGING = 10050;
constexpr int MENU_CANCEL_LOGGING = 10051;

std::mutex logLock;
int logFd = -1;
std::string logPath;
// Changed together with logFd under logLock by start and stop, but readable without it, so LogLine
// takes no lock while logging is off.
std::atomic<bool> loggingOn{false};
std::function<void()> failureHook;

// The log records whom the user called: a new log is readable by the user only.
int openLog(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
}

// The open descriptor still names the file at logPath (not deleted or replaced).
bool stillThere(int fd) {
    // Device and inode together identify a file; after a rename the descriptor still works, but
    // this comparison fails.
    struct stat onDisk, open;
    return ::stat(logPath.c_str(), &onDisk) == 0 && ::fstat(fd, &open) == 0 && onDisk.st_dev == open.st_dev &&
           onDisk.st_ino == open.st_ino;
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write() may accept only part: if it takes 60 of 100 bytes, the next round sends the
        // remaining 40.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeLocked() {
    if (logFd >= 0) ::close(logFd);
    logFd = -1;
}

void reportFailure() {
    loggingOn = false;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(logLock);
        // Copied so that the hook runs without logLock; a hook calling StartLogging or LogLine
        // would otherwise deadlock.
        hook = failureHook;
    }
    if (hook) {
        hook();
    } else {
        ui().setMenuItemEnabled(MENU_START_LOGGING, true);
        ui().setMenuItemEnabled(MENU_CANCEL_LOGGING, false);
    }
}
}  // namespace

int StartLogging(const std::string& workingDirectory) {
    bool ok;
    {
        std::lock_guard<std::mutex> g(logLock);
        closeLocked();
        logPath = workingDirectory + CALL_LOG_FILE;
        logFd = openLog(logPath);
        ok = logFd >= 0;
        loggingOn = ok;
    }
    if (!ok) reportFailure();
    return ok ? 1 : 0;
}

void StopLogging() {
    std::lock_guard<std::mutex> g(logLock);
    loggingOn = false;
    closeLocked();
}

bool LoggingActive() { return loggingOn; }

void LogLine(const std::string& text) {
    if (!loggingOn) return;
    bool ok;
    {
        std::lock_guard<std::mutex> g(logLock);
        // StopLogging may have run before the lock was taken; without this second test the line
        // would reopen the file.
        if (!loggingOn) return;
        if (logFd < 0 || !stillThere(logFd)) {
            closeLocked();
            logFd = openLog(logPath);
        }
        ok = logFd >= 0 && writeAll(logFd, text);
        if (!ok) closeLocked();
    }
    if (!ok) reportFailure();
}

void setLogFailureHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(logLock);
    failureHook = std::move(hook);
}

std::string CallLogDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    localtime_r(&when, &t);
    char buf[64];
    // For Tuesday 5 March 2024, tm_wday is 2, tm_mon is 2 and tm_year is 124, which prints as
    // 2024.
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %4d", days[t.tm_wday % 7], months[t.tm_mon % 12],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buf;
}

std::string CallLogDate() { return CallLogDate(std::time(nullptr)); }

}  // namespace kv
