#include "platform/SshLine.h"

#include <libssh/libssh.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/Devices.h"
#include "platform/NetLine.h"
#include "platform/Telnet.h"
#include "platform/UiCalls.h"

extern char** environ;

namespace kv {

namespace {
std::mutex hooksMutex;
std::function<bool(const std::string&, bool)> hostKeyQuestion;
std::function<bool(const std::string&, std::string&, bool)> passwordSource;

constexpr int kConnectTimeoutMs = 30000;

// A question for a connect that may be given up while it is open: off the
// user-interface thread it runs on a thread of its own and the connect waits
// for the answer only while `stop` is false; an answer that comes later is
// thrown away, and its dialog is dropped when it has not opened yet. (The
// dialog runs on the user-interface thread, which may be the very thread
// that ends the line.) On the user-interface thread the question is asked
// directly.
bool askOrGiveUp(std::function<bool(std::string&)> question, std::string& answer,
                 const std::shared_ptr<std::atomic<bool>>& stop) {
    if (*stop) return false;
    if (isUiThread()) return question(answer);
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, yes = false;
        std::atomic<bool> givenUp{false};
        std::string answer;
        ~Pending() { std::fill(answer.begin(), answer.end(), '\0'); }
    };
    auto p = std::make_shared<Pending>();
    try {
        std::thread([p, question, stop] {
            setUiCallsWanted([p, stop] { return !p->givenUp && !*stop; });  // its dialog, not shown yet, is dropped
            std::string a;
            const bool yes = question(a);
            std::lock_guard<std::mutex> g(p->m);
            p->yes = yes;
            p->answer.swap(a);
            p->done = true;
            p->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return question(answer);
    }
    std::unique_lock<std::mutex> l(p->m);
    while (!p->done && !*stop) p->cv.wait_for(l, std::chrono::milliseconds(20));
    // A stopped connect goes no further, even when the answer came with the stop.
    if (!p->done || *stop) {
        p->givenUp = true;
        return false;
    }
    answer.swap(p->answer);
    return p->yes;
}

// Keyboard-interactive login: the server sends rounds of prompts (a round may
// have none); each prompt goes to the source, its text after `who` (the user
// and host, as the prompt itself rarely names them), with the round's
// instruction above it when there is one. Up to three logins are tried, a
// cancelled prompt ends at once. Answers are handed to libssh and wiped here.
bool keyboardInteractive(ssh_session session, const std::string& who,
                         const std::function<bool(const std::string&, std::string&, bool)>& source,
                         const std::shared_ptr<std::atomic<bool>>& stop) {
    for (int tries = 0; tries < 3 && !*stop; ++tries) {
        int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
        for (int rounds = 0; rc == SSH_AUTH_INFO && rounds < 20; ++rounds) {
            const std::string instruction = ssh_userauth_kbdint_getinstruction(session);
            const int prompts = ssh_userauth_kbdint_getnprompts(session);
            for (int i = 0; i < prompts; ++i) {
                char echo = 0;
                const char* p = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
                std::string prompt = p ? p : "";
                while (!prompt.empty() && prompt.back() == ' ') prompt.pop_back();
                prompt = (instruction.empty() ? "" : instruction + "\n") + who + prompt;
                const bool hidden = !echo;
                std::string answer;
                const bool given =
                    askOrGiveUp([source, prompt, hidden](std::string& out) { return source(prompt, out, hidden); }, answer, stop);
                if (given) ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), answer.c_str());
                std::fill(answer.begin(), answer.end(), '\0');
                if (!given) return false;
            }
            rc = ssh_userauth_kbdint(session, nullptr, nullptr);
        }
        if (rc == SSH_AUTH_SUCCESS) return true;
        if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) return false;
    }
    return false;
}

std::string localUser() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (passwd* p = getpwuid(getuid())) return p->pw_name;
    return "root";
}

