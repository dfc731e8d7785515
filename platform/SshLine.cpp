#include "platform/SshLine.h"

#include <libssh/libssh.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <thread>

#include "platform/NetLine.h"
#include "platform/Telnet.h"

namespace kv {

namespace {
std::mutex hooksMutex;
std::function<bool(const std::string&, bool)> hostKeyQuestion;
std::function<bool(const std::string&, std::string&)> passwordSource;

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

void setSshPasswordSource(std::function<bool(const std::string&, std::string&)> source) {
    std::lock_guard<std::mutex> g(hooksMutex);
    passwordSource = std::move(source);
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
    ~Session() {
        if (channel) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
        if (session) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
};

SshLine::SshLine() = default;
SshLine::~SshLine() { close(); }

void SshLine::close() {
    std::lock_guard<std::mutex> l(m_);
    s_.reset();
}

bool SshLine::connect(const SshAddress& a, std::string& error) {
    auto s = std::make_unique<Session>();
    s->session = ssh_new();
    if (!s->session) { error = "out of memory"; return false; }
    std::string user = a.user.empty() ? localUser() : a.user;
    int port = a.port;
    long timeout = 30;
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
    if (ssh_connect(s->session) != SSH_OK) {
        error = ssh_get_error(s->session);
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
        std::function<bool(const std::string&, bool)> ask;
        {
            std::lock_guard<std::mutex> g(hooksMutex);
            ask = hostKeyQuestion;
        }
        if (!ask || !ask(text, changed)) {
            error = "host key not accepted";
            return false;
        }
        ssh_session_update_known_hosts(s->session);
    }
    // Authentication: agent, keys, then a password.
    ssh_userauth_none(s->session, nullptr);
    bool in = false;
    if (std::getenv("SSH_AUTH_SOCK")) in = ssh_userauth_agent(s->session, nullptr) == SSH_AUTH_SUCCESS;
    if (!in) in = ssh_userauth_publickey_auto(s->session, nullptr, nullptr) == SSH_AUTH_SUCCESS;
    for (int tries = 0; !in && tries < 3; ++tries) {
        std::function<bool(const std::string&, std::string&)> source;
        {
            std::lock_guard<std::mutex> g(hooksMutex);
            source = passwordSource;
        }
        std::string password;
        if (!source || !source("Password for " + user + "@" + a.host, password)) break;
        in = ssh_userauth_password(s->session, nullptr, password.c_str()) == SSH_AUTH_SUCCESS;
        std::fill(password.begin(), password.end(), '\0');
    }
    if (!in) {
        error = "authentication failed";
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
    std::lock_guard<std::mutex> l(m_);
    s_ = std::move(s);
    lossToReport_ = false;
    return true;
}

int SshLine::read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
    if (n == 0) return 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m_);
            if (!s_) {
                if (lossToReport_) {
                    lossToReport_ = false;
                    return -1;
                }
            } else {
                // Short slices under the lock: a writer gets its turn between them.
                int k = ssh_channel_read_timeout(s_->channel, buf, static_cast<std::uint32_t>(std::min<std::size_t>(n, 65536)), 0,
                                                 timeoutMs == 0 ? 0 : 20);
                if (k > 0) return k;
                if (k < 0 || ssh_channel_is_eof(s_->channel) || !ssh_channel_is_open(s_->channel)) {
                    s_.reset();
                    return -1;  // the far end ended the session
                }
            }
        }
        if (timeoutMs == 0 || (timeoutMs > 0 && std::chrono::steady_clock::now() >= until)) return 0;
        bool closed;
        {
            std::lock_guard<std::mutex> l(m_);
            closed = !s_;
        }
        // Idle: step aside so a waiting writer takes the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(closed ? 20 : 1));
    }
}

int SshLine::write(const std::uint8_t* buf, std::size_t n) {
    std::lock_guard<std::mutex> l(m_);
    if (!s_) return static_cast<int>(n);  // nobody at the far end: dropped, as on a line without carrier
    std::size_t done = 0;
    while (done < n) {
        int k = ssh_channel_write(s_->channel, buf + done, static_cast<std::uint32_t>(n - done));
        if (k < 0) return -1;
        done += static_cast<std::size_t>(k);
    }
    return static_cast<int>(n);
}

void SshLine::setBreak(bool on) {
    std::lock_guard<std::mutex> l(m_);
    if (on && s_) ssh_channel_request_send_break(s_->channel, 300);
}

void SshLine::setDtr(bool on) {
    if (!on) close();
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
