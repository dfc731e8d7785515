// Request functions: each sends one request (a code byte and NUL-ended texts)
// on the request pipe and, except set_download_path, reads the NUL-ended reply
// from the reply pipe, blocking until the program answers.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "rexxlib/RxCommon.h"
#include "rexxlib/RxRequestIo.h"

using namespace rxkv;

namespace {

// A text ends at its first NUL byte: the bytes after one would be taken by the
// program as the start of the next text.
std::string asText(const std::string& s) { return s.substr(0, s.find('\0')); }

void writeRequest(int fd, unsigned char code, const std::vector<std::string>& texts) {
    writeAll(fd, &code, 1);
    for (const auto& t : texts) {
        std::string bytes = asText(t);
        bytes.push_back('\0');
        writeAll(fd, bytes.data(), bytes.size());
    }
}

// Keeps at most limit - 1 characters (a buffer of `limit` bytes with its NUL).
// A longer reply is read to its NUL and the excess dropped, so that the next
// reply starts where it should.
std::string readReply(int fd, std::size_t limit) {
    std::string text;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || c == '\0') break;  // the end of the reply, or the program has gone
        if (text.size() + 1 < limit) text.push_back(c);
    }
    return text;
}

APIRET request(PRXSTRING argv, ULONG argc, PRXSTRING ret, unsigned char code,
               const std::vector<std::string>& texts, std::size_t limit) {
    int out = handle(argv, argc - 2);
    int in = handle(argv, argc - 1);
    writeRequest(out, code, texts);
    return setResult(ret, readReply(in, limit));
}

}  // namespace

APIRET rxkv::withText(ULONG argc, PRXSTRING argv, PRXSTRING ret, unsigned char code, std::size_t limit) {
    if (argc < 3) return setResult(ret, "0");
    return request(argv, argc, ret, code, {arg(argv, 0)}, limit);
}

APIRET rxkv::withoutText(ULONG argc, PRXSTRING argv, PRXSTRING ret, unsigned char code, std::size_t limit) {
    if (argc < 2) return setResult(ret, "0");
    return request(argv, argc, ret, code, {std::string()}, limit);
}

namespace {

APIRET batch(ULONG argc, PRXSTRING argv, PRXSTRING ret, unsigned char code, std::size_t most) {
    if (argc < 3) return setResult(ret, "0");
    std::size_t count = argc - 2;
    if (count > most) count = most;
    std::vector<std::string> texts{std::to_string(count)};
    for (std::size_t i = 0; i < count; ++i) texts.push_back(arg(argv, static_cast<ULONG>(i)));
    return request(argv, argc, ret, code, texts, 255);
}

}  // namespace

#define RXKV_TEXT(NAME, CODE) \
    RXKV_FUNCTION(NAME) { return withText(argc, argv, ret, CODE); }
#define RXKV_EMPTY(NAME, CODE) \
    RXKV_FUNCTION(NAME) { return withoutText(argc, argv, ret, CODE); }
#define RXKV_BATCH(NAME, CODE, MOST) \
    RXKV_FUNCTION(NAME) { return batch(argc, argv, ret, CODE, MOST); }

RXKV_TEXT(XMODEM_SEND, 1)
RXKV_TEXT(XMODEM_RECEIVE, 2)
RXKV_TEXT(XMODEM_1K_SEND, 3)
RXKV_TEXT(XMODEM_1K_RECEIVE, 4)
RXKV_BATCH(YMODEM_SEND, 5, 8)
RXKV_EMPTY(YMODEM_RECEIVE, 6)
RXKV_BATCH(YMODEMG_SEND, 7, 8)
RXKV_EMPTY(YMODEMG_RECEIVE, 8)
RXKV_BATCH(ZMODEM_SEND, 9, 100)
RXKV_EMPTY(ZMODEM_RECEIVE, 10)
RXKV_TEXT(ASCII_SEND, 11)
RXKV_TEXT(ASCII_RECEIVE, 12)
RXKV_BATCH(KERMIT_SEND, 16, 100)
RXKV_EMPTY(KERMIT_RECEIVE, 17)
RXKV_TEXT(XMODEM_CHK_SEND, 22)
RXKV_TEXT(XMODEM_CHK_RECEIVE, 23)
RXKV_TEXT(CAPTURE_ON, 24)
RXKV_EMPTY(CAPTURE_OFF, 25)
RXKV_TEXT(CISB_SEND, 26)
RXKV_TEXT(CISB_RECEIVE, 27)
RXKV_TEXT(DIAL, 28)
RXKV_TEXT(CHANGE_OPTION, 29)

RXKV_FUNCTION(GET_CURSOR_POSITION) { return withText(argc, argv, ret, 18, 25); }

RXKV_FUNCTION(SET_DOWNLOAD_PATH) {
    if (argc < 2) return setResult(ret, "0");
    writeRequest(handle(argv, argc - 1), 13, {arg(argv, 0)});
    return setResult(ret, "1");
}

RXKV_FUNCTION(GET_CHAR_AT) {
    if (argc < 5) return setResult(ret, "0");
    long count = number(arg(argv, 2));
    // More than 200 characters (or a negative count) is an incorrect call: nothing is sent.
    if (count > 200 || count < 0) {
        ret->strlength = 0;
        return kBadCall;
    }
    return request(argv, argc, ret, 19, {arg(argv, 0), arg(argv, 1), arg(argv, 2)},
                   static_cast<std::size_t>(count) + 5);
}
