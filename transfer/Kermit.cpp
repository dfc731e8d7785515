#include "transfer/Kermit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"

namespace kv {

KermitState kermit;

namespace {

constexpr std::uint8_t SOH = 0x01;

inline std::uint8_t tochar(int x) { return static_cast<std::uint8_t>(x + 32); }
inline int unchar(std::uint8_t c) { return static_cast<int>(c) - 32; }
inline std::uint8_t ctl(std::uint8_t c) { return static_cast<std::uint8_t>(c ^ 64); }

// Even parity of the low seven bits as bit 7.
std::uint8_t evenParityBit(std::uint8_t c) {
    int ones = __builtin_popcount(c & 0x7F);
    return (ones & 1) ? 0x80 : 0x00;
}

std::string nameAndExtension(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int checkOf(const std::uint8_t* chars, int n) {
    unsigned s = 0;
    for (int i = 0; i < n; ++i) s += kermit.eightBitMode ? chars[i] : (chars[i] & 0x7F);
    return static_cast<int>((s + ((s >> 6) & 3)) & 63);
}

long elapsedSince(long start) { return static_cast<long>(std::time(nullptr)) - start; }

long currentCps() {
    long elapsed = elapsedSince(kermit.startTime);
    long divisor = elapsed < 2 ? 1 : elapsed - 1;
    return kermit.bytes / divisor;
}

void showTimeLeft(long remainingBytes) {
    std::int16_t minutes = 0, seconds = 0;
    EstimateTransferTime(remainingBytes / 128, minutes, seconds);
    ShowTransferTimeLeft(minutes, seconds);
}

void closeFile() {
    if (kermit.file) std::fclose(kermit.file);
    kermit.file = nullptr;
}

// Counts an attempt of the current state; false once six were made.
bool countTry() { return ++kermit.tries <= 6; }
bool countOldTry() { return ++kermit.oldTries <= 6; }

int previousSeq() { return kermit.seq == 0 ? 63 : kermit.seq - 1; }

void sendAck(int seq) { KSendPacket('Y', seq, 0, nullptr); }

void sendParamsAck(int seq) {
    std::uint8_t params[8];
    int n = KSendParams(params);
    KSendPacket('Y', seq, n, params);
}

// Opens one upload file and shows its figures; false when it cannot be read.
bool openUpload(const std::string& path) {
    kermit.file = std::fopen(path.c_str(), "rb");
    if (!kermit.file) return false;
    kermit.fileSize = FileLength(kermit.file);
    return true;
}

void startFileFigures(const std::string& path) {
    ShowTransferFileName(DisplayFileName(path).c_str());
    kermit.bytes = 0;
    ShowTransferBytes(0);
    kermit.startTime = static_cast<long>(std::time(nullptr));
    TransferLog("Uploading " + nameAndExtension(path) + " on " + LogDate() + "\r\n");
}

// Opens the upload list's next readable entry, from index on, and shows its
// figures. An entry that is no regular file or cannot be read is skipped with
// a message, as the rest of the batch can still go. False when none is left.
bool openNextUpload(int& index) {
    for (; index < transferRequest.fileCount; ++index) {
        const std::string& path = transferRequest.fileList[index];
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && openUpload(path)) {
            startFileFigures(path);
            showTimeLeft(kermit.fileSize);
            ShowTransferFileSize(kermit.fileSize);
            return true;
        }
        char text[40];
        std::snprintf(text, sizeof text, "Skipping %s", nameAndExtension(path).c_str());
        ShowTransferMessage(text);
        TransferSleep(1000);
    }
    return false;
}

// The received file in progress (kermit.file is its stream).
DownloadFile received;

// The name a file header carries: its field decoded as data is, and a name
// all in upper case (Kermit's common form) in lower case, as names are kept on
// this case-sensitive file system; a name in mixed case stays as it is.
std::string receivedName(const std::uint8_t* field, int n) {
    std::string name = KDecodeField(field, n);
    bool upper = false, lowerSeen = false;
    for (char c : name) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lowerSeen = lowerSeen || (c >= 'a' && c <= 'z');
    }
    if (upper && !lowerSeen)
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

enum class Created { Yes, BadName, No };

// Creates a received file; the name loses any directory part, stays in the
// download directory and never takes a protected name. BadName: nothing of the
// name can be used or the file system refuses it; No: the download directory
// cannot take a file.
Created createReceived(const std::string& name, std::string& path) {
    DownloadTarget target = PlacePeerFile(name);
    path = target.path;
    if (target.path.empty()) return Created::BadName;
    struct stat st {};
    if (::lstat(target.path.c_str(), &st) != 0 && (errno == ENAMETOOLONG || errno == EILSEQ || errno == EINVAL))
        return Created::BadName;
    if (!DownloadCreate(received, target.path)) return Created::No;
    kermit.file = received.file;
    return Created::Yes;
}

// Ends the received file; false when a complete one could not be written out.
bool finishReceived(bool complete) {
    kermit.file = nullptr;
    return DownloadFinish(received, complete);
}

// Tells the sender why the receive ends, so it does not wait for acknowledgements.
void sendError(const std::string& reason) {
    std::uint8_t text[kKermitMaxData + 1];
    int n = 0;
    int limit = std::min(kKermitMaxData, std::max(10, kermit.spsiz - 5));
    for (char ch : reason) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Plain printable text, nothing the far end would take for a prefix.
        if (c < 32 || c > 126 || c == kermit.quote || c == '&') continue;
        if (n >= limit) break;
        text[n++] = c;
    }
    text[n] = 0;
    KSendPacket('E', kermit.seq, n, text);
}

bool aborted() { return transferRequest.abortRequested != 0; }

// Start and end shared by both workers. Returns false when the port is closed.
bool beginTransfer(const char* protocolName) {
    if (!portOpen) {
        PostTransferResult(false);
        return false;
    }
    SuspendReceiveThread();
    ShowTransferProtocol(protocolName);
    KResetState();
    protocolInput.count = 0;
    protocolInput.position = 0;
    LineControl lc;
    if (QueryLineControl(lc) && lc.dataBits != 8 && !setup.kermitForce8Bit) {
        kermit.eightBitMode = 0;
        kermit.parity = lc.parity;
    } else {
        kermit.eightBitMode = 1;
        kermit.parity = 0;
    }
    SetProtocolLine(true);
    return true;
}

void endTransfer(bool success, bool receiving, const char* okText, const char* failText) {
    // A received file still open here was not completed: it never replaces a file.
    auto close = [&] {
        if (!kermit.file) return;
        if (receiving) {
            finishReceived(false);
            GifFeedAbort();
        } else {
            closeFile();
        }
    };
    if (success) {
        SetProtocolLine(false);
        close();
    } else {
        close();
        SetProtocolLine(false);
    }
    ShowTransferMessage(success ? okText : failText);
    ResumeReceiveThread();
    PostTransferResult(success);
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
    b[7] = 0;
    return 7;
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
}

int KEncodeData(std::uint8_t* buffer) {
    int n = 0;
    int c;
    bool readAny = false;
    const int limit = kermit.spsiz - 8;
    while ((c = std::fgetc(kermit.file)) != EOF) {
        readAny = true;
        ++kermit.bytes;
        std::uint8_t b = static_cast<std::uint8_t>(c);
        if (kermit.eightBitMode) {
            std::uint8_t low = b & 0x7F;
            if (low < 32 || low == 127 || low == kermit.quote) {
                buffer[n++] = kermit.quote;
                buffer[n++] = low == kermit.quote ? b : static_cast<std::uint8_t>(b ^ 64);
            } else {
                buffer[n++] = b;
            }
        } else {
            if (b & 0x80) {
                buffer[n++] = kermit.qbin;
                b &= 0x7F;
            }
            if (b < 32 || b == 127) {
                buffer[n++] = kermit.quote;
                b ^= 64;
            } else if (b == kermit.quote || b == '&') {
                buffer[n++] = kermit.quote;
            }
            buffer[n++] = b;
        }
        if (n >= limit) break;
    }
    buffer[n] = 0;
    return readAny ? n : -1;
}

std::string KDecodeField(const std::uint8_t* f, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::uint8_t c = f[i];
        bool high = false;
        if (!kermit.eightBitMode && c == '&' && i + 1 < n) {
            high = true;
            c = f[++i];
        }
        if (c == kermit.quote && i + 1 < n) {
            c = f[++i];
            std::uint8_t low = c & 0x7F;
            if (low == 63 || (low >= 64 && low <= 95)) c = ctl(c);
        }
        if (high) c |= 0x80;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

bool KDecodeData(const std::uint8_t* f, int n) {
    std::string bytes = KDecodeField(f, n);
    bool written = !kermit.file || bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), kermit.file) == bytes.size();
    kermit.bytes += static_cast<long>(bytes.size());
    ShowTransferCps(currentCps());
    ShowTransferBytes(kermit.bytes);
    return written;
}

