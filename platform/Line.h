// A byte line: what the receive thread, the transfer protocols and the scripts
// read and write. Implementations: a file descriptor (tty or pseudo-terminal,
// see SerialDevice), the in-process test line (TestLine) and in-process devices
// registered by name (Devices.h).
//
// Besides bytes and modem signals a line keeps the driver-level settings the
// program programs into a serial port: bit rate, line control and the device
// control block. The defaults here only store what was set (a line without such
// hardware accepts everything); SerialDevice applies them to the tty.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Dcb.h"

namespace kv {

// Modem-line bits of Line::modemLines(); the values of the Linux TIOCM bits.
enum : int { LINE_DTR = 0x002, LINE_RTS = 0x004, LINE_CTS = 0x020, LINE_CD = 0x040, LINE_RI = 0x080,
             LINE_DSR = 0x100 };

class Line {
public:
    virtual ~Line() = default;
    // Reads up to n bytes. Waits at most timeoutMs for the first byte (0 = poll,
    // negative = no limit). Returns the count, 0 on time-out, -1 when the line is
    // closed or failed.
    virtual int read(std::uint8_t* buf, std::size_t n, int timeoutMs) = 0;
    // Writes all n bytes (blocking); returns n, or -1 on failure.
    virtual int write(const std::uint8_t* buf, std::size_t n) = 0;
    // Writes what the line takes of n bytes, waiting at most timeoutMs for it
    // to take anything; returns the count (0 on time-out), or -1 on failure.
    // Lines without their own bound fall back to the blocking write.
    virtual int writeSome(const std::uint8_t* buf, std::size_t n, int /*timeoutMs*/) { return write(buf, n); }
    virtual void flushInput() = 0;   // discard bytes received but not read
    virtual void flushOutput() = 0;  // discard bytes written but not yet sent
    virtual void drainOutput() {}    // wait until written bytes have left
    virtual void setBreak(bool on) = 0;
    virtual void setDtr(bool on) = 0;
    virtual bool carrierDetect() = 0;
    virtual bool ringIndicator() { return false; }
    virtual bool clearToSend() { return true; }
    // The modem lines (LINE_* bits), or -1 on a line without them.
    virtual int modemLines() { return -1; }
    virtual void setRts(bool /*on*/) {}
    virtual int receiveQueueCount() = 0;  // bytes waiting to be read
    // A descriptor that polls readable when bytes are waiting, and the one handed
    // to child processes (REXX scripts); -1 when none. A line without one is read
    // in short slices by waiters that must also watch something else.
    virtual int fd() const { return -1; }
    // True for a line that loses and damages nothing on its own (a network
    // connection); a protocol may then leave out what recovers from errors.
    virtual bool reliable() const { return false; }

    // Driver-level settings. Each returns false when the line rejects the value
    // (the previous value then stays in force).
    virtual bool setBitRate(std::uint32_t bitsPerSecond) { bitRate_ = bitsPerSecond; return true; }
    // Current rate and the range the line accepts.
    virtual bool queryBitRate(std::uint32_t& current, std::uint32_t& minimum, std::uint32_t& maximum) {
        current = bitRate_; minimum = 1; maximum = 4000000;
        return true;
    }
    virtual bool setLineControl(const LineControl& lc) { lineControl_ = lc; return true; }
    virtual bool queryLineControl(LineControl& out) { out = lineControl_; return true; }
    virtual bool setDcb(const Dcb& dcb) { dcb_ = dcb; return true; }
    virtual bool queryDcb(Dcb& out) { out = dcb_; return true; }
    // The error bits (COM_ERR_*) seen since the last query; the query clears them.
    virtual bool queryComError(std::uint16_t& word) { word = 0; return true; }

protected:
    std::uint32_t bitRate_ = 9600;
    LineControl lineControl_{};
    Dcb dcb_{};
};

}  // namespace kv
