// Kermit packets: the Send-Init parameters, data encoding and decoding, block
// checks, and building and reading packets (short and long) on the line.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/Line.h"
#include "transfer/Kermit.h"
#include "transfer/Transfer.h"

namespace kv {

KermitState kermit;

namespace {

constexpr std::uint8_t SOH = 0x01;
// Capability bits of the Send-Init CAPAS field.
constexpr int kCapaLong = 2;
constexpr int kCapaWindows = 4;
constexpr int kCapaMore = 1;  // another CAPAS character follows
// WHATAMI bits: the field is valid, and this side is on a reliable connection.
constexpr int kWhatValid = 32;
constexpr int kWhatReliable = 8;

inline std::uint8_t tochar(int x) { return static_cast<std::uint8_t>(x + 32); }
inline int unchar(std::uint8_t c) { return static_cast<int>(c) - 32; }
inline std::uint8_t ctl(std::uint8_t c) { return static_cast<std::uint8_t>(c ^ 64); }

// Even parity of the low seven bits as bit 7.
std::uint8_t evenParityBit(std::uint8_t c) {
    int ones = __builtin_popcount(c & 0x7F);
    return (ones & 1) ? 0x80 : 0x00;
}

inline unsigned charValue(std::uint8_t c) { return kermit.eightBitMode ? c : (c & 0x7Fu); }

unsigned sumOf(const std::uint8_t* chars, int n) {
    unsigned s = 0;
    for (int i = 0; i < n; ++i) s += charValue(chars[i]);
    return s;
}

inline int foldSum(unsigned s) { return static_cast<int>((s + ((s >> 6) & 3)) & 63); }

// Kermit's CRC: CCITT polynomial, bits taken low first, start value 0.
std::uint16_t crcOf(const std::uint8_t* chars, int n) {
    static std::uint16_t table[256];
    static bool ready = false;
    if (!ready) {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
            table[i] = static_cast<std::uint16_t>(c);
        }
        ready = true;
    }
    unsigned crc = 0;
    for (int i = 0; i < n; ++i) crc = (crc >> 8) ^ table[(crc ^ charValue(chars[i])) & 0xFF];
    return static_cast<std::uint16_t>(crc);
}

int checkLength(int type) { return type == 3 ? 3 : type == 2 ? 2 : 1; }

// The check characters of type over chars, written to out; returns their count.
int makeCheck(int type, const std::uint8_t* chars, int n, std::uint8_t* out) {
    if (type == 3) {
        std::uint16_t crc = crcOf(chars, n);
        out[0] = tochar((crc >> 12) & 0x0F);
        out[1] = tochar((crc >> 6) & 0x3F);
        out[2] = tochar(crc & 0x3F);
        return 3;
    }
    if (type == 2) {
        unsigned sum = sumOf(chars, n) & 0xFFF;
        out[0] = tochar((sum >> 6) & 0x3F);
        out[1] = tochar(sum & 0x3F);
        return 2;
    }
    out[0] = tochar(foldSum(sumOf(chars, n)));
    return 1;
}

// ---- the line, read in large blocks ----
std::uint8_t lineInput[16384];
int linePos = 0;
int lineCount = 0;

// The next byte from the line, waiting at most waitMs for it; -1 when none came.
int lineByte(int waitMs) {
    if (linePos < lineCount) return lineInput[linePos++];
    ProtocolInput& in = protocolInput;
    if (in.position < in.count) return in.data[in.position++];
    Line* line = portLine();
    if (!line) return -1;
    int n = line->read(lineInput, sizeof lineInput, waitMs);
    if (n < 0) kermit.lineGone = true;
    if (n <= 0) return -1;
    lineCount = n;
    linePos = 1;
    return lineInput[0];
}

// ---- the upload file, read ahead in large blocks ----
int fileByte() {
    if (kermit.readPos >= kermit.readCount) {
        if (!kermit.file) return -1;
        if (kermit.readAhead.size() < 65536) kermit.readAhead.resize(65536);
        kermit.readCount = std::fread(kermit.readAhead.data(), 1, kermit.readAhead.size(), kermit.file);
        kermit.readPos = 0;
        if (kermit.readCount == 0) return -1;
    }
    return kermit.readAhead[kermit.readPos++];
}

long elapsedSince(long start) { return static_cast<long>(std::time(nullptr)) - start; }

// Decodes a field into out (at least n bytes); returns the byte count.
std::size_t decodeInto(const std::uint8_t* f, int n, std::uint8_t* out) {
    std::size_t k = 0;
    const std::uint8_t quote = kermit.quote;
    const bool seven = !kermit.eightBitMode;
    for (int i = 0; i < n; ++i) {
        std::uint8_t c = f[i];
        bool high = false;
        if (seven && c == '&' && i + 1 < n) {
            high = true;
            c = f[++i];
        }
        if (c == quote && i + 1 < n) {
            c = f[++i];
            std::uint8_t low = c & 0x7F;
            if (low == 63 || (low >= 64 && low <= 95)) c = ctl(c);
        }
        if (high) c |= 0x80;
        out[k++] = c;
    }
    return k;
}

}  // namespace