void KSendPacket(char type, int seq, int n, const std::uint8_t* data) {
    for (int i = 0; i < kermit.npad; ++i) SendByte(KParity(kermit.padc));
    std::uint8_t packet[kKermitMaxData + 8];
    if (n > kKermitMaxData) n = kKermitMaxData;
    int k = 0;
    packet[k++] = KParity(SOH);
    packet[k++] = KParity(tochar(n + 3));
    packet[k++] = KParity(tochar(seq));
    packet[k++] = KParity(static_cast<std::uint8_t>(type));
    for (int i = 0; i < n; ++i) packet[k++] = KParity(data[i]);
    // The check covers LEN through DATA as built.
    packet[k] = 0;
    int check = checkOf(packet + 1, k - 1);
    packet[k++] = KParity(tochar(check));
    packet[k++] = KParity(kermit.eol);
    PortWrite(packet, static_cast<std::size_t>(k));
}

char KReadPacket(int& length, int& seq, std::uint8_t* data) {
    auto readByte = [](int& out) -> bool {
        std::int16_t v = ReadProtocolByte(kermit.timeout);
        if (v < 0) return false;
        out = kermit.eightBitMode ? v : (v & 0x7F);
        return true;
    };
    int c = 0;
    // Wait for the start of a packet.
    for (;;) {
        if (!readByte(c) || aborted()) {
            return (setup.monitorDcd && !CarrierPresent()) ? 'A' : 0;
        }
        if (c == SOH) break;
    }
    int header[3];
restart:
    for (int i = 0; i < 3; ++i) {
        if (!readByte(header[i]) || aborted()) return 0;
        if (header[i] == SOH) goto restart;
    }
    length = unchar(static_cast<std::uint8_t>(header[0])) - 3;
    seq = unchar(static_cast<std::uint8_t>(header[1]));
    // A length outside what short packets carry, or a sequence character outside
    // tochar(0..63), cannot be a good packet.
    if (length < 0 || length > kKermitMaxData || seq < 0 || seq > 63) {
        length = 0;
        seq = 0;
        return 'Q';
    }
    unsigned s = static_cast<unsigned>(header[0] + header[1] + header[2]);
    int stored = 0;
    for (int i = 0; i < length; ++i) {
        if (!readByte(c) || aborted()) return 0;
        if (c == SOH) continue;
        data[stored++] = static_cast<std::uint8_t>(c);
        s += static_cast<unsigned>(c);
    }
    data[stored] = 0;
    length = stored;
    int check = 0;
    if (!readByte(check)) return 0;
    int expected = static_cast<int>((s + ((s >> 6) & 3)) & 63);
    if (unchar(static_cast<std::uint8_t>(check)) != expected) return 'Q';
    return static_cast<char>(header[2]);
}

