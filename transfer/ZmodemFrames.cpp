#include "transfer/ZmodemFrames.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/Transfer.h"

namespace kv {

ZmodemState zmodem;

namespace {

// CRC-32 tables for eight bytes at a time (slicing by 8); s[0] is the usual table.
struct Crc32Table {
    std::uint32_t s[8][256];
    const std::uint32_t* t = s[0];
    Crc32Table() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            s[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i) s[k][i] = (s[k - 1][i] >> 8) ^ s[0][s[k - 1][i] & 0xFF];
    }
};
const Crc32Table crc32Table;

struct Crc16Table {
    std::uint16_t t[256];
    Crc16Table() {
        for (int i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? static_cast<std::uint16_t>((c << 1) ^ 0x1021) : static_cast<std::uint16_t>(c << 1);
            t[i] = c;
        }
    }
};
const Crc16Table crc16Table;

inline std::uint16_t crc16(std::uint16_t crc, std::uint8_t b) {
    return static_cast<std::uint16_t>((crc << 8) ^ crc16Table.t[((crc >> 8) ^ b) & 0xFF]);
}
inline std::uint32_t crc32(std::uint32_t crc, std::uint8_t b) {
    return crc32Table.t[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

const char* const kStatusText[4] = {"Last Packet", "Streaming Mode", "Flow Control Mode", "Waiting For ACK"};

}  // namespace

void ZShowEndStatus(int end) {
    end &= 0xFF;
    if (end == zmodem.lastStatusEnd) return;
    zmodem.lastStatusEnd = end;
    // 'h' & 3 == 0 ... 'k' & 3 == 3
    ShowTransferMessage(kStatusText[end & 3]);
}

namespace {

// The port settings kept while a transfer holds the device.
LineControl keptLineControl;
Dcb keptDcb;
bool portModeKept = false;

bool lineIsDevice() { return zmodem.line != nullptr && zmodem.line == portLine(); }

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const auto& s = crc32Table.s;
    while (n >= 8) {
        std::uint32_t one, two;
        std::memcpy(&one, data, 4);
        std::memcpy(&two, data + 4, 4);
        one ^= crc;
        crc = s[7][one & 0xFF] ^ s[6][(one >> 8) & 0xFF] ^ s[5][(one >> 16) & 0xFF] ^ s[4][one >> 24] ^
              s[3][two & 0xFF] ^ s[2][(two >> 8) & 0xFF] ^ s[1][(two >> 16) & 0xFF] ^ s[0][two >> 24];
        data += 8;
        n -= 8;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) crc = crc32(crc, data[i]);
    return crc;
}

std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t b) { return crc16(crc, b); }

void ZmodemDefaults() {
    zmodem.rxTimeout = 200;
    zmodem.escapeControls = setup.escapeControlChars != 0;
    zmodem.useVarHeaders = false;
    zmodem.rxCrc32 = setup.zmodemCrc32 != 0;
    zmodem.txCrc32 = false;
    zmodem.rxHeaderLen = 4;
    zmodem.blockLen = 128;
    std::uint32_t baud = portSettings.baud;
    if (baud >= 2400) zmodem.maxBlockLen = 1024;
    else if (baud >= 1200) zmodem.maxBlockLen = 512;
    else if (baud >= 300) zmodem.maxBlockLen = 256;
    zmodem.conversion = 1;
    zmodem.management = setup.zmodemResume ? 3 : 4;
    std::memset(zmodem.attention, 0, sizeof zmodem.attention);
    std::memset(zmodem.txHeader, 0, sizeof zmodem.txHeader);
    zmodem.rxPosition = 0;
    zmodem.rxCount = 0;
    zmodem.lastStatusEnd = 0;
    zmodem.lastSent = 0;
    zmodem.lineBytes = 0;
    zmodem.lineRate = 0;
    zmodem.rateMark = 0;
    zmodem.rateSince = 0;
    ZDropInput();
    ZDropOutput();
}

int ZmodemPortKind() {
    if (setup.flowControl & 2) return 3;
    if (setup.flowControl & 1) return 2;
    return 1;
}

void ZmodemPortMode(int kind) {
    if (!lineIsDevice()) return;
    if (kind == 0) {
        if (portModeKept) {
            SetLineControl(keptLineControl);
            SetDcb(keptDcb);
            portModeKept = false;
        }
        return;
    }
    if (!QueryLineControl(keptLineControl) || !QueryDcb(keptDcb)) return;
    portModeKept = true;
    LineControl lc = keptLineControl;
    lc.dataBits = 8;
    lc.parity = 0;
    lc.stopBits = 0;
    SetLineControl(lc);
    Dcb d = keptDcb;
    d.writeTimeout = 10;
    d.readTimeout = 100;
    d.handshake = kind == 2 ? 0x01 : 0x09;
    d.flowReplace = kind == 3 ? 0x80 : kind == 2 ? 0x43 : 0x40;
    if (keptDcb.timeoutFlags & 0x18) d.timeoutFlags = setup.uartFifo ? 0xF3 : 0x0B;
    else d.timeoutFlags = 0x03;
    SetDcb(d);
}

void ZDropInput() {
    zmodem.inCount = 0;
    zmodem.inPos = 0;
}

bool ZInputWaiting() {
    if (zmodem.inPos < zmodem.inCount) return true;
    return zmodem.line != nullptr && zmodem.line->receiveQueueCount() > 0;
}

namespace {

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts n bytes just read and keeps the fastest rate of intervals of half a
// second or more that brought at least 1 KiB (a few headers tell nothing).
void noteLineBytes(std::size_t n) {
    std::int64_t now = steadyMs();
    if (zmodem.rateSince == 0) {
        zmodem.rateSince = now;
        zmodem.rateMark = zmodem.lineBytes;
    }
    zmodem.lineBytes += n;
    std::int64_t span = now - zmodem.rateSince;
    if (span < 500) return;
    std::uint64_t got = zmodem.lineBytes - zmodem.rateMark;
    if (got >= 1024) zmodem.lineRate = std::max(zmodem.lineRate, static_cast<long>(got * 1000 / static_cast<std::uint64_t>(span)));
    zmodem.rateSince = now;
    zmodem.rateMark = zmodem.lineBytes;
}

}  // namespace

std::uint32_t ZGarbageLimit() {
    // Ten bits a byte: the measured rate as a bit rate. A line much faster
    // than the one set up would otherwise run through the limit in a moment.
    std::uint64_t bits = zmodem.lineRate > 0 ? static_cast<std::uint64_t>(zmodem.lineRate) * 10 : portSettings.baud;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bits + 1400, 1u << 20));
}

