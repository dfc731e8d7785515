// The termios2 arithmetic of setcom and getcom, kept apart so that it can be
// checked without a serial port (pseudo-terminals keep neither parity nor
// character size). Include without <termios.h>: it uses the kernel's termios2.
#pragma once
#include <asm/termbits.h>

#include <string>

namespace rxkv {

// setcom's rules: rate > 0 sets the bit rate; a parity text's first letter
// (any case) N O E M S sets the parity, another letter leaves it; a data-bits
// text of one digit 5 to 8 sets the size; a stop-bits text "1" or "2" sets
// one or two stop bits. Empty texts leave their setting.
inline void applySetcom(termios2& t, long rate, const std::string& parity, const std::string& bits,
                        const std::string& stops) {
    if (rate > 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        t.c_ospeed = t.c_ispeed = static_cast<speed_t>(rate);
    }
    if (!parity.empty()) {
        char p = parity[0];
        if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
        const tcflag_t all = PARENB | PARODD | CMSPAR;
        tcflag_t set = 0;
        bool known = true;
        switch (p) {
        case 'N': set = 0; break;
        case 'O': set = PARENB | PARODD; break;
        case 'E': set = PARENB; break;
        case 'M': set = PARENB | PARODD | CMSPAR; break;
        case 'S': set = PARENB | CMSPAR; break;
        default: known = false;
        }
        if (known) t.c_cflag = (t.c_cflag & ~all) | set;
    }
    if (bits.size() == 1 && bits[0] >= '5' && bits[0] <= '8') {
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | sizes[bits[0] - '5'];
    }
    if (stops == "1") t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    else if (stops == "2") t.c_cflag |= CSTOPB;
}

// 0 None, 1 Odd, 2 Even, 3 Mark, 4 Space.
inline int parityCode(const termios2& t) {
    if (!(t.c_cflag & PARENB)) return 0;
    if (t.c_cflag & CMSPAR) return (t.c_cflag & PARODD) ? 3 : 4;
    return (t.c_cflag & PARODD) ? 1 : 2;
}

inline int dataBits(const termios2& t) {
    switch (t.c_cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

// getcom's stop-bits text: two stop bits with 5 data bits are 1.5 on the wire.
inline const char* stopBitsText(const termios2& t) {
    if (!(t.c_cflag & CSTOPB)) return "1";
    return dataBits(t) == 5 ? "1.5" : "2";
}

}  // namespace rxkv
