#include "transfer/Kermit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config/Profile.h"
#include "config/Setup.h"
#include "core/Port.h"
#include "platform/Line.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"

namespace kv {

namespace {

std::string nameAndExtension(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}


void showTimeLeft(long remainingBytes) {
    std::int16_t minutes = 0, seconds = 0;
    EstimateTransferTime(remainingBytes / 128, minutes, seconds);
    ShowTransferTimeLeft(minutes, seconds);
}

void closeFile() {
    if (kermit.file) std::fclose(kermit.file);
    kermit.file = nullptr;
    kermit.readPos = kermit.readCount = 0;
}

// Counts an attempt of the current state; false once six were made.
bool countTry() { return ++kermit.tries <= 6; }
// With a window, copies of packets already taken come in runs (the sender
// answers every request for one): more of them are allowed in a row.
bool countOldTry() { return ++kermit.oldTries <= (kermit.window > 1 ? 64 : 6); }

int previousSeq() { return kermit.seq == 0 ? 63 : kermit.seq - 1; }

void sendAck(int seq) { KSendPacket('Y', seq, 0, nullptr); }

// The acknowledgement of a Send-Init carries this side's parameters and, as
// the Send-Init itself, the one-character check in a short packet.
void sendParamsAck(int seq) {
    std::uint8_t params[kKermitParamsSize];
    int n = KSendParams(params);
    int check = kermit.checkType;
    bool longPackets = kermit.longPackets;
    kermit.checkType = 1;
    kermit.longPackets = false;
    KSendPacket('Y', seq, n, params);
    kermit.checkType = check;
    kermit.longPackets = longPackets;
}

// Opens one upload file and shows its figures; false when it cannot be read.
bool openUpload(const std::string& path) {
    kermit.readPos = kermit.readCount = 0;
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
    std::uint8_t text[90];
    int n = 0;
    int limit = std::min(85, std::max(10, kermit.spsiz - 8));
    for (char ch : reason) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Plain printable text, nothing the far end would take for a prefix.
        if (c < 32 || c > 126 || c == kermit.quote || c == '&') continue;
        if (n >= limit) break;
        text[n++] = c;
    }
    text[n] = 0;
    KSendPacket('E', kermit.seq, n, text);
    if (kermit.window > 1) KDrainInput(300, 3000);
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
    KResetInput();
    kermit.basicOnly = profileSwitch(PROFILE_KEY_KERMIT_BASIC);
    // A network line is reliable by itself; the profile says so for a serial one.
    Line* line = portLine();
    kermit.peerReliable = !kermit.basicOnly && (profileSwitch(PROFILE_KEY_KERMIT_RELIABLE) || (line && line->reliable()));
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

std::uint16_t KermitSend() {
    if (!beginTransfer("Kermit Send")) return 0;
    char text[40];
    std::snprintf(text, sizeof text, "Sending %d files", transferRequest.fileCount);
    ShowTransferMessage(text);

    static std::uint8_t reply[kKermitMaxData + 2];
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
            std::uint8_t params[kKermitParamsSize];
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
            // The data phase runs its own window and attempts.
            state = KSendFileData() ? 'Z' : 'A';
            kermit.tries = 0;
            continue;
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
        case 'F': state = 'D'; break;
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
    static std::uint8_t data[kKermitMaxData + 2];
    static KermitReceiveWindow ahead;
    static KermitRequests requests;
    ahead.reset();
    requests.reset();
    char state = 'R';
    kermit.seq = 0;
    kermit.tries = 0;
    bool discarding = false;  // the file being sent is skipped
    int badRun = 0;           // damaged packets in a row with a window
    int quietRun = 0;         // waits in a row in the data phase that ended in silence
    KermitReceivePace pace;
    // Asks for a packet of the window: ahead of the answer can come the new
    // packets the window still lets go and the answers to the other requests.
    auto askFor = [&](int s) {
        KSendPacket('N', s, 0, nullptr);
        pace.asked(s);
        requests.sent(s, kermit.window - ahead.span(kermit.seq) + requests.openCount());
    };
    // A packet came in the data phase (seq -1: damaged): a request whose answer
    // should have come by now goes again while its packet is still missing.
    auto arrived = [&](int seq) {
        if (seq >= 0) requests.answered(seq);
        for (int s : requests.arrival())
            if ((s - kermit.seq + 64) % 64 < kermit.window && !ahead.has(s)) askFor(s);
    };

    // Writes one data field of the file in progress; false on a write error.
    auto take = [&](const std::uint8_t* field, int n) {
        if (discarding || KDecodeData(field, n)) return true;
        ShowTransferMessage("Disk Write error");
        sendError("Disk Write error");
        return false;
    };
    auto stepForward = [&] {
        kermit.oldTries = kermit.tries;
        kermit.tries = 0;
        kermit.seq = (kermit.seq + 1) % 64;
    };

    while (state != 'C' && state != 'A') {
        if (aborted() || !countTry()) {
            state = 'A';
            break;
        }
        int len = 0, rseq = 0;
        // With a window the packet due is asked for again after a short wait:
        // the first silence after the line's own pace, the next ones after at
        // most three seconds. A streaming sender can send nothing again (a NAK
        // ends its transfer): a silence there is waited out for the whole time-out.
        int waitMs = -1;
        if (state == 'D' && kermit.window > 1 && !kermit.streaming)
            waitMs = quietRun == 0 ? pace.waitMs() : std::min(kermit.timeout, 3) * 1000;
        char type = KReadPacket(len, rseq, data, waitMs);
        if (state == 'D') {
            quietRun = type == 0 ? quietRun + 1 : 0;
            if (type == 'D') pace.arrived(rseq, kermit.packetMs);
            if (kermit.window > 1 && (type == 'D' || type == 'Q')) arrived(type == 'D' ? rseq : -1);
        }
        // With a window damaged packets come in runs; they are bounded on their
        // own, while time-outs still count as attempts.
        if (type == 'Q' && kermit.window > 1 && state == 'D') {
            --kermit.tries;
            if (++badRun > 100) { state = 'A'; break; }
        } else if (type != 0) {
            badRun = 0;
        }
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
            if (type == 'Q') KSendPacket('N', kermit.seq, 0, nullptr);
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
            if (type == 0 || type == 'Q') {
                // Ask for the packet due: a damaged one may be it (a later one
                // missing is asked for when the packet after it comes). After a
                // time-out only with a window; stop and wait leaves that to the sender.
                if (kermit.window <= 1) {
                    if (type == 'Q') KSendPacket('N', kermit.seq, 0, nullptr);
                } else if (type == 0 && kermit.streaming) {
                    // the sender is slow, not lost: nothing to ask for
                } else if (type == 0 || !requests.open(kermit.seq)) {
                    askFor(kermit.seq);
                }
                break;
            }
            if (type == 'D') {
                auto place = KermitReceiveWindow::place(rseq, kermit.seq, kermit.window);
                if (place == KermitReceiveWindow::Place::Ahead) {
                    for (int missing : ahead.missingBefore(rseq, kermit.seq))
                        if (!requests.open(missing)) askFor(missing);
                    if (!ahead.has(rseq)) ahead.store(rseq, data, len);
                    sendAck(rseq);
                    kermit.tries = 0;
                } else if (place == KermitReceiveWindow::Place::Due) {
                    if (!take(data, len)) { state = 'A'; break; }
                    if (!kermit.streaming) sendAck(kermit.seq);
                    stepForward();
                    // Packets that came ahead of this one follow it now.
                    while (ahead.has(kermit.seq)) {
                        ahead.drop(kermit.seq);
                        const auto& field = ahead.data(kermit.seq);
                        if (!take(field.data(), static_cast<int>(field.size()))) { state = 'A'; break; }
                        stepForward();
                    }
                    ahead.passed(kermit.seq);
                } else if (place == KermitReceiveWindow::Place::Old && !kermit.streaming) {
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
                ahead.reset();
                requests.reset();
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
                ahead.reset();
                requests.reset();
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