// Takes everything the line holds (up to the buffer size) in one read, waiting
// at most the given time for the first byte.
int ZReadByte(int tenths) {
    if (transferRequest.abortRequested) return ZCAN_BYTE;
    if (zmodem.inPos < zmodem.inCount) return zmodem.input[zmodem.inPos++];
    if (zmodem.line == nullptr) return ZCARRIER;
    if (tenths > 0) ZFlushOutput();  // the far end may be waiting for it
    int n = 0;
    int fd = zmodem.line->fd();
    if (fd < 0) {
        n = zmodem.line->read(zmodem.input, kZInputSize, tenths * 100);
    } else {
        // After a large chunk more is probably there already: read at once.
        // Otherwise wait on the descriptor first, which spares a failed read
        // per chunk when the line is slower than we are.
        static bool lastWasLarge = false;
        if (lastWasLarge) n = zmodem.line->read(zmodem.input, kZInputSize, 0);
        if (n == 0) {
            pollfd p{fd, POLLIN, 0};
            int pr;
            do pr = ::poll(&p, 1, tenths * 100); while (pr < 0 && errno == EINTR);
            n = pr > 0 ? zmodem.line->read(zmodem.input, kZInputSize, 0) : 0;
            if (pr > 0 && n == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) n = -1;
        }
        // A pseudo-terminal hands over at most 4095 bytes a read (the line
        // discipline's buffer): a chunk of half that counts as large.
        lastWasLarge = n >= 2048;
    }
    if (n < 0) {
        ZDropInput();
        return ZCARRIER;  // the line is gone
    }
    if (n == 0) {
        ZDropInput();
        if (setup.monitorDcd && !zmodem.line->carrierDetect()) return ZCARRIER;
        return ZTIMEOUT;
    }
    zmodem.inCount = static_cast<std::size_t>(n);
    zmodem.inPos = 1;
    noteLineBytes(zmodem.inCount);
    return zmodem.input[0];
}

