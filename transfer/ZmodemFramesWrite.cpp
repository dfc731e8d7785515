// The writing half of the ZMODEM frame layer: positions, escaping, headers,
// data subpackets, the cancel sequence, break and attention.
#include <cstring>

#include "transfer/Transfer.h"
#include "transfer/ZmodemFrames.h"

namespace kv {

void ZSetPosition(long pos) {
    std::uint32_t p = static_cast<std::uint32_t>(pos);
    zmodem.txHeader[0] = static_cast<std::uint8_t>(p);
    zmodem.txHeader[1] = static_cast<std::uint8_t>(p >> 8);
    zmodem.txHeader[2] = static_cast<std::uint8_t>(p >> 16);
    zmodem.txHeader[3] = static_cast<std::uint8_t>(p >> 24);
}

namespace {

// The transmit buffer subpackets are escaped into. Subpackets that ask for no
// answer (ZCRCG) are collected up to kCollect bytes and go out in one write;
// any other output, and any read that may wait, sends them first.
constexpr std::size_t kCollect = 16384;
std::uint8_t txOut[kCollect + 2 * 8192 + 64];
std::size_t txPending = 0;

}  // namespace

void ZFlushOutput() {
    if (txPending == 0) return;
    if (zmodem.line != nullptr) zmodem.line->write(txOut, txPending);
    txPending = 0;
}

void ZDropOutput() { txPending = 0; }

void ZSendRaw(const std::uint8_t* buf, std::size_t n) {
    ZFlushOutput();
    if (zmodem.line != nullptr && n > 0) zmodem.line->write(buf, n);
}

int ZEscapeByte(std::uint8_t c, std::uint8_t* out) {
    bool escape;
    if (c & 0x60) {
        escape = false;
    } else if (c == '\r' || c == 0x8D) {
        escape = zmodem.escapeControls || (zmodem.lastSent & 0x7F) == '@';
    } else if (c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93 || c == 0x18) {
        escape = true;
    } else {
        escape = zmodem.escapeControls;
    }
    if (escape) {
        out[0] = ZDLE;
        out[1] = c ^ 0x40;
        zmodem.lastSent = out[1];
        return 2;
    }
    out[0] = c;
    zmodem.lastSent = c;
    return 1;
}

namespace {

const char kHex[] = "0123456789abcdef";

// Bytes that always go out as they are: every byte with bit 5 or 6 set, and
// unless every control character is escaped, the control characters but ZDLE,
// DLE, XON, XOFF (with or without bit 7) and CR. One table for each setting of
// escapeControls.
struct PlainTable {
    bool t[256] = {};
    explicit PlainTable(bool escaped) {
        for (int c = 0; c < 256; ++c) {
            t[c] = (c & 0x60) || (!escaped && !(c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 ||
                                                c == 0x93 || c == 0x18 || c == '\r' || c == 0x8D));
        }
    }
};
const PlainTable kPlain(false);
const PlainTable kPlainEscaped(true);

std::size_t putHex(std::uint8_t* out, std::uint8_t b) {
    out[0] = static_cast<std::uint8_t>(kHex[b >> 4]);
    out[1] = static_cast<std::uint8_t>(kHex[b & 15]);
    return 2;
}

}  // namespace

void ZSendHexHeader(int type, const std::uint8_t* hdr) {
    std::uint8_t out[32];
    std::size_t n = 0;
    out[n++] = ZPAD;
    out[n++] = ZPAD;
    out[n++] = ZDLE;
    if (zmodem.useVarHeaders) {
        out[n++] = ZVHEX;
        n += putHex(out + n, 4);
    } else {
        out[n++] = ZHEX;
    }
    std::uint16_t crc = Crc16Update(0, static_cast<std::uint8_t>(type));
    n += putHex(out + n, static_cast<std::uint8_t>(type));
    for (int i = 0; i < 4; ++i) {
        n += putHex(out + n, hdr[i]);
        crc = Crc16Update(crc, hdr[i]);
    }
    n += putHex(out + n, static_cast<std::uint8_t>(crc >> 8));
    n += putHex(out + n, static_cast<std::uint8_t>(crc));
    out[n++] = '\r';
    out[n++] = '\n';
    if (type != ZFIN && type != ZACK) out[n++] = ZXON;
    ZSendRaw(out, n);
}

void ZSendBinaryHeader(int type, const std::uint8_t* hdr) {
    std::uint8_t out[48];
    std::size_t n = 0;
    out[n++] = ZPAD;
    out[n++] = ZDLE;
    if (zmodem.useVarHeaders) {
        out[n++] = zmodem.txCrc32 ? ZVBIN32 : ZVBIN;
        n += static_cast<std::size_t>(ZEscapeByte(4, out + n));
    } else {
        out[n++] = zmodem.txCrc32 ? ZBIN32 : ZBIN;
    }
    std::uint8_t body[5] = {static_cast<std::uint8_t>(type), hdr[0], hdr[1], hdr[2], hdr[3]};
    for (std::uint8_t b : body) n += static_cast<std::size_t>(ZEscapeByte(b, out + n));
    if (zmodem.txCrc32) {
        std::uint32_t crc = ~Crc32Update(0xFFFFFFFFu, body, 5);
        for (int i = 0; i < 4; ++i) n += static_cast<std::size_t>(ZEscapeByte(static_cast<std::uint8_t>(crc >> (8 * i)), out + n));
    } else {
        std::uint16_t crc = 0;
        for (std::uint8_t b : body) crc = Crc16Update(crc, b);
        n += static_cast<std::size_t>(ZEscapeByte(static_cast<std::uint8_t>(crc >> 8), out + n));
        n += static_cast<std::size_t>(ZEscapeByte(static_cast<std::uint8_t>(crc), out + n));
    }
    ZSendRaw(out, n);
    if (type != ZDATA) ZDropInput();
}

void ZSendData(const std::uint8_t* buf, int n, int end) {
    ZShowEndStatus(end);
    // Worst case every byte doubles, plus the end, the check bytes and XON.
    if (n > 8192) n = 8192;
    std::uint8_t* out = txOut + txPending;
    std::size_t k = 0;
    // Bytes that always go out as they are need no call; the others (control
    // characters, whose treatment depends on the byte before) go through
    // ZEscapeByte.
    const bool* plain = zmodem.escapeControls ? kPlainEscaped.t : kPlain.t;
    for (int i = 0; i < n; ++i) {
        std::uint8_t c = buf[i];
        if (plain[c]) {
            out[k++] = c;
        } else {
            if (i > 0) zmodem.lastSent = buf[i - 1];
            k += static_cast<std::size_t>(ZEscapeByte(c, out + k));
        }
    }
    out[k++] = ZDLE;
    out[k++] = static_cast<std::uint8_t>(end);
    zmodem.lastSent = static_cast<std::uint8_t>(end);
    const std::uint8_t e = static_cast<std::uint8_t>(end);
    if (zmodem.txCrc32) {
        std::uint32_t crc = ~Crc32Update(Crc32Update(0xFFFFFFFFu, buf, static_cast<std::size_t>(n)), &e, 1);
        for (int i = 0; i < 4; ++i) k += static_cast<std::size_t>(ZEscapeByte(static_cast<std::uint8_t>(crc >> (8 * i)), out + k));
    } else {
        std::uint16_t crc = 0;
        for (int i = 0; i < n; ++i) crc = Crc16Update(crc, buf[i]);
        crc = Crc16Update(crc, e);
        k += static_cast<std::size_t>(ZEscapeByte(static_cast<std::uint8_t>(crc >> 8), out + k));
        k += static_cast<std::size_t>(ZEscapeByte(static_cast<std::uint8_t>(crc), out + k));
    }
    if (end == ZCRCW) {
        out[k++] = ZXON;
        ZDropInput();
    }
    txPending += k;
    if (end != ZCRCG || txPending >= kCollect) ZFlushOutput();
}

void ZCancel() {
    std::uint8_t out[20];
    std::memset(out, ZCAN_BYTE, 10);
    std::memset(out + 10, 0x08, 10);
    ZSendRaw(out, sizeof out);
    ZDropInput();
}

// A break of the device's length (300 ms), timed through the protocol pauses.
void ZSendBreak() {
    if (zmodem.line == nullptr) return;
    ZFlushOutput();
    zmodem.line->setBreak(true);
    TransferSleep(300);
    zmodem.line->setBreak(false);
}

void ZSendAttention() {
    for (const char* p = zmodem.attention; *p != 0; ++p) {
        std::uint8_t c = static_cast<std::uint8_t>(*p);
        if (c == 0xDD) ZSendBreak();
        else if (c == 0xDE) TransferSleep(1000);
        else ZSendRaw(&c, 1);
    }
}

}  // namespace kv
