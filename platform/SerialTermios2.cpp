// The tty settings of a serial device through termios2 (TCGETS2/TCSETS2): the
// exact bit rate with BOTHER, so that rates without a Bxxx constant (1800, 2000,
// 3600, 7200, 14400, 16800 ...) work, and the character format and flow control
// in the same call. Kept apart from the rest of the serial code because
// <asm/termbits.h> clashes with <termios.h>; glibc's tcsetattr is avoided since
// it reports failure, without errno, when a pty drops the parity bits.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/SerialDevice.h"

namespace kv::serial_detail {

namespace {
void decode(const struct termios2& t, PortTermios& out) {
    out.rate = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
        case CS5: out.dataBits = 5; break;
        case CS6: out.dataBits = 6; break;
        case CS7: out.dataBits = 7; break;
        default: out.dataBits = 8; break;
    }
    if (!(t.c_cflag & PARENB)) out.parity = 0;
    else if (t.c_cflag & CMSPAR) out.parity = (t.c_cflag & PARODD) ? 3 : 4;
    else out.parity = (t.c_cflag & PARODD) ? 1 : 2;
    out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    out.rtscts = (t.c_cflag & CRTSCTS) != 0;
    out.ixon = (t.c_iflag & IXON) != 0;
    out.ixoff = (t.c_iflag & IXOFF) != 0;
    out.xon = t.c_cc[VSTART];
    out.xoff = t.c_cc[VSTOP];
}
}  // namespace

bool readPortTermios(int fd, PortTermios& out) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    decode(t, out);
    return true;
}

bool writePortTermios(int fd, const PortTermios& want, PortTermios* got) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    if (want.rate) {
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = want.rate;
        t.c_ospeed = want.rate;
    } else {
        t.c_cflag |= (t.c_ospeed ? BOTHER | (BOTHER << IBSHIFT) : 0);  // keep the rate in force
        t.c_ispeed = t.c_ospeed;
    }
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(want.dataBits >= 5 && want.dataBits <= 8 ? want.dataBits : 8) - 5];
    switch (want.parity) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 2: t.c_cflag |= PARENB; break;
        case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // mark
        case 4: t.c_cflag |= PARENB | CMSPAR; break;           // space
        default: break;
    }
    if (want.twoStopBits) t.c_cflag |= CSTOPB;
    if (want.rtscts) t.c_cflag |= CRTSCTS;
    t.c_cflag |= CREAD | CLOCAL;
    // Parity errors are counted by the driver; bytes are passed on as received.
    t.c_iflag &= ~(INPCK | PARMRK | IGNPAR | IXON | IXOFF | IXANY | ISTRIP);
    if (want.ixon) t.c_iflag |= IXON;
    if (want.ixoff) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = want.xon;
    t.c_cc[VSTOP] = want.xoff;
    // VMIN 1 so that a non-blocking read with nothing waiting fails with EAGAIN
    // instead of returning 0, which readers take for a line that has gone.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &t) != 0) return false;
    if (got && !readPortTermios(fd, *got)) *got = want;
    return true;
}

}  // namespace kv::serial_detail