int ZRead7() {
    for (;;) {
        int c = ZReadByte(zmodem.rxTimeout);
        if (c < 0) return c;
        c &= 0x7F;
        switch (c) {
        case '\r':
        case '\n':
        case ZCAN_BYTE:
            return c;
        case ZXON:
        case ZXOFF:
            continue;
        default:
            if (zmodem.escapeControls && !(c & 0x60)) continue;
            return c;
        }
    }
}

int ZReadEscaped() {
    int c;
    for (;;) {
        c = ZReadByte(zmodem.rxTimeout);
        if (c < 0) return c;
        if (c & 0x60) return c;
        if (c == ZDLE) break;
        if (c == ZXON || c == ZXOFF || c == (ZXON | 0x80) || c == (ZXOFF | 0x80)) continue;
        if (zmodem.escapeControls) continue;
        return c;
    }
    // After ZDLE: up to three more CANs are part of an escape (five in all
    // are the sender's cancel). A flow-control byte (or, when every control
    // character is escaped, any control character) in an escape was put
    // there by the line: it is skipped and the escape read again from its
    // start, CAN count included. Counting on instead would take the ZDLE of
    // the next escape as the rest of a cancel whenever the line damages an
    // escaped XON or XOFF into the plain byte.
    for (;;) {
        c = ZReadByte(zmodem.rxTimeout);
        for (int i = 0; i < 3 && c == ZCAN_BYTE; ++i) c = ZReadByte(zmodem.rxTimeout);
        if (c < 0) return c;
        switch (c) {
        case ZCAN_BYTE:
            return GOTCAN;
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW:
            return c | GOTOR;
        case ZRUB0:
            return 0x7F;
        case ZRUB1:
            return 0xFF;
        case ZXON:
        case ZXOFF:
        case ZXON | 0x80:
        case ZXOFF | 0x80:
            continue;
        default:
            if (zmodem.escapeControls && !(c & 0x60)) continue;
            if ((c & 0x60) == 0x40) return c ^ 0x40;
            ShowTransferMessage("Bad escape");
            return ZERROR;
        }
    }
}

