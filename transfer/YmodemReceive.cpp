// YMODEM batch and YMODEM-G receive: file names and sizes from the sender's
// block 0, files placed in the download directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Port.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"
#include "transfer/Xmodem.h"
#include "transfer/XmodemIo.h"

namespace kv {

namespace {

void logLine(const char* head, const std::string& tail = std::string()) {
    TransferLog(std::string(head) + LogDate() + tail + "\r\n");
}

// The header block as read: 133 bytes for SOH, 1029 for an STX block 0.
struct Header {
    std::uint8_t bytes[1029];
    std::size_t dataLength = 128;
};

enum class HeaderResult { Received, Cancelled, Missing };

// Sends the start character and reads a block 0, up to 20 times. A block 0
// whose header or CRC is damaged is answered with NAK and read again, so a
// corrupted name or size is never taken. After a file (not firstWait) the
// sender answers at once or has gone (sb -k exits after its last file without
// the empty block 0): two quiet waits of three seconds in a row end the batch.
HeaderResult exchangeHeader(Line& line, std::uint8_t startChar, bool firstWait, Header& h) {
    int quiet = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        XySendByte(line, startChar);
        if (firstWait) TransferSleep(20);
        std::memset(h.bytes, 0, sizeof h.bytes);
        std::size_t n = static_cast<std::size_t>(XyRead(line, h.bytes, 133, firstWait ? 500 : 300));
        quiet = n == 0 ? quiet + 1 : 0;
        if (!firstWait && quiet == 2) return HeaderResult::Missing;
        if (n >= 2 && h.bytes[0] == XY_CAN && h.bytes[1] == XY_CAN) return HeaderResult::Cancelled;
        if (n == 133 && h.bytes[0] == XY_STX)
            n += static_cast<std::size_t>(XyRead(line, h.bytes + 133, 1029 - 133, XyBlockGapCs(line)));
        h.dataLength = h.bytes[0] == XY_STX ? 1024 : 128;
        std::size_t full = h.dataLength + 5;
        if (n == full && (h.bytes[0] == XY_SOH || h.bytes[0] == XY_STX) &&
            XyHeaderOk(h.bytes[1], h.bytes[2]) && h.bytes[1] == 0 &&
            XyCheckOk(h.bytes + 1, h.dataLength, true))
            return HeaderResult::Received;
        if (n >= 133) {
            XyPurge(line, 1028, 10);
            XySendByte(line, XY_NAK);
        }
        if (transferRequest.abortRequested) return HeaderResult::Cancelled;
    }
    return HeaderResult::Missing;
}

}  // namespace