void KResetState() {
    kermit = KermitState{};
    kermit.eol = setup.kermitEol;
    kermit.quote = setup.kermitQuote;
    kermit.npad = setup.kermitPadCount;
    kermit.padc = setup.kermitPadChar;
    kermit.timeout = 10;
    kermit.spsiz = 94;
    kermit.qbin = '&';
}

void KResetInput() {
    linePos = lineCount = 0;
    protocolInput.count = 0;
    protocolInput.position = 0;
}

void KDrainInput(int quietMs, int maxMs) {
    Line* line = portLine();
    linePos = lineCount = 0;
    if (!line) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (std::chrono::steady_clock::now() < until && line->read(lineInput, sizeof lineInput, quietMs) > 0) {
    }
}

std::uint8_t KParity(std::uint8_t c) {
    if (kermit.eightBitMode) return c;
    std::uint8_t low = c & 0x7F;
    switch (kermit.parity) {
    case 1: return static_cast<std::uint8_t>(low | (evenParityBit(low) ^ 0x80));
    case 2: return static_cast<std::uint8_t>(low | evenParityBit(low));
    case 3: return static_cast<std::uint8_t>(low | 0x80);
    default: return low;
    }
}

int KSendParams(std::uint8_t* b) {
    b[0] = tochar(94);
    b[1] = tochar(10);
    b[2] = tochar(setup.kermitPadCount);
    b[3] = ctl(setup.kermitPadChar);
    b[4] = tochar(setup.kermitEol);
    b[5] = setup.kermitQuote;
    b[6] = 'Y';
    if (kermit.basicOnly) {
        b[7] = 0;
        return 7;
    }
    // CHKT: the CRC asked for, or the answer to what the other side asked for.
    b[7] = static_cast<std::uint8_t>('0' + (kermit.offeredCheck == 0 ? 3 : kermit.checkType));
    b[8] = ' ';                                 // REPT: no repeat counts
    b[9] = tochar(kCapaLong | kCapaWindows);    // CAPAS
    b[10] = tochar(kKermitMaxWindow);           // WINDO
    b[11] = tochar(kKermitOfferedPacket / 95);  // MAXLX1
    b[12] = tochar(kKermitOfferedPacket % 95);  // MAXLX2
    b[13] = '0';                                // no checkpoints
    b[14] = '_';
    b[15] = '_';
    b[16] = '_';
    b[17] = tochar(kWhatValid | (kermit.peerReliable ? kWhatReliable : 0));  // WHATAMI
    b[18] = 0;
    return 18;
}