namespace {

int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int readBinaryHeader16(std::uint8_t* hdr) {
    int c = ZReadEscaped();
    if (c & ~0xFF) return c < 0 ? c : ZERROR;
    int type = c;
    std::uint16_t crc = crc16(0, static_cast<std::uint8_t>(c));
    for (int i = 0; i < zmodem.rxHeaderLen; ++i) {
        c = ZReadEscaped();
        if (c & ~0xFF) return c < 0 ? c : ZERROR;
        hdr[i] = static_cast<std::uint8_t>(c);
        crc = crc16(crc, hdr[i]);
    }
    for (int i = 0; i < 2; ++i) {
        c = ZReadEscaped();
        if (c & ~0xFF) return c < 0 ? c : ZERROR;
        crc = crc16(crc, static_cast<std::uint8_t>(c));
    }
    if (crc != 0) {
        ShowTransferMessage("Bad CRC");
        return ZERROR;
    }
    return type;
}

int readBinaryHeader32(std::uint8_t* hdr) {
    int c = ZReadEscaped();
    if (c & ~0xFF) return c < 0 ? c : ZERROR;
    int type = c;
    std::uint32_t crc = crc32(0xFFFFFFFFu, static_cast<std::uint8_t>(c));
    for (int i = 0; i < zmodem.rxHeaderLen; ++i) {
        c = ZReadEscaped();
        if (c & ~0xFF) return c < 0 ? c : ZERROR;
        hdr[i] = static_cast<std::uint8_t>(c);
        crc = crc32(crc, hdr[i]);
    }
    for (int i = 0; i < 4; ++i) {
        c = ZReadEscaped();
        if (c & ~0xFF) return c < 0 ? c : ZERROR;
        crc = crc32(crc, static_cast<std::uint8_t>(c));
    }
    if (crc != 0xDEBB20E3u) {
        ShowTransferMessage("Bad CRC");
        return ZERROR;
    }
    return type;
}

int readHexHeader(std::uint8_t* hdr) {
    int c = ZGetHex();
    if (c < 0) return c;
    int type = c;
    std::uint16_t crc = crc16(0, static_cast<std::uint8_t>(c));
    for (int i = 0; i < zmodem.rxHeaderLen; ++i) {
        c = ZGetHex();
        if (c < 0) return c;
        hdr[i] = static_cast<std::uint8_t>(c);
        crc = crc16(crc, hdr[i]);
    }
    for (int i = 0; i < 2; ++i) {
        c = ZGetHex();
        if (c < 0) return c;
        crc = crc16(crc, static_cast<std::uint8_t>(c));
    }
    if (crc != 0) {
        ShowTransferMessage("Bad CRC");
        return ZERROR;
    }
    // The CR LF (or a lone CR) that ends a hexadecimal header.
    c = ZReadByte(1);
    if ((c & 0x7F) == '\r') ZReadByte(1);
    return type;
}

}  // namespace

int ZGetHex() {
    int c = ZRead7();
    if (c < 0) return c;
    int hi = hexDigit(c);
    if (hi < 0) return ZERROR;
    c = ZRead7();
    if (c < 0) return c;
    int lo = hexDigit(c);
    if (lo < 0) return ZERROR;
    return (hi << 4) | lo;
}

