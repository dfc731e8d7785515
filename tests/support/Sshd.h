// Test helper: OpenSSH's sshd on 127.0.0.1 and a free port, with a throw-away
// host key and a throw-away user key. The user key lies in HOME/.ssh of the
// directory given (id_ed25519), so a client whose HOME is that directory logs
// in with it. The server ends with the helper.
//
// In password mode there is no user key and the server takes the password
// kPassword for root: it runs in a mount namespace of its own where a copy of
// the shadow file with that password lies over /etc/shadow (the machine's
// own file stays as it is). That needs root; passwordModeAvailable() says.
// Keyboard-interactive mode is the same with the password asked through PAM
// (keyboard-interactive only, no password method): a PAM configuration of its
// own, checking that shadow file, lies over /etc/pam.d/sshd there.
//
// Sessions have HOME set to that directory, so the shell start-up files of
// the machine's user (which may be slow, or wait on a lock a killed session
// left behind) do not run in them. A login shell reading typed keys with line
// editing may lose keys typed before it is ready; tests that type give a
// plain shell as the session's command (kPlainShell) and wait for it
// (waitForShell).
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/LocalServer.h"

namespace kv::test {

class Sshd {
public:
    static bool installed() {
        return ::access("/usr/sbin/sshd", X_OK) == 0 && ::access("/usr/bin/ssh-keygen", X_OK) == 0;
    }
    static constexpr const char* kPassword = "kv-secret";
    static constexpr const char* kPlainShell = "exec /bin/sh -i";
    static bool passwordModeAvailable() {
        return installed() && ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0 &&
               std::system("unshare -m true >/dev/null 2>&1") == 0;
    }
    static bool keyboardInteractiveModeAvailable() {
        return passwordModeAvailable() && ::access("/etc/pam.d/sshd", F_OK) == 0;
    }
    enum class Mode { Key, Password, KeyboardInteractive };

    // `home` ends in '/'; the keys and the server's files go there.
    // `command` (when given) is what every session runs in place of the login shell.
    explicit Sshd(const std::string& home, Mode mode = Mode::Key, const std::string& command = "") : dir_(home) {
        std::filesystem::create_directories(dir_ + ".ssh");
        std::error_code ec;
        std::filesystem::create_directories("/run/sshd", ec);
        std::string keys = "rm -f " + dir_ + "sshd_hostkey* " + dir_ + ".ssh/id_ed25519* && ssh-keygen -q -t ed25519 -N '' -f " +
                           dir_ + "sshd_hostkey";
        if (mode == Mode::Key)
            keys += " && ssh-keygen -q -t ed25519 -N '' -f " + dir_ + ".ssh/id_ed25519 && cp " + dir_ +
                    ".ssh/id_ed25519.pub " + dir_ + "sshd_authorized_keys";
        if (std::system(keys.c_str()) != 0) return;
        port_ = freePort();
        std::ofstream(dir_ + "sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_
                                            << "sshd_hostkey\nAuthorizedKeysFile " << dir_ << "sshd_authorized_keys\nPidFile "
                                            << dir_ << "sshd.pid\nStrictModes no\n"
                                            << (mode == Mode::Key ? "UsePAM no\nPasswordAuthentication no\nPermitRootLogin prohibit-password\n"
                                                                  : "PermitRootLogin yes\n")
                                            << (mode == Mode::Password ? "UsePAM no\nPasswordAuthentication yes\n" : "")
                                            << (mode == Mode::KeyboardInteractive
                                                    ? "UsePAM yes\nPasswordAuthentication no\nKbdInteractiveAuthentication yes\n"
                                                    : "KbdInteractiveAuthentication no\n")
                                            << "PrintMotd no\nPrintLastLog no\nSetEnv HOME=" << dir_ << "\n";
        std::filesystem::remove(dir_ + "shell-ready", ec);
        const std::string session = command == kPlainShell ? "touch " + dir_ + "shell-ready; " + command : command;
        if (!command.empty()) std::ofstream(dir_ + "sshd_config", std::ios::app) << "ForceCommand " << session << "\n";
        std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "sshd_config"};
        if (mode != Mode::Key) {
            // The password's SHA-512 crypt hash (salt "kvtestsalt").
            const std::string hash = "$6$kvtestsalt$b7jA6F1e.heCPKgljgZwWDAblPUgNUAG51/muymM3f9U9hI8GewqtSs5KhVNFGApZzDeI2fxrGuBM6cBgOUnV0";
            std::ifstream in("/etc/shadow");
            std::ofstream out(dir_ + "shadow");
            for (std::string line; std::getline(in, line);)
                if (line.compare(0, 5, "root:") != 0) out << line << "\n";
            out << "root:" << hash << ":19000:0:99999:7:::\n";
            out.close();
            std::string mounts = "mount --bind " + dir_ + "shadow /etc/shadow";
            if (mode == Mode::KeyboardInteractive) {
                std::ofstream(dir_ + "pam-sshd") << "auth required pam_unix.so nodelay\naccount required pam_permit.so\n"
                                                    "session required pam_permit.so\npassword required pam_deny.so\n";
                mounts += " && mount --bind " + dir_ + "pam-sshd /etc/pam.d/sshd";
            }
            argv = {"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c",
                    mounts + " && exec /usr/sbin/sshd -D -e -f " + dir_ + "sshd_config"};
        }
        std::filesystem::remove(dir_ + "sshd.log", ec);  // a server before this one in the directory
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test process that dies without ending the server (a crash, an
            // abort) takes it along: a server left running would hold the test
            // runner's output pipe open, and the runner would wait for it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(126);
            const std::string log = dir_ + "sshd.log";
            if (!std::freopen(log.c_str(), "w", stderr)) ::_exit(126);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        for (int i = 0; i < 250 && log().find("listening") == std::string::npos; ++i) ::usleep(20000);
    }
    ~Sshd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    bool running() const { return pid_ > 0 && log().find("listening") != std::string::npos; }
    int port() const { return port_; }
    std::string log() const { return readFile(dir_ + "sshd.log"); }
    // The user the server lets in: this one (root in password mode).
    static std::string user() {
        const char* u = std::getenv("USER");
        return u && *u ? u : "root";
    }
    // Waits (at most ms) until the plain shell of a session has started: keys
    // typed before then may go to the user's shell start-up files instead.
    bool waitForShell(int ms) const {
        for (int i = 0; i < ms / 20; ++i) {
            if (::access((dir_ + "shell-ready").c_str(), F_OK) == 0) return true;
            ::usleep(20000);
        }
        return false;
    }
    // Waits (at most ms) until a client has logged in.
    bool waitForLogin(int ms) const {
        for (int i = 0; i < ms / 20; ++i) {
            if (log().find("Accepted ") != std::string::npos) return true;
            ::usleep(20000);
        }
        return false;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace kv::test
