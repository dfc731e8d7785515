/*
 * Opens or adopts a tty and carries out line settings, modem signals and error queries on it
 * through ioctls. Both open() and adopt() end in setup(), which finds out whether the tty has
 * modem signals and error counters; the later calls depend on those two flags. The line control
 * and DCB setters store the new record first, because applyTermios() builds the complete tty
 * setting from the stored records, and put the old record back when it fails.
 */
#include "platform/SerialDevice.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Devices.h"
#include "platform/PortDiscovery.h"

namespace kv {

namespace {
constexpr std::uint32_t kMaxReportedRate = 4000000;
}

SerialDevice::~SerialDevice() {
    // The descriptor goes before the lock, so a program that finds the lock free does not meet a
    // port still open here.
    close();
    lock_.release();
}

bool SerialDevice::open(const std::string& path) {
    lockHolder_ = 0;
    path_ = path;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;  // nothing to lock: ENOENT and the like
    std::string notice;
    // The lock file comes before the open, so a port locked by another program is not touched at
    // all.
    PortLock::Result locked = lock_.acquire(path, notice);
    if (!notice.empty()) deviceNotice(notice);
    if (locked == PortLock::Result::Busy) {
        lockHolder_ = lock_.holder();
        errno = EBUSY;
        return false;
    }
    // Closing and releasing can change errno, so the reason is passed in by value and set again
    // last.
    auto fail = [this](int e) {
        close();
        lock_.release();
        errno = e;
        return false;
    };
    if (!openPath(path)) return fail(errno);
    int fd = this->fd();
    if (!::isatty(fd)) return fail(ENOTTY);
    // A flock held through another descriptor is reported as EBUSY, the same as a busy lock file,
    // but lockHolder() stays 0 here.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    ::ioctl(fd, TIOCEXCL);
    if (!setup()) return fail(errno);
    PortInfo port;
    stablePath_ = findPortForPath(path, port) && !port.byId.empty() ? port.byId : path;
    return true;
}

bool SerialDevice::nodeVanished() const {
    struct stat st{};
    // Only a missing path counts; a stat that fails for lack of permission does not. A line that
    // was only adopted has no path and is never reported as vanished.
    return !path_.empty() && ::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool SerialDevice::adopt(int fd, bool owned) {
    attachFd(fd, owned);
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    return setup();
}

// Raw mode, and the kept settings read back from the tty as it is now.
bool SerialDevice::setup() {
    if (!makeRaw()) return false;
    int bits = 0;
    // Whether this first TIOCMGET works decides for the whole session if modem signals are used;
    // on a pseudo-terminal it fails.
    modemSignals_ = ::ioctl(fd(), TIOCMGET, &bits) == 0;
    serial_icounter_struct ic{};
    counters_ = ::ioctl(fd(), TIOCGICOUNT, &ic) == 0;
    if (counters_) {
        // The driver's counts may already be above zero, so they are taken as the starting point
        // and earlier errors are not reported.
        lastBufOverrun_ = ic.buf_overrun;
        lastOverrun_ = ic.overrun;
        lastParity_ = ic.parity;
        lastFrame_ = ic.frame;
    }
    serial_detail::PortTermios got;
    if (serial_detail::readPortTermios(fd(), got)) bitRate_ = got.rate;
    lineControl_ = LineControl{};
    dcb_ = Dcb{};
    // Rate 0 keeps the speed just read back, while format and flow control go to the defaults, so
    // that the tty and the stored records agree.
    return applyTermios(0);
}

int SerialDevice::modemBits() {
    if (fd() < 0 || !modemSignals_) return -1;
    int bits = 0;
    if (::ioctl(fd(), TIOCMGET, &bits) != 0) return -1;
    return bits;
}

void SerialDevice::setModemBit(int bit, bool on) {
    if (fd() < 0 || !modemSignals_) return;
    ::ioctl(fd(), on ? TIOCMBIS : TIOCMBIC, &bit);
}

bool SerialDevice::carrierDetect() {
    if (fd() < 0) return false;
    int bits = modemBits();
    // Without modem signals modemBits() gives -1, which counts as carrier present; a closed line
    // has already answered false.
    return bits < 0 || (bits & TIOCM_CAR) != 0;
}

bool SerialDevice::ringIndicator() {
    int bits = modemBits();
    return bits >= 0 && (bits & TIOCM_RNG) != 0;
}

bool SerialDevice::clearToSend() {
    if (fd() < 0) return false;
    int bits = modemBits();
    return bits < 0 || (bits & TIOCM_CTS) != 0;
}

void SerialDevice::setDtr(bool on) { setModemBit(TIOCM_DTR, on); }

void SerialDevice::setRts(bool on) { setModemBit(TIOCM_RTS, on); }

// modemLines() hands out the TIOCMGET bits unchanged, which is right only while the LINE_
// constants have the same values.
static_assert(LINE_DTR == TIOCM_DTR && LINE_RTS == TIOCM_RTS && LINE_CTS == TIOCM_CTS && LINE_CD == TIOCM_CAR &&
              LINE_RI == TIOCM_RNG && LINE_DSR == TIOCM_DSR);

void SerialDevice::setBreak(bool on) {
    if (fd() >= 0 && modemSignals_) ::ioctl(fd(), on ? TIOCSBRK : TIOCCBRK);
}

bool SerialDevice::applyTermios(std::uint32_t rate) {
    serial_detail::PortTermios want;
    want.rate = rate;
    want.dataBits = lineControl_.dataBits;
    want.parity = lineControl_.parity;
    // Stop codes 1 and 2 both ask for the longer stop; termios has a single flag for them.
    want.twoStopBits = lineControl_.stopBits != 0;
    want.rtscts = (dcb_.handshake & DCB_CTS_OUTPUT) || (dcb_.flowReplace & DCB_RTS_MASK) == DCB_RTS_INPUT;
    want.ixon = (dcb_.flowReplace & DCB_AUTO_TX_XONXOFF) != 0;
    want.ixoff = (dcb_.flowReplace & DCB_AUTO_RX_XONXOFF) != 0;
    want.xon = dcb_.xonChar;
    want.xoff = dcb_.xoffChar;
    serial_detail::PortTermios got;
    // `got` is what the tty holds after the write, needed because a driver may accept a format
    // without applying it.
    if (!serial_detail::writePortTermios(fd(), want, &got)) return false;
    // A real port that silently kept another format does not support this one.
    if (modemSignals_ && (got.dataBits != want.dataBits || got.parity != want.parity)) return false;
    return true;
}

bool SerialDevice::setBitRate(std::uint32_t bitsPerSecond) {
    if (fd() < 0 || bitsPerSecond == 0) return false;  // 0 would mean "hang up" to termios
    std::uint32_t before = bitRate_;
    if (!applyTermios(bitsPerSecond)) return false;
    serial_detail::PortTermios got;
    std::uint32_t actual = serial_detail::readPortTermios(fd(), got) ? got.rate : bitsPerSecond;
    // The driver settles on the nearest rate its clock divides to; far off means not supported.
    std::uint64_t diff = actual > bitsPerSecond ? actual - bitsPerSecond : bitsPerSecond - actual;
    // More than 2 % off is refused: at 115200 a difference of 2304 still passes, 2305 does not.
    // The 64-bit type keeps the product from overflowing.
    if (diff * 50 > bitsPerSecond) {
        if (before) applyTermios(before);
        return false;
    }
    // The rate asked for is kept, not the driver's nearest one; queryBitRate() reads the actual
    // one back.
    bitRate_ = bitsPerSecond;
    return true;
}

bool SerialDevice::queryBitRate(std::uint32_t& current, std::uint32_t& minimum, std::uint32_t& maximum) {
    if (fd() < 0) return false;
    serial_detail::PortTermios got;
    current = serial_detail::readPortTermios(fd(), got) ? got.rate : bitRate_;
    minimum = 50;
    maximum = kMaxReportedRate;
    serial_struct ss{};
    // The UART's base rate replaces the general maximum when the driver reports one.
    if (::ioctl(fd(), TIOCGSERIAL, &ss) == 0 && ss.baud_base > 0) maximum = static_cast<std::uint32_t>(ss.baud_base);
    return true;
}

bool SerialDevice::setLineControl(const LineControl& lc) {
    if (fd() < 0) return false;
    // Checked before anything is stored, so a record out of range leaves the port as it was.
    if (lc.dataBits < 5 || lc.dataBits > 8 || lc.parity > 4 || lc.stopBits > 2) return false;
    LineControl before = lineControl_;
    lineControl_ = lc;
    if (!applyTermios(0)) {
        lineControl_ = before;
        applyTermios(0);
        return false;
    }
    // The break is switched only when its flag changes, so setting the same format again does not
    // disturb the line.
    if (lc.transmittingBreak != before.transmittingBreak) setBreak(lc.transmittingBreak != 0);
    return true;
}

bool SerialDevice::setDcb(const Dcb& dcb) {
    if (fd() < 0) return false;
    Dcb stored = dcb;
    stored.timeoutFlags &= static_cast<std::uint8_t>(~DCB_EXTENDED_BUFFERING);  // no FIFO to program here
    Dcb before = dcb_;
    dcb_ = stored;
    if (!applyTermios(0)) {
        dcb_ = before;
        return false;
    }
    // Only the plain on and off modes move DTR here; with another mode the signal stays as it is.
    std::uint8_t dtr = dcb.handshake & DCB_DTR_MASK;
    if (dtr == DCB_DTR_ON) setModemBit(TIOCM_DTR, true);
    else if (dtr == 0) setModemBit(TIOCM_DTR, false);
    // With either handshake CRTSCTS is in force and the driver moves RTS itself, so it is set by
    // hand only without them.
    if (!(stored.handshake & DCB_CTS_OUTPUT) && (dcb.flowReplace & DCB_RTS_MASK) != DCB_RTS_INPUT)
        setModemBit(TIOCM_RTS, (dcb.flowReplace & DCB_RTS_MASK) == DCB_RTS_ON);
    return true;
}

bool SerialDevice::queryComError(std::uint16_t& word) {
    word = 0;
    if (fd() < 0) return false;
    if (!counters_) return true;
    serial_icounter_struct ic{};
    if (::ioctl(fd(), TIOCGICOUNT, &ic) != 0) return false;
    // Each count is compared with the one from the last call, then saved: an overrun count going
    // from 3 to 5 sets the bit once, and the next call finds 5 again and reports nothing. Testing
    // for a difference rather than an increase also holds when a counter wraps.
    if (static_cast<std::uint32_t>(ic.buf_overrun) != lastBufOverrun_) word |= COM_ERR_QUEUE_OVERRUN;
    if (static_cast<std::uint32_t>(ic.overrun) != lastOverrun_) word |= COM_ERR_HW_OVERRUN;
    if (static_cast<std::uint32_t>(ic.parity) != lastParity_) word |= COM_ERR_PARITY;
    if (static_cast<std::uint32_t>(ic.frame) != lastFrame_) word |= COM_ERR_FRAMING;
    lastBufOverrun_ = ic.buf_overrun;
    lastOverrun_ = ic.overrun;
    lastParity_ = ic.parity;
    lastFrame_ = ic.frame;
    return true;
}

}  // namespace kv