std::string fingerprint(ssh_session s) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK) return "?";
    unsigned char* hash = nullptr;
    size_t len = 0;
    std::string out = "?";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
        char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
        if (text) {
            out = text;
            ssh_string_free_char(text);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return out;
}
}  // namespace

void setSshHostKeyQuestion(std::function<bool(const std::string&, bool)> question) {
    std::lock_guard<std::mutex> g(hooksMutex);
    hostKeyQuestion = std::move(question);
}

void setSshPasswordSource(std::function<bool(const std::string&, std::string&, bool)> source) {
    std::lock_guard<std::mutex> g(hooksMutex);
    passwordSource = std::move(source);
}

bool askpassPassword(const std::string& prompt, std::string& password) {
    const char* program = std::getenv("SSH_ASKPASS");
    if (!program || !*program) return false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(prompt.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string got;
    if (rc == 0) {
        char buf[256];
        for (ssize_t k; got.size() < 4096 && (k = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) break;
            got.append(buf, static_cast<std::size_t>(k));
        }
        std::fill(buf, buf + sizeof buf, '\0');
    }
    ::close(out[0]);
    int status = 0;
    bool ok = rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::size_t end = got.find_first_of("\r\n");
    if (ok) password.assign(got, 0, end == std::string::npos ? got.size() : end);
    std::fill(got.begin(), got.end(), '\0');
    return ok;
}

bool parseSshUrl(const std::string& text, SshAddress& out) {
    std::size_t sep = text.find("://");
    if (sep == std::string::npos) return false;
    std::string scheme = text.substr(0, sep);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "ssh") return false;
    std::string rest = text.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    out = SshAddress{};
    std::size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        out.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (out.user.empty()) return false;
    }
    return parseHostPort(rest, 22, out.host, out.port);
}

struct SshLine::Session {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    int fd = -1;  // the socket given to libssh (which leaves closing it to its owner)
    int columns = 0, rows = 0;  // the window size the far end knows
    std::chrono::steady_clock::time_point nextSizeCheck{};
    ~Session() {
        if (channel) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
        if (session) {
            ssh_disconnect(session);
            ssh_free(session);
        }
        if (fd >= 0) ::close(fd);
    }
};

SshLine::SshLine() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
SshLine::~SshLine() {
    stopConnect();
    if (dialer_.joinable()) dialer_.join();
    close();
    if (wake_ >= 0) ::close(wake_);
}

void SshLine::close() {
    std::lock_guard<std::mutex> l(m_);
    s_.reset();
}

void SshLine::stopConnect() {
    *stop_ = true;
    std::lock_guard<std::mutex> g(cancelM_);
    if (cancelFd_ >= 0) ::shutdown(cancelFd_, SHUT_RDWR);
}