int ZGetHeader(std::uint8_t* hdr) {
    std::memset(hdr, 0, kZMaxHeaderLen);
    zmodem.rxHeaderLen = 4;
    zmodem.rxDamaged = false;
    std::uint32_t limit = ZGarbageLimit();
    int result = ZERROR;

    // Once a header has begun, the rest of it follows at once: a header cut
    // short (or one whose damaged length asks for more bytes than come) must
    // not hold the search for the whole receive time-out.
    struct BodyTimeout {
        int kept = zmodem.rxTimeout;
        void enter() { zmodem.rxTimeout = std::min(kept, 20); }
        ~BodyTimeout() { zmodem.rxTimeout = kept; }
    } body;

    for (;;) {  // one pass per garbage event
        int budget = 5;
        bool garbage = false;
        int c = ZReadByte(zmodem.rxTimeout);
        while (!garbage) {
            if (c == ZPAD || c == (ZPAD | 0x80)) {
                do c = ZRead7(); while (c == ZPAD);
                if (c == ZTIMEOUT || c == ZCARRIER) return c;
                if (c != ZDLE) { garbage = true; break; }
                c = ZRead7();
                if (c == ZTIMEOUT || c == ZCARRIER) return c;
                if (c == ZBIN || c == ZHEX || c == ZBIN32 || c == ZVBIN || c == ZVHEX || c == ZVBIN32) body.enter();
                switch (c) {
                // Only a header that passed its check sets the session's state
                // (the data's CRC, variable-length headers): the frame indicator
                // is outside the CRC, and one flipped bit turns 'C' into 'c'.
                case ZBIN:
                case ZHEX:
                case ZBIN32:
                    if (zmodem.useVarHeaders) {
                        zmodem.rxDamaged = true;  // refused as a header
                        return ZERROR;
                    }
                    result = c == ZHEX ? readHexHeader(hdr) : c == ZBIN ? readBinaryHeader16(hdr) : readBinaryHeader32(hdr);
                    if (result >= 0) zmodem.rxCrc32 = c == ZBIN32;
                    goto done;
                case ZVBIN:
                case ZVBIN32: {
                    // The length is escaped like every other header byte.
                    int len = ZReadEscaped();
                    if (len < 0) return len;
                    if (len > kZMaxHeaderLen) return ZERROR;
                    zmodem.rxHeaderLen = len;
                    result = c == ZVBIN ? readBinaryHeader16(hdr) : readBinaryHeader32(hdr);
                    if (result >= 0) {
                        zmodem.rxCrc32 = c == ZVBIN32;
                        zmodem.useVarHeaders = true;
                    } else {
                        zmodem.rxHeaderLen = 4;
                    }
                    goto done;
                }
                case ZVHEX: {
                    int len = ZGetHex();
                    if (len < 0 || len > kZMaxHeaderLen) return len == ZTIMEOUT || len == ZCARRIER ? len : ZERROR;
                    zmodem.rxHeaderLen = len;
                    result = readHexHeader(hdr);
                    if (result >= 0) {
                        zmodem.rxCrc32 = false;
                        zmodem.useVarHeaders = true;
                    } else {
                        zmodem.rxHeaderLen = 4;
                    }
                    goto done;
                }
                case ZCAN_BYTE:
                    break;  // into the cancel run below
                default:
                    garbage = true;
                    continue;
                }
            }
            if (c == ZCAN_BYTE) {
                // The cancel run: five CAN bytes end the search.
                if (--budget <= 0 || transferRequest.abortRequested) return ZCAN;
                int d = ZReadByte(1);
                if (d == ZCAN_BYTE) {
                    if (--budget <= 0 || transferRequest.abortRequested) return ZCAN;
                    c = ZReadByte(zmodem.rxTimeout);
                    continue;
                }
                if (d == ZCRCW) return ZERROR;
                if (d == ZCARRIER) return ZCARRIER;
                if (d == ZTIMEOUT) {
                    c = ZReadByte(zmodem.rxTimeout);
                    continue;
                }
                garbage = true;
                break;
            }
            if (c == ZTIMEOUT || c == ZCARRIER) return c;
            garbage = true;
        }
        if (--limit == 0) return ZERROR;
    }
done:
    zmodem.rxDamaged = result == ZERROR;
    zmodem.rxPosition = static_cast<long>(static_cast<std::uint32_t>(hdr[0]) | (static_cast<std::uint32_t>(hdr[1]) << 8) |
                                          (static_cast<std::uint32_t>(hdr[2]) << 16) | (static_cast<std::uint32_t>(hdr[3]) << 24));
    return result;
}