std::uint16_t KermitSend() {
    if (!beginTransfer("Kermit Send")) return 0;
    char text[40];
    std::snprintf(text, sizeof text, "Sending %d files", transferRequest.fileCount);
    ShowTransferMessage(text);

    std::uint8_t field[kKermitMaxData + 2];
    std::uint8_t reply[kKermitMaxData + 2];
    int fieldLength = 0;
    int index = 0;
    int sent = 0;  // files whose end the receiver acknowledged
    char state = 'S';
    kermit.seq = 0;
    kermit.tries = 0;

    while (state != 'C' && state != 'A') {
        if (aborted() || !countTry()) {
            state = 'A';
            break;
        }
        switch (state) {
        case 'S': {
            std::uint8_t params[8];
            int n = KSendParams(params);
            KSendPacket('S', kermit.seq, n, params);
            break;
        }
        case 'F': {
            std::string name = nameAndExtension(transferRequest.fileList[index]);
            KSendPacket('F', kermit.seq, static_cast<int>(std::min<std::size_t>(name.size(), kKermitMaxData)),
                        reinterpret_cast<const std::uint8_t*>(name.data()));
            break;
        }
        case 'D':
            KSendPacket('D', kermit.seq, fieldLength, field);
            ShowTransferBytes(kermit.bytes);
            showTimeLeft(kermit.fileSize - kermit.bytes);
            ShowTransferCps(currentCps());
            break;
        case 'Z': KSendPacket('Z', kermit.seq, 0, nullptr); break;
        case 'B': KSendPacket('B', kermit.seq, 0, nullptr); break;
        }

        int rlen = 0, rseq = 0;
        char type = KReadPacket(rlen, rseq, reply);
        bool forward = false;
        if (state == 'S') {
            if (type == 'Y' && rseq == kermit.seq) forward = true;
            else if (type == 'N' || type == 'Q' || type == 0 || type == 'Y') continue;
            else { state = 'A'; break; }
        } else {
            if (type == 'N' && rseq == (kermit.seq + 1) % 64) forward = true;
            else if (type == 'N') continue;
            else if (type == 'Y' && rseq == kermit.seq) forward = true;
            else if (type == 'Y' || type == 'Q' || type == 0) continue;
            else { state = 'A'; break; }
        }
        if (!forward) continue;

        kermit.tries = 0;
        kermit.seq = (kermit.seq + 1) % 64;
        switch (state) {
        case 'S':
            KTakeParams(reply, rlen);
            if (kermit.eol == 0) kermit.eol = 10;
            if (kermit.quote == 0) kermit.quote = '#';
            // With nothing to send the batch ends at once (and counts as failed).
            state = openNextUpload(index) ? 'F' : 'B';
            break;
        case 'F':
        case 'D':
            fieldLength = KEncodeData(field);
            state = fieldLength < 0 ? 'Z' : 'D';
            break;
        case 'Z':
            closeFile();
            ++sent;
            ++index;
            if (!openNextUpload(index)) {
                state = 'B';
                break;
            }
            ++kermit.files;
            ShowTransferMessage("Next File");
            state = 'F';
            break;
        case 'B': state = 'C'; break;
        }
    }

    bool ok = state == 'C' && sent > 0;
    if (!ok) TransferLog("Transfer Aborted on " + LogDate() + "\r\n");
    endTransfer(ok, false, "Successful Send", "Send failed.");
    return ok ? static_cast<std::uint16_t>(sent) : 0;
}

