// Test helper: starts a program (the kavrix executable, headless) with a home
// directory of its own and a short PATH, and waits a bounded time for its end.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

struct RunOptions {
    std::string home;               // XDG_CONFIG_HOME, XDG_RUNTIME_DIR and HOME
    std::string errFile;            // standard error goes there (empty: /dev/null)
    std::string cwd;                // empty: this process's
    int stdinFd = -1;               // standard input (-1: /dev/null)
    std::vector<int> closeFds;      // descriptors the program does not get
    std::vector<std::string> env;   // more NAME=value
};

// Starts `path args...`; its pid, 0 when it could not start.
inline pid_t startProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& o) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
    if (o.stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, o.stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    for (int fd : o.closeFds) posix_spawn_file_actions_addclose(&fa, fd);
    posix_spawn_file_actions_addopen(&fa, 2, o.errFile.empty() ? "/dev/null" : o.errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + o.home, "XDG_RUNTIME_DIR=" + o.home, "HOME=" + o.home,
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), o.env.begin(), o.env.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

// Waits at most `limit` for the program's end: its exit code, -1 when a
// signal ended it or it had to be killed.
inline int finishProgram(pid_t pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace kv::test
