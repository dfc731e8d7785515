// Test helper: waits until a peer program has its line open. A peer that opens
// or sets up its line after our side has begun (C-Kermit empties the line's
// input when it opens it; lrzsz sets its modes and purges) loses what was sent
// before, and on a loaded machine it starts late; the transfer then costs a
// full retry time-out or fails. The wait scans /proc for a process with the
// peer's name (other than this one) that holds the device.
#pragma once
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace kv::test {

// The path of an open descriptor ("/dev/pts/7"), empty when unknown.
inline std::string descriptorPath(int fd) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// True once a process other than this one, named `program` (its command name,
// as /proc/PID/comm shows it), holds the device open.
inline bool peerHoldsLine(const std::string& device, const std::string& program) {
    char real[PATH_MAX];
    if (!::realpath(device.c_str(), real)) return false;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (!found) {
        dirent* p = ::readdir(proc);
        if (!p) break;
        if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name) continue;
        const std::string base = std::string("/proc/") + p->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (comm != program) continue;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;
        while (dirent* f = ::readdir(fds)) {
            char target[PATH_MAX];
            ssize_t n = ::readlink((base + "/fd/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && (target[n] = 0, std::strcmp(target, real) == 0)) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

// Waits (at most ms, generous for a loaded machine) until the peer holds the
// device, then a moment more for it to set the line up. False when it never did.
inline bool waitForPeerOnLine(const std::string& device, const std::string& program, int ms = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!peerHoldsLine(device, program)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return true;
}

}  // namespace kv::test
