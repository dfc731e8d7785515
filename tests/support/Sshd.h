// Test helper: OpenSSH's sshd on 127.0.0.1 and a free port, with a throw-away
// host key and a throw-away user key. The user key lies in HOME/.ssh of the
// directory given (id_ed25519), so a client whose HOME is that directory logs
// in with it. The server ends with the helper.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::test {

inline int freeLoopbackPort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

class Sshd {
public:
    static bool installed() {
        return ::access("/usr/sbin/sshd", X_OK) == 0 && ::access("/usr/bin/ssh-keygen", X_OK) == 0;
    }
    // `home` ends in '/'; the keys and the server's files go there.
    explicit Sshd(const std::string& home) : dir_(home) {
        std::filesystem::create_directories(dir_ + ".ssh");
        std::error_code ec;
        std::filesystem::create_directories("/run/sshd", ec);
        const std::string keys = "ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "sshd_hostkey && ssh-keygen -q -t ed25519 -N '' -f " +
                                 dir_ + ".ssh/id_ed25519 && cp " + dir_ + ".ssh/id_ed25519.pub " + dir_ + "sshd_authorized_keys";
        if (std::system(keys.c_str()) != 0) return;
        port_ = freeLoopbackPort();
        std::ofstream(dir_ + "sshd_config") << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_
                                            << "sshd_hostkey\nAuthorizedKeysFile " << dir_ << "sshd_authorized_keys\nPidFile "
                                            << dir_ << "sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                            << "PermitRootLogin prohibit-password\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string log = dir_ + "sshd.log";
            if (!std::freopen(log.c_str(), "w", stderr)) ::_exit(126);
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir_ + "sshd_config").c_str(),
                    static_cast<char*>(nullptr));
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
    std::string log() const {
        std::ifstream in(dir_ + "sshd.log");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The user the server lets in with the key: this one.
    static std::string user() {
        const char* u = std::getenv("USER");
        return u && *u ? u : "root";
    }
    // Waits (at most ms) until a client has logged in.
    bool waitForLogin(int ms) const {
        for (int i = 0; i < ms / 20; ++i) {
            if (log().find("Accepted publickey") != std::string::npos) return true;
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
