// Capture file writing for the receive thread and the emulators.
#include "core/Capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "config/Setup.h"

namespace kv {

namespace {
std::mutex captureLock;         // the stream is closed on one thread while another writes
std::FILE* captureFile = nullptr;
std::atomic<bool> captureOn{false};
std::string capturePath;  // guarded by captureLock

void write(const std::uint8_t* data, std::size_t n) {
    std::lock_guard<std::mutex> g(captureLock);
    // A failing write is not reported; capturing goes on.
    if (captureFile && n) std::fwrite(data, 1, n, captureFile);
}
}  // namespace

int StartCapture(const std::string& path, bool append) {
    StopCapture();
    // What the session showed is the user's own: a new capture file is
    // readable by the user only (an existing one keeps its mode).
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return 0;
    std::FILE* f = ::fdopen(fd, append ? "ab" : "wb");
    if (!f) {
        ::close(fd);
        return 0;
    }
    std::lock_guard<std::mutex> g(captureLock);
    captureFile = f;
    capturePath = path;
    captureOn = true;
    return 1;
}

void StopCapture() {
    std::lock_guard<std::mutex> g(captureLock);
    if (!captureFile) return;
    captureOn = false;
    std::fwrite("\r\n", 1, 2, captureFile);
    std::fclose(captureFile);
    captureFile = nullptr;
    capturePath.clear();
}

bool CaptureActive() { return captureOn; }

std::string CapturePath() {
    std::lock_guard<std::mutex> g(captureLock);
    return capturePath;
}

void CaptureRaw(const std::uint8_t* data, std::size_t n) {
    if (captureOn && !setup.stripAnsiCapture) write(data, n);
}

void CaptureText(const std::uint8_t* data, std::size_t n) {
    if (captureOn && setup.stripAnsiCapture) write(data, n);
}

}  // namespace kv
