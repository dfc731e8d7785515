// Test pieces for the stored-file readers and writers: a call run in a child
// process under a time limit (a reader that blocks or exhausts memory fails
// the test instead of hanging or aborting it), and a tiny tmpfs that is full.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace kvtest {

enum class ChildResult { Passed, Failed, TimedOut, Crashed };

inline const char* childResultName(ChildResult r) {
    switch (r) {
    case ChildResult::Passed: return "passed";
    case ChildResult::Failed: return "failed";
    case ChildResult::TimedOut: return "timed out";
    case ChildResult::Crashed: return "crashed";
    }
    return "?";
}

// Runs check() in a forked child; its answer, or TimedOut/Crashed.
inline ChildResult runInChild(const std::function<bool()>& check, int seconds = 5) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return ChildResult::Crashed;
    if (pid == 0) {
        bool ok = false;
        try {
            ok = check();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(ok ? 0 : 1);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return ChildResult::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return ChildResult::Crashed;
    return WEXITSTATUS(status) == 0 ? ChildResult::Passed : ChildResult::Failed;
}

// A 64 KiB tmpfs mounted on a directory of its own (needs root). fill() takes
// every free block, so the next write that needs a block fails with ENOSPC.
class SmallTmpfs {
public:
    SmallTmpfs() {
        char tmpl[] = "/tmp/kvfullXXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            ::rmdir(dir_.c_str());
            dir_.clear();
            return;
        }
        mounted_ = true;
        dir_ += "/";
    }
    ~SmallTmpfs() {
        if (!mounted_) return;
        std::string d = dir_.substr(0, dir_.size() - 1);
        ::umount2(d.c_str(), MNT_DETACH);
        ::rmdir(d.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_; }
    void fill() {
        std::FILE* f = std::fopen((dir_ + "filler").c_str(), "wb");
        if (!f) return;
        std::setvbuf(f, nullptr, _IONBF, 0);
        char block[512] = {};
        while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {}
        while (std::fwrite(block, 1, 1, f) == 1) {}
        std::fclose(f);
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void putFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline mode_t fileMode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline bool isFifo(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace kvtest

#define KV_SKIP_WITHOUT_TMPFS(fs) \
    if (!(fs).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)"