namespace {

// A subpacket end whose ZDLE was lost arrives as a plain 'h'..'k' followed by
// the two check bytes, and CRC-16 then runs on into the next subpacket as if
// nothing had happened (its register is 0 again). Such a seam is found by the
// register being 0 two bytes after a plain end character.
inline bool plainEnd(std::uint8_t b) { return b >= ZCRCE && b <= ZCRCW; }

// Bytes that stand for themselves inside a subpacket: everything but ZDLE and
// the flow characters, and no control character when all of them are escaped.
// One table for each setting of escapeControls, looked up once a subpacket.
struct DirectTable {
    bool t[256] = {};
    explicit DirectTable(bool escaped) {
        for (int c = 0; c < 256; ++c)
            t[c] = (c & 0x60) || (!escaped && !(c == ZDLE || c == ZXON || c == ZXOFF || c == (ZXON | 0x80) ||
                                                c == (ZXOFF | 0x80)));
    }
};
const DirectTable kDirect(false);
const DirectTable kDirectEscaped(true);

inline const bool* directTable() { return zmodem.escapeControls ? kDirectEscaped.t : kDirect.t; }

int readData16(std::uint8_t* buf, int length) {
    std::uint16_t crc = 0;
    int stored = 0;
    int seamAt = -1;  // where the register would be 0 after a lost ZDLE
    const int cap = length + 1;  // the buffer has one spare byte
    const bool* direct = directTable();
    for (;;) {
        // Plain bytes straight from the input buffer.
        while (zmodem.inPos < zmodem.inCount && stored < cap) {
            std::uint8_t b = zmodem.input[zmodem.inPos];
            if (!direct[b]) break;
            ++zmodem.inPos;
            buf[stored++] = b;
            crc = crc16(crc, b);
            if (stored == seamAt && crc == 0) return ZERROR;
            if (plainEnd(b)) seamAt = stored + 2;
        }
        int c = ZReadEscaped();
        if (transferRequest.abortRequested) return ZCAN;
        if (c >= 0 && c <= 0xFF) {
            if (stored >= cap) return ZERROR;  // subpacket too long
            buf[stored++] = static_cast<std::uint8_t>(c);
            crc = crc16(crc, static_cast<std::uint8_t>(c));
            if (stored == seamAt && crc == 0) return ZERROR;
            continue;
        }
        while (c >= GOTCRCE && c <= GOTCRCW) {
            int end = c;
            std::uint16_t check = crc16(crc, static_cast<std::uint8_t>(end & 0xFF));
            c = ZReadEscaped();
            if (c & ~0xFF) continue;
            check = crc16(check, static_cast<std::uint8_t>(c));
            c = ZReadEscaped();
            if (c & ~0xFF) continue;
            check = crc16(check, static_cast<std::uint8_t>(c));
            if (check != 0) {
                ShowTransferMessage("Bad CRC");
                return ZERROR;
            }
            zmodem.rxCount = stored;
            ZShowEndStatus(end);
            return end;
        }
        if (c == GOTCAN) return ZCAN;
        if (c == ZTIMEOUT) {
            ShowTransferMessage("TIMEOUT");
            return ZTIMEOUT;
        }
        zmodem.rxCount = 1;
        ShowTransferMessage("Garbled subpacket");
        return c < 0 ? c : ZERROR;
    }
}

int readData32(std::uint8_t* buf, int length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    int stored = 0;
    const int cap = length + 1;  // the buffer has one spare byte
    const bool* direct = directTable();
    const std::uint8_t* input = zmodem.input;
    for (;;) {
        // A run of plain bytes straight from the input buffer.
        std::size_t from = zmodem.inPos;
        std::size_t limit = std::min(zmodem.inCount, from + static_cast<std::size_t>(cap - stored));
        std::size_t to = from;
        while (to < limit && direct[input[to]]) ++to;
        if (to > from) {
            std::memcpy(buf + stored, zmodem.input + from, to - from);
            crc = Crc32Update(crc, zmodem.input + from, to - from);
            stored += static_cast<int>(to - from);
            zmodem.inPos = to;
        }
        int c = ZReadEscaped();
        if (transferRequest.abortRequested) return ZCAN;
        if (c >= 0 && c <= 0xFF) {
            if (stored >= cap) return ZERROR;  // subpacket too long
            buf[stored++] = static_cast<std::uint8_t>(c);
            crc = crc32(crc, static_cast<std::uint8_t>(c));
            continue;
        }
        while (c >= GOTCRCE && c <= GOTCRCW) {
            int end = c;
            std::uint32_t check = crc32(crc, static_cast<std::uint8_t>(end & 0xFF));
            int i = 0;
            for (; i < 4; ++i) {
                c = ZReadEscaped();
                if (c & ~0xFF) break;
                check = crc32(check, static_cast<std::uint8_t>(c));
            }
            if (i < 4) continue;
            if (check != 0xDEBB20E3u) return ZERROR;
            zmodem.rxCount = stored;
            return end;
        }
        if (c == GOTCAN) return ZCAN;
        if (c == ZTIMEOUT) return ZTIMEOUT;
        zmodem.rxCount = 1;
        return c < 0 ? c : ZERROR;
    }
}

}  // namespace

int ZReadData(std::uint8_t* buf, int length) {
    zmodem.rxCount = 0;
    if (transferRequest.abortRequested) return ZCAN;
    return zmodem.rxCrc32 ? readData32(buf, length) : readData16(buf, length);
}

}  // namespace kv
