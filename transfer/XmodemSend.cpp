// XMODEM send (checksum, CRC, 1K): one file; the next block is read and built
// while the answer to the current one is awaited.
#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/Port.h"
#include "transfer/Transfer.h"
#include "transfer/Xmodem.h"
#include "transfer/XmodemIo.h"

namespace kv {

namespace {

// Sends one file over the open port once the receiver has asked for it with NAK or 'C'; that byte
// selects checksum or CRC. XmodemSend owns the file, the port mode and two packet buffers, and
// sends one block at a time, moving on after an ACK. awaitAnswer turns line input, silence and the
// clock's deadline into one Answer, and the send loop decides from it whether to advance, repeat
// or stop. The two share the retry counter and an XyResendClock. After the last block comes EOT,
// and the exits put the port mode and the receive thread back.
void logLine(const char* head, const std::string& tail = std::string()) {
    TransferLog(std::string(head) + LogDate() + tail + "\r\n");
}

constexpr int kEotPauseMs = 100;
constexpr int kNakSettleMs = 100;

// Timeout also covers a lost carrier and a user abort. Stray is a byte that is none of ACK, NAK or
// CAN.
enum class Answer { Ack, Nak, Can, Timeout, Stray, Resend };

// Waits for the receiver's answer to a block. Resend: the clock's shorter
// silence for a receiver known to stall has passed.
Answer awaitAnswer(Line& line, int& retries, XyResendClock& clock) {
    long silentMs = 0;
    for (int k = 1;;) {
        // Waits at most a second, less when the clock's deadline is nearer: with 400 ms left the
        // read gets 400, and if nothing arrives the next pass finds wait at or below zero and
        // returns Resend.
        long wait = std::min(1000L, clock.resendAfterMs() - clock.sinceSentMs());
        if (wait <= 0) return Answer::Resend;
        int c = XyReadByteMs(line, wait);
        if (c < 0) {
            // Shortened waits are added up, so k advances per full second of silence and not per
            // read.
            silentMs += wait;
            if (silentMs < 1000) continue;
            silentMs = 0;
            ++k;
            // k starts at 1, so the ninth silent second makes it 10 and gives up. The carrier is
            // checked once per silent second.
            if (k >= 10 || XyCarrierLost(line)) {
                clock.silent();
                // Puts the caller's counter at its limit, so its next increment ends the transfer
                // instead of repeating the block.
                retries = 10;
                return Answer::Timeout;
            }
            continue;
        }
        if (c == XY_ACK || c == XY_NAK) clock.answered(c == XY_ACK);
        if (c == XY_ACK) return Answer::Ack;
        if (c == XY_NAK) return Answer::Nak;
        if (c == XY_CAN) return Answer::Can;
        // Anything else is most likely a damaged answer: after the line has
        // settled the block goes again (a receiver that had it answers the
        // copy with ACK).
        TransferSleep(1000);
        if (transferRequest.abortRequested) return Answer::Timeout;
        XyDrain(line);
        return Answer::Stray;
    }
}

}  // namespace

// Returns 0 when the transfer fails. expectedStart only chooses the waiting message; the byte
// actually received decides the check type.
std::uint16_t XmodemSend(const char* path, int blockSize, int expectedStart) {
    Line* port = portLine();
    if (!port) {
        PostTransferResult(false);
        return 0;
    }
    Line& line = *port;
    // The exits below this point must resume the thread. Once XyEnterPortMode has run they must
    // restore the port mode too.
    SuspendReceiveThread();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        PostTransferResult(false);
        ResumeReceiveThread();
        return 0;
    }
    // Any size other than 1024 falls back to 128, so the arithmetic below sees just these two
    // values.
    if (blockSize != 1024) blockSize = 128;
    const std::size_t dataLength = static_cast<std::size_t>(blockSize);
    XyPortMode saved;
    XyEnterPortMode(saved, XyMode::XmodemSend);

    std::string shown = DisplayFileName(path);
    ShowTransferFileName(shown.c_str());
    long length = FileLength(file);
    ShowTransferFileSize(length);
    ShowTransferEstimate(length / 128);
    // Rounds down and serves the display only: 300 bytes in 128-byte blocks gives 2, though three
    // blocks go out. The loop ends on the read count instead.
    long totalBlocks = length / blockSize;

    // Leaves the file open, so callers close it first.
    auto fail = [&]() {
        PostTransferResult(false);
        XyRestorePortMode(saved);
        ResumeReceiveThread();
        return std::uint16_t{0};
    };

    ShowTransferMessage(expectedStart == kXmodemChecksum ? "Waiting for NAK" : "Waiting for C");
    int startChar = -1;
    // A byte other than NAK or 'C' uses up one of the 100 tries as well.
    for (int i = 0; i < 100 && !transferRequest.abortRequested; ++i) {
        int c = XyReadByte(line, 100);
        if (c == XY_NAK || c == 'C') {
            startChar = c;
            break;
        }
    }
    const bool crc = startChar != XY_NAK;
    ShowTransferProtocol(!crc ? "Xmodem Chk" : blockSize == 1024 ? "1k-Xmodem" : "Xmodem Crc");
    // Three header bytes, the data, then one checksum byte or two CRC bytes: 128 data bytes make
    // 132 or 133.
    const std::size_t packetLength = dataLength + (crc ? 5 : 4);
    if (startChar < 0) {
        std::fclose(file);
        TransferSleep(2000);
        ShowTransferMessage("Timeout");
        return fail();
    }

    ShowTransferMessage("Sending File");
    long start = XyNow();
    TransferLog("Uploading " + shown + " on " + LogDate() + "\r\n");

