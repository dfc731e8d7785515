// A serial port (or pseudo-terminal) as a Line, programmed through termios and
// the tty ioctls:
//   bit rate         termios2 with BOTHER, so every rate of the program's table
//                    works; a rate the driver does not take (the read-back differs
//                    by more than 2 %) is rejected and the previous one restored
//   line control     CS5..CS8; parity N/O/E, mark and space through CMSPAR;
//                    stop-bit code 1 (one and a half) sets CSTOPB, which gives 1.5
//                    stop bits with 5 data bits (and 2 with more, as on the UART)
//   DCB              kept here; CTS output handshaking or RTS input handshaking
//                    → CRTSCTS; automatic transmit / receive XON/XOFF → IXON /
//                    IXOFF with the DCB's XON and XOFF characters; DTR and RTS
//                    bits → TIOCMBIS/TIOCMBIC. Read time-outs are the reader's
//                    business (poll() with the DCB read time-out, see PortRead);
//                    the device never reports extended hardware buffering, since
//                    the kernel driver programs the UART FIFO itself.
//   signals          DTR TIOCMBIS/TIOCMBIC, break TIOCSBRK/TIOCCBRK, carrier,
//                    ring and CTS TIOCMGET, queue count FIONREAD, error word from
//                    the TIOCGICOUNT overrun/parity/framing counters.
// Pseudo-terminals and other ttys without modem signals degrade to these
// defaults: carrier present, no ring, CTS on, DTR/RTS and break requests
// ignored, error word always 0, rates and formats accepted as the tty takes them
// (a pty stores any rate but always runs 8 bits without parity; the requested
// format is kept and reported), maximum rate reported as 4000000.
// The device is opened non-blocking, without becoming the controlling tty, in
// raw mode, exclusively (TIOCEXCL and an advisory flock, so a second program
// using the same locks cannot share it), and under a lock file (LockFile.h)
// for the programs that look only at those.
#pragma once
#include <cstdint>
#include <string>

#include "platform/FdLine.h"
#include "platform/LockFile.h"

namespace kv {

class SerialDevice : public FdLine {
public:
    SerialDevice() = default;
    ~SerialDevice() override;
    // Opens a tty path ("/dev/ttyS0", a pty slave ...). Returns false, with errno
    // set, when it cannot be opened or is in use (EBUSY; lockHolder() then names
    // the process holding its lock file, when one does).
    bool open(const std::string& path);
    pid_t lockHolder() const { return lockHolder_; }
    const std::string& path() const { return path_; }
    // The name to open again after an unplug: the port's /dev/serial/by-id
    // link when it has one (it follows the adapter to another ttyUSB number),
    // else the path opened.
    const std::string& stablePath() const { return stablePath_; }
    // The path opened no longer exists (the adapter or the pty link is gone).
    bool nodeVanished() const;
    // Takes an already open tty descriptor (e.g. a pty from openpty()).
    bool adopt(int fd, bool owned = true);

    bool hasModemSignals() const { return modemSignals_; }

    bool carrierDetect() override;
    bool ringIndicator() override;
    bool clearToSend() override;
    void setDtr(bool on) override;
    void setRts(bool on) override;
    int modemLines() override { return modemBits(); }
    void setBreak(bool on) override;

    bool setBitRate(std::uint32_t bitsPerSecond) override;
    bool queryBitRate(std::uint32_t& current, std::uint32_t& minimum, std::uint32_t& maximum) override;
    bool setLineControl(const LineControl& lc) override;
    bool setDcb(const Dcb& dcb) override;
    bool queryComError(std::uint16_t& word) override;

private:
    bool setup();
    // Programs rate, format and flow control; false when the tty refuses or
    // (on a port with modem signals) does not take the format.
    bool applyTermios(std::uint32_t rate);
    int modemBits();  // TIOCMGET bits, or -1 without modem signals
    void setModemBit(int bit, bool on);

    PortLock lock_;
    pid_t lockHolder_ = 0;
    std::string path_, stablePath_;
    bool modemSignals_ = false;
    bool counters_ = false;
    std::uint32_t lastBufOverrun_ = 0, lastOverrun_ = 0, lastParity_ = 0, lastFrame_ = 0;
};

namespace serial_detail {
// What the device layer programs into the tty (termios2), and reads back.
struct PortTermios {
    std::uint32_t rate = 0;  // 0 when writing: keep the rate in force
    std::uint8_t dataBits = 8;
    std::uint8_t parity = 0;  // 0 N, 1 O, 2 E, 3 M, 4 S
    bool twoStopBits = false;
    bool rtscts = false, ixon = false, ixoff = false;
    std::uint8_t xon = 0x11, xoff = 0x13;
};
bool readPortTermios(int fd, PortTermios& out);
bool writePortTermios(int fd, const PortTermios& want, PortTermios* got);
}  // namespace serial_detail

}  // namespace kv
