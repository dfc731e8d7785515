// The reasons an open of a serial device failed, worded for the user.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/Devices.h"
#include "platform/LockFile.h"
#include "platform/PortDiscovery.h"

namespace kv {

namespace {

// Uses the re-entrant lookup with a 4096-byte buffer. A group without an entry, or one whose entry
// does not fit, comes out as its number, so the message can still name it.
std::string groupName(gid_t gid) {
    std::vector<char> buf(4096);
    group g{}, *found = nullptr;
    if (::getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

// A process other than this one with the device open: found among the
// descriptors in /proc (those of other users stay hidden).
pid_t findOtherHolder(const std::string& path) {
    std::error_code ec;
    // The links in /proc/PID/fd show the real node, so a by-id link has to be resolved first or it
    // would match nothing.
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (ec) return 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    const pid_t self = ::getpid();
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        // Process directories have all-digit names: strtol stops early on "self" or "cpuinfo" and
        // leaves *end set.
        if (*end || pid <= 0 || pid == self) continue;
        std::string fdDir = std::string("/proc/") + d->d_name + "/fd";
        // With the error code, a descriptor directory that cannot be opened (another user's, or a
        // process just ended) is an empty range instead of an exception.
        for (const auto& e : std::filesystem::directory_iterator(fdDir, ec)) {
            std::error_code ec2;
            if (std::filesystem::read_symlink(e.path(), ec2) == target) {
                found = static_cast<pid_t>(pid);
                break;
            }
        }
        if (found) break;
    }
    ::closedir(proc);
    return found;
}

std::string portsFound() {
    std::string list;
    for (const PortInfo& p : discoverPorts()) list += (list.empty() ? "" : ", ") + p.name;
    return list.empty() ? "none" : list;
}

}  // namespace

std::string describeOpenFailure(const std::string& path, int e, pid_t holder) {
    const std::string name = lockNameForDevice(path);
    switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "No such device: " + path + " - is the adapter plugged in? Ports found: " + portsFound();
    case EACCES:
    case EPERM: {
        struct stat st{};
        // The group advice appears only when joining would help: mode 0660 with group dialout gets
        // it, mode 0600 or group 0 gets the plain message.
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRWXG) && st.st_gid != 0) {
            std::string g = groupName(st.st_gid);
            return "Permission denied: " + path + " belongs to group " + g + "; add yourself with `sudo usermod -aG " +
                   g + " $USER` and log in again";
        }
        return "Permission denied: " + path;
    }
    case EBUSY:
        // A holder of 0 means the caller knows none, and only then are the processes searched.
        if (!holder) holder = findOtherHolder(path);
        return holder ? name + " is in use by " + describeProcess(holder) : name + " is in use by another program";
    case ENOTTY:
        return "Not a serial device: " + path;
    default:
        return "Cannot open " + path + ": " + std::strerror(e);
    }
}

}  // namespace kv
