#include "platform/SerialDevice.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kv {

namespace {
constexpr std::uint32_t kMaxReportedRate = 4000000;
}

bool SerialDevice::open(const std::string& path) {
    if (!openPath(path)) return false;
    int fd = this->fd();
    if (!::isatty(fd)) {
        close();
        errno = ENOTTY;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close();
        errno = e == EWOULDBLOCK ? EBUSY : e;
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    if (!setup()) {
        int e = errno;
        close();
        errno = e;
        return false;
    }
    return true;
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
    modemSignals_ = ::ioctl(fd(), TIOCMGET, &bits) == 0;
    serial_icounter_struct ic{};
    counters_ = ::ioctl(fd(), TIOCGICOUNT, &ic) == 0;
    if (counters_) {
        lastBufOverrun_ = ic.buf_overrun;
        lastOverrun_ = ic.overrun;
        lastParity_ = ic.parity;
        lastFrame_ = ic.frame;
    }
    std::uint32_t rate = 0;
    if (serial_detail::getSpeed(fd(), rate)) bitRate_ = rate;
    lineControl_ = LineControl{};
    dcb_ = Dcb{};
    return true;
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

void SerialDevice::setBreak(bool on) {
    if (fd() >= 0 && modemSignals_) ::ioctl(fd(), on ? TIOCSBRK : TIOCCBRK);
}

bool SerialDevice::setBitRate(std::uint32_t bitsPerSecond) {
    if (fd() < 0 || bitsPerSecond == 0) return false;  // 0 would mean "hang up" to termios
    std::uint32_t before = bitRate_;
    if (serial_detail::setSpeed(fd(), bitsPerSecond) != 0) return false;
    std::uint32_t actual = 0;
    if (!serial_detail::getSpeed(fd(), actual)) actual = bitsPerSecond;
    // The driver settles on the nearest rate its clock divides to; far off means not supported.
    std::uint64_t diff = actual > bitsPerSecond ? actual - bitsPerSecond : bitsPerSecond - actual;
    if (diff * 50 > bitsPerSecond) {
        if (before) serial_detail::setSpeed(fd(), before);
        return false;
    }
    bitRate_ = bitsPerSecond;
    return true;
}

bool SerialDevice::queryBitRate(std::uint32_t& current, std::uint32_t& minimum, std::uint32_t& maximum) {
    if (fd() < 0) return false;
    std::uint32_t rate = 0;
    current = serial_detail::getSpeed(fd(), rate) ? rate : bitRate_;
    minimum = 50;
    maximum = kMaxReportedRate;
    serial_struct ss{};
    if (::ioctl(fd(), TIOCGSERIAL, &ss) == 0 && ss.baud_base > 0) maximum = static_cast<std::uint32_t>(ss.baud_base);
    return true;
}

bool SerialDevice::applyTermios() {
    termios t{};
    if (::tcgetattr(fd(), &t) != 0) return false;
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (lineControl_.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    switch (lineControl_.parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // mark
        case 4: t.c_cflag |= PARENB | CMSPAR; break;           // space
        default: break;
    }
    if (lineControl_.stopBits != 0) t.c_cflag |= CSTOPB;
    // Parity errors are counted by the driver; the byte is passed on as received.
    t.c_iflag &= ~(INPCK | PARMRK | IGNPAR | IXON | IXOFF | IXANY | ISTRIP);
    if ((dcb_.handshake & DCB_CTS_OUTPUT) || (dcb_.flowReplace & DCB_RTS_MASK) == DCB_RTS_INPUT) t.c_cflag |= CRTSCTS;
    if (dcb_.flowReplace & DCB_AUTO_TX_XONXOFF) t.c_iflag |= IXON;
    if (dcb_.flowReplace & DCB_AUTO_RX_XONXOFF) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = dcb_.xonChar;
    t.c_cc[VSTOP] = dcb_.xoffChar;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd(), TCSANOW, &t) != 0) return false;
    // tcsetattr carries only the classic speed codes; put the exact rate back.
    if (bitRate_) serial_detail::setSpeed(fd(), bitRate_);
    return true;
}

bool SerialDevice::setLineControl(const LineControl& lc) {
    if (fd() < 0) return false;
    if (lc.dataBits < 5 || lc.dataBits > 8 || lc.parity > 4 || lc.stopBits > 2) return false;
    LineControl before = lineControl_;
    lineControl_ = lc;
    if (!applyTermios()) {
        lineControl_ = before;
        return false;
    }
    if (lc.transmittingBreak != before.transmittingBreak) setBreak(lc.transmittingBreak != 0);
    return true;
}

bool SerialDevice::setDcb(const Dcb& dcb) {
    if (fd() < 0) return false;
    Dcb stored = dcb;
    stored.timeoutFlags &= static_cast<std::uint8_t>(~DCB_EXTENDED_BUFFERING);  // no FIFO to program here
    Dcb before = dcb_;
    dcb_ = stored;
    if (!applyTermios()) {
        dcb_ = before;
        return false;
    }
    std::uint8_t dtr = dcb.handshake & DCB_DTR_MASK;
    if (dtr == DCB_DTR_ON) setModemBit(TIOCM_DTR, true);
    else if (dtr == 0) setModemBit(TIOCM_DTR, false);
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
