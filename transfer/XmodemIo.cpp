/*
 * Turns waits given in hundredths of a second into the milliseconds Line::read takes, and builds
 * and checks blocks in memory. XyPurge works through XyRead, while XyDrain reads the line
 * directly. XyResendClock carries its state through a stop-and-wait exchange: sent starts the
 * time, answered or silent judges it, resendAfterMs derives the next silence from it, and
 * settleAfterAck clears the early mark before the next block. XyEnterPortMode and
 * XyRestorePortMode are used as a pair around a transfer and share the caller's XyPortMode.
 */
#include "transfer/XmodemIo.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "config/Setup.h"
#include "transfer/Transfer.h"

namespace kv {

int XyRead(Line& line, std::uint8_t* buf, std::size_t n, int timeoutCs) {
    std::size_t got = 0;
    int waitMs = timeoutCs * 10;
    while (got < n) {
        // Each call gets the full wait again, so the time-out limits a gap between pieces and not
        // the whole read.
        int r = line.read(buf + got, n - got, waitMs);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<int>(got);
}

int XyBlockGapCs(const Line& line) { return line.reliable() ? 1000 : 100; }

int XyReadByte(Line& line, int timeoutCs) {
    std::uint8_t b = 0;
    // The byte is widened from unsigned, so a received 0xFF comes back as 255 and cannot be
    // mistaken for -1.
    return line.read(&b, 1, timeoutCs * 10) == 1 ? b : -1;
}

std::uint8_t ReadByteTimed(Line& line, int timeoutCs) {
    int b = XyReadByte(line, timeoutCs);
    return b < 0 ? 0 : static_cast<std::uint8_t>(b);
}

int XyReadByteMs(Line& line, long waitMs) {
    std::uint8_t b = 0;
    return line.read(&b, 1, static_cast<int>(waitMs < 0 ? 0 : waitMs)) == 1 ? b : -1;
}

namespace {
long steadyMs() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count());
}
}  // namespace

void XyResendClock::sent(bool early) {
    startMs_ = steadyMs();
    // The mark is sticky: a later normal resend keeps it, because the second ACK of an early copy
    // may still be on its way.
    early_ = early_ || early;
    copies_ = early ? std::min(copies_ + 1, 2) : 0;
}

long XyResendClock::sinceSentMs() const { return steadyMs() - startMs_; }

long XyResendClock::resendAfterMs() const {
    // About 12 days in milliseconds, which in effect turns the early resend off.
    if (!stalled_ && timed_ < kKnownAfter) return 1L << 30;
    // The shift applies to the larger of the two values. With a longest answer of 400 ms the waits
    // are 1600, 3200 and 6400 ms for 0, 1 and 2 early copies; with 100 ms they are 1000, 2000 and
    // 4000.
    return std::max(1000L, 4 * longestMs_) << copies_;
}

void XyResendClock::answered(bool ack) {
    long ms = sinceSentMs();
    // A stall is noted but its time is not kept: a 5-second answer in longestMs_ would stretch the
    // next wait to 20 seconds. After an early copy the time is dropped too, since the ACK may
    // belong to either copy.
    if (ms >= kStallMs) stalled_ = true;
    else if (ack && !early_) {
        longestMs_ = std::max(longestMs_, ms);
        ++timed_;
    }
}

void XyResendClock::settleAfterAck(Line& line) {
    if (!early_) return;
    early_ = false;
    // XyDrain counts in hundredths, so dividing by 5 gives twice the longest answer: 300 ms
    // becomes 60, a wait of 600 ms. The least is 50 ms.
    XyDrain(line, static_cast<int>(std::max(5L, longestMs_ / 5)), 64);
}

void XyPurge(Line& line, std::size_t readSize, int timeoutCs) {
    std::uint8_t scratch[1030];
    if (readSize > sizeof scratch) readSize = sizeof scratch;
    // A sender that never pauses would keep a purge going for ever: stop after
    // a bounded amount (about 64 KiB) and let the protocol's checks go on.
    for (int i = 0; i < 64; ++i)
        if (static_cast<std::size_t>(XyRead(line, scratch, readSize, timeoutCs)) < readSize) break;
}

void XyDrain(Line& line, int timeoutCs, int limit) {
    std::uint8_t scratch[256];
    // The limit is tested between reads, so the last read can go past it.
    for (int total = 0; total < limit;) {
        int r = line.read(scratch, sizeof scratch, timeoutCs * 10);
        if (r <= 0) break;
        total += r;
    }
}

void XySend(Line& line, const std::uint8_t* data, std::size_t n) {
    if (n) line.write(data, n);
}

void XySendByte(Line& line, std::uint8_t b) { line.write(&b, 1); }

