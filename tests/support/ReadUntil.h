// Test helpers: read from a descriptor (socket, pipe, pseudo-terminal) or from
// a Line until a text has come, the other side has gone, or the time is up.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/Line.h"

namespace kv::test {

// All that came on fd until `want` appeared, the other end closed (a socket
// or pipe), or ms passed.
inline std::string readUntil(int fd, const std::string& want, int ms = 3000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0 && errno == EIO) {  // a pty master while nobody holds its slave
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// All that the line gave until `want` appeared or ms passed; a read that
// reported the line lost sets *lost.
inline std::string readUntil(Line& line, const std::string& want, int ms = 3000, bool* lost = nullptr) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::uint8_t buf[4096];
        int n = line.read(buf, sizeof buf, 20);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
        if (n < 0 && lost) *lost = true;
    }
    return got;
}

inline void writeText(Line& line, const std::string& s) {
    line.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace kv::test