    std::uint8_t data[kXyBufferSize];
    std::uint8_t packets[2][kXyBufferSize];
    int current = 0;
    // Starts at 1 and wraps from 255 to 0, as the one-byte field in the packet does.
    std::uint8_t number = 1;
    auto readBlock = [&](std::uint8_t* into) {
        // Clearing first pads a short last block with zeros. At end of file a packet is still
        // built, but the zero count keeps it from being sent.
        std::memset(data, 0, sizeof data);
        std::size_t got = std::fread(data, 1, dataLength, file);
        XyBuildBlock(into, number, data, dataLength, crc);
        return got;
    };
    std::size_t lastRead = readBlock(packets[current]);
    long acknowledged = 0, cps = 0;
    bool stopped = false;
    // Kept across blocks, so what it learns from one answer can affect the next wait. It expects
    // sent() after a packet goes out and before awaitAnswer.
    XyResendClock clock;

    // An empty file skips this loop and goes straight to EOT.
    while (lastRead > 0 && !stopped) {
        if (transferRequest.abortRequested) {
            stopped = true;
            XySendCancel(line, kXyLongCancel);
            logLine("Transfer Aborted at ");
            break;
        }
        int retries = 0;
        bool nextBuilt = false;
        std::size_t nextRead = 0;
        // early tells the clock that this copy goes out because its deadline passed, not because
        // of an answer.
        for (bool early = false;;) {
            // Bytes already waiting (a receiver's repeated NAK, a late ACK)
            // answer no copy sent yet: taken for one, every later answer
            // would belong to the block before.
            for (int k = 0; k < 10 && line.receiveQueueCount() > 0 && XyReadByte(line, 0) >= 0; ++k) {}
            XySend(line, packets[current], packetLength);
            clock.sent(early);
            early = false;
            long left = totalBlocks - acknowledged;
            ShowTransferEstimate(blockSize == 1024 ? left * 8 : left);
            ShowTransferBytes(blockSize * acknowledged);
            long elapsed = XyNow() - start;
            if (elapsed > 0) {
                cps = acknowledged * (blockSize + (crc ? 4 : 3)) / elapsed;
                ShowTransferCps(cps);
            }
            // Done once per block: reading again on a repeat would advance the file and the number
            // and skip data. The other buffer is used because the current packet may have to be
            // sent again.
            if (!nextBuilt) {
                ++number;
                nextRead = readBlock(packets[1 - current]);
                nextBuilt = true;
            }
            Answer a = awaitAnswer(line, retries, clock);
            if (a == Answer::Ack) {
                clock.settleAfterAck(line);
                ++acknowledged;
                break;
            }
            // No pause or drain here: awaitAnswer has already settled the line after a stray byte,
            // and the loop top discards waiting bytes.
            if (a == Answer::Resend || a == Answer::Stray) {
                early = a == Answer::Resend;
                ShowTransferMessage(a == Answer::Resend ? "Timeout" : "Transmit error");
                if (++retries >= 10) {
                    stopped = true;
                    break;
                }
                continue;
            }
            if (a == Answer::Can) {
                ShowTransferMessage("Remote Can");
                stopped = true;
                const std::uint8_t cc[2] = {XY_CAN, XY_CAN};
                XySend(line, cc, 2);
                logLine("Transfer Aborted at ");
                break;
            }
            ShowTransferMessage(a == Answer::Timeout ? "Timeout" : "Transmit error");
            // After a NAK the receiver waits for the copy: only a moment for
            // one that purges its input after the NAK, then what came in it
            // (a repeated NAK) is drained.
            TransferSleep(a == Answer::Nak ? kNakSettleMs : 500);
            ++retries;
            if (transferRequest.abortRequested) {
                stopped = true;
                XySendCancel(line, kXyLongCancel);
                break;
            }
            if (retries >= 10) {
                stopped = true;
                break;
            }
            XyDrain(line);
        }
        if (stopped) break;
        // The packet built ahead becomes the current one. A nextRead of 0 means the block just
        // acknowledged was the last.
        current = 1 - current;
        lastRead = nextRead;
    }

    if (!stopped) {
        long elapsed = XyNow() - start;
        if (elapsed > 0) {
            cps = acknowledged * (blockSize + (crc ? 4 : 3)) / elapsed;
            ShowTransferCps(cps);
        }
        ShowTransferBytes(blockSize * acknowledged);
        std::fclose(file);
        RecordTransferStats(1, cps);
        logLine("Transfer Complete on ", " " + std::to_string(cps) + " cps");
        // Receivers that discard their input after the last acknowledgement
            // would lose an EOT sent at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(kEotPauseMs));
        // Removes leftover answers so that a late ACK for a block is not taken for the answer to
        // EOT. The limit of 10 keeps a chattering line from holding the loop.
        for (int k = 0; k < 10 && line.receiveQueueCount() > 0 && XyReadByte(line, 0) >= 0; ++k) {}
        // Anything but ACK brings another EOT, which suits receivers that answer the first one
        // with NAK to make sure it was real.
        for (int i = 0; i < 12; ++i) {
            ShowTransferMessage("Sending EOT");
            XySendByte(line, XY_EOT);
            if (ReadByteTimed(line, 1000) == XY_ACK) {
                PostTransferResult(true);
                break;
            }
        }
        XyRestorePortMode(saved);
        ResumeReceiveThread();
        return 1;
    }
    std::fclose(file);
    ShowTransferMessage("Aborted");
    logLine("Transfer Aborted at ");
    return fail();
}

}  // namespace kv
