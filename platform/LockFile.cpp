/*
 * Claims a device for this process through a lock file that holds its PID. PortLock::acquire
 * writes the PID to a temporary file and then hard-links that to the lock's name, so other
 * programs never see a lock without its PID. Paths held are also entered in a fixed table under
 * heldMutex, from which isHeld recognizes a device this process has open and the exit and signal
 * handlers remove what is left.
 */
#include "platform/LockFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>

namespace kv {

namespace {

// The lock files this process holds, in plain storage a signal handler can read.
constexpr int kMaxHeld = 8;
constexpr std::size_t kPathMax = 512;
char heldPaths[kMaxHeld][kPathMax];
volatile sig_atomic_t heldUsed[kMaxHeld];
std::mutex heldMutex;
pid_t ownerPid = 0;  // a forked child that exits without exec must leave the locks alone

// Takes no mutex, because it also runs in a signal handler, where the interrupted thread may be
// holding heldMutex.
void removeHeldLocks() {
    if (::getpid() != ownerPid) return;
    for (int i = 0; i < kMaxHeld; ++i)
        if (heldUsed[i]) ::unlink(heldPaths[i]);
}

// Raising the signal again with its default action lets the process end by that signal, so its
// parent sees the true cause.
void onFatalSignal(int sig) {
    removeHeldLocks();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// At the first lock: clean up at exit, and on the signals that end the program
// by default (a handler someone else installed stays).
void installCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        ownerPid = ::getpid();
        std::atexit(removeHeldLocks);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old{};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
                struct sigaction sa{};
                sa.sa_handler = onFatalSignal;
                sigemptyset(&sa.sa_mask);
                ::sigaction(sig, &sa, nullptr);
            }
        }
    });
}

bool isHeld(const std::string& path) {
    std::lock_guard<std::mutex> g(heldMutex);
    for (int i = 0; i < kMaxHeld; ++i)
        if (heldUsed[i] && path == heldPaths[i]) return true;
    return false;
}

void addHeld(const std::string& path) {
    if (path.size() >= kPathMax) return;
    std::lock_guard<std::mutex> g(heldMutex);
    for (int i = 0; i < kMaxHeld; ++i) {
        if (!heldUsed[i]) {
            std::memcpy(heldPaths[i], path.c_str(), path.size() + 1);
            // Set after the path is copied, as the signal handler reads any slot marked used.
            heldUsed[i] = 1;
            return;
        }
    }
}

void removeHeld(const std::string& path) {
    std::lock_guard<std::mutex> g(heldMutex);
    for (int i = 0; i < kMaxHeld; ++i)
        if (heldUsed[i] && path == heldPaths[i]) heldUsed[i] = 0;
}

// The PID in a lock file: ASCII digits (with leading blanks), or the 4-byte
// binary form of old programs. 0 when unreadable or not a PID.
pid_t readLockPid(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    // A control character at either end marks the binary form: on a little-endian machine PID 1234
    // is the bytes D2 04 00 00.
    if (n == 4 && (buf[0] < ' ' || buf[3] < ' ')) {
        std::int32_t v = 0;
        std::memcpy(&v, buf, 4);
        return v > 0 ? v : 0;
    }
    if (n <= 0) return 0;
    char* end = nullptr;
    long v = std::strtol(buf, &end, 10);
    // Text without digits gives 0 from strtol; the upper bound keeps the value within pid_t.
    return v > 0 && v < 1L << 30 ? static_cast<pid_t>(v) : 0;
}

// Signal 0 sends nothing and only checks the PID; EPERM means that the process exists but belongs
// to another user.
bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string lockDirectory() {
    if (const char* d = std::getenv("KAVRIX_LOCK_DIR"); d && *d) return d;
    struct stat st{};
    if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock";
    return "/var/lock";
}

// Symbolic links are resolved first, so that two names of one device share one lock. A link to
// /dev/ttyUSB0 gives "ttyUSB0", and /dev/pts/3 gives "pts_3".
std::string lockNameForDevice(const std::string& devicePath) {
    std::error_code ec;
    std::string p = std::filesystem::weakly_canonical(devicePath, ec).string();
    if (ec || p.empty()) p = devicePath;
    if (p.compare(0, 5, "/dev/") == 0) p = p.substr(5);
    else p = std::filesystem::path(p).filename().string();
    for (char& c : p)
        if (c == '/') c = '_';
    return p;
}

std::string describeProcess(pid_t pid) {
    std::string text = "PID " + std::to_string(pid);
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    // A process that has ended meanwhile has no comm file and is described by its PID alone.
    if (std::getline(in, comm) && !comm.empty()) text += " (" + comm + ")";
    return text;
}

PortLock::Result PortLock::acquire(const std::string& devicePath, std::string& notice) {
    // One PortLock holds at most one lock, so the former one is given up even if this attempt
    // fails.
    release();
    notice.clear();
    holder_ = 0;
    const std::string dir = lockDirectory();
    const std::string name = lockNameForDevice(devicePath);
    const std::string path = dir + "/LCK.." + name;
    if (isHeld(path)) {  // this process has the device open already
        holder_ = ::getpid();
        return Result::Busy;
    }

    std::string temp = dir + "/LTMP.XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        static std::atomic<bool> told{false};  // said once, not at every open
        if (!told.exchange(true)) {
            notice = "Cannot write lock files in " + dir + " (" + std::strerror(errno) + "); opening " + name +
                     " without a lock";
        }
        return Result::Unlocked;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    // mkstemp creates the file for its owner only; 0644 lets programs of other users read the PID.
    // The text is always 11 bytes: PID 1234 is six blanks, the four digits and a newline.
    bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, 11) == 11;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return Result::Unlocked;
    }

    installCleanup();
    Result result = Result::Unlocked;
    // The second round follows the removal of a stale lock. If another process takes the name in
    // between, link fails again and its live PID gives Busy.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // link fails with EEXIST when the name is taken, so checking and claiming are one atomic
        // step.
        if (::link(temp.c_str(), path.c_str()) == 0) {
            path_ = path;
            addHeld(path);
            result = Result::Locked;
            break;
        }
        if (errno != EEXIST) break;
        pid_t pid = readLockPid(path);
        // Locks in the table were answered above, so this process's own PID is taken here for a
        // leftover of an earlier process with the same number.
        if (pid > 0 && pid != ::getpid() && processAlive(pid)) {
            holder_ = pid;
            result = Result::Busy;
            break;
        }
        ::unlink(path.c_str());
        notice = "Removed the stale lock file " + path + (pid > 0 ? " of PID " + std::to_string(pid) : std::string());
    }
    ::unlink(temp.c_str());
    return result;
}

void PortLock::release() {
    if (path_.empty()) return;
    // The file is deleted only while it still names this process; another program may have
    // replaced it with its own lock.
    if (readLockPid(path_) == ::getpid()) ::unlink(path_.c_str());
    removeHeld(path_);
    path_.clear();
}

}  // namespace kv
