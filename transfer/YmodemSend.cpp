// YMODEM batch and YMODEM-G send: block 0 with name and length for each file,
// 1024-byte data blocks, EOT, and the closing empty block 0.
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

void logLine(const char* head, const std::string& tail = std::string()) {
    TransferLog(std::string(head) + LogDate() + tail + "\r\n");
}

// Seconds of complete silence after a data block that count as one NAK; ten
// of them (with the retry limit) end the transfer.
constexpr int kSilentAnswerCs = 1000;

constexpr int kHeaderPauseMs = 100;

enum class Answer { Ack, Nak, Can, Resend };

// The answer to a data block (not G mode): ACK, NAK or CAN; a stray byte or
// a silent stretch count as NAK; Cancel counts as CAN. Resend: the clock's
// shorter silence for a receiver known to stall has passed.
Answer awaitAnswer(Line& line, int& errors, XyResendClock& clock) {
    long silentMs = 0;
    for (;;) {
        long wait = std::min(1000L, clock.resendAfterMs() - clock.sinceSentMs());
        if (wait <= 0) return Answer::Resend;
        int c = XyReadByteMs(line, wait);
        if (c < 0) {
            if (transferRequest.abortRequested) return Answer::Can;
            if (XyCarrierLost(line)) {
                errors = 10;
                return Answer::Nak;
            }
            silentMs += wait;
            if (silentMs >= kSilentAnswerCs * 10) {
                clock.silent();
                return Answer::Nak;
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
        if (transferRequest.abortRequested) return Answer::Can;
        XyDrain(line);
        return Answer::Nak;
    }
}

}  // namespace

std::uint16_t YmodemSend(const std::string* fileList, int fileCount) {
    ShowTransferProtocol("Ymodem");
    char text[48];
    std::snprintf(text, sizeof text, "Sending %d file(s)", fileCount);
    ShowTransferMessage(text);
    Line* port = portLine();
    if (!port) {
        PostTransferResult(false);
        return 0;
    }
    Line& line = *port;
    SuspendReceiveThread();
    XyPortMode saved;
    XyEnterPortMode(saved, XyMode::YmodemSend);

    std::uint8_t data[kXyBufferSize];
    std::uint8_t packet[kXyBufferSize];
    std::FILE* file = nullptr;
    auto end = [&](bool post, bool success, std::uint16_t result) {
        if (file) std::fclose(file);
        file = nullptr;
        XyRestorePortMode(saved);
        if (post) PostTransferResult(success);
        ResumeReceiveThread();
        return result;
    };

    bool gMode = false;
    bool dataSent = false;
    for (int i = 0; i < fileCount; ++i) {
        std::string shown = DisplayFileName(fileList[i]);
        ShowTransferFileName(shown.c_str());
        file = std::fopen(fileList[i].c_str(), "rb");
        if (!file) return end(true, false, 0);
        long length = FileLength(file);
        ShowTransferFileSize(length);
        if (dataSent) ShowTransferEstimate(length / 128);

        std::memset(data, 0, sizeof data);
        int startChar = -1;
        for (int k = 0; k < 100 && !transferRequest.abortRequested; ++k) {
            int c = XyReadByte(line, 100);
            if (c == 'C' || c == 'G') {
                startChar = c;
                break;
            }
        }
        if (startChar < 0) return end(true, false, 0);
        // A receiver asking for a header may discard its input right after
        // the request (rb does, for every request): give it a moment before
        // block 0 goes out.
        auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kHeaderPauseMs)); };
        pause();
        if (startChar == 'G' && !gMode) {
            ShowTransferProtocol("Ymodem-G");
            gMode = true;
        }

        // Block 0: name and extension, NUL, decimal length (the name is cut to fit).
        std::string lengthText = std::to_string(length);
        std::string name = shown.substr(0, 128 - 2 - lengthText.size());
        std::memcpy(data, name.data(), name.size());
        std::memcpy(data + name.size() + 1, lengthText.data(), lengthText.size());
        std::size_t block0Length = XyBuildBlock(packet, 0, data, 128, true);
        XySend(line, packet, block0Length);
        bool cancelled = false;
        for (int k = 0; k < 10; ++k) {
            if (transferRequest.abortRequested) {
                cancelled = true;
                break;
            }
            int c = XyReadByte(line, 1000);
            if (gMode && c == 'G') break;
            if (c == XY_CAN) {
                cancelled = true;
                break;
            }
            if (c == 'C' || c == XY_ACK) {
                if (XyCarrierLost(line)) {
                    cancelled = true;
                    break;
                }
                if (c == XY_ACK) break;
                // Asked again: block 0 was lost (a purge after the request
                // takes a block sent at once with it).
                if (!gMode) {
                    pause();
                    XySend(line, packet, block0Length);
                }
                continue;
            }
            if (!gMode) XySend(line, packet, block0Length);
        }
        if (cancelled) return end(true, false, 0);
        if (!gMode) {
            for (int k = 0; k < 10 && !transferRequest.abortRequested; ++k)
                if (XyReadByte(line, 1000) == 'C') break;
            // The same moment as before block 0 for a receiver that purges
            // after its request; a second request in it is dropped. Nothing
            // more: the receiver is waiting for block 1.
            XyReadByteMs(line, kHeaderPauseMs);
        }

        std::memset(data, 0, sizeof data);
        std::size_t got = std::fread(data, 1, 1024, file);
        std::uint8_t number = 1;
        std::size_t packetLength = 0;
        if (got > 0) packetLength = XyBuildBlock(packet, number++, data, 1024, true);
        int errors = 0, totalErrors = 0;
        long blocksSent = 0, cps = 0;
        XyResendClock clock;
        bool early = false;
        long start = XyNow();
        TransferLog("Uploading " + shown + " on " + LogDate() + "\r\n");
        auto showProgress = [&]() {
            long bytes = blocksSent * 1024;
            ShowTransferBytes(bytes);
            ShowTransferEstimate((length / 1024 - blocksSent + 2) * 8);
            long elapsed = XyNow() - start;
            cps = bytes / (elapsed > 0 ? elapsed : 1);
            ShowTransferCps(cps);
        };
        auto nextBlock = [&]() {
            std::memset(data, 0, sizeof data);
            got = std::fread(data, 1, 1024, file);
            if (got > 0) packetLength = XyBuildBlock(packet, number++, data, 1024, true);
        };

        while (got > 0) {
            if (gMode) {
                showProgress();
                XySend(line, packet, packetLength);
                if (line.receiveQueueCount() != 0) {
                    bool remoteCancel = false;
                    for (int c; (c = XyReadByte(line, 1)) >= 0;)
                        if (c == XY_CAN || c == XY_NAK) remoteCancel = true;
                    if (remoteCancel) {
                        ShowTransferMessage("Remote Can");
                        logLine("Transfer Aborted at ");
                        return end(true, false, 0);
                    }
                }
                ++blocksSent;
                dataSent = true;
                nextBlock();
            } else {
                // Bytes already waiting (a late answer, line noise) are dropped.
                for (int k = 0; k < 10 && line.receiveQueueCount() > 0 && XyReadByte(line, 0) >= 0; ++k) {}
                XySend(line, packet, packetLength);
                clock.sent(early);
                showProgress();
                Answer a = awaitAnswer(line, errors, clock);
                early = a == Answer::Resend;
                if (a == Answer::Ack) {
                    clock.settleAfterAck(line);
                    ++blocksSent;
                    dataSent = true;
                    nextBlock();
                    errors = 0;
                } else if (a == Answer::Can && !transferRequest.abortRequested) {
                    ShowTransferMessage("Remote Can");
                    logLine("Transfer Aborted at ");
                    return end(true, false, 0);
                } else if (a == Answer::Resend) {
                    ShowTransferMessage("Timeout");
                    if (++errors > 9) return end(true, false, 0);
                } else if (a == Answer::Nak) {
                    ShowTransferMessage("Transmit Error");
                    if (++errors > 9) return end(true, false, 0);
                    ++totalErrors;
                    std::snprintf(text, sizeof text, "%d total errors", totalErrors);
                    ShowTransferMessage(text);
                }
            }
            if (transferRequest.abortRequested) {
                XySendCancel(line, kXyLongCancel);
                logLine("Transfer Aborted at ");
                return end(false, false, 0);
            }
        }

        std::fclose(file);
        file = nullptr;
        showProgress();
        ShowTransferMessage("Sending EOT");
        RecordTransferStats(1, cps);
        logLine("Transfer Complete on ", " " + std::to_string(cps) + " cps");
        for (int k = 0; k < 10; ++k) {
            XySendByte(line, XY_EOT);
            if (XyReadByte(line, 1000) == XY_ACK) break;
        }
        ShowTransferMessage("Next File");
    }

    for (int k = 0; k < 10; ++k) {
        int c = XyReadByte(line, 100);
        if (c == 'C' || c == 'G') break;
    }
    std::memset(data, 0, sizeof data);
    std::size_t emptyLength = XyBuildBlock(packet, 0, data, 128, true);
    XySend(line, packet, emptyLength);
    for (int k = 0; k < 2; ++k) {
        if (XyReadByte(line, 1) == XY_ACK) break;
        XySend(line, packet, emptyLength);
    }
    ShowTransferMessage("Transfer Complete");
    return end(true, true, static_cast<std::uint16_t>(fileCount));
}

}  // namespace kv
