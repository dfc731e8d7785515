// Port functions that read, wait for and write bytes, and drive the modem
// lines, on the device descriptor the program handed to the script.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "rexxlib/RxCommon.h"

using namespace rxkv;

namespace {

int modemBits(int fd, int& bits) { return ::ioctl(fd, TIOCMGET, &bits); }

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The wait shared by Wait_for and Wait_fore: index of the first text (in
// argument order) present in the last L bytes taken, 0 when nothing arrived.
// screen >= 0 gets every byte read; filter drops escape sequences (ESC up to
// and including the first letter) before the search.
int waitForTexts(const std::vector<std::string>& texts, int port, int screen, bool filter) {
    std::size_t longest = 0;
    for (const auto& t : texts) longest = t.size() > longest ? t.size() : longest;
    std::string window;
    bool inEscape = false;
    for (;;) {
        unsigned char c = 0;
        int got = readByte(port, c);
        if (got == 1 && screen >= 0) writeAll(screen, &c, 1);
        if (filter && inEscape) {
            if (got < 0) return 0;  // the line is gone: nothing more can arrive
            if (got == 1 && isLetter(c)) inEscape = false;
            continue;
        }
        if (got != 1) return 0;
        if (filter && c == 27) {
            inEscape = true;
            continue;
        }
        window.push_back(static_cast<char>(c));
        if (window.size() > longest) window.erase(0, window.size() - longest);
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (window.find(texts[i]) != std::string::npos) return static_cast<int>(i + 1);
    }
}

APIRET numberResult(PRXSTRING ret, long value) { return setResult(ret, std::to_string(value)); }

}  // namespace

RXKV_FUNCTION(SLEEP) {
    if (argc == 1) sleepMs(number(arg(argv, 0)));
    return setResult(ret, "0");
}

RXKV_FUNCTION(WAIT_FOR) {
    if (argc < 2) return setResult(ret, "0");
    std::vector<std::string> texts;
    for (ULONG i = 0; i + 1 < argc; ++i) texts.push_back(arg(argv, i));
    return numberResult(ret, waitForTexts(texts, handle(argv, argc - 1), -1, true));
}

RXKV_FUNCTION(WAIT_FORE) {
    if (argc < 3) return setResult(ret, "0");
    int screen = handle(argv, argc - 1);
    int port = handle(argv, argc - 2);
    bool raw = argc >= 4 && arg(argv, argc - 3) == "raw";
    ULONG textCount = raw ? argc - 3 : argc - 2;
    std::vector<std::string> texts;
    for (ULONG i = 0; i < textCount; ++i) texts.push_back(arg(argv, i));
    return numberResult(ret, waitForTexts(texts, port, screen, !raw));
}

RXKV_FUNCTION(GET_CH) {
    unsigned char c = 0;
    int got;
    if (argc == 1) {
        got = readByte(handle(argv, 0), c);
    } else {
        ssize_t n;
        do n = ::read(0, &c, 1); while (n < 0 && errno == EINTR);
        got = n == 1 ? 1 : 0;
    }
    if (got != 1) return setResult(ret, "-1");
    return setResult(ret, std::string(1, static_cast<char>(c)));
}

RXKV_FUNCTION(PUT_S) {
    if (argc < 1) return setResult(ret, "0");
    std::string text = arg(argv, 0);
    int fd = argc == 1 ? 1 : handle(argv, 1);
    std::size_t n = writeAll(fd, text.data(), text.size());
    if (::isatty(fd)) ::tcdrain(fd);
    return numberResult(ret, static_cast<long>(n));
}

RXKV_FUNCTION(DCD) {
    if (argc < 1) return setResult(ret, "2");
    int bits = 0;
    // A line without modem signals (a pseudo-terminal) reads as carrier present.
    if (modemBits(handle(argv, 0), bits) != 0) return setResult(ret, "1");
    return setResult(ret, (bits & TIOCM_CD) ? "1" : "0");
}

RXKV_FUNCTION(RING_DETECT) {
    if (argc < 1) return setResult(ret, "2");
    int bits = 0;
    if (modemBits(handle(argv, 0), bits) != 0) return setResult(ret, "0");
    return setResult(ret, (bits & TIOCM_RI) ? "1" : "0");
}

RXKV_FUNCTION(CHAR_AVAIL) {
    if (argc < 1) return setResult(ret, "0");
    int n = 0;
    if (::ioctl(handle(argv, 0), FIONREAD, &n) != 0 || n < 0) n = 0;
    return numberResult(ret, n & 0xFFFF);
}

RXKV_FUNCTION(READ_TIMEOUT) {
    if (argc < 2) return setResult(ret, "0");
    long ms = number(arg(argv, 0));
    setReadTimeoutHundredths(handle(argv, 1), static_cast<unsigned>(ms / 10) & 0xFFFF);
    return setResult(ret, "1");
}

RXKV_FUNCTION(DROP_DTR) {
    if (argc < 1) return setResult(ret, "0");
    int bit = TIOCM_DTR;
    ::ioctl(handle(argv, 0), TIOCMBIC, &bit);
    return setResult(ret, "1");
}

RXKV_FUNCTION(RAISE_DTR) {
    if (argc < 1) return setResult(ret, "0");
    int bit = TIOCM_DTR;
    ::ioctl(handle(argv, 0), TIOCMBIS, &bit);
    return setResult(ret, "1");
}

RXKV_FUNCTION(BEEP) {
    if (argc < 2) return setResult(ret, "0");
    // No speaker to program: the terminal bell, held for the time asked.
    if (::isatty(2)) writeAll(2, "\a", 1);
    sleepMs(number(arg(argv, 1)));
    return setResult(ret, "1");
}

RXKV_FUNCTION(SENDB) {
    if (argc < 2) return setResult(ret, "0");
    int fd = handle(argv, 1);
    ::ioctl(fd, TIOCSBRK, 0);
    sleepMs(number(arg(argv, 0)));
    ::ioctl(fd, TIOCCBRK, 0);
    return setResult(ret, "1");
}
