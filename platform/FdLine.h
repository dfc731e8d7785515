// A Line over a file descriptor: a serial tty or a pseudo-terminal.
// Modem-signal ioctls a pseudo-terminal lacks read as defaults: carrier
// present, no ring; DTR and break requests are then ignored.
#pragma once
#include <string>

#include "platform/Line.h"

namespace kv {

class FdLine : public Line {
public:
    FdLine() = default;
    explicit FdLine(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
    ~FdLine() override;
    FdLine(const FdLine&) = delete;
    FdLine& operator=(const FdLine&) = delete;

    // Opens a path read/write, non-blocking, without becoming its controlling tty.
    bool openPath(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    int read(std::uint8_t* buf, std::size_t n, int timeoutMs) override;
    int write(const std::uint8_t* buf, std::size_t n) override;
    int writeSome(const std::uint8_t* buf, std::size_t n, int timeoutMs) override;
    void flushInput() override;
    void flushOutput() override;
    void drainOutput() override;
    void setBreak(bool on) override;
    void setDtr(bool on) override;
    bool carrierDetect() override;
    bool ringIndicator() override;
    int receiveQueueCount() override;
    int fd() const override { return fd_; }

    // Puts the descriptor in raw mode (no echo, no line editing, 8 bits).
    bool makeRaw();

protected:
    // Takes over a descriptor already open (closing the one held before).
    void attachFd(int fd, bool owned) { close(); fd_ = fd; owned_ = owned; }

private:
    int fd_ = -1;
    bool owned_ = true;
};

}  // namespace kv