bool SshLine::connect(const SshAddress& a, std::string& error) {
    auto s = std::make_unique<Session>();
    s->session = ssh_new();
    if (!s->session) { error = "out of memory"; return false; }
    std::string user = a.user.empty() ? localUser() : a.user;
    int port = a.port;
    long timeout = kConnectTimeoutMs / 1000;
    ssh_options_set(s->session, SSH_OPTIONS_HOST, a.host.c_str());
    ssh_options_set(s->session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s->session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(s->session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Keys and known_hosts under $HOME/.ssh (libssh would take the password
    // database's home directory, which a sandboxed or test HOME does not change).
    if (const char* home = std::getenv("HOME"); home && *home) {
        std::string sshDir = std::string(home) + "/.ssh";
        ssh_options_set(s->session, SSH_OPTIONS_SSH_DIR, sshDir.c_str());
        std::string known = sshDir + "/known_hosts";
        ssh_options_set(s->session, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
    }
    // The socket is connected here (giving up when the dial is stopped) and
    // handed to libssh; a second descriptor of it stays with the line until
    // the connect is over, so stopping the dial can shut it down.
    int fd = s->fd = connectTcp(a.host, a.port, kConnectTimeoutMs, *stop_);
    if (fd < 0) {
        error = *stop_ ? "cancelled" : std::strerror(errno);
        return false;
    }
    struct CancelFd {
        SshLine& line;
        ~CancelFd() {
            std::lock_guard<std::mutex> g(line.cancelM_);
            if (line.cancelFd_ >= 0) ::close(line.cancelFd_);
            line.cancelFd_ = -1;
        }
    } cancelFd{*this};
    {
        std::lock_guard<std::mutex> g(cancelM_);
        cancelFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (*stop_ && cancelFd_ >= 0) ::shutdown(cancelFd_, SHUT_RDWR);
    }
    ssh_options_set(s->session, SSH_OPTIONS_FD, &fd);
    if (ssh_connect(s->session) != SSH_OK) {
        error = *stop_ ? "cancelled" : ssh_get_error(s->session);
        return false;
    }
    // The host key.
    ssh_known_hosts_e known = ssh_session_is_known_server(s->session);
    if (known != SSH_KNOWN_HOSTS_OK) {
        if (known == SSH_KNOWN_HOSTS_ERROR) {
            error = ssh_get_error(s->session);
            return false;
        }
        const bool changed = known == SSH_KNOWN_HOSTS_CHANGED || known == SSH_KNOWN_HOSTS_OTHER;
        std::string text = (changed ? "The host key of " : "The host ") + a.host + ":" + std::to_string(a.port) +
                           (changed ? " has changed" : " is not known") + ". Key fingerprint " +
                           fingerprint(s->session) + ". Accept it?";
        std::function<bool(const std::string&, bool)> question;
        {
            std::lock_guard<std::mutex> g(hooksMutex);
            question = hostKeyQuestion;
        }
        std::string none;
        if (!question ||
            !askOrGiveUp([question, text, changed](std::string&) { return question(text, changed); }, none, stop_)) {
            error = *stop_ ? "cancelled" : "host key not accepted";
            return false;
        }
        ssh_session_update_known_hosts(s->session);
    }
    // Authentication: agent, keys, then a password.
    ssh_userauth_none(s->session, nullptr);
    bool in = false;
    if (std::getenv("SSH_AUTH_SOCK")) in = ssh_userauth_agent(s->session, nullptr) == SSH_AUTH_SUCCESS;
    if (!in) in = ssh_userauth_publickey_auto(s->session, nullptr, nullptr) == SSH_AUTH_SUCCESS;
    // A password when the server takes one, asked for again after a wrong one;
    // then keyboard-interactive (how a server using PAM often asks for it).
    const int methods = ssh_userauth_list(s->session, nullptr);
    std::function<bool(const std::string&, std::string&, bool)> source;
    {
        std::lock_guard<std::mutex> g(hooksMutex);
        source = passwordSource;
    }
    bool cancelled = false;
    for (int tries = 0; !in && !cancelled && source && (methods & SSH_AUTH_METHOD_PASSWORD) && tries < 3; ++tries) {
        std::string password;
        const std::string prompt = "Password for " + user + "@" + a.host + ":";
        cancelled = !askOrGiveUp([source, prompt](std::string& answer) { return source(prompt, answer, true); }, password, stop_);
        if (!cancelled) in = ssh_userauth_password(s->session, nullptr, password.c_str()) == SSH_AUTH_SUCCESS;
        std::fill(password.begin(), password.end(), '\0');
    }
    if (!in && !cancelled && source && (methods & SSH_AUTH_METHOD_INTERACTIVE))
        in = keyboardInteractive(s->session, "(" + user + "@" + a.host + ") ", source, stop_);
    if (!in) {
        error = *stop_ ? "cancelled" : "authentication failed";
        return false;
    }
    // The shell on a pseudo-terminal of the emulation's type and size.
    TelnetTerminal t = currentTelnetTerminal();
    s->channel = ssh_channel_new(s->session);
    if (!s->channel || ssh_channel_open_session(s->channel) != SSH_OK ||
        ssh_channel_request_pty_size(s->channel, t.type.c_str(), t.columns, t.rows) != SSH_OK ||
        ssh_channel_request_shell(s->channel) != SSH_OK) {
        error = ssh_get_error(s->session);
        return false;
    }
    s->columns = t.columns;
    s->rows = t.rows;
    std::lock_guard<std::mutex> l(m_);
    s_ = std::move(s);
    lossToReport_ = false;
    return true;
}

// libssh is used from one thread at a time (m_). The reader never waits
// inside libssh with the lock held: it takes what libssh has (or can take off
// the socket at once) and otherwise waits in poll() on the socket outside the
// lock, so a writer gets its turn at once. A write may take socket data into
// libssh's buffers while it sends; it then wakes the reader (wake_), whose
// poll() would not see those bytes.
int SshLine::read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
    if (n == 0) return 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        // A waiting writer goes first.
        while (writersWaiting_.load() > 0) std::this_thread::yield();
        int fd = -1;
        {
            std::lock_guard<std::mutex> l(m_);
            if (!rx_.empty()) {
                std::size_t k = std::min(n, rx_.size());
                std::copy(rx_.begin(), rx_.begin() + static_cast<long>(k), buf);
                rx_.erase(0, k);
                return static_cast<int>(k);
            }
            if (!s_) {
                if (lossToReport_) {
                    lossToReport_ = false;
                    return -1;
                }
            } else {
                std::uint64_t drained;
                if (::read(wake_, &drained, sizeof drained) < 0) {}
                int k = ssh_channel_read_nonblocking(s_->channel, buf,
                                                     static_cast<std::uint32_t>(std::min<std::size_t>(n, 65536)), 0);
                if (k > 0) return k;
                if (k < 0 || ssh_channel_is_eof(s_->channel) || !ssh_channel_is_open(s_->channel)) {
                    // The far end ended the session: reported once as -1 (after the modem's answer).
                    s_.reset();
                    lossToReport_ = true;
                    if (modem_) answer("NO CARRIER");
                    continue;
                }
                fd = ssh_get_fd(s_->session);
                reportSizeLocked();
            }
        }
        int wait = 20;  // without a session: look again a little later
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            wait = static_cast<int>(std::min<long>(left.count(), fd >= 0 ? 200 : 20));
        } else if (fd >= 0) {
            wait = 200;
        }
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            continue;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        ::poll(p, 2, wait);
    }
}

int SshLine::write(const std::uint8_t* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        bool unconnected = false;
        int k = send(buf + done, n - done, -1, unconnected);
        if (unconnected && done == 0) return static_cast<int>(n);  // taken by the dialing side, or dropped
        if (k <= 0) return -1;                                      // failed, or hung up in the middle
        done += static_cast<std::size_t>(k);
    }
    return static_cast<int>(n);
}

