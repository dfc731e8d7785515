// The transfer thread: the protocol tables of uploads and downloads, the
// registration of workers that other modules provide, and the hand-back of
// the result (REXX bridge, WMU_XFER_DONE).
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "core/Port.h"
#include "platform/Ui.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"
#include "transfer/TransferHooks.h"
#include "transfer/TransferStart.h"
#include "transfer/Xmodem.h"

namespace kv {

namespace {

std::mutex registryMutex;
std::map<std::pair<std::uint16_t, int>, TransferWorker>& registry() {
    static std::map<std::pair<std::uint16_t, int>, TransferWorker> table;
    return table;
}

std::atomic<bool> threadRunning{false};
std::atomic<bool> autoZmodemQueued{false};
std::mutex threadMutex;

std::uint16_t runRegistered(std::uint16_t protocol, int direction, const char* path) {
    TransferWorker w = transferWorker(protocol, direction);
    if (!w) {
        ShowTransferMessage("Protocol not available");
        PostTransferResult(false);
        return 0;
    }
    return w(path);
}

// The B+ rows: the worker gets the port in B+ mode with the ENQ answered.
std::uint16_t runCisB(int direction, const char* path, bool automatic) {
    if (!transferWorker(automatic ? CisBAuto : CisB, direction))
        return runRegistered(automatic ? CisBAuto : CisB, direction, path);
    SuspendReceiveThread();
    if (!automatic) {
        TransferSleep(1000);
        if (cisBHooks.setProtocolLine) cisBHooks.setProtocolLine(true);
        else SetProtocolLine(true);
        if (cisBHooks.answerEnq) cisBHooks.answerEnq();
    }
    std::uint16_t r = runRegistered(automatic ? CisBAuto : CisB, direction, path);
    ResumeReceiveThread();
    return r;
}

void handBack(std::uint16_t result) {
    if (transferHooks.rexxBridgeActive && transferHooks.rexxBridgeActive() && transferHooks.rexxWriteResult) {
        char text[16];
        int n = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(result));
        transferHooks.rexxWriteResult(text, static_cast<std::size_t>(n) + 1);
    }
    if (transferClientWindow) mainQueue().post(transferClientWindow, WMU_XFER_DONE, 0, 0);
}

}  // namespace

void registerTransferWorker(std::uint16_t protocol, int direction, TransferWorker worker) {
    std::lock_guard<std::mutex> g(registryMutex);
    registry()[{protocol, direction}] = worker;
}

TransferWorker transferWorker(std::uint16_t protocol, int direction) {
    std::lock_guard<std::mutex> g(registryMutex);
    auto it = registry().find({protocol, direction});
    return it == registry().end() ? nullptr : it->second;
}

std::uint16_t UploadThread() {
    TransferRequest& r = transferRequest;
    std::uint16_t result = 0;
    switch (r.protocol) {
    case XmodemChecksum:
        ShowTransferProtocol("Xmodem Chk");
        result = XmodemSend(r.transferName, 128, kXmodemChecksum);
        break;
    case XmodemCrc:
        ShowTransferProtocol("Xmodem Crc");
        result = XmodemSend(r.transferName, 128, kXmodemCrc);
        break;
    case Xmodem1K:
        ShowTransferProtocol("1K_Xmodem");
        result = XmodemSend(r.transferName, 1024, kXmodemCrc);
        break;
    case YmodemBatch:
    case YmodemG:
        result = YmodemSend(r.fileList, r.fileCount);
        break;
    case CisB:
        result = runCisB(kUploadDirection, r.transferName, false);
        break;
    case Kermit:
        result = runRegistered(Kermit, kUploadDirection, r.transferName);
        break;
    case Zmodem:
        ShowTransferProtocol("Zmodem");
        result = runRegistered(Zmodem, kUploadDirection, r.transferName);
        break;
    case Ascii:
        ShowTransferProtocol("Ascii");
        result = runRegistered(Ascii, kUploadDirection, r.transferName);
        break;
    default:
        result = runRegistered(r.protocol, kUploadDirection, r.transferName);
        break;
    }
    if (r.protocol != CisB) {
        for (int i = 0; i < r.fileCount && i < kMaxTransferFiles; ++i) std::string().swap(r.fileList[i]);
    }
    handBack(result);
    return result;
}

std::uint16_t DownloadThread() {
    TransferRequest& r = transferRequest;
    char path[256];
    std::snprintf(path, sizeof path, "%s", DownloadDirectory().c_str());
    JoinDownloadPath(path, sizeof path, r.transferName);
    // A typed name is the user's choice, but it never replaces the program's own files.
    bool typed = r.protocol == XmodemChecksum || r.protocol == XmodemCrc || r.protocol == Xmodem1K ||
                 r.protocol == Ascii || r.protocol == IndFile;
    if (typed) {
        DownloadTarget target = PlaceTypedFile(path);
        std::snprintf(path, sizeof path, "%s", target.path.c_str());
    }
    std::uint16_t result = 0;
    switch (r.protocol) {
    case XmodemChecksum: result = XmodemReceive(path, 128, kXmodemChecksum); break;
    case XmodemCrc: result = XmodemReceive(path, 128, kXmodemCrc); break;
    case Xmodem1K: result = XmodemReceive(path, 1024, kXmodemCrc); break;
    case YmodemBatch: result = YmodemReceive(4); break;
    case YmodemG: result = YmodemReceive(5); break;
    case CisB: result = runCisB(kDownloadDirection, path, false); break;
    case CisBAuto: result = runCisB(kDownloadDirection, path, true); break;
    default: result = runRegistered(r.protocol, kDownloadDirection, path); break;
    }
    handBack(result);
    return result;
}

bool StartTransferThread() {
    std::lock_guard<std::mutex> g(threadMutex);
    int direction = transferRequest.transferDirection;
    if (threadRunning || (direction != kUploadDirection && direction != kDownloadDirection)) return false;
    threadRunning = true;
    autoZmodemQueued = false;  // only what this thread's download queues counts
    transferRequest.transferDirection = 0;
    // Detached: the program may end while a transfer still runs (it is then killed).
    std::thread([direction] {
        if (direction == kUploadDirection) UploadThread();
        else DownloadThread();
        threadRunning = false;
        // Posted after the thread is over, so the hub can start the next one.
        if (autoZmodemQueued.exchange(false) && transferClientWindow)
            mainQueue().post(transferClientWindow, WMU_AUTO_ZMODEM, 0, 0);
    }).detach();
    return true;
}

bool TransferThreadRunning() { return threadRunning; }

void QueueAutoZmodem() { autoZmodemQueued = true; }

bool WaitTransferThread(long timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (threadRunning && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !threadRunning;
}

void OnTransferDone() {
    ui().setMenuItemEnabled(kDownloadCommand, true);
    ui().setMenuItemEnabled(kUploadCommand, true);
    // A REXX script owns the device: the worker resumed the receive thread at
    // its end, so take it back for the script. A session that ended meanwhile
    // has resumed the thread itself, perhaps before this suspend: asked again
    // after it, such a suspend is undone.
    auto scriptOwnsDevice = [] { return transferHooks.rexxBridgeActive && transferHooks.rexxBridgeActive(); };
    if (scriptOwnsDevice()) {
        SuspendReceiveThread();
        if (!scriptOwnsDevice()) ResumeReceiveThread();
    }
    if (transferHooks.repaintTerminal) transferHooks.repaintTerminal();
}

}  // namespace kv
