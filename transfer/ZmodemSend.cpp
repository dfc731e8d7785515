// The ZMODEM upload worker: one batch of files, streamed in subpackets that grow
// to the largest size the bit rate allows, with an acknowledgement window and
// resynchronisation when the receiver asks for another position.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/Transfer.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFrames.h"

namespace kv {

namespace {

enum class FileResult { Complete, Skipped, Error };

struct SendState {
    std::FILE* file = nullptr;
    long length = 0;
    long sent = 0;
    long acknowledged = 0;
    long byteCount = 0;
    long lastSync = 0;
    long cpsStart = 0;
    std::time_t startTime = 0;
    int junk = 0;
    int lastEnd = 0;
    std::chrono::steady_clock::time_point lastShown{};
    long lastCps = 0;
};
SendState tx;

std::uint8_t txBuffer[2048];

void closeFile() {
    if (tx.file != nullptr) std::fclose(tx.file);
    tx.file = nullptr;
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void showTimeLeft(long bytesLeft) {
    long blocks = bytesLeft / 128;
    if (blocks < 1) blocks = 1;
    std::int16_t m = 0, s = 0;
    EstimateTransferTime(blocks, m, s);
    ShowTransferTimeLeft(m, s);
}

// Progress figures at most ten times a second, and always when forced.
void showProgress(bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - tx.lastShown < std::chrono::milliseconds(100)) return;
    tx.lastShown = now;
    long elapsed = static_cast<long>(std::time(nullptr) - tx.startTime);
    if (elapsed < 1) elapsed = 1;
    tx.lastCps = (tx.sent - tx.cpsStart) / elapsed;
    ShowTransferBytes(tx.sent);
    showTimeLeft(tx.length - tx.sent);
    ShowTransferCps(tx.lastCps);
}

void sendEmpty(int end) {
    ZSendData(txBuffer, 0, end);
    tx.lastEnd = end;
}

// What a receiver's ZRINIT asks of the sender. A receiver that takes CRC-32
// gets it: CRC-16 cannot tell two subpackets run together by a lost ZDLE from
// one. One that asks for every control character to be escaped (it skips the
// plain ones, as line noise) has them escaped from now on, whatever the
// setting says: the frame writer escapes from the next header on.
void takeReceiverFlags(const std::uint8_t* hdr) {
    zmodem.txCrc32 = (hdr[ZF0] & 0x20) != 0;
    if (hdr[ZF0] & 0x40) zmodem.escapeControls = true;
}

// Waits for the receiver's answer; flag asks to return on any ZACK.
int sync(bool flag) {
    std::uint8_t hdr[kZMaxHeaderLen];
    for (int tries = 0; tries < 11;) {
        if (setup.monitorDcd && zmodem.line != nullptr && !zmodem.line->carrierDetect()) return ZERROR;
        int c = ZGetHeader(hdr);
        switch (c) {
        case ZTIMEOUT:
        case ZABORT:
        case ZFIN:
            return ZTIMEOUT;
        case ZRINIT:
            takeReceiverFlags(hdr);
            closeFile();
            return c;
        case ZSKIP:
            closeFile();
            return c;
        case ZACK:
            tx.acknowledged = zmodem.rxPosition;
            if (flag || zmodem.rxPosition == tx.sent) return ZACK;
            continue;
        case ZRPOS: {
            ZDropOutput();
            if (zmodem.line != nullptr) {
                zmodem.line->flushOutput();
                zmodem.line->flushInput();
            }
            // The break makes a buffering modem drop what it still holds of
            // the data the receiver refused. A line without modem signals (a
            // pseudo-terminal, a network connection) carries no break: there
            // the pause would only hold up the resent data.
            if (zmodem.line != nullptr && zmodem.line->modemLines() >= 0) ZSendBreak();
            if (tx.file == nullptr) return ZERROR;
            std::clearerr(tx.file);
            long pos = zmodem.rxPosition;
            if (pos < 0 || pos > tx.length || std::fseek(tx.file, pos, SEEK_SET) != 0) return ZERROR;
            tx.sent = tx.acknowledged = tx.byteCount = pos;
            if (pos == tx.lastSync && zmodem.blockLen > 32) zmodem.blockLen /= 2;
            tx.lastSync = pos;
            return ZRPOS;
        }
        case ZCAN:
            return ZCAN;
        case ZCARRIER:
            return ZERROR;
        default:
            ZSetPosition(0);
            ZSendBinaryHeader(ZNAK, zmodem.txHeader);
            ++tries;
            break;
        }
    }
    return ZERROR;
}

bool isXoff(int c) { return c == ZXOFF || c == (ZXOFF | 0x80); }

// Whether the receiver has sent something. Asking the driver costs a system
// call that slows a fast line down, so between subpackets it is asked at most
// once a millisecond (every subpacket on a serial line, which takes longer).
bool reverseChannelWaiting() {
    static std::chrono::steady_clock::time_point lastAsked{};
    if (zmodem.inPos < zmodem.inCount) return true;
    auto now = std::chrono::steady_clock::now();
    if (now - lastAsked < std::chrono::milliseconds(1)) return false;
    lastAsked = now;
    return ZInputWaiting();
}

FileResult dataPhase() {
    int j = 0;
    int quietRestarts = 0;  // restarts after a time-out with no answer in between
    for (;;) {
        int r = ZERROR;
        // 1. Look at what the receiver sent while we were busy.
        bool decided = false;
        while (ZInputWaiting()) {
            int c = ZReadByte(1);
            if (isXoff(c)) {
                ZReadByte(100);
            } else if (c == ZCAN_BYTE || c == ZPAD) {
                r = sync(true);
                decided = true;
                break;
            }
        }
        if (!decided) {
            // 2. A data frame from the current position.
            int windowCount = 0;
            ZSetPosition(tx.sent);
            ZSendBinaryHeader(ZDATA, zmodem.txHeader);
            for (;;) {
                if (zmodem.blockLen < zmodem.maxBlockLen && j > 5)
                    zmodem.blockLen = std::min(zmodem.blockLen * 2, zmodem.maxBlockLen);
                int n = static_cast<int>(std::fread(txBuffer, 1, static_cast<std::size_t>(zmodem.blockLen), tx.file));
                int end;
                if (n < zmodem.blockLen) end = ZCRCE;
                else if (tx.junk > 3) end = ZCRCW;
                else if (tx.byteCount == tx.lastSync) end = ZCRCW;
                else {
                    // The acknowledgement is asked for at half the window, so
                    // that it is normally back before the window is full.
                    windowCount += n;
                    if (windowCount >= kZWindow / 2) {
                        windowCount = 0;
                        end = ZCRCQ;
                    } else {
                        end = ZCRCG;
                    }
                }
                if (transferRequest.abortRequested) {
                    closeFile();
                    return FileResult::Error;
                }
                ZSendData(txBuffer, n, end);
                tx.lastEnd = end;
                tx.sent += n;
                tx.byteCount += n;
                showProgress(n < zmodem.blockLen);
                if (end == ZCRCW) {
                    tx.junk = 0;
                    r = sync(false);
                    decided = true;
                    break;
                }
                while (!decided && reverseChannelWaiting()) {
                    int c = ZReadByte(1);
                    if (isXoff(c)) {
                        ZReadByte(100);
                        ++tx.junk;
                    } else if (c == ZCAN_BYTE || c == ZPAD) {
                        r = sync(true);
                        if (r == ZACK) continue;
                        sendEmpty(ZCRCE);
                        decided = true;
                    } else {
                        ++tx.junk;
                    }
                }
                if (decided) break;
                ++j;
                // The window: at most kZWindow bytes ahead of the last acknowledgement.
                while (n == zmodem.blockLen && tx.sent - tx.acknowledged >= kZWindow) {
                    if (tx.lastEnd != ZCRCQ) sendEmpty(ZCRCQ);
                    r = sync(true);
                    if (r != ZACK) {
                        sendEmpty(ZCRCE);
                        decided = true;
                        break;
                    }
                }
                if (decided) break;
                if (n == zmodem.blockLen) continue;
                // End of file.
                int tries = portSettings.baud < 1200 ? 10 : 5;
                ZSetPosition(tx.sent);
                ZSendBinaryHeader(ZEOF, zmodem.txHeader);
                for (;;) {
                    r = sync(false);
                    if (r == ZTIMEOUT) {
                        if (--tries <= 0 || transferRequest.abortRequested) {
                            closeFile();
                            return FileResult::Error;
                        }
                        continue;
                    }
                    if (r == ZACK) {
                        ZSetPosition(tx.sent);
                        ZSendBinaryHeader(ZEOF, zmodem.txHeader);
                        continue;
                    }
                    break;
                }
                if (r == ZRPOS) tx.junk = 0;
                decided = true;
                break;
            }
        }
        // 4. Decide.
        if (transferRequest.abortRequested) r = ZCAN;
        switch (r) {
        case ZRINIT:
            closeFile();
            return FileResult::Complete;
        case ZACK:
        case ZRPOS:
            quietRestarts = 0;
            j = 0;
            break;
        case ZTIMEOUT:
            if (++quietRestarts > 10) {
                closeFile();
                return FileResult::Error;
            }
            j = 0;
            break;
        case ZSKIP:
            closeFile();
            return FileResult::Skipped;
        default:
            closeFile();
            return FileResult::Error;
        }
    }
}

// Waits for the receiver's ZRINIT, asking again after a silence; false when
// the session ends or is cancelled first, or after a second silence.
bool awaitReceiver() {
    std::uint8_t hdr[kZMaxHeaderLen];
    for (int headers = 0, silences = 0; headers < 20 && silences < 2; ++headers) {
        int c = ZGetHeader(hdr);
        if (transferRequest.abortRequested) return false;
        if (c == ZRINIT) {
            takeReceiverFlags(hdr);
            return true;
        }
        if (c == ZABORT || c == ZFIN || c == ZCAN || c == ZCARRIER) return false;
        if (c == ZTIMEOUT && ++silences < 2) {
            ZSetPosition(0);
            ZSendHexHeader(ZRQINIT, zmodem.txHeader);
        }
    }
    return false;
}

// Offers the open file with ZFILE until the receiver asks for data or refuses it.
FileResult zfileExchange(const std::uint8_t* info, int infoLen) {
    std::uint8_t hdr[kZMaxHeaderLen];
    for (int offers = 0; offers < 20; ++offers) {
        // Crash recovery is asked for with the resume conversion (ZF0 = 3): a 3
        // in ZF1 would ask the receiver to append the whole file to what it has.
        std::uint8_t zf0 = zmodem.management == 3 ? 3 : zmodem.conversion;
        std::uint8_t zf1 = zmodem.management == 3 ? 0 : zmodem.management;
        std::uint8_t flags[4] = {0, 0, zf1, zf0};  // ZF3 ZF2 ZF1 ZF0
        ZSendBinaryHeader(ZFILE, flags);
        ZSendData(info, infoLen, ZCRCW);
        for (;;) {
            int c = ZGetHeader(hdr);
            if (transferRequest.abortRequested) c = ZCAN;
            if (c == ZTIMEOUT || c == ZABORT || c == ZFIN || c == ZCAN || c == ZCARRIER) return FileResult::Error;
            if (c == ZRINIT) {
                takeReceiverFlags(hdr);
                // The answer to our request is still in the line: skip to the next header.
                int b;
                do b = ZReadByte(50); while (b > 0 && b != ZPAD && !transferRequest.abortRequested);
                if (b == ZPAD) continue;
                break;  // offer again
            }
            if (c == ZSKIP) {
                closeFile();
                return FileResult::Skipped;
            }
            if (c == ZRPOS) {
                long pos = zmodem.rxPosition;
                if (pos < 0 || pos > tx.length) pos = 0;
                tx.sent = tx.acknowledged = tx.byteCount = tx.cpsStart = pos;
                tx.lastSync = pos - 1;
                std::fseek(tx.file, pos, SEEK_SET);
                tx.startTime = std::time(nullptr);
                return dataPhase();
            }
            break;  // anything else: offer again
        }
    }
    closeFile();
    return FileResult::Error;
}

// How long after our ZFIN a ZRINIT is still one the receiver sent before it
// read the ZFIN: a second, plus two headers on the line at the bit rate.
std::chrono::milliseconds repeatWindow() {
    long baud = static_cast<long>(portSettings.baud);
    return std::chrono::milliseconds(1000 + (baud > 0 ? 2L * 24 * 10 * 1000 / baud : 2000));
}

// ZFIN until the receiver answers with its own, then "OO". A ZRINIT that
// comes within a moment of our ZFIN is a repeat the receiver sent before it
// read the ZFIN (rz repeats it on a repeated ZEOF or a header it could not
// read): its answer follows, and is read on for. A second ZFIN would reach a
// receiver that is reading for our "OO" (rz purges its line and reads one
// byte for it) and cost the "OO". A later ZRINIT is a receiver that waited in
// vain: it gets the ZFIN again.
void endOfBatch() {
    std::uint8_t hdr[kZMaxHeaderLen];
    for (int i = 0; i < 10; ++i) {
        ZSetPosition(0);
        ZSendHexHeader(ZFIN, zmodem.txHeader);
        const auto sent = std::chrono::steady_clock::now();
        int c;
        do c = ZGetHeader(hdr);
        while (c == ZRINIT && std::chrono::steady_clock::now() - sent < repeatWindow());
        if (c == ZTIMEOUT || c == ZCAN || c == ZCARRIER) return;
        if (c == ZFIN) {
            const std::uint8_t oo[2] = {'O', 'O'};
            ZSendRaw(oo, 2);
            ZDropInput();
            ShowTransferMessage("Transfer complete");
            // The "OO" is out once the driver has sent it; the short pause
            // lets the receiver take it before the terminal reads the line.
            if (zmodem.line != nullptr) zmodem.line->drainOutput();
            TransferSleep(500);
            return;
        }
    }
}

}  // namespace

std::uint16_t ZmodemSend(const std::string* fileList, int fileCount) {
    if (!portOpen || portLine() == nullptr) {
        ShowDeviceNotOpen();
        PostTransferResult(false);
        return 0;
    }
    SuspendReceiveThread();
    zmodem.line = portLine();
    // Whatever waits in the line comes from before this session (the "OO" or
    // a repeated ZFIN of a batch that has ended, terminal output) and is never
    // an answer to our request: it is purged before the request goes out.
    zmodem.line->flushInput();
    ZDropInput();
    ZmodemDefaults();
    zmodem.blockLen = 128;
    ZmodemPortMode(ZmodemPortKind());
    ShowTransferProtocol("Zmodem");

    ShowTransferMessage("Parsing File List");
    int filesLeft = 0;
    long bytesLeft = 0;
    for (int i = 0; i < fileCount; ++i) {
        struct stat st {};
        if (::stat(fileList[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ++filesLeft;
            bytesLeft += static_cast<long>(st.st_size);
        }
    }

    const std::uint8_t rz[3] = {'r', 'z', '\r'};
    ZSendRaw(rz, 3);
    char text[64];
    std::snprintf(text, sizeof text, "Sending %d files", filesLeft);
    ShowTransferMessage(text);
    ZSetPosition(0);
    ZSendHexHeader(ZRQINIT, zmodem.txHeader);
    // The first ZFILE waits for the receiver's ZRINIT: on a host's terminal
    // that is not yet raw, the ZFILE header's bytes (a 3 in ZF0 is ^C) would
    // reach the shell that is starting the receiver and interrupt it.
    bool failed = !awaitReceiver();

    int filesSent = 0;
    for (int i = 0; i < fileCount && !failed; ++i) {
        struct stat st {};
        if (::stat(fileList[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        tx = SendState{};
        tx.file = std::fopen(fileList[i].c_str(), "rb");
        if (tx.file == nullptr) continue;
        ++filesSent;
        tx.length = static_cast<long>(st.st_size);

        std::string name = baseName(fileList[i]);
        std::memset(txBuffer, 0, 1024);
        std::size_t nameLen = std::min<std::size_t>(name.size(), 900);
        std::memcpy(txBuffer, name.data(), nameLen);
        int infoLen = static_cast<int>(nameLen) + 1;
        int written = std::snprintf(reinterpret_cast<char*>(txBuffer) + infoLen, 1024 - static_cast<std::size_t>(infoLen),
                                    "%lu %lo %o 0 %d %ld", static_cast<unsigned long>(tx.length),
                                    static_cast<long>(st.st_mtime), static_cast<unsigned>(st.st_mode), filesLeft, bytesLeft);
        infoLen += std::min(written, 1023 - infoLen) + 1;
        --filesLeft;
        bytesLeft -= tx.length;
        if (filesLeft <= 0 || bytesLeft < 0) bytesLeft = 0;
        std::uint8_t info[1024];
        std::memcpy(info, txBuffer, 1024);

        ShowTransferFileName(lower(name).c_str());
        showTimeLeft(tx.length);
        ShowTransferFileSize(tx.length);
        TransferLog("Uploading " + name + " on " + LogDate() + "\r\n");

        FileResult result = zfileExchange(info, infoLen);
        closeFile();
        if (result == FileResult::Error) {
            TransferLog("Transfer Aborted on " + LogDate() + "\r\n");
            failed = true;
        } else if (result == FileResult::Skipped) {
            TransferLog("Skipping file on " + LogDate() + "\r\n");
        } else {
            showProgress(true);
            RecordTransferStats(1, tx.lastCps);
            TransferLog("Transfer Complete on " + LogDate() + " " + std::to_string(tx.lastCps) + " cps\r\n");
        }
    }
    if (!failed) {
        if (filesSent > 0) endOfBatch();
        else failed = true;
    }
    if (failed) ZCancel();
    PostTransferResult(!failed);
    ZmodemPortMode(0);
    ResumeReceiveThread();
    return failed ? 0 : static_cast<std::uint16_t>(filesSent);
}

}  // namespace kv