int SshLine::writeSome(const std::uint8_t* buf, std::size_t n, int timeoutMs) {
    bool unconnected = false;
    int k = send(buf, n, std::max(0, timeoutMs), unconnected);
    return unconnected ? static_cast<int>(n) : k;
}

// Sends what the far end's window takes of n bytes, waiting for it at most
// timeoutMs (negative: while the session lasts). libssh would wait for the
// window inside ssh_channel_write with the lock held (a hang-up could not get
// in); here the wait is in short slices with the lock free, taking the
// incoming packets (the window adjust among them) meanwhile. Returns the
// count, 0 on time-out, -1 on failure. Unconnected at the start, the bytes
// go to the dialing side or are dropped (`unconnected` set, 0 returned); a
// session that ends while waiting is a failure.
int SshLine::send(const std::uint8_t* buf, std::size_t n, int timeoutMs, bool& unconnected) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    bool first = true;
    for (;;) {
        int fd = -1;
        {
            ++writersWaiting_;
            std::unique_lock<std::mutex> l(m_);
            --writersWaiting_;
            if (!s_) {
                if (!first) return -1;
                // Commands to the dialing side, or dropped as on a line without carrier.
                unconnected = true;
                if (modem_)
                    for (const std::string& line : commands_.take(buf, n)) command(line);
                return 0;
            }
            std::uint32_t window = ssh_channel_window_size(s_->channel);
            if (window == 0 && ssh_channel_poll(s_->channel, 0) != SSH_ERROR)
                window = ssh_channel_window_size(s_->channel);  // a window adjust may have come
            if (window > 0) {
                // Within the window ssh_channel_write waits only for the socket.
                int k = ssh_channel_write(s_->channel, buf, static_cast<std::uint32_t>(std::min<std::size_t>(n, window)));
                l.unlock();
                const std::uint64_t one = 1;
                if (::write(wake_, &one, sizeof one) < 0) {}
                return k < 0 ? -1 : k;
            }
            if (!ssh_channel_is_open(s_->channel)) return -1;
            fd = ssh_get_fd(s_->session);
        }
        first = false;
        const std::uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {}  // the poll above may have taken data for the reader
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return 0;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
    }
}

