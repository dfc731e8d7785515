// A byte line: what the receive thread, the transfer protocols and the scripts
// read and write. Implementations: a file descriptor (tty or pseudo-terminal,
// see SerialDevice), and the in-process test line.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

class Line {
public:
    virtual ~Line() = default;
    // Reads up to n bytes. Waits at most timeoutMs for the first byte (0 = poll,
    // negative = no limit). Returns the count, 0 on time-out, -1 when the line is
    // closed or failed.
    virtual int read(std::uint8_t* buf, std::size_t n, int timeoutMs) = 0;
    // Writes all n bytes (blocking); returns n, or -1 on failure.
    virtual int write(const std::uint8_t* buf, std::size_t n) = 0;
    virtual void flushInput() = 0;   // discard bytes received but not read
    virtual void flushOutput() = 0;  // discard bytes written but not yet sent
    virtual void drainOutput() {}    // wait until written bytes have left
    virtual void setBreak(bool on) = 0;
    virtual void setDtr(bool on) = 0;
    virtual bool carrierDetect() = 0;
    virtual bool ringIndicator() { return false; }
    virtual int receiveQueueCount() = 0;  // bytes waiting to be read
    // The descriptor handed to child processes (REXX scripts); -1 when none.
    virtual int fd() const { return -1; }
};

}  // namespace kv