std::uint16_t KermitReceive() {
    if (!beginTransfer("Kermit")) return 0;
    std::uint8_t data[kKermitMaxData + 2];
    char state = 'R';
    kermit.seq = 0;
    kermit.tries = 0;
    bool discarding = false;  // the file being sent is skipped

    while (state != 'C' && state != 'A') {
        if (aborted() || !countTry()) {
            state = 'A';
            break;
        }
        int len = 0, rseq = 0;
        char type = KReadPacket(len, rseq, data);
        switch (state) {
        case 'R':
            if (type == 0) break;
            if (type == 'Q') { KSendPacket('N', kermit.seq, 0, nullptr); break; }
            if (type == 'S') {
                KTakeParams(data, len);
                sendParamsAck(kermit.seq);
                kermit.oldTries = kermit.tries;
                kermit.tries = 0;
                kermit.seq = (kermit.seq + 1) % 64;
                state = 'F';
                break;
            }
            state = 'A';
            break;
        case 'F':
            if (type == 0 || type == 'Q') break;
            if (type == 'S' || type == 'Z') {
                if (!countOldTry() || rseq != previousSeq()) { state = 'A'; break; }
                if (type == 'S') sendParamsAck(rseq); else sendAck(rseq);
                kermit.tries = 0;
                break;
            }
            if (type == 'F') {
                if (rseq != kermit.seq) { state = 'A'; break; }
                std::string sent = receivedName(data, len), path;
                Created made = createReceived(sent, path);
                if (made != Created::Yes) {
                    char text[300];
                    std::string shown = path.empty() ? SafePeerFileName(sent) : DisplayFileName(path);
                    std::snprintf(text, sizeof text, "Could not create %s\n", shown.c_str());
                    ShowTransferMessage(text);
                    if (made == Created::No) {
                        sendError("Could not create " + shown);
                        state = 'A';
                        break;
                    }
                    // A name that cannot be used: the file is skipped, the batch goes on.
                    TransferLog("Skipping file on " + LogDate() + "\r\n");
                    discarding = true;
                    sendAck(kermit.seq);
                    kermit.oldTries = kermit.tries;
                    kermit.tries = 0;
                    kermit.seq = (kermit.seq + 1) % 64;
                    state = 'D';
                    break;
                }
                discarding = false;
                ShowTransferFileName(DisplayFileName(path).c_str());
                GifFeedStart(path.c_str());
                kermit.bytes = 0;
                ShowTransferBytes(0);
                sendAck(kermit.seq);
                kermit.oldTries = kermit.tries;
                kermit.tries = 0;
                kermit.seq = (kermit.seq + 1) % 64;
                kermit.startTime = static_cast<long>(std::time(nullptr));
                TransferLog("Downloading " + nameAndExtension(path) + " on " + LogDate() + "\r\n");
                state = 'D';
                break;
            }
            if (type == 'B') {
                if (rseq != kermit.seq) { state = 'A'; break; }
                sendAck(kermit.seq);
                state = 'C';
                break;
            }
            state = 'A';
            break;
        case 'D':
            if (type == 0) break;
            if (type == 'Q') { KSendPacket('N', kermit.seq, 0, nullptr); break; }
            if (type == 'D') {
                if (rseq == kermit.seq && discarding) {
                    // The data of a skipped file is acknowledged and dropped.
                    sendAck(kermit.seq);
                    kermit.oldTries = kermit.tries;
                    kermit.tries = 0;
                    kermit.seq = (kermit.seq + 1) % 64;
                } else if (rseq == kermit.seq) {
                    if (!KDecodeData(data, len)) {
                        ShowTransferMessage("Disk Write error");
                        sendError("Disk Write error");
                        state = 'A';
                        break;
                    }
                    sendAck(kermit.seq);
                    kermit.oldTries = kermit.tries;
                    kermit.tries = 0;
                    kermit.seq = (kermit.seq + 1) % 64;
                } else if (rseq == previousSeq()) {
                    if (!countOldTry()) { state = 'A'; break; }
                    sendAck(rseq);
                    kermit.tries = 0;
                } else {
                    state = 'A';
                }
                break;
            }
            if (type == 'F') {
                if (rseq != previousSeq() || !countOldTry()) { state = 'A'; break; }
                sendAck(rseq);
                kermit.tries = 0;
                break;
            }
            if (type == 'Z' && discarding) {
                if (rseq != kermit.seq) { state = 'A'; break; }
                sendAck(kermit.seq);
                discarding = false;
                kermit.seq = (kermit.seq + 1) % 64;
                state = 'F';
                break;
            }
            if (type == 'Z') {
                if (rseq != kermit.seq) { state = 'A'; break; }
                // The file is written out before the sender hears it arrived.
                if (!finishReceived(true)) {
                    GifFeedAbort();
                    ShowTransferMessage("Disk Write error");
                    sendError("Disk Write error");
                    state = 'A';
                    break;
                }
                sendAck(kermit.seq);
                GifFeedFinish();
                kermit.seq = (kermit.seq + 1) % 64;
                // An empty file has no rate of its own (the text still shows
                // the last file's): 0 cps, and the entry's average stays as it is.
                long cps = kermit.bytes > 0 ? std::atol(transferProgress.cps) : 0;
                if (kermit.bytes > 0) RecordTransferStats(2, cps);
                else ShowTransferCps(0);
                ++kermit.files;
                TransferLog("Transfer Complete on " + LogDate() + " " + std::to_string(cps) + " cps\r\n");
                state = 'F';
                break;
            }
            state = 'A';
            break;
        }
    }
    bool ok = state == 'C';
    if (!ok) TransferLog("Transfer Aborted on " + LogDate() + "\r\n");
    endTransfer(ok, true, "Successful Receive", "Receive failed.");
    return ok ? static_cast<std::uint16_t>(kermit.files) : 0;
}

}  // namespace kv

#include "transfer/TransferStart.h"

namespace kv {

void RegisterKermitWorkers() {
    registerTransferWorker(Kermit, kUploadDirection, [](const char*) -> std::uint16_t { return KermitSend(); });
    registerTransferWorker(Kermit, kDownloadDirection, [](const char*) -> std::uint16_t { return KermitReceive(); });
}

}  // namespace kv