void XySendCancel(Line& line, int n) {
    std::uint8_t seq[16];
    // Two runs of n bytes must fit the 16 of seq.
    if (n > 8) n = 8;
    for (int i = 0; i < n; ++i) {
        seq[i] = XY_CAN;
        seq[n + i] = XY_BS;
    }
    line.write(seq, static_cast<std::size_t>(2 * n));
}

bool XyCarrierLost(Line& line) { return setup.monitorDcd && !line.carrierDetect(); }

long XyNow() { return static_cast<long>(std::time(nullptr)); }

void XyEnterPortMode(XyPortMode& saved, XyMode mode) {
    saved.haveLineControl = QueryLineControl(saved.lineControl);
    if (saved.haveLineControl) {
        LineControl lc = saved.lineControl;
        lc.dataBits = 8;
        lc.parity = 0;
        lc.stopBits = 0;
        SetLineControl(lc);
    }
    saved.haveDcb = QueryDcb(saved.dcb);
    // Without a control block only the line control has changed; the two have flags tell
    // XyRestorePortMode what it may put back.
    if (!saved.haveDcb) return;
    Dcb d = saved.dcb;
    bool hardware = (setup.flowControl & 0x02) != 0;
    // The modes below set one of these two bits only when the port already had one, so buffering
    // stays on or off as it was found.
    bool buffering = (saved.dcb.timeoutFlags & 0x18) != 0;
    if (hardware) d.flowReplace = 0x80;
    else if (setup.flowControl <= 1) d.flowReplace = 0x40;
    switch (mode) {
    case XyMode::XmodemReceive:
        d.writeTimeout = 10000;
        d.readTimeout = 100;
        d.handshake = hardware ? 0x09 : 0x01;
        d.timeoutFlags = buffering ? 0x0B : 0x03;
        break;
    case XyMode::YmodemReceive:
        d.writeTimeout = 10;
        d.readTimeout = 500;
        d.handshake = hardware ? 0x09 : 0x01;
        d.timeoutFlags = buffering ? (setup.uartFifo ? 0xF2 : 0x0A) : 0x02;
        break;
    case XyMode::XmodemSend:
    case XyMode::YmodemSend:
        // XmodemSend keeps the port's write time-out; both senders keep its read time-out and
        // handshake.
        if (mode == XyMode::YmodemSend) d.writeTimeout = 10000;
        d.timeoutFlags = buffering ? (setup.uartFifo ? 0xF3 : 0x0B) : 0x03;
        break;
    }
    SetDcb(d);
}

void XyRestorePortMode(const XyPortMode& saved, int pauseMs) {
    if (saved.haveDcb) SetDcb(saved.dcb);
    if (pauseMs > 0) TransferSleep(pauseMs);
    if (saved.haveLineControl) SetLineControl(saved.lineControl);
}

bool XyCheckOk(const std::uint8_t* buf, std::size_t dataLength, bool crc) {
    const std::uint8_t* data = buf + 2;
    if (crc) {
        // With 128 data bytes the CRC sits at buf[130] and buf[131], high byte first.
        std::uint16_t want = static_cast<std::uint16_t>(buf[2 + dataLength] << 8 | buf[3 + dataLength]);
        return Crc16Xmodem(data, dataLength) == want;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < dataLength; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    return sum == buf[2 + dataLength];
}

std::size_t XyBuildBlock(std::uint8_t* out, std::uint8_t number, const std::uint8_t* data,
                         std::size_t dataLength, bool crc) {
    // Only 1024 is marked STX, so any other length must be 128 for a receiver to read the block
    // correctly. The result is 1029 bytes for 1K with CRC, 133 for 128 with CRC and 132 with a
    // checksum; out must have that room.
    out[0] = dataLength == 1024 ? XY_STX : XY_SOH;
    out[1] = number;
    out[2] = static_cast<std::uint8_t>(~number);
    for (std::size_t i = 0; i < dataLength; ++i) out[3 + i] = data[i];
    if (crc) {
        std::uint16_t c = Crc16Xmodem(data, dataLength);
        out[3 + dataLength] = static_cast<std::uint8_t>(c >> 8);
        out[4 + dataLength] = static_cast<std::uint8_t>(c & 0xFF);
        return dataLength + 5;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < dataLength; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    out[3 + dataLength] = sum;
    return dataLength + 4;
}

bool XyParseBlockZero(const std::uint8_t* data, std::size_t n, std::string& name, std::string& sizeText) {
    name.clear();
    sizeText.clear();
    std::size_t i = 0;
    while (i < n && data[i] != 0) name.push_back(static_cast<char>(data[i++]));
    ++i;  // the name's NUL
    while (i < n && data[i] != 0 && data[i] != ' ') sizeText.push_back(static_cast<char>(data[i++]));
    // A missing size only leaves sizeText empty; an empty name is how a YMODEM sender ends its
    // batch.
    return !name.empty();
}

}  // namespace kv
