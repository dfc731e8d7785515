// setcom and getcom: the line settings of the device, read and written with
// the termios2 calls so that any bit rate can be set.
#include <sys/ioctl.h>

#include <cstring>
#include <string>

#include "rexxlib/RxCommon.h"
#include "rexxlib/RxLineFlags.h"

using namespace rxkv;

namespace {

bool query(int fd, termios2& t) { return ::ioctl(fd, TCGETS2, &t) == 0; }

// Changes only A to Z, whatever the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// The handle is the fifth argument, after rate, parity, data bits and stop bits. The current
// settings are read first, so that whatever an argument leaves alone is written back as it was.
RXKV_FUNCTION(SETCOM) {
    if (argc < 5) return setResult(ret, "0");
    int fd = handle(argv, 4);
    std::string rate = arg(argv, 0), parity = arg(argv, 1), bits = arg(argv, 2), stops = arg(argv, 3);
    termios2 t{};
    if (!query(fd, t)) return setResult(ret, "1");
    // A rate that is empty or has no digits becomes 0, which keeps the present speed.
    applySetcom(t, rate.empty() ? 0 : number(rate), parity, bits, stops);
    ::ioctl(fd, TCSETS2, &t);
    return setResult(ret, "1");
}

RXKV_FUNCTION(GETCOM) {
    if (argc < 2) return setResult(ret, "0");
    std::string item = lower(arg(argv, 0));
    // The names must match apart from case: "Data Bits" is accepted, "databits" gives "0".
    if (item != "baud" && item != "parity" && item != "data bits" && item != "stop bits") return setResult(ret, "0");
    termios2 t{};
    if (!query(handle(argv, 1), t)) return setResult(ret, "Error");
    if (item == "baud") return setResult(ret, std::to_string(static_cast<unsigned long>(t.c_ospeed)));
    if (item == "parity") {
        static const char* const names[] = {"None", "Odd", "Even", "Mark", "Space"};
        // parityCode returns 0 to 4, the order of this list.
        return setResult(ret, names[parityCode(t)]);
    }
    if (item == "data bits") return setResult(ret, std::to_string(dataBits(t)));
    return setResult(ret, stopBitsText(t));
}
