// Test helper: runs a peer program under `timeout` with its standard input and
// output on a given descriptor, in a given directory, and reaps it within a bound.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PeerReady.h"

namespace kv::test {

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { kill(); }

    // Starts `timeout -s KILL seconds args...` with stdin/stdout on fd (stderr to
    // /dev/null unless keepStderr); returns false when fork failed.
    bool start(const std::vector<std::string>& args, int fd, const std::string& dir, int seconds,
               bool keepStderr = false) {
        std::vector<std::string> full = {"timeout", "-s", "KILL", std::to_string(seconds)};
        full.insert(full.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::setsid();
            if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            if (!keepStderr) {
                int null = ::open("/dev/null", O_WRONLY);
                if (null >= 0) ::dup2(null, 2);
            }
            std::vector<char*> argv;
            for (auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return true;
    }

    // start, then waits until the peer program (args[0]) holds the line of fd
    // open, so that nothing our side sends is lost to a peer that has not yet
    // opened or set up its line; on a loaded machine that takes a while. The
    // wait ends early when the peer exits. False when the start failed.
    bool startOnLine(const std::vector<std::string>& args, int fd, const std::string& dir, int seconds,
                     bool keepStderr = false) {
        const std::string device = descriptorPath(fd);
        if (!start(args, fd, dir, seconds, keepStderr)) return false;
        if (device.compare(0, 5, "/dev/") != 0 || args.empty()) return true;
        std::string program = args[0].substr(args[0].find_last_of('/') + 1).substr(0, 15);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!peerHoldsLine(device, program)) {
            if (!running() || std::chrono::steady_clock::now() >= until) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }

    // Waits at most ms for the exit; returns the exit status, or -1 when still running.
    int wait(int ms) {
        if (pid_ <= 0) return status_;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool running() { return wait(0) == -1 && pid_ > 0; }

    // Kills the whole process group of the child (timeout and its peer).
    void kill() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
            pid_ = -1;
            status_ = 128 + SIGKILL;
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace kv::test
