// The program's side of B+: the link bound to the port, the transfer layer
// bound to files in the download directory and to the statistics window, and
// the entries of the receive loop and the transfer thread.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/BPlus.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"
#include "transfer/TransferHooks.h"
#include "transfer/TransferStart.h"

namespace kv {

namespace {

long now() { return static_cast<long>(std::time(nullptr)); }

// --- link hooks ---

int linkRead(int seconds) { return ReadProtocolByte(seconds); }

void linkWrite(const std::uint8_t* data, std::size_t n) { PortWrite(data, n); }

void* linkAllocate(std::size_t n) { return std::malloc(n); }
void linkRelease(void* p) { std::free(p); }

void showCount(const char* format, unsigned count) {
    char text[40];
    std::snprintf(text, sizeof text, format, count);
    ShowTransferMessage(text);
}

void linkSendError() {
    if (++bplusTransfer.sendErrors >= 3) showCount("Send Error %u", bplusTransfer.sendErrors - 2);
}

void linkReceiveError() {
    if (++bplusTransfer.receiveErrors >= 3) showCount("Receive Error %u", bplusTransfer.receiveErrors - 2);
    // A cancel makes the read give up at once instead of after ten refusals.
    if (transferRequest.abortRequested) bplusLink.errorCount = bplusLink.errorLimit + 1;
}

// --- transfer hooks ---

bool cancelRequested() { return transferRequest.abortRequested != 0; }

void progress(long& counter, long n) {
    BPlusTransfer& t = bplusTransfer;
    counter += n;
    ShowTransferBytes(counter);
    long t1 = now();
    if (t1 != t.startTime) {
        ShowTransferCps(counter / (t1 - t.startTime));
        t.cpsShown = true;
    }
    // The time left needs the size, which only the host's 'T' 'I' gives for a download.
    if (t.fileSize > 0) {
        long blocks = static_cast<std::int16_t>((t.fileSize - counter) / 128);
        if (blocks < 1) blocks = 1;
        std::int16_t minutes = 0, seconds = 0;
        EstimateTransferTime(blocks, minutes, seconds);
        ShowTransferTimeLeft(minutes, seconds);
    }
}

void uploadProgress(long n) { progress(bplusTransfer.bytesSent, n); }
void downloadProgress(long n) { progress(bplusTransfer.bytesReceived, n); }

void showMessage(const char* text) { ShowTransferMessage(text); }

void fileName(const char* name, bool log) {
    // The name as it is used here: no directory, no control characters (which
    // could also forge lines in the log).
    std::string safe = SafePeerFileName(name);
    ShowTransferFileName(DisplayFileName(safe).c_str());
    if (log)
        TransferLog(std::string(bplusTransfer.direction == 'U' ? "Uploading " : "Downloading ") + safe + " on " +
                    LogDate() + "\r\n");
}

void fileSize(long size) {
    ShowTransferFileSize(size);
    bplusTransfer.fileSize = size;
    bplusTransfer.startTime = now();
}

void checkAndKind(int kind) {
    ShowTransferMessage(bplusLink.useCrc ? "Check = CRC" : "Check = Checksum");
    ShowTransferProtocol(kind == kBPlusKindResuming ? "Resume" : kind == kBPlusKindResumed ? "Resume CIS B" : "CIS B");
}

// The host's name, reduced to a plain name in the download directory; empty
// when nothing usable is left.
std::string localPath(const char* name) {
    std::string safe = SafePeerFileName(name);
    return safe.empty() ? std::string() : DownloadDirectory() + safe;
}

// The file being downloaded (its stream is bplusTransfer.file).
DownloadFile received;

std::FILE* openForDownload(const char* name, bool resumeAllowed, bool* resumed) {
    *resumed = false;
    std::string path = PlacePeerFile(name).path;
    if (path.empty()) return nullptr;
    GifFeedStart(path.c_str());
    if (resumeAllowed && setup.cisBRecovery && DownloadContinue(received, path)) {
        std::FILE* f = received.file;
        *resumed = true;
        long length = FileLength(f);
        if (gifFeed.feeding && length > 0) {
            std::vector<std::uint8_t> all;
            try {
                all.resize(static_cast<std::size_t>(length));
            } catch (...) {
                all.clear();
            }
            std::rewind(f);
            if (!all.empty() && std::fread(all.data(), 1, all.size(), f) == all.size())
                GifFeedWrite(f, all.data(), all.size(), false);
        }
        std::rewind(f);
        return f;
    }
    if (!DownloadCreate(received, path)) {
        ShowTransferMessage("File Open Error");
        TransferLog("File Open Error");
        return nullptr;
    }
    return received.file;
}

std::FILE* openForUpload(const char* name) {
    std::string path = localPath(name);
    return path.empty() ? nullptr : std::fopen(path.c_str(), "r+b");
}

int closeFile(std::FILE* f) {
    int r;
    if (f == received.file) {
        // Only a download the host reported complete takes the file's place.
        r = DownloadFinish(received, bplusTransfer.complete) ? 0 : kBPlusIoError;
    } else {
        r = std::fclose(f) == 0 ? 0 : kBPlusIoError;
    }
    if (bplusTransfer.direction == 'D') {
        if (transferRequest.abortRequested || r != 0 || !bplusTransfer.complete) GifFeedAbort();
        else GifFeedFinish();
    }
    return r;
}

int readFile(std::FILE* f, std::uint8_t* data, int n) {
    std::size_t got = std::fread(data, 1, static_cast<std::size_t>(n), f);
    if (got == 0) return std::ferror(f) ? kBPlusIoError : 0;
    return static_cast<int>(got);
}

int writeFile(std::FILE* f, const std::uint8_t* data, int n) {
    if (GifFeedWrite(f, data, static_cast<std::size_t>(n), true) != 0) return kBPlusIoError;
    return n;
}

long fileLength(std::FILE* f) { return FileLength(f); }
void seekToEnd(std::FILE* f) { std::fseek(f, 0, SEEK_END); }

std::uint16_t cisBWorker(const char*) { return BPlusRun(false); }
std::uint16_t cisBAutoWorker(const char*) { return BPlusRun(true); }

}  // namespace

void BPlusClearCounters() {
    BPlusTransfer& t = bplusTransfer;
    t.bytesSent = t.bytesReceived = 0;
    t.sendErrors = t.receiveErrors = 0;
}

int BPlusInit() {
    BPlusLinkHooks& l = bplusLink.hooks;
    l.readByte = linkRead;
    l.writeBytes = linkWrite;
    l.sendError = linkSendError;
    l.receiveError = linkReceiveError;
    l.allocate = linkAllocate;
    l.release = linkRelease;
    BPlusHooks& h = bplusHooks;
    h.link = &bplusLink;
    h.cancelRequested = cancelRequested;
    h.uploadProgress = uploadProgress;
    h.downloadProgress = downloadProgress;
    h.showMessage = showMessage;
    h.fileName = fileName;
    h.fileSize = fileSize;
    h.checkAndKind = checkAndKind;
    h.openForDownload = openForDownload;
    h.openForUpload = openForUpload;
    h.close = closeFile;
    h.read = readFile;
    h.write = writeFile;
    h.length = fileLength;
    h.seekToEnd = seekToEnd;
    BPlusResetLink(bplusLink);
    if (!BPlusAllocateBuffers(bplusLink)) {
        BPlusRelease();
        return 0;
    }
    cisBHooks.answerEnq = BPlusAnswerEnq;
    cisBHooks.setProtocolLine = SetProtocolLine;
    transferHooks.clearCisBCounters = BPlusClearCounters;
    registerTransferWorker(CisB, kUploadDirection, cisBWorker);
    registerTransferWorker(CisB, kDownloadDirection, cisBWorker);
    registerTransferWorker(CisBAuto, kDownloadDirection, cisBAutoWorker);
    return 1;
}

void BPlusRelease() {
    BPlusReleaseSlots(bplusLink);
    BPlusReleaseBuffers(bplusLink);
}

void BPlusAnswerEnq() {
    BPlusResetLink(bplusLink);
    static const std::uint8_t answer[] = {BP_DLE, '+', '+', BP_DLE, '0'};
    PortWrite(answer, sizeof answer);
}

std::uint16_t BPlusRun(bool automatic) {
    BPlusTransfer& t = bplusTransfer;
    t.direction = 0;
    t.file = nullptr;
    t.complete = false;
    t.resumed = false;
    t.fileSize = 0;
    t.cpsShown = false;
    // Without the host's 'T' 'I' the rate is measured from the start of the transfer.
    t.startTime = now();
    if (!portLine()) {
        ShowDeviceNotOpen();
        PostTransferResult(false);
        return 0;
    }
    std::uint32_t baud = portSettings.baud;
    bplusLink.packetSize = baud == 300 ? 129 : baud == 1200 ? 513 : kBPlusMaxPacket;
    int ok = 0;
    if (bplusLink.bufferSize >= bplusLink.packetSize || BPlusAllocateBuffers(bplusLink))
        ok = BPlusTransferFile(bplusHooks, automatic);
    if (t.file) {
        bplusHooks.close(t.file);
        t.file = nullptr;
    }
    SetProtocolLine(false);
    BPlusResetLink(bplusLink);
    BPlusAllocateBuffers(bplusLink);
    if (ok) {
        // A transfer over within its first second has shown no rate yet; the
        // statistics must not take the figure of an earlier transfer.
        if (!t.cpsShown) ShowTransferCps(t.direction == 'U' ? t.bytesSent : t.bytesReceived);
        long cps = std::atol(transferProgress.cps);
        RecordTransferStats(t.direction == 'U' ? 1 : 2, cps);
        TransferLog("Transfer Complete on " + LogDate() + " " + std::string(transferProgress.cps) + " cps\r\n");
    }
    PostTransferResult(ok != 0);
    return ok ? 1 : 0;
}

}  // namespace kv
