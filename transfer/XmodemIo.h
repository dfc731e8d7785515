// Line access and block layout shared by the XMODEM and YMODEM workers: control
// bytes, timed reads in hundredths of a second, purges, cancel sequences, the
// port mode kept and restored around a transfer, and block checks and builds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Port.h"
#include "platform/Line.h"

namespace kv {

constexpr std::uint8_t XY_SOH = 0x01;
constexpr std::uint8_t XY_STX = 0x02;
constexpr std::uint8_t XY_EOT = 0x04;
constexpr std::uint8_t XY_ACK = 0x06;
constexpr std::uint8_t XY_BS = 0x08;
constexpr std::uint8_t XY_NAK = 0x15;
constexpr std::uint8_t XY_CAN = 0x18;

constexpr int kXyLongCancel = 6;
constexpr int kXyShortCancel = 3;
constexpr int kXyHeaderCancel = 5;
constexpr std::size_t kXyBufferSize = 1030;

// Reads up to n bytes, waiting at most timeoutCs hundredths of a second for each
// byte (the inter-character time-out of the driver); returns the count.
int XyRead(Line& line, std::uint8_t* buf, std::size_t n, int timeoutCs);
// The longest wait (hundredths of a second) for the next byte inside a block:
// a second on a serial line, where a shorter block means lost bytes; ten on a
// network line, which loses none but may pause (a segment sent again).
int XyBlockGapCs(const Line& line);
// One byte, or -1 when none came within the time.
int XyReadByte(Line& line, int timeoutCs);
// One byte, or 0 when none came (a NUL looks the same as a time-out).
std::uint8_t ReadByteTimed(Line& line, int timeoutCs);
// Reads blocks of readSize until a read brings fewer bytes than asked.
void XyPurge(Line& line, std::size_t readSize, int timeoutCs);
// Reads single bytes with a short time-out until nothing comes.
void XyDrain(Line& line, int timeoutCs = 1, int limit = 1 << 20);
void XySend(Line& line, const std::uint8_t* data, std::size_t n);
void XySendByte(Line& line, std::uint8_t b);
// n CAN followed by n BS.
void XySendCancel(Line& line, int n);
// Carrier watching is on and the carrier is gone.
bool XyCarrierLost(Line& line);
long XyNow();

// When a stop-and-wait sender sends a block again without an answer. Some
// receivers purge their input right after each ACK; a block sent at once can
// be purged with it, and such a receiver answers only after its own time-out
// (several seconds). Once the line's answer time is known (16 blocks
// answered) or such a stall was seen, the block goes again after a shorter
// silence: four times the longest answer seen so far and at least a second,
// so a slow line, whose answers take long, is not flooded.
// A receiver that waits for a second of silence before it answers a damaged
// block with NAK can take an early copy into that wait and start it again:
// each further early copy of the same block waits twice as long (up to four
// times), so the receiver's NAK comes first.
// A block sent twice can be acknowledged twice: before the next block the
// sender waits a little and drops such a second ACK (settleAfterAck).
class XyResendClock {
public:
    static constexpr long kStallMs = 3000;  // a later answer was a stall
    static constexpr int kKnownAfter = 16;  // answers that make the answer time known
    // The block went out; early: again after the short silence.
    void sent(bool early);
    // Milliseconds since the block went out; the silence after which it goes
    // again (a very long one until the answer time is known or a stall seen).
    long sinceSentMs() const;
    long resendAfterMs() const;
    // An ACK or NAK came. A late one was a stall; the time of an ACK to a
    // block sent once is kept (a NAK can include the receiver's own wait).
    void answered(bool ack);
    void silent() { stalled_ = true; }  // no answer at all
    // After an ACK: when the block had gone early, waits for a possible
    // second ACK and drops what came.
    void settleAfterAck(Line& line);

private:
    long startMs_ = 0;
    long longestMs_ = 0;
    int timed_ = 0;  // ACKs whose time is in longestMs_
    bool stalled_ = false;
    bool early_ = false;
    int copies_ = 0;  // early copies of the current block, at most 2
};
// Waits for one byte at most waitMs; -1 when none came.
int XyReadByteMs(Line& line, long waitMs);

// The device control block and line control kept for the end of a transfer.
struct XyPortMode {
    Dcb dcb;
    LineControl lineControl;
    bool haveDcb = false;
    bool haveLineControl = false;
};
enum class XyMode { XmodemReceive, YmodemReceive, XmodemSend, YmodemSend };
// Keeps the port's settings in saved and sets 8 data bits, no parity, 1 stop
// bit and the device control block of the mode.
void XyEnterPortMode(XyPortMode& saved, XyMode mode);
void XyRestorePortMode(const XyPortMode& saved, int pauseMs = 0);

// The block number and its complement match exactly: the check bytes cover
// the data only, so this is all that guards the number.
inline bool XyHeaderOk(std::uint8_t number, std::uint8_t complement) {
    return complement == static_cast<std::uint8_t>(~number);
}
// Checks a block read after its SOH/STX: buf[0] number, buf[1] complement,
// buf[2..] data of dataLength, then the checksum or the CRC high and low byte.
bool XyCheckOk(const std::uint8_t* buf, std::size_t dataLength, bool crc);
// Builds SOH/STX, number, complement, data, check into out; returns the length.
std::size_t XyBuildBlock(std::uint8_t* out, std::uint8_t number, const std::uint8_t* data,
                         std::size_t dataLength, bool crc);
// YMODEM block 0 data (128 bytes): the NUL-terminated name, then the size text
// up to the first blank. Returns false when the name is empty.
bool XyParseBlockZero(const std::uint8_t* data, std::size_t n, std::string& name, std::string& sizeText);

}  // namespace kv