void SshLine::reportSizeLocked() {
    // The terminal's size is looked at now and then while reading; a change
    // goes to the far pseudo-terminal as a window change.
    auto now = std::chrono::steady_clock::now();
    if (now < s_->nextSizeCheck) return;
    s_->nextSizeCheck = now + std::chrono::milliseconds(100);
    TelnetTerminal t = currentTelnetTerminal();
    if (t.columns == s_->columns && t.rows == s_->rows) return;
    if (ssh_channel_change_pty_size(s_->channel, t.columns, t.rows) == SSH_OK) {
        s_->columns = t.columns;
        s_->rows = t.rows;
    }
}

void SshLine::answer(const std::string& text) { rx_ += "\r\n" + text + "\r\n"; }

void SshLine::command(const std::string& line) {
    DialCommand c = DialCommandReader::parse(line);
    if (c.kind == DialCommand::None || dialing_) return;
    SshAddress a;
    if (c.kind == DialCommand::Ok) return answer("OK");
    if (!parseSshUrl("ssh://" + c.address, a)) return answer("ERROR");
    // The connection (with its questions) runs on a thread of its own, so the
    // writer does not wait for the far end.
    if (dialer_.joinable()) dialer_.join();
    dialing_ = true;
    dialAborted_ = false;
    *stop_ = false;
    dialer_ = std::thread([this, a] {
        std::string error;
        bool ok = connect(a, error);
        if (!ok && !*stop_) deviceNotice("SSH " + a.host + ":" + std::to_string(a.port) + ": " + error);
        std::lock_guard<std::mutex> l(m_);
        if (ok && dialAborted_) {
            s_.reset();
            ok = false;
        }
        dialing_ = dialAborted_ = false;
        lossToReport_ = false;
        answer(ok ? "CONNECT " + std::to_string(bitRate_) : std::string("NO CARRIER"));
    });
}

void SshLine::setBreak(bool on) {
    std::lock_guard<std::mutex> l(m_);
    if (on && s_) ssh_channel_request_send_break(s_->channel, 300);
}

void SshLine::setDtr(bool on) {
    if (on) return;
    std::lock_guard<std::mutex> l(m_);
    if (dialing_) {
        dialAborted_ = true;  // the dial under way ends unconnected, at once
        stopConnect();
    }
    s_.reset();
    lossToReport_ = false;
}

bool SshLine::carrierDetect() {
    std::lock_guard<std::mutex> l(m_);
    return s_ && ssh_channel_is_open(s_->channel) && !ssh_channel_is_eof(s_->channel);
}

int SshLine::receiveQueueCount() {
    std::lock_guard<std::mutex> l(m_);
    if (!s_) return 0;
    int k = ssh_channel_poll(s_->channel, 0);
    return k > 0 ? k : 0;
}

}  // namespace kv
