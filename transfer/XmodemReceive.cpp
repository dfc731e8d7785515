// XMODEM receive (checksum, CRC, 1K): one file, written in whole blocks.
#include <cstdio>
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

// A file that could not be written: the sender is stopped and the failure shown.
void writeFailed(Line& line) {
    // Sets no result and posts none: the caller does both and leaves the loop.
    ShowTransferMessage("Disk Write error");
    XySendCancel(line, kXyShortCancel);
    logLine("Transfer Aborted on ");
}

}  // namespace

// Each pass of the loop handles one byte that starts a block or is a control byte. errors counts
// failures since the last good or repeated block, expected is the next block number, and every
// break leads to the shared cleanup at the end.
std::uint16_t XmodemReceive(const char* path, int blockSize, int check) {
    Line* port = portLine();
    if (!port) {
        ShowDeviceNotOpen();
        PostTransferResult(false);
        return 0;
    }
    Line& line = *port;
    // From here on each way out has to resume the receive thread.
    SuspendReceiveThread();

    bool crc = check == kXmodemCrc;
    if (blockSize != 1024) blockSize = 128;
    // 1K blocks carry a CRC whatever check asks for.
    if (blockSize == 1024) crc = true;
    ShowTransferProtocol(blockSize == 1024 ? "1k-Xmodem" : crc ? "Xmodem Crc" : "Xmodem Chk");
    const std::uint8_t startChar = crc ? 'C' : XY_NAK;
    std::string shown = DisplayFileName(path);
    ShowTransferFileName(shown.c_str());

    DownloadFile download;
    // The file is opened before the port mode changes and before the start character goes out, so
    // a bad path leaves no port settings to restore and no sender already started.
    if (!DownloadCreate(download, path)) {
        ShowTransferMessage("File Open Error");
        TransferSleep(1000);
        ShowTransferMessage("Chk Download Path");
        TransferSleep(1000);
        ResumeReceiveThread();
        PostTransferResult(false);
        return 0;
    }
    GifFeedStart(path);
    XyPortMode saved;
    XyEnterPortMode(saved, XyMode::XmodemReceive);

    std::size_t dataLength = static_cast<std::size_t>(blockSize);
    // Counts what follows the SOH or STX: two header bytes, the data and the check, so 2 + 1024 +
    // 2 = 1028, 2 + 128 + 2 = 132 and 2 + 128 + 1 = 131.
    std::size_t readSize = blockSize == 1024 ? 1028 : crc ? 132 : 131;
    // Old input has to be gone before the start character, or it could be taken for the first
    // block. The purge ends after a second of silence.
    XyPurge(line, readSize, 100);
    int timeout = 1000;

    std::uint8_t buf[kXyBufferSize];
    std::uint8_t expected = 1;
    int errors = 0;
    long bytes = 0, cps = 0;
    std::uint16_t result = 1;
    bool startPhase = true;
    bool eotSeen = false;  // the last byte read was an EOT answered with NAK
    XySendByte(line, startChar);
    long start = XyNow();
    TransferLog("Downloading " + shown + " on " + LogDate() + "\r\n");

    for (;;) {
        // Looked at once per pass, so an abort takes effect only after a pending read has ended.
        if (transferRequest.abortRequested) {
            GifFeedAbort();
            ShowTransferMessage("Transfer Aborted");
            XySendCancel(line, kXyLongCancel);
            logLine("Transfer Aborted at ");
            result = 0;
            break;
        }
        // Once block data has come in, the wait is 12 seconds, whatever the branches below have
        // set.
        if (!startPhase) timeout = 1200;
        if (errors >= 10) {
            ShowTransferMessage("Transfer Aborted");
            XySendCancel(line, kXyLongCancel);
            logLine("Transfer Aborted on ");
            result = 0;
            PostTransferResult(false);
            break;
        }
        int c = XyReadByte(line, timeout);
        if (c < 0) {
            if (XyCarrierLost(line)) {
                // Sends the next pass straight into the abort branch for too many errors.
                errors = 10;
                continue;
            }
            if (startPhase) {
                // The start character also tells the sender which check is wanted, so it is
                // repeated until a block arrives. Restarting the clock keeps this waiting out of
                // the cps figure.
                XySendByte(line, startChar);
                start = XyNow();
            } else {
                XySendByte(line, XY_NAK);
            }
            ++errors;
            continue;
        }
        if (c == XY_EOT && !eotSeen) {
            // A lone 0x04 may be a data byte of a block whose SOH was lost: it
            // is answered with NAK, and only the sender's repeated EOT ends the file.
            eotSeen = true;
            XyPurge(line, readSize, 10);
            XySendByte(line, XY_NAK);
            continue;
        }
        eotSeen = false;
        // Only an EOT that follows the one answered with NAK gets here; time-outs between the two
        // do not clear the mark, but any other byte read here does.
        if (c == XY_EOT) {
            // The file is in place before the sender hears it arrived.
            if (!DownloadFinish(download, true)) {
                writeFailed(line);
                result = 0;
                PostTransferResult(false);
                break;
            }
            long elapsed = XyNow() - start;
            // The clock counts whole seconds, so a very short transfer has no elapsed time to
            // divide by.
            if (elapsed > 0) {
                cps = bytes / elapsed;
                ShowTransferCps(cps);
            }
            ShowTransferMessage("Transfer Complete");
            XyPurge(line, readSize, 1);
            XySendByte(line, XY_ACK);
            result = 1;
            RecordTransferStats(2, cps);
            logLine("Transfer Complete on ", " " + std::to_string(cps) + " cps");
            PostTransferResult(true);
            break;
        }
        if (c == XY_CAN) {
            // A single CAN may be line noise; only a second one right behind it counts as a
            // cancel.
            if (XyReadByte(line, timeout) == XY_CAN) {
                ShowTransferMessage("Sender Canceled");
                result = 0;
                logLine("Sender Aborted on ");
                PostTransferResult(false);
                break;
            }
            ShowTransferMessage("Header Error");
            XyPurge(line, readSize, 10);
            XySendByte(line, XY_NAK);
            timeout = 1000;
            ++errors;
            continue;
        }
        // Stray bytes are skipped without a NAK or an error until a block start turns up; if the
        // line falls silent instead, the time-out asks again.
        if (c != XY_SOH && c != XY_STX) continue;

        // After a read that brings nothing, number and complement are both 0, which XyHeaderOk
        // rejects because the complement of 0 is 0xFF.
        std::memset(buf, 0, sizeof buf);
        std::size_t n = static_cast<std::size_t>(XyRead(line, buf, readSize, XyBlockGapCs(line)));
        if (n > 0) startPhase = false;
        bool headerOk = XyHeaderOk(buf[0], buf[1]);
        // A sender of 128-byte blocks shows itself by stopping at 132 of the 1028 bytes asked for;
        // XyRead returns them once the block gap has run out.
        if (readSize == 1028 && n == 132 && headerOk) {
            if (buf[0] == 0) {
                // A YMODEM sender's block 0: acknowledged and dropped.
                ShowTransferMessage("Received Block 0");
                XySendByte(line, XY_ACK);
                timeout = 1000;
                start = XyNow();
                continue;
            }
            // A sender of 128-byte blocks: follow it for the rest of the file.
            readSize = 132;
            dataLength = 128;
            crc = true;
        } else if (n != readSize || !headerOk) {
            // With a number byte of 0, as after an empty read, no NAK goes out here; the next
            // time-out asks again.
            if (buf[0] != 0) {
                char text[40];
                std::snprintf(text, sizeof text, "Short Block %d %d", buf[0], static_cast<int>(n));
                ShowTransferMessage(text);
                XyPurge(line, readSize, 10);
                XySendByte(line, XY_NAK);
            }
            timeout = 1000;
            ++errors;
            continue;
        }
        if (!XyCheckOk(buf, dataLength, crc)) {
            ShowTransferMessage(crc ? "Crc Error" : "Chksum Error");
            XyPurge(line, readSize, 10);
            XySendByte(line, XY_NAK);
            ++errors;
            timeout = 1000;
            continue;
        }
        std::uint8_t number = buf[0];
        // The cast matters at the wrap: after block 255 expected is 0, and the block before it
        // must compare as 255, not -1. A number other than these two means the sides have lost
        // step, which a resend cannot mend.
        if (number != expected && number != static_cast<std::uint8_t>(expected - 1)) {
            ShowTransferMessage("Block Number Error");
            XyPurge(line, readSize, 1);
            XySendCancel(line, kXyShortCancel);
            logLine("Transfer Aborted on ");
            result = 0;
            PostTransferResult(false);
            break;
        }
        // The sender repeats a block when the ACK was lost, so it is acknowledged again but not
        // written twice. While expected is still 1, a valid block 0 is dropped here in the same
        // way.
        if (number != expected) {  // a repeat of the block already written
            XySendByte(line, XY_ACK);
            errors = 0;
            continue;
        }
        XySendByte(line, XY_ACK);
        // Counts whole blocks, padding included: a 300-byte file sent in 128-byte blocks shows
        // 384.
        bytes += static_cast<long>(dataLength);
        ShowTransferBytes(bytes);
        if (GifFeedWrite(download.file, buf + 2, dataLength, true) != 0) {
            writeFailed(line);
            result = 0;
            PostTransferResult(false);
            break;
        }
        ++expected;
        long elapsed = XyNow() - start;
        if (elapsed > 0) {
            cps = bytes / elapsed;
            ShowTransferCps(cps);
        }
        errors = 0;
    }

    ResumeReceiveThread();
    // Also runs after a successful end, so it relies on DownloadFinish leaving an already finished
    // file alone.
    DownloadFinish(download, false);
    XyRestorePortMode(saved);
    TransferSleep(1000);
    GifFeedFinish();
    return result;
}

}  // namespace kv
