// The FTP library: one file fetched or sent per call, over libcurl. Result
// codes are libcurl's (0 success; e.g. 67 login refused, 78 remote file
// missing, 23 local file not writable, 26 local file not readable, 3 bad host
// or file name). The password goes to libcurl as an option, never into the URL,
// and nothing is logged.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#define FTPAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::once_flag curlStarted;

// Host text as the user types it: a name, an IPv4 address, an IPv6 address
// (bare or in brackets), each optionally with ":port" (brackets needed for IPv6).
struct HostPort {
    std::string host;  // without brackets
    std::string port;  // empty: the default
    bool ipv6 = false;
};

bool parseHost(const char* text, HostPort& out) {
    std::string s = text ? text : "";
    if (s.empty() || s.size() > 253) return false;
    if (s[0] == '[') {
        std::size_t close = s.find(']');
        if (close == std::string::npos) return false;
        out.host = s.substr(1, close - 1);
        out.ipv6 = true;
        std::string rest = s.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            out.port = rest.substr(1);
        }
    } else if (std::count(s.begin(), s.end(), ':') > 1) {
        out.host = s;
        out.ipv6 = true;
    } else {
        std::size_t colon = s.find(':');
        out.host = s.substr(0, colon);
        if (colon != std::string::npos) out.port = s.substr(colon + 1);
    }
    if (out.host.empty()) return false;
    // Only characters of host names and addresses: nothing that could change the URL.
    for (char c : out.host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || (out.ipv6 && c == ':') ||
              (out.ipv6 && c == '%')))
            return false;
    if (out.port.size() > 5) return false;
    for (char c : out.port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The URL of a remote file; every byte outside the unreserved set and '/' is
// percent-encoded, so a name cannot add a query, fragment or type suffix.
bool remoteUrl(const HostPort& hp, const char* remote, std::string& url) {
    std::string path = remote ? remote : "";
    if (path.empty()) return false;
    url = "ftp://";
    url += hp.ipv6 ? "[" + hp.host + "]" : hp.host;
    if (!hp.port.empty()) url += ":" + hp.port;
    url += "/";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return true;
}

struct Sink {
    std::string path;
    const char* mode;
    bool ascii;
    std::FILE* file = nullptr;
    bool failed = false;
    bool pendingCr = false;
};

bool openSink(Sink& s) {
    if (!s.file && !s.failed) {
        s.file = std::fopen(s.path.c_str(), s.mode);
        if (!s.file) s.failed = true;
    }
    return s.file != nullptr;
}

// Writes what the server sends; in ASCII mode its CR LF line ends become LF.
// The local file is opened at the first data, so a failed fetch leaves it alone.
std::size_t writeData(char* data, std::size_t size, std::size_t count, void* user) {
    auto& s = *static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (!openSink(s)) return 0;
    if (!s.ascii) return std::fwrite(data, 1, n, s.file) == n ? n : 0;
    std::string out;
    out.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (s.pendingCr) {
            if (c != '\n') out += '\r';
            s.pendingCr = false;
        }
        if (c == '\r') s.pendingCr = true;
        else out += c;
    }
    return std::fwrite(out.data(), 1, out.size(), s.file) == out.size() ? n : 0;
}

std::size_t readData(char* buf, std::size_t size, std::size_t count, void* user) {
    return std::fread(buf, 1, size * count, static_cast<std::FILE*>(user));
}

CURL* newHandle(const std::string& url, const char* user, const char* password, const char* account, int type) {
    std::call_once(curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, user && *user ? user : "anonymous");
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password ? password : "");
    if (account && *account) curl_easy_setopt(curl, CURLOPT_FTP_ACCOUNT, account);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, type == 1 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending ends the call instead of hanging it.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    return curl;
}

// A local name that is a directory (ends in '/') receives the remote file's name.
std::string localPath(const char* local, const char* remote) {
    std::string path = local ? local : "";
    if (!path.empty() && path.back() == '/') {
        std::string r = remote ? remote : "";
        std::size_t slash = r.find_last_of('/');
        path += slash == std::string::npos ? r : r.substr(slash + 1);
    }
    return path;
}

}  // namespace

FTPAPI_EXPORT int ftpget(const char* host, const char* user, const char* password, const char* account,
                         const char* local, const char* remote, const char* mode, int type) {
    HostPort hp;
    std::string url;
    if (!parseHost(host, hp) || !remoteUrl(hp, remote, url)) return CURLE_URL_MALFORMAT;
    Sink sink{localPath(local, remote), mode && mode[0] == 'a' ? "ab" : "wb", type == 1};
    if (sink.path.empty() || sink.path.back() == '/') return CURLE_URL_MALFORMAT;
    CURL* curl = newHandle(url, user, password, account, type);
    if (!curl) return CURLE_FAILED_INIT;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) {
        if (sink.pendingCr && openSink(sink)) std::fputc('\r', sink.file);
        if (!openSink(sink)) rc = CURLE_WRITE_ERROR;  // an empty remote file still makes the local one
    }
    if (sink.file && std::fclose(sink.file) != 0 && rc == CURLE_OK) rc = CURLE_WRITE_ERROR;
    if (sink.failed && rc != CURLE_OK) rc = CURLE_WRITE_ERROR;
    return rc;
}

FTPAPI_EXPORT int ftpput(const char* host, const char* user, const char* password, const char* account,
                         const char* local, const char* remote, const char* mode, int type) {
    HostPort hp;
    std::string url;
    if (!parseHost(host, hp) || !remoteUrl(hp, remote, url)) return CURLE_URL_MALFORMAT;
    std::FILE* file = std::fopen(local ? local : "", "rb");
    if (!file) return CURLE_READ_ERROR;
    CURL* curl = newHandle(url, user, password, account, type);
    if (!curl) {
        std::fclose(file);
        return CURLE_FAILED_INIT;
    }
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readData);
    curl_easy_setopt(curl, CURLOPT_READDATA, file);
    if (mode && mode[0] == 'a') curl_easy_setopt(curl, CURLOPT_APPEND, 1L);
    // ASCII: local LF line ends go out as the CR LF the protocol expects.
    if (type == 1) curl_easy_setopt(curl, CURLOPT_CRLF, 1L);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(file);
    return rc;
}

// Not an ICMP echo (that needs privileges): the time a TCP connection to the
// host's FTP port takes to be set up, in microseconds; -1 when the host cannot
// be resolved or reached within 5 seconds. *address gets the IPv4 address (0 for IPv6).
FTPAPI_EXPORT int ftpping(const char* host, int /*length*/, std::uint32_t* address) {
    HostPort hp;
    if (!parseHost(host, hp)) return -1;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(hp.host.c_str(), hp.port.empty() ? "21" : hp.port.c_str(), &hints, &list) != 0) return -1;
    int result = -1;
    for (addrinfo* a = list; a && result < 0; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        auto t0 = std::chrono::steady_clock::now();
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            if (poll(&p, 1, 5000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
        }
        if (rc == 0) {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
            result = static_cast<int>(std::min<long long>(us.count(), 0x7FFFFFFF));
            if (address) {
                *address = a->ai_family == AF_INET
                               ? reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr
                               : 0;
            }
        }
        close(fd);
    }
    freeaddrinfo(list);
    return result;
}

FTPAPI_EXPORT void ftplogoff() {
    // Every call opens and closes its own connection: nothing stays open.
}
