// Test helpers for network lines: a free port on 127.0.0.1, a listening socket
// there, a server for one connection run on its own thread, and a send that
// goes on until all is sent.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

namespace kv::test {

// A socket listening on 127.0.0.1 at a port the system picked; port is set.
inline int listenLoopback(int& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 1);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// A port on 127.0.0.1 that nothing listens on now (for a peer started later,
// or for a connection that is refused).
inline int freePort() {
    int port = 0;
    ::close(listenLoopback(port));
    return port;
}

inline void sendAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t k = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        done += static_cast<std::size_t>(k);
    }
}

// A server on 127.0.0.1 for one connection, served by `serve` on its own
// thread; it gives up when nobody connects within acceptMs.
struct LocalServer {
    int listener = -1;
    int port = 0;
    std::thread thread;
    explicit LocalServer(std::function<void(int)> serve, int acceptMs = 5000) {
        listener = listenLoopback(port);
        thread = std::thread([this, serve, acceptMs] {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, acceptMs) <= 0) return;
            int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            serve(c);
            ::close(c);
        });
    }
    ~LocalServer() {
        if (thread.joinable()) thread.join();
        ::close(listener);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

}  // namespace kv::test