void KTakeParams(const std::uint8_t* f, int n) {
    kermit.spsiz = unchar(f[0]);
    if (n > 1) kermit.timeout = unchar(f[1]);
    if (n > 2) kermit.npad = unchar(f[2]);
    if (n > 3) kermit.padc = ctl(f[3]);
    if (n > 4) kermit.eol = static_cast<std::uint8_t>(unchar(f[4]));
    if (n > 5) kermit.quote = f[5];
    if (n >= 7) kermit.qbin = f[6] == 'Y' ? '&' : f[6];
    // A packet size outside what short packets allow would overrun the field.
    if (kermit.spsiz < 20 || kermit.spsiz > 94) kermit.spsiz = 94;
    if (kermit.timeout <= 0) kermit.timeout = 10;
    // The block check: what the Send-Init asked for, and the answer to it says
    // which one both use (a type this side does not know is type 1).
    kermit.offeredCheck = n > 7 ? f[7] - '0' : 1;
    kermit.checkType = 1;
    kermit.longPackets = false;
    kermit.window = 1;
    kermit.streaming = false;
    if (kermit.basicOnly) return;
    if (kermit.offeredCheck == 2 || kermit.offeredCheck == 3) kermit.checkType = kermit.offeredCheck;
    if (n <= 9) return;
    int capas = unchar(f[9]);
    int at = 9;
    while (at < n && (unchar(f[at]) & kCapaMore)) ++at;  // further CAPAS characters
    int windo = at + 1 < n ? unchar(f[at + 1]) : 0;
    if ((capas & kCapaWindows) && windo > 1) kermit.window = std::min(windo, kKermitMaxWindow);
    if (capas & kCapaLong) {
        int maxl = 500;  // what a side that names no length takes
        if (at + 3 < n) maxl = unchar(f[at + 2]) * 95 + unchar(f[at + 3]);
        else if (at + 2 < n) maxl = unchar(f[at + 2]) * 95;
        if (maxl > 94) {
            kermit.longPackets = true;
            kermit.spsiz = std::min(maxl, kKermitMaxPacket);
        }
    }
    int whatami = at + 8 < n ? unchar(f[at + 8]) : 0;
    kermit.streaming = kermit.peerReliable && (whatami & kWhatValid) && (whatami & kWhatReliable);
}

int KDataLimit() {
    int overhead = kermit.longPackets ? 9 : 5;  // header, check and the largest encoding
    return kermit.spsiz - overhead - checkLength(kermit.checkType) - 3;
}

int KEncodeData(std::uint8_t* buffer) {
    int n = 0;
    int c;
    bool readAny = false;
    const int limit = kermit.longPackets ? KDataLimit() : kermit.spsiz - 8 - (checkLength(kermit.checkType) - 1);
    const std::uint8_t quote = kermit.quote;
    long count = 0;
    while ((c = fileByte()) >= 0) {
        readAny = true;
        ++count;
        std::uint8_t b = static_cast<std::uint8_t>(c);
        if (kermit.eightBitMode) {
            std::uint8_t low = b & 0x7F;
            if (low < 32 || low == 127 || low == quote) {
                buffer[n++] = quote;
                buffer[n++] = low == quote ? b : static_cast<std::uint8_t>(b ^ 64);
            } else {
                buffer[n++] = b;
            }
        } else {
            if (b & 0x80) {
                buffer[n++] = kermit.qbin;
                b &= 0x7F;
            }
            if (b < 32 || b == 127) {
                buffer[n++] = quote;
                b ^= 64;
            } else if (b == quote || b == '&') {
                buffer[n++] = quote;
            }
            buffer[n++] = b;
        }
        if (n >= limit) break;
    }
    kermit.bytes += count;
    buffer[n] = 0;
    return readAny ? n : -1;
}

std::string KDecodeField(const std::uint8_t* f, int n) {
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    out.resize(decodeInto(f, n, reinterpret_cast<std::uint8_t*>(out.data())));
    return out;
}

bool KDecodeData(const std::uint8_t* f, int n) {
    static std::uint8_t bytes[kKermitMaxData + 2];
    std::size_t count = decodeInto(f, std::min(n, kKermitMaxData), bytes);
    bool written = !kermit.file || count == 0 || std::fwrite(bytes, 1, count, kermit.file) == count;
    kermit.bytes += static_cast<long>(count);
    long elapsed = elapsedSince(kermit.startTime);
    ShowTransferCps(kermit.bytes / (elapsed < 2 ? 1 : elapsed - 1));
    ShowTransferBytes(kermit.bytes);
    return written;
}

void KSendPacket(char type, int seq, int n, const std::uint8_t* data) {
    for (int i = 0; i < kermit.npad; ++i) SendByte(KParity(kermit.padc));
    static std::uint8_t packet[kKermitMaxData + 16];
    if (n > kKermitMaxData) n = kKermitMaxData;
    const int chk = checkLength(kermit.checkType);
    if (!kermit.longPackets && n + 2 + chk > 94) n = 94 - 2 - chk;
    int k = 0;
    packet[k++] = SOH;
    if (n + 2 + chk <= 94) {
        packet[k++] = tochar(n + 2 + chk);
        packet[k++] = tochar(seq);
        packet[k++] = static_cast<std::uint8_t>(type);
    } else {
        int lenx = n + chk;
        packet[k++] = tochar(0);
        packet[k++] = tochar(seq);
        packet[k++] = static_cast<std::uint8_t>(type);
        packet[k++] = tochar(lenx / 95);
        packet[k++] = tochar(lenx % 95);
        packet[k] = tochar(foldSum(sumOf(packet + 1, 5)));
        ++k;
    }
    if (n > 0) std::memcpy(packet + k, data, static_cast<std::size_t>(n));
    k += n;
    // The check covers LEN through DATA as built.
    k += makeCheck(kermit.checkType, packet + 1, k - 1, packet + k);
    packet[k++] = kermit.eol;
    if (!kermit.eightBitMode)
        for (int i = 0; i < k; ++i) packet[i] = KParity(packet[i]);
    PortWrite(packet, static_cast<std::size_t>(k));
}

