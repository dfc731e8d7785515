#include "transfer/Ascii.h"

#include <cstdio>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/IndFile.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"
#include "transfer/TransferStart.h"

namespace kv {

int asciiSilenceTimeout = 1000;

namespace {

constexpr int kLineLimit = 79;
constexpr int kSliceMs = 100;

// The device settings of a capture: short write time-out, the silence as the
// read time-out, the handshake of the flow-control setting.
Dcb captureDcb(const Dcb& kept) {
    Dcb d = kept;
    bool hardware = (setup.flowControl & 2) != 0;
    d.writeTimeout = 10;
    d.readTimeout = static_cast<std::uint16_t>(asciiSilenceTimeout);
    d.handshake = hardware ? 0x09 : 0x01;
    d.flowReplace = hardware ? 0x80 : (setup.flowControl == 0 ? 0x40 : kept.flowReplace);
    d.timeoutFlags = (kept.timeoutFlags & 0x10) ? 0x0B : 0x03;
    return d;
}

void showTimeLeft(long remaining) {
    std::int16_t minutes = 0, seconds = 0;
    EstimateTransferTime(remaining / 128, minutes, seconds);
    ShowTransferTimeLeft(minutes < 0 ? 0 : minutes, seconds < 0 ? 0 : seconds);
}

// The next piece of the file: up to and including its LF, at most 79 bytes.
// Bytes are taken as they are (a NUL does not end a line). 0 at the end.
std::size_t readLine(std::FILE* file, std::uint8_t* line) {
    std::size_t n = 0;
    int c;
    while (n < kLineLimit && (c = std::getc(file)) != EOF) {
        line[n++] = static_cast<std::uint8_t>(c);
        if (c == '\n') break;
    }
    return n;
}

}  // namespace

std::uint16_t AsciiReceive(const char* path) {
    if (!portOpen) {
        ShowDeviceNotOpen();
        PostTransferResult(false);
        return 0;
    }
    SuspendReceiveThread();
    bool ok = false;
    DownloadFile download;
    if (!DownloadCreate(download, path)) {
        ShowTransferMessage("File Open Error");
        TransferSleep(1000);
        ShowTransferMessage("Chk Download Path");
        TransferSleep(1000);
    } else {
        Dcb kept;
        bool haveDcb = QueryDcb(kept);
        if (haveDcb) SetDcb(captureDcb(kept));
        ShowTransferProtocol("Ascii");
        SendByte('\r');
        ShowTransferFileName(DisplayFileName(path).c_str());
        ShowTransferMessage("Receiving File");
        long bytes = 0;
        bool written = true;
        // The silence is measured in short slices so that Cancel is seen at
        // once rather than after a full silence period.
        Line* line = portLine();
        int silentMs = 0;
        while (line && !transferRequest.abortRequested) {
            std::uint8_t buf[512];
            int n = line->read(buf, sizeof buf, kSliceMs);
            if (n < 0) break;  // the line is gone
            if (n == 0) {
                silentMs += kSliceMs;
                if (silentMs >= asciiSilenceTimeout * 10) break;
                continue;
            }
            silentMs = 0;
            if (!DownloadWrite(download, buf, static_cast<std::size_t>(n))) {
                written = false;
                break;
            }
            bytes += n;
            ShowTransferBytes(bytes);
        }
        // A full disk must not pass for a complete capture.
        if (!DownloadFinish(download, written)) written = false;
        if (!written) ShowTransferMessage("File Write Error");
        if (haveDcb) SetDcb(kept);
        ok = written;
    }
    ResumeReceiveThread();
    PostTransferResult(ok);
    return ok ? 1 : 0;
}

std::uint16_t AsciiSend(const char* path) {
    std::FILE* file = portOpen ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        PostTransferResult(false);
        return 0;
    }
    long size = FileLength(file);
    ShowTransferFileName(DisplayFileName(path).c_str());
    ShowTransferFileSize(size);
    showTimeLeft(size);
    ShowTransferMessage("Sending File");
    long sent = 0;
    std::uint8_t line[kLineLimit];
    std::size_t n = readLine(file, line);
    while (n > 0 && !transferRequest.abortRequested) {
        PortWrite(line, n);
        sent += static_cast<long>(n);
        ShowTransferBytes(sent);
        showTimeLeft(size - sent);
        n = readLine(file, line);
        if (n > 0 && !transferRequest.abortRequested) TransferSleep(static_cast<int>(setup.importDelayMs));
    }
    std::fclose(file);
    PostTransferResult(true);
    return 1;
}

void RegisterAsciiWorkers() {
    registerTransferWorker(Ascii, kDownloadDirection, AsciiReceive);
    registerTransferWorker(Ascii, kUploadDirection, AsciiSend);
    registerTransferWorker(IndFile, kDownloadDirection, IndFileReceive);
}

}  // namespace kv
