// A pseudo-terminal as the device, a scripted host on its other side, and a
// session run with the main queue pumped on the test thread (the terminal and
// client windows of the bridge are test windows there).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Port.h"
#include "core/Receive.h"
#include "platform/FdLine.h"
#include "platform/Messages.h"
#include "script/Bridge.h"

namespace kv::bridgetest {

inline std::string sourceDir() {
    const char* s = std::getenv("KAVRIX_SOURCE_DIR");
    return s ? s : ".";
}

inline std::string tempDir() {
    char t[] = "/tmp/kv-bridge-XXXXXX";
    const char* d = ::mkdtemp(t);
    return d ? std::string(d) + "/" : std::string("/tmp/");
}

inline bool reginaPresent() { return ::access("/usr/bin/regina", X_OK) == 0 && !rexxLibraryDirectory().empty(); }

// A pty pair in raw mode; the slave side is the program's device.
struct Pty {
    int master = -1;
    FdLine* line = nullptr;
    std::atomic<bool> quit{false};  // set when the session has ended: the host stops waiting
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        line = new FdLine(slave, true);
        AttachLine(line);
    }
    ~Pty() {
        AttachLine(nullptr);
        delete line;
        ::close(master);
    }
    void send(const std::string& s) const { (void)!::write(master, s.data(), s.size()); }
    // Reads the master until `text` has been seen (at most timeoutMs); returns what was read.
    std::string expect(const std::string& text, int timeoutMs = 10000) const {
        std::string seen;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (seen.find(text) == std::string::npos && !quit && std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
            }
        }
        return seen;
    }
};

// A line that offers no descriptor, as in-process devices do: the session
// reaches it through the relay.
class NoFdLine : public Line {
public:
    explicit NoFdLine(Line* inner) : inner_(inner) {}
    int read(std::uint8_t* b, std::size_t n, int ms) override { return inner_->read(b, n, ms); }
    int write(const std::uint8_t* b, std::size_t n) override { return inner_->write(b, n); }
    void flushInput() override { inner_->flushInput(); }
    void flushOutput() override { inner_->flushOutput(); }
    void setBreak(bool on) override { inner_->setBreak(on); }
    void setDtr(bool on) override { inner_->setDtr(on); }
    bool carrierDetect() override { return inner_->carrierDetect(); }
    int receiveQueueCount() override { return inner_->receiveQueueCount(); }

private:
    Line* inner_;
};

// Test windows: the terminal window records what the screen pipe brought and
// hands the chunk back; the client window records commands and runs handlers.
struct Windows {
    std::string screenBytes;
    int displayMs = 0;  // how long the terminal window takes to show a chunk
    std::vector<std::pair<std::uint32_t, MPARAM>> clientMessages;
    std::map<std::uint32_t, std::function<void(const Message&)>> onClient;
    HWND terminal = 0, client = 0;
    Windows() {
        terminal = mainQueue().registerWindow([this](const Message& m) -> MRESULT {
            if (m.msg == WMU_CHUNK_RECEIVED) {
                if (displayMs) std::this_thread::sleep_for(std::chrono::milliseconds(displayMs));
                screenBytes.append(reinterpret_cast<const char*>(m.mp1), static_cast<std::size_t>(m.mp2));
                displayDoneEvent.post();
            }
            return 0;
        });
        client = mainQueue().registerWindow([this](const Message& m) -> MRESULT {
            std::uint32_t key = m.msg == WM_COMMAND ? static_cast<std::uint32_t>(m.mp1) : m.msg;
            clientMessages.push_back({key, m.mp1});
            auto it = onClient.find(key);
            if (it != onClient.end()) it->second(m);
            return 0;
        });
        hwndTerminal = terminal;
        hwndClient = client;
    }
    ~Windows() {
        hwndTerminal = 0;
        hwndClient = 0;
        mainQueue().unregisterWindow(terminal);
        mainQueue().unregisterWindow(client);
        Message m;
        while (mainQueue().peek(m)) {
        }
    }
    bool got(std::uint32_t key) const {
        for (auto& m : clientMessages)
            if (m.first == key) return true;
        return false;
    }
};

// Runs launchSession(command, 2) on its own thread while the test thread
// pumps the main queue; a session still running after timeoutMs is stopped.
// Returns the launch result.
inline std::uint16_t runSession(const std::string& command, int timeoutMs = 20000) {
    std::atomic<bool> done{false};
    std::uint16_t result = 0xFFFF;
    std::thread t([&] {
        result = launchSession(command.c_str(), 2);
        done = true;
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool stopped = false;
    while (!done) {
        Message m;
        if (mainQueue().getFor(m, 20)) mainQueue().dispatch(m);
        if (!stopped && std::chrono::steady_clock::now() > end) {
            stopChildProcess();
            stopped = true;
        }
    }
    t.join();
    Message m;
    while (mainQueue().peek(m)) mainQueue().dispatch(m);
    return result;
}

// The "key value..." lines a script wrote to its result file.
inline std::map<std::string, std::string> readResults(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t sp = line.find(' ');
        out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return out;
}

}  // namespace kv::bridgetest
