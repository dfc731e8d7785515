// UUCP-style lock files, the convention other serial programs share: a device
// NAME is locked by LCK..NAME in /run/lock (or /var/lock) holding the owner's
// PID as ten right-aligned digits and a newline. The file is made complete
// under a temporary name and linked into place, so another program never reads
// half a lock. A lock whose process is gone is stale and removed; a live one
// refuses the open. The lock is removed when released, at exit and when the
// program is ended by SIGINT, SIGTERM or SIGHUP. KAVRIX_LOCK_DIR names
// another lock directory (tests).
#pragma once
#include <string>
#include <sys/types.h>

namespace kv {

// The lock directory in use: KAVRIX_LOCK_DIR, else /run/lock when it exists, else /var/lock.
std::string lockDirectory();
// The lock file's name part for a device path: the tty name after /dev/ with
// '/' as '_' ("/dev/ttyUSB0" -> "ttyUSB0", "/dev/pts/3" -> "pts_3"); links are
// followed first, so a by-id name and its kernel name share one lock.
std::string lockNameForDevice(const std::string& devicePath);
// "PID 1234 (minicom)", or "PID 1234" when its name cannot be read.
std::string describeProcess(pid_t pid);

class PortLock {
public:
    enum class Result {
        Locked,    // the lock file is ours
        Unlocked,  // no lock could be written (directory not writable): go on without
        Busy,      // a live process holds the lock (holder() tells which)
    };
    PortLock() = default;
    ~PortLock() { release(); }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // Takes the lock for the device. notice gets what the user should be told
    // (a stale lock removed, working without a lock), else stays empty.
    Result acquire(const std::string& devicePath, std::string& notice);
    void release();
    bool held() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    pid_t holder() const { return holder_; }

private:
    std::string path_;  // the lock file while held
    pid_t holder_ = 0;
};

}  // namespace kv
