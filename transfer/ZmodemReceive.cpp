// The ZMODEM download worker: answers the sender with ZRINIT, takes each offered
// file into the download directory with the acknowledgements the sender asks for,
// and ends the batch with the ZFIN / "OO" exchange.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/Transfer.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemFrames.h"
#include "transfer/ZmodemReceiveFiles.h"

namespace kv {

namespace {

std::uint8_t rxData[1032];
int tryHeader = ZRINIT;
int filesReceived = 0;
bool firstData = true;
long lastCps = 0;
std::chrono::steady_clock::time_point lastShown{};
// ZCOMPL answers to ZCOMMAND, counted over the whole run of the program.
int zcomplSent = 0;

void pause(int ms) { TransferSleep(ms); }

std::uint8_t rinitFlags() {
    std::uint8_t f = setup.zmodemCrc32 ? 0x27 : 0x07;
    if (zmodem.escapeControls) f |= 0x40;
    return f;
}

void sendHex(int type, long pos) {
    ZSetPosition(pos);
    ZSendHexHeader(type, zmodem.txHeader);
}

void showProgress(bool force) {
    auto now = std::chrono::steady_clock::now();
    if (!force && now - lastShown < std::chrono::milliseconds(100)) return;
    lastShown = now;
    long elapsed = static_cast<long>(std::time(nullptr) - zrx.startTime) - 1;
    if (elapsed < 1) elapsed = 1;
    lastCps = (zrx.received - zrx.resumeStart) / elapsed;
    ShowTransferCps(lastCps);
    ShowTransferBytes(zrx.received);
    long blocks = (zrx.announced - zrx.received) / 128;
    if (blocks < 1) blocks = 1;
    std::int16_t m = 0, s = 0;
    EstimateTransferTime(blocks, m, s);
    ShowTransferTimeLeft(m, s);
}

// Writes count bytes of rxData; false when the file took fewer.
bool writeData(int count) {
    if (count == 0) return true;
    GifFeedWrite(zrx.file, rxData, static_cast<std::size_t>(count), false);
    if (std::fwrite(rxData, 1, static_cast<std::size_t>(count), zrx.file) != static_cast<std::size_t>(count)) return false;
    zrx.received += count;
    showProgress(false);
    return true;
}

// Tenths of a second the sender takes to answer our ZFIN: the header and the
// "OO" on the line at the bit rate, plus a second for the far end (it answers
// as soon as it has read our ZFIN; a lost "OO" costs this wait on every batch).
int goodbyeWait() {
    long baud = static_cast<long>(portSettings.baud);
    long tenths = 10 + (baud > 0 ? (24L * 10 * 10 + baud - 1) / baud : 80);
    return static_cast<int>(std::min(tenths, 100L));
}

// A ZMODEM sender's request to start a session: ZRQINIT in hexadecimal.
bool holdsZrqinit(const std::string& bytes) { return bytes.find("**\x18" "B00") != std::string::npos; }

// The bytes read but not yet taken from the input buffer.
std::string unreadInput() {
    return std::string(reinterpret_cast<const char*>(zmodem.input + zmodem.inPos), zmodem.inCount - zmodem.inPos);
}

// A new session's start read during the goodbye is not this session's: the
// automatic download takes it up once this one is over.
void handOver() {
    if (setup.autoZmodem) QueueAutoZmodem();
}

// Answers the sender's ZFIN with ours and waits for its "OO". A sender that
// has its "OO" out is gone, and the "OO" itself can be lost (a pseudo-terminal
// peer that purges its line on exit takes unread bytes with it), so a quiet
// line ends the goodbye: a ZFIN sent again would stay unread in the line and
// be taken by the next program there as the end of its own session. Ours is
// sent again only when the sender shows with a new header that it did not get
// it. A ZRQINIT is no such header: it is the next sender (`sz a; sz b`), and
// the goodbye ends there.
void goodbye() {
    ZSetPosition(0);
    const int wait = goodbyeWait();
    for (int i = 0; i < 3; ++i) {
        if (zmodem.line != nullptr) zmodem.line->flushInput();
        ZDropInput();
        ZSendHexHeader(ZFIN, zmodem.txHeader);
        int c = 0;
        for (int skipped = 0; skipped < 64; ++skipped) {
            c = ZReadByte(wait);
            if (c < 0 || c == 'O' || c == ZPAD) break;
        }
        if (c == 'O') {
            ZReadByte(1);
            // A next sender may follow the "OO" at once, in the same read.
            if (holdsZrqinit(unreadInput())) handOver();
            ShowTransferMessage("Transfer complete");
            return;
        }
        if (c == ZTIMEOUT || c == ZCARRIER) return;
        // Let the rest of the sender's header arrive, so that the purge before
        // the next ZFIN takes all of it.
        std::string header(1, static_cast<char>(ZPAD));
        for (int n = 0; n < 256 && !transferRequest.abortRequested; ++n) {
            int b = ZReadByte(1);
            if (b < 0) break;
            header.push_back(static_cast<char>(b));
        }
        if (holdsZrqinit(header)) {
            handOver();
            ShowTransferMessage("Transfer complete");
            return;
        }
    }
}

// Returns ZFILE (information in rxData), ZCOMPL (batch over), 0 (nobody offered
// a file) or ZERROR.
int handshake() {
    std::uint8_t hdr[kZMaxHeaderLen];
    for (int attempt = 0; attempt < 15; ++attempt) {
        ZSetPosition(0);
        zmodem.txHeader[ZF0] = rinitFlags();
        ZSendHexHeader(tryHeader, zmodem.txHeader);
        if (tryHeader == ZSKIP) tryHeader = ZRINIT;
        for (bool again = true; again;) {
            again = false;
            int c = ZGetHeader(hdr);
            switch (c) {
            case ZSINIT: {
                zmodem.escapeControls = (hdr[ZF0] & 0x40) != 0;
                std::uint8_t attn[34] = {};
                int r = ZReadData(attn, 32);
                if (r == GOTCRCW) {
                    std::memset(zmodem.attention, 0, sizeof zmodem.attention);
                    std::memcpy(zmodem.attention, attn, static_cast<std::size_t>(std::min(zmodem.rxCount, 32)));
                    sendHex(ZACK, 1);
                } else {
                    sendHex(ZNAK, 0);
                }
                again = true;
                break;
            }
            case ZCOMPL:
                again = true;
                break;
            case ZFILE: {
                if (hdr[ZF3] != 0) zmodem.useVarHeaders = true;
                zmodem.conversion = hdr[ZF0];
                tryHeader = ZRINIT;
                std::memset(rxData, 0, sizeof rxData);
                int r = ZReadData(rxData, 1024);
                if (r == GOTCRCW) return ZFILE;
                sendHex(ZNAK, 0);
                again = true;
                break;
            }
            case ZFIN:
                goodbye();
                return ZCOMPL;
            case ZCAN:
            case ZCARRIER:
                return ZERROR;
            case ZFREECNT:
                sendHex(ZACK, ZmodemFreeBytes());
                again = true;
                break;
            case ZCOMMAND: {
                int r = ZReadData(rxData, 1024);
                if (r != GOTCRCW) {
                    sendHex(ZNAK, 0);
                    again = true;
                    break;
                }
                // Acknowledged as completed; a command from the peer is never run.
                ZSetPosition(0);
                if (zmodem.line != nullptr) zmodem.line->flushInput();
                ZDropInput();
                while (zcomplSent < 20) {
                    ZSendHexHeader(ZCOMPL, zmodem.txHeader);
                    ++zcomplSent;
                    if (ZGetHeader(hdr) == ZFIN) break;
                }
                goodbye();
                return ZCOMPL;
            }
            case ZTIMEOUT:
                if (transferRequest.abortRequested) return ZERROR;
                break;
            default:
                break;
            }
        }
    }
    return 0;
}

// The wait for the sender's answer to a ZRPOS. It ends with a ZDATA at the
// position asked for; it is over (and the next error asks again) after a quiet
// line of five seconds, after ten seconds, or after more bytes than the
// sender's and the line's buffers can hold. While it lasts, stale ZDATA and
// runs of garbage are skipped; the first damaged header is answered, since it
// may be the sender's answer itself.
class ResyncWait {
public:
    // afterDamage: this ZRPOS answered a damaged header of the last wait.
    explicit ResyncWait(bool afterDamage)
        : asked_(std::chrono::steady_clock::now()), mark_(zmodem.lineBytes), answered_(afterDamage) {}
    // The next header; while waiting, a quiet line ends the read sooner.
    int header(std::uint8_t* hdr) {
        if (!active_) return ZGetHeader(hdr);
        int kept = zmodem.rxTimeout;
        zmodem.rxTimeout = std::min(kept, kQuietTenths);
        int c = ZGetHeader(hdr);
        zmodem.rxTimeout = kept;
        return c;
    }
    bool waiting() {
        if (!active_) return false;
        if (std::chrono::steady_clock::now() - asked_ > std::chrono::seconds(10) ||
            zmodem.lineBytes - mark_ > kSlackBytes)
            active_ = false;
        return active_;
    }
    void done() { active_ = false; }
    bool mayAnswerDamage() { return !answered_; }

private:
    static constexpr int kQuietTenths = 50;
    static constexpr std::uint64_t kSlackBytes = 128 * 1024;
    std::chrono::steady_clock::time_point asked_;
    std::uint64_t mark_;
    bool answered_;
    bool active_ = true;
};

void closeAfterError() {
    GifFeedAbort();
    ZmodemAbandonFile();
}

// One file: ZEOF when complete, ZSKIP when refused or skipped, ZERROR.
int receiveFile() {
    std::uint8_t hdr[kZMaxHeaderLen];
    if (!ZmodemOpenTarget(rxData, zmodem.rxCount)) {
        tryHeader = ZSKIP;
        return ZSKIP;
    }
    int retries = 20;
    firstData = true;
    lastShown = {};
    bool askedForDamage = false;
    for (;;) {
        sendHex(ZRPOS, zrx.received);
        // One ZRPOS per error: until the sender answers with ZDATA at that
        // position, what arrives was mostly sent before it saw the ZRPOS
        // (stale data, its headers, and whatever damage the line did to
        // them), and asking again for every piece of it would make the
        // sender start over and over until it gives up.
        ResyncWait resync(askedForDamage);
        askedForDamage = false;
        bool reposition = false;
        while (!reposition) {
            int c = resync.header(hdr);
            switch (c) {
            case ZFILE:
                // The offer again: the sender has not seen our ZRPOS (lrzsz's sz
                // reads past it when it takes a second ZRINIT), so it is sent again.
                ZReadData(rxData, 1024);
                reposition = true;
                break;
            case ZSKIP:
                closeAfterError();
                ShowTransferMessage("Skipping file");
                return ZSKIP;
            case ZNAK:
            case ZTIMEOUT:
                if (--retries < 0 || transferRequest.abortRequested) {
                    ShowTransferMessage("Timeout");
                    return ZERROR;
                }
                // After a ZNAK a subpacket may follow; a quiet line brings none,
                // and waiting for one would only delay the next ZRPOS.
                if (c == ZNAK) ZReadData(rxData, 1024);
                reposition = true;
                break;
            case ZDATA: {
                if (zmodem.rxPosition != zrx.received) {
                    if (resync.waiting()) break;  // its data is skipped by the header search
                    if (--retries < 0) return ZERROR;
                    ZSendAttention();
                    reposition = true;
                    break;
                }
                resync.done();
                if (firstData) {
                    firstData = false;
                    ShowTransferProtocol(zmodem.rxCrc32 ? "Zmodem-32" : "Zmodem-16");
                    zrx.startTime = std::time(nullptr);
                }
                bool nextHeader = false;
                while (!nextHeader && !reposition) {
                    int r = ZReadData(rxData, 1024);
                    int count = zmodem.rxCount;
                    switch (r) {
                    case ZCAN:
                        ShowTransferMessage("Zcan received");
                        return ZERROR;
                    case GOTCRCE:
                        if (!writeData(count)) goto writeFailed;
                        retries = 20;
                        nextHeader = true;
                        break;
                    case GOTCRCQ:
                        sendHex(ZACK, zrx.received + count);
                        [[fallthrough]];
                    case GOTCRCG:
                        if (!writeData(count)) goto writeFailed;
                        retries = 20;
                        break;
                    case GOTCRCW: {
                        if (!writeData(count)) goto writeFailed;
                        sendHex(ZACK, zrx.received);
                        const std::uint8_t xon = ZXON;
                        ZSendRaw(&xon, 1);
                        retries = 20;
                        nextHeader = true;
                        break;
                    }
                    case ZTIMEOUT:
                        if (--retries < 0 || transferRequest.abortRequested) {
                            ShowTransferMessage("Timeout");
                            return ZERROR;
                        }
                        reposition = true;
                        break;
                    case ZERROR:
                        if (--retries < 0) {
                            ShowTransferMessage("Crc error");
                            return ZERROR;
                        }
                        ZSendAttention();
                        reposition = true;
                        break;
                    default:
                        reposition = true;
                        break;
                    }
                }
                break;
            }
            case ZEOF:
                if (zmodem.rxPosition != zrx.received) break;  // a stale ZEOF: read on
                showProgress(true);
                if (!ZmodemCloseFile()) {
                    tryHeader = ZFERR;
                    ShowTransferMessage("Close error");
                    return ZERROR;
                }
                GifFeedFinish();
                ShowTransferMessage("Normal EOF");
                return ZEOF;
            case ZERROR:
                if (resync.waiting()) {
                    // A damaged header may be the sender's answer itself: the
                    // first one of a wait is answered, the rest are skipped.
                    if (!zmodem.rxDamaged || !resync.mayAnswerDamage()) break;
                    askedForDamage = true;
                }
                if (--retries < 0) {
                    ShowTransferMessage("Header garbage");
                    return ZERROR;
                }
                ZSendAttention();
                reposition = true;
                break;
            default:
                ShowTransferMessage("header error");
                return ZERROR;
            }
        }
    }
writeFailed:
    closeAfterError();
    ShowTransferMessage("Disk Write error");
    return ZERROR;
}

int files() {
    for (;;) {
        int r = receiveFile();
        if (r == ZERROR) {
            TransferLog("Transfer Aborted on " + LogDate() + "\r\n");
            return ZERROR;
        }
        if (r == ZSKIP) {
            TransferLog("Skipping file on " + LogDate() + "\r\n");
            ShowTransferCps(0);
        } else {
            // A file that moved no bytes (empty, or complete already) has no
            // rate: the entry's average and count stay as they are.
            if (zrx.received > zrx.resumeStart) RecordTransferStats(2, lastCps);
            ++filesReceived;
            TransferLog("Transfer Complete on " + LogDate() + " " + std::to_string(lastCps) + " cps\r\n");
        }
        int h = handshake();
        if (h == ZFILE) continue;
        if (h == ZCOMPL) return 0;
        TransferLog("Transfer Aborted on " + LogDate() + "\r\n");
        return ZERROR;
    }
}

// The wait before the first ZRINIT: 2 s for the sender's request to arrive
// and settle, over at once when a whole ZRQINIT has come (its end, the run of
// zero digits before the CR, is there even when the trigger took its start):
// that sender now waits for our answer and sends nothing more.
void startWait() {
    int zeros = 0;
    for (int slice = 0; slice < 40 && !transferRequest.abortRequested; ++slice) {
        for (;;) {
            int c = ZReadByte(0);
            if (c == ZCARRIER) return;
            if (c < 0) break;
            c &= 0x7F;
            if (c == '\r' && zeros >= 12) {
                // The rest of that header (LF, XON) comes with it.
                while (ZInputWaiting()) ZReadByte(0);
                return;
            }
            zeros = c == '0' ? zeros + 1 : 0;
        }
        pause(50);
    }
}

bool batch() {
    int r = handshake();
    if (r == ZCOMPL) return true;
    if (r == ZFILE && files() == 0) return true;
    if (r != ZFILE) {
        // Nobody offered a file or said goodbye (r 0), or the sender cancelled.
        if (r == 0) ShowTransferMessage("Timeout");
        TransferLog("Transfer Aborted on " + LogDate() + "\r\n");
    }
    ZCancel();
    GifFeedAbort();
    ZmodemAbandonFile();
    return false;
}

}  // namespace

std::uint16_t ZmodemReceive() {
    if (!portOpen || portLine() == nullptr) {
        ShowDeviceNotOpen();
        PostTransferResult(false);
        return 0;
    }
    SuspendReceiveThread();
    zmodem.line = portLine();
    ShowTransferProtocol("Zmodem");
    filesReceived = 0;
    tryHeader = ZRINIT;
    zrx = ZmodemRxFile{};
    ZmodemDefaults();
    ZmodemPortMode(ZmodemPortKind());

    // What is left of the sender's request (the trigger may have taken its start)
    // is drained before the first ZRINIT goes out.
    startWait();
    auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (zmodem.line->receiveQueueCount() != 0 && std::chrono::steady_clock::now() < drainEnd) {
        ZDropInput();
        ZReadByte(1);
    }
    ZDropInput();

    bool ok = batch();
    if (!ok && ZInputWaiting()) {
        ZCancel();
        pause(2000);
        ZReadByte(1);
    }
    ZmodemPortMode(0);
    PostTransferResult(ok);
    ResumeReceiveThread();
    return static_cast<std::uint16_t>(filesReceived);
}

}  // namespace kv
