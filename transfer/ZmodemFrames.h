// ZMODEM frame layer shared by the sender and the receiver: buffered reads of the
// line with time-outs, the ZDLE escape rules, hexadecimal and binary headers
// (fixed and variable length), data subpackets with CRC-16 or CRC-32, the cancel
// sequence, the attention string and the port mode of a transfer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Line.h"

namespace kv {

// Characters.
constexpr int ZPAD = '*';
constexpr int ZDLE = 0x18;
constexpr int ZBIN = 'A';
constexpr int ZHEX = 'B';
constexpr int ZBIN32 = 'C';
constexpr int ZVBIN = 'a';
constexpr int ZVHEX = 'b';
constexpr int ZVBIN32 = 'c';
constexpr int ZCRCE = 'h';
constexpr int ZCRCG = 'i';
constexpr int ZCRCQ = 'j';
constexpr int ZCRCW = 'k';
constexpr int ZRUB0 = 'l';
constexpr int ZRUB1 = 'm';
constexpr int ZXON = 0x11;
constexpr int ZXOFF = 0x13;
constexpr int ZCAN_BYTE = 0x18;

// Frame types.
enum : int {
    ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
    ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14,
    ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18, ZSTDERR = 19,
};

// Reader results besides data bytes 0-255.
constexpr int GOTOR = 0x100;
constexpr int GOTCRCE = GOTOR | ZCRCE;  // 0x168
constexpr int GOTCRCG = GOTOR | ZCRCG;
constexpr int GOTCRCQ = GOTOR | ZCRCQ;
constexpr int GOTCRCW = GOTOR | ZCRCW;  // 0x16B
constexpr int GOTCAN = GOTOR | 0x18;    // five CAN bytes inside data
constexpr int ZERROR = -1;
constexpr int ZTIMEOUT = -2;
constexpr int ZCARRIER = -3;            // carrier lost, or the line failed

// Header flag positions (hdr[0] is the least significant byte of a position).
constexpr int ZF0 = 3;
constexpr int ZF1 = 2;
constexpr int ZF2 = 1;
constexpr int ZF3 = 0;

constexpr std::size_t kZInputSize = 16384;
constexpr int kZMaxHeaderLen = 32;
constexpr int kZWindow = 65280;

// The one set of working state of the running transfer.
struct ZmodemState {
    Line* line = nullptr;            // the line the transfer reads and writes
    int rxTimeout = 200;             // tenths of a second
    bool escapeControls = false;     // escape every control character
    bool useVarHeaders = false;      // send 'a'/'b' headers
    bool rxCrc32 = false;            // the data that follows carries CRC-32
    bool txCrc32 = false;            // send binary headers and data with CRC-32
    int rxHeaderLen = 4;
    int blockLen = 128;
    int maxBlockLen = 0;
    std::uint8_t conversion = 1;
    std::uint8_t management = 4;
    char attention[34] = {};
    std::uint8_t txHeader[4] = {};
    long rxPosition = 0;             // position carried by the last header read
    bool rxDamaged = false;          // the last ZERROR of ZGetHeader was a header that failed its check
    int rxCount = 0;                 // bytes stored by the last ZReadData
    int lastStatusEnd = 0;           // subpacket end whose status text is shown
    std::uint8_t lastSent = 0;       // last byte put on the line by ZEscapeByte
    // What the line really carries, whatever bit rate is set up: the bytes
    // read in this transfer, and the fastest rate measured over half a second
    // or more (bytes per second, 0 until one was measured).
    std::uint64_t lineBytes = 0;
    long lineRate = 0;
    std::uint64_t rateMark = 0;      // lineBytes at the start of the interval
    std::int64_t rateSince = 0;      // start of the interval, steady clock ms (0: none)
    // Bytes read from the line and not yet consumed.
    std::uint8_t input[kZInputSize];
    std::size_t inCount = 0;
    std::size_t inPos = 0;
};
extern ZmodemState zmodem;

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t n);
std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t b);
// Shows the status text of a subpacket end when it differs from the last shown.
void ZShowEndStatus(int end);

// Start values of every transfer (the line is left as it is).
void ZmodemDefaults();
// kind 1-3 sets the port for the transfer (plain, XON/XOFF, hardware flow);
// kind 0 restores what was there. Acts only on the program's device.
void ZmodemPortMode(int kind);
// The port mode matching Setup.flowControl.
int ZmodemPortKind();

int ZReadByte(int tenths);
// Garbage bytes the header search skips before it gives up: the bit rate plus
// 1400, where the bit rate is the line's measured one once known.
std::uint32_t ZGarbageLimit();
int ZRead7();
int ZReadEscaped();
int ZGetHex();
int ZGetHeader(std::uint8_t* hdr);
int ZReadData(std::uint8_t* buf, int length);
// True when bytes are waiting in the input buffer or in the driver.
bool ZInputWaiting();
void ZDropInput();

void ZSetPosition(long pos);
void ZSendHexHeader(int type, const std::uint8_t* hdr);
void ZSendBinaryHeader(int type, const std::uint8_t* hdr);
void ZSendData(const std::uint8_t* buf, int n, int end);
// Escapes one byte into out (1 or 2 bytes); returns the count.
int ZEscapeByte(std::uint8_t c, std::uint8_t* out);
// Sends the data subpackets collected so far (ZSendData keeps those that ask
// for no answer until more have come); every other write and every read that
// may wait does it first. ZDropOutput forgets them (the line's output purged).
void ZFlushOutput();
void ZDropOutput();
void ZSendRaw(const std::uint8_t* buf, std::size_t n);
void ZCancel();
void ZSendAttention();
void ZSendBreak();

}  // namespace kv