char KReadPacket(int& length, int& seq, std::uint8_t* data, int firstWaitMs) {
    const int waitMs = kermit.timeout * 1000;
    const unsigned mask = kermit.eightBitMode ? 0xFF : 0x7F;
    auto aborted = [] { return transferRequest.abortRequested != 0; };
    int c = 0;
    // Wait for the start of a packet.
    for (;;) {
        c = lineByte(firstWaitMs < 0 ? waitMs : firstWaitMs);
        if (c < 0 || aborted()) return ((setup.monitorDcd && !CarrierPresent()) || kermit.lineGone) ? 'A' : 0;
        if ((static_cast<unsigned>(c) & mask) == SOH) break;
    }
    // An SOH anywhere in the packet starts it over: inside a packet it is always
    // prefixed, so a bare one is the start of the next packet after a loss.
    std::uint8_t head[6];
    const unsigned eol = setup.kermitEol & 0x7F;
    const bool eolEnds = eol != 0 && eol < 32 && eol != SOH;
    auto started = std::chrono::steady_clock::now();
restart:
    length = 0;
    seq = 0;
    for (int i = 0; i < 3; ++i) {
        c = lineByte(waitMs);
        if (c < 0 || aborted()) return 0;
        head[i] = static_cast<std::uint8_t>(static_cast<unsigned>(c) & mask);
        if (head[i] == SOH) goto restart;
    }
    int len = unchar(head[0]);
    int rseq = unchar(head[1]);
    if (rseq < 0 || rseq > 63) return 'Q';
    // S and its acknowledgement always carry the one-character check; a repeated
    // Send-Init can still come after the check type changed.
    int chk = checkLength(head[2] == 'S' ? 1 : kermit.checkType);
    int dataLength;
    int headLength = 3;
    if (len == 0) {
        for (int i = 3; i < 6; ++i) {
            c = lineByte(waitMs);
            if (c < 0 || aborted()) return 0;
            head[i] = static_cast<std::uint8_t>(static_cast<unsigned>(c) & mask);
            if (head[i] == SOH) goto restart;
        }
        if (unchar(head[5]) != foldSum(sumOf(head, 5))) return 'Q';
        dataLength = unchar(head[3]) * 95 + unchar(head[4]) - chk;
        headLength = 6;
    } else {
        dataLength = len - 2 - chk;
    }
    if (dataLength < 0 || dataLength > kKermitMaxData) return 'Q';
    for (int i = 0; i < dataLength; ++i) {
        c = lineByte(waitMs);
        if (c < 0 || aborted()) return 0;
        std::uint8_t ch = static_cast<std::uint8_t>(static_cast<unsigned>(c) & mask);
        if (ch == SOH) goto restart;
        if (ch == eol && eolEnds) return 'Q';
        data[i] = ch;
    }
    data[dataLength] = 0;
    std::uint8_t check[3];
    for (int i = 0; i < chk; ++i) {
        c = lineByte(waitMs);
        if (c < 0 || aborted()) return 0;
        check[i] = static_cast<std::uint8_t>(static_cast<unsigned>(c) & mask);
        if (check[i] == SOH) goto restart;
        if (check[i] == eol && eolEnds) return 'Q';
    }
    kermit.packetMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // The check covers the header after MARK and the data, in one run.
    static std::uint8_t run[kKermitMaxData + 8];
    std::memcpy(run, head, static_cast<std::size_t>(headLength));
    std::memcpy(run + headLength, data, static_cast<std::size_t>(dataLength));
    std::uint8_t expected[3];
    makeCheck(chk, run, headLength + dataLength, expected);
    if (std::memcmp(expected, check, static_cast<std::size_t>(chk)) != 0) return 'Q';
    length = dataLength;
    seq = rseq;
    return static_cast<char>(head[2]);
}

}  // namespace kv
