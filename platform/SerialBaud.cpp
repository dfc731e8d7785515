// Bit rates through termios2 (BOTHER), so that rates without a Bxxx constant
// (1800, 2000, 3600, 7200, 14400, 16800 ...) can be programmed. Kept apart from
// the rest of the serial code: <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace kv::serial_detail {

int setSpeed(int fd, std::uint32_t bitsPerSecond) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
    return ::ioctl(fd, TCSETS2, &t);
}

bool getSpeed(int fd, std::uint32_t& bitsPerSecond) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    bitsPerSecond = t.c_ospeed;
    return true;
}

}  // namespace kv::serial_detail
