/*
 * Finds out whether a display server is there by connecting to its socket and closing the
 * connection again without sending anything. displayAvailable takes the names from the environment
 * and tries Wayland before X11; both checks come down to connectUnix, or to connectTcp for an X11
 * display on a named host.
 */
#include "platform/DisplayCheck.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kv {

namespace {

constexpr int kConnectWaitMs = 2000;

// An abstract name starts with a zero byte and has no terminator, as its length alone ends it; a
// path counts its terminating zero instead. For "/tmp/.X11-unix/X0" (17 characters) both forms add
// 18 bytes to the offset of sun_path.
bool connectUnix(const std::string& path, bool abstract) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path + offset, path.data(), path.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    ::close(fd);
    return ok;
}

bool connectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
    bool ok = false;
    // Each address gets its own wait, so a host with several silent addresses takes a multiple of
    // kConnectWaitMs.
    for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t n = sizeof err;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded
            // or was refused.
            ok = ::poll(&p, 1, kConnectWaitMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    return ok;
}

}  // namespace

bool x11DisplayReachable(const std::string& display) {
    // The last colon separates the number, as the host may contain colons itself. atoi stops at
    // the screen's dot: "localhost:10.0" gives host "localhost" and number 10, hence TCP port
    // 6010.
    std::size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = display.substr(0, colon);
    int number = std::atoi(display.c_str() + colon + 1);
    if (number < 0) return false;
    // A path before the colon is a socket of its own (as some servers name it).
    if (!host.empty() && host[0] == '/') return connectUnix(host, false);
    if (host.empty() || host == "unix") {
        std::string socketName = "/tmp/.X11-unix/X" + std::to_string(number);
        return connectUnix(socketName, false) || connectUnix(socketName, true);
    }
    return connectTcp(host, 6000 + number);
}

bool waylandDisplayReachable(const std::string& display, const std::string& runtimeDir) {
    if (display.empty()) return false;
    if (display[0] == '/') return connectUnix(display, false);
    if (runtimeDir.empty()) return false;
    return connectUnix(runtimeDir + "/" + display, false);
}

bool displayAvailable(const char* program, const char* otherwise) {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    if (!env("QT_QPA_PLATFORM").empty()) return true;  // chosen explicitly
    const std::string wayland = env("WAYLAND_DISPLAY"), x11 = env("DISPLAY");
    if (wayland.empty() && x11.empty()) return false;
    // A Wayland server that does not answer is not the end: X11 may still be usable.
    if (!wayland.empty() && waylandDisplayReachable(wayland, env("XDG_RUNTIME_DIR"))) return true;
    if (!x11.empty() && x11DisplayReachable(x11)) return true;
    std::fprintf(stderr, "%s: the display %s cannot be reached%s%s\n", program, (!x11.empty() ? x11 : wayland).c_str(),
                 otherwise ? "; " : "", otherwise ? otherwise : "");
    return false;
}

}  // namespace kv