std::uint16_t YmodemReceive(int kind) {
    Line* port = portLine();
    if (!port) {
        ShowDeviceNotOpen();
        PostTransferResult(false);
        return 0;
    }
    Line& line = *port;
    SuspendReceiveThread();
    const bool g = kind == 5;
    const std::uint8_t startChar = g ? 'G' : 'C';
    ShowTransferProtocol(g ? "Ymodem-G" : "Ymodem Bat");

    XyPortMode saved;
    XyEnterPortMode(saved, XyMode::YmodemReceive);
    XyPurge(line, 1028, 100);
    std::uint16_t files = 0;

    Header header;
    HeaderResult hr = exchangeHeader(line, startChar, true, header);
    if (hr != HeaderResult::Received) {
        ShowTransferMessage("Transfer Aborted");
        XySendCancel(line, kXyHeaderCancel);
        XyRestorePortMode(saved, 10);
        ResumeReceiveThread();
        PostTransferResult(false);
        return files;
    }

    std::uint8_t buf[kXyBufferSize];
    DownloadFile download;
    bool resumed = false;
    auto finish = [&](bool post, bool success) {
        DownloadFinish(download, false);  // a file still open here is incomplete
        XyRestorePortMode(saved);
        if (!resumed) ResumeReceiveThread();
        resumed = true;
        if (post) PostTransferResult(success);
    };

    for (;;) {
        std::string sentName, sizeText;
        if (!XyParseBlockZero(header.bytes + 3, header.dataLength, sentName, sizeText)) {
            // An empty name ends the batch.
            XySendByte(line, XY_ACK);
            finish(true, true);
            break;
        }
        DownloadTarget target = PlacePeerFile(sentName);
        std::string shown = DisplayFileName(target.name);
        ShowTransferFileName(shown.c_str());
        ShowTransferFileSizeText("");
        std::string path = target.path;
        if (path.empty() || !DownloadCreate(download, path)) {
            ShowTransferMessage("File Open Error");
            TransferSleep(1000);
            ShowTransferMessage("Chk Download Path");
            TransferSleep(1000);
            // The sender is told, so it does not wait for an answer that never comes.
            XySendCancel(line, kXyLongCancel);
            finish(true, false);
            break;
        }
        GifFeedStart(path.c_str());
        long size = 0;      // for the display and estimates (at least 1 when known)
        long declared = -1; // the exact length sent, -1 when not given
        if (!sizeText.empty()) {
            ShowTransferFileSizeText(sizeText.c_str());
            declared = std::strtol(sizeText.c_str(), nullptr, 10);
            if (declared < 0) declared = 0;
            size = declared > 0 ? declared : 1;
            ShowTransferEstimate(size / 128);
        }
        if (!g) {
            XySendByte(line, XY_ACK);
            TransferSleep(10);
        }
        XySendByte(line, startChar);
        int errors = 0;
        long bytes = 0, written = 0, cps = 0;
        std::uint8_t expected = 1;
        long start = XyNow();
        TransferLog("Downloading " + shown + " on " + LogDate() + "\r\n");

        bool fileDone = false, ended = false;
        bool eotSeen = false;  // the last byte read was an EOT answered with NAK
        while (!fileDone && !ended) {
            if (transferRequest.abortRequested) {
                GifFeedAbort();
                ShowTransferMessage("Transfer Aborted");
                XySendCancel(line, kXyLongCancel);
                logLine("Transfer Aborted on ");
                finish(false, false);
                ended = true;
                break;
            }
            if (errors >= 10) {
                ShowTransferMessage("Transfer Aborted");
                XySendCancel(line, kXyLongCancel);
                logLine("Transfer Aborted on ");
                finish(true, false);
                ended = true;
                break;
            }
            int c = XyReadByte(line, 1000);
            if (c < 0) {
                if (XyCarrierLost(line)) {
                    errors = 10;
                } else {
                    XySendByte(line, XY_NAK);
                    ++errors;
                }
                continue;
            }
            if (c == XY_EOT && !eotSeen) {
                // A lone 0x04 may be a data byte of a block whose STX was lost:
                // only the sender's EOT repeated after a NAK ends the file.
                eotSeen = true;
                XyPurge(line, 1028, 10);
                XySendByte(line, XY_NAK);
                continue;
            }
            eotSeen = false;
            if (c == XY_EOT) {
                if (declared >= 0 && written < declared) {
                    // Fewer bytes than block 0 announced: the file is not complete.
                    ShowTransferMessage("File Size Error");
                    XySendCancel(line, kXyLongCancel);
                    logLine("Transfer Aborted on ");
                    finish(true, false);
                    ended = true;
                    break;
                }
                fileDone = true;
                break;
            }
            if (c == XY_CAN) {
                if (XyReadByte(line, 1000) == XY_CAN) {
                    ShowTransferMessage("Sender Canceled Transfer");
                    logLine("Transfer Aborted on ");
                    finish(true, false);
                    ended = true;
                    break;
                }
                ShowTransferMessage("Header Error");
                XyPurge(line, 1028, 10);
                XySendByte(line, XY_NAK);
                ++errors;
                continue;
            }
            if (c != XY_SOH && c != XY_STX) continue;
            std::size_t dataLength = c == XY_SOH ? 128 : 1024;
            std::size_t readSize = dataLength + 4;
            std::memset(buf, 0, sizeof buf);
            std::size_t n = static_cast<std::size_t>(XyRead(line, buf, readSize, XyBlockGapCs(line)));
            // The CRC covers the data only: the number must match its complement exactly.
            bool numberOk = XyHeaderOk(buf[0], buf[1]);
            if (n == readSize && numberOk && XyCheckOk(buf, dataLength, true)) {
                std::uint8_t number = buf[0];
                if (number == expected) {
                    if (!g) XySendByte(line, XY_ACK);
                    bytes += static_cast<long>(dataLength);
                    ShowTransferBytes(bytes);
                    // With the length known, the sender's padding is not written.
                    std::size_t keep = dataLength;
                    if (declared >= 0)
                        keep = written >= declared ? 0
                               : static_cast<std::size_t>(std::min<long>(declared - written,
                                                                         static_cast<long>(dataLength)));
                    if (GifFeedWrite(download.file, buf + 2, keep, true) != 0) {
                        ShowTransferMessage("Disk Write error");
                        XySendCancel(line, kXyShortCancel);
                        finish(true, false);
                        ended = true;
                        break;
                    }
                    written += static_cast<long>(keep);
                    ++expected;
                    long elapsed = XyNow() - start;
                    if (elapsed > 0) {
                        cps = bytes / elapsed;
                        ShowTransferCps(cps);
                        ShowTransferEstimate((size - bytes) / 128);
                    }
                    errors = 0;
                } else if (number == static_cast<std::uint8_t>(expected - 1)) {
                    if (!g) XySendByte(line, XY_ACK);
                    errors = 0;
                } else {
                    ShowTransferMessage("Block Number Error");
                    XySendCancel(line, kXyShortCancel);
                    logLine("Transfer Aborted on ");
                    XyPurge(line, readSize, 10);
                    finish(true, false);
                    ended = true;
                }
                continue;
            }
            if (n == readSize && numberOk) {
                ShowTransferMessage("Crc Error");
            } else {
                char text[40];
                std::snprintf(text, sizeof text, "Short Block %d %d", buf[0], static_cast<int>(n));
                ShowTransferMessage(text);
            }
            if (g) {
                logLine("Transfer Aborted on ");
                XySendCancel(line, kXyLongCancel);
                XyPurge(line, readSize, n == readSize ? 10 : 1);
                finish(true, false);
                ended = true;
                break;
            }
            XyPurge(line, readSize, 10);
            XySendByte(line, XY_NAK);
            ++errors;
        }
        if (ended) break;

        // The file is in place before the sender hears it arrived.
        if (!DownloadFinish(download, true)) {
            ShowTransferMessage("Disk Write error");
            XySendCancel(line, kXyShortCancel);
            logLine("Transfer Aborted on ");
            finish(true, false);
            break;
        }
        ShowTransferMessage("Transfer Complete");
        long elapsed = XyNow() - start;
        if (elapsed > 0) {
            cps = bytes / elapsed;
            ShowTransferCps(cps);
        }
        RecordTransferStats(2, cps);
        logLine("Transfer Complete on ", " " + std::to_string(cps) + " cps");
        XySendByte(line, XY_ACK);
        ++files;

        hr = exchangeHeader(line, startChar, false, header);
        std::string next, nextSize;
        if (hr == HeaderResult::Received && XyParseBlockZero(header.bytes + 3, header.dataLength, next, nextSize)) {
            ShowTransferMessage("Next Transfer");
            GifFeedFinish();
            continue;
        }
        XySendByte(line, XY_ACK);
        finish(true, true);
        break;
    }
    GifFeedFinish();
    return files;
}

}  // namespace kv
