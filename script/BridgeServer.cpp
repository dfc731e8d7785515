// The two threads that serve a running session: the screen-pipe reader, which
// shows what the script writes as if it had been received, and the request
// server, which reads the library's requests and answers them.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "config/Setup.h"
#include "core/Capture.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "platform/Ui.h"
#include "script/Bridge.h"
#include "script/BridgeRelay.h"
#include "script/Interpreter.h"
#include "script/Options.h"
#include "term/ScreenBuffer.h"
#include "transfer/Transfer.h"
#include "transfer/TransferStart.h"

namespace kv {

namespace {

constexpr std::uint32_t WMU_CAPTURE_STARTED = WM_USER + 25;
constexpr std::uint32_t WMU_CLIPBOARD_READ = WM_USER + 29;
constexpr std::uint32_t WMU_CLIPBOARD_SET = WM_USER + 30;
constexpr std::uint32_t WMU_CLIPBOARD_APPEND = WM_USER + 31;
constexpr int CMD_STOP_CAPTURE = 10036;
constexpr int kPollSliceMs = 100;
constexpr int kAfterEndMs = 2000;  // the screen pipe is still read this long after a session's end
constexpr int kGridRows = 242;
constexpr std::size_t kMaxScreenChars = 2048;

// The next byte of the request pipe: the byte, -1 when the session has ended
// (bridge inactive) or closed its end, -2 when nothing came within a slice.
int nextByte(int fd, bool keepWaiting) {
    for (;;) {
        if (!bridgeActive.load()) return -1;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, kPollSliceMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (keepWaiting) continue;
            return -2;
        }
        unsigned char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Every writer has gone. The session is ending; wait for that.
        ::usleep(kPollSliceMs * 1000);
        if (!keepWaiting) return -2;
    }
}

// One NUL-ended text of at most `size` bytes with its NUL. A longer text is
// cut there and the rest of it, up to its NUL, is read and dropped, so that
// its bytes are never taken for the next request.
std::string readText(const BridgeByteSource& next, std::size_t size) {
    std::string text;
    for (;;) {
        int c = next(true);
        if (c <= 0) break;  // NUL, or the session ended
        if (text.size() + 1 < size) text.push_back(static_cast<char>(c));
    }
    return text;
}

void reply(const std::string& text) { writeBridgeReply(text.c_str(), text.size() + 1); }

unsigned long toNumber(const std::string& text) { return static_cast<unsigned long>(std::strtol(text.c_str(), nullptr, 10)); }

void copyField(char* field, std::size_t size, const std::string& text) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

std::string joinDirectory(const char* directory, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    std::string dir(directory, strnlen(directory, 255));
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

void postClient(std::uint32_t msg, MPARAM mp1 = 0, MPARAM mp2 = 0) {
    if (HWND client = hwndClient.load()) mainQueue().post(client, msg, mp1, mp2);
}

// Whether the main client window can take the transfer command. The result of
// the previous transfer reaches the script just before the window gives the
// commands back, so a script that asks again at once is given a moment. When
// the command stays unavailable (another transfer runs, or there is no
// window) the script gets "0" instead of waiting for a result that would
// never come.
bool transferCommandAvailable(int command) {
    constexpr int kGraceMs = 3000;
    if (hwndClient.load() == 0) return false;
    for (int waited = 0; !ui().isMenuItemEnabled(command); waited += 20) {
        if (waited >= kGraceMs || !bridgeActive.load()) return false;
        ::usleep(20 * 1000);
    }
    return true;
}

std::uint16_t protocolOf(std::uint8_t code) {
    switch (code) {
    case BR_XMODEM_SEND: case BR_XMODEM_RECEIVE: return XmodemCrc;
    case BR_XMODEM_1K_SEND: case BR_XMODEM_1K_RECEIVE: return Xmodem1K;
    case BR_YMODEM_SEND: case BR_YMODEM_RECEIVE: return YmodemBatch;
    case BR_YMODEMG_SEND: case BR_YMODEMG_RECEIVE: return YmodemG;
    case BR_ZMODEM_SEND: case BR_ZMODEM_RECEIVE: return Zmodem;
    case BR_ASCII_SEND: case BR_ASCII_RECEIVE: return Ascii;
    case BR_KERMIT_SEND: case BR_KERMIT_RECEIVE: return Kermit;
    case BR_XMODEM_CHK_SEND: case BR_XMODEM_CHK_RECEIVE: return XmodemChecksum;
    case BR_CISB_SEND: case BR_CISB_RECEIVE: return CisB;
    default: return 0;
    }
}

void singleUpload(std::uint8_t code, const std::string& text) {
    if (!transferCommandAvailable(kUploadCommand)) return reply("0");
    TransferRequest& r = transferRequest;
    r.presetProtocol = protocolOf(code);
    copyField(r.transferName, sizeof r.transferName, text);
    r.fileList[0] = text;
    r.fileCount = 1;
    postClient(WM_COMMAND, kUploadCommand);
}

void download(std::uint8_t code, const std::string& text) {
    if (!transferCommandAvailable(kDownloadCommand)) return reply("0");
    TransferRequest& r = transferRequest;
    r.presetProtocol = protocolOf(code);
    copyField(r.transferName, sizeof r.transferName, text);
    postClient(WM_COMMAND, kDownloadCommand);
}

bool isBatchSend(std::uint8_t code) {
    return code == BR_YMODEM_SEND || code == BR_YMODEMG_SEND || code == BR_ZMODEM_SEND || code == BR_KERMIT_SEND;
}

void batchUpload(std::uint8_t code, const std::vector<std::string>& names) {
    if (!transferCommandAvailable(kUploadCommand)) return reply("0");
    TransferRequest& r = transferRequest;
    r.presetProtocol = protocolOf(code);
    r.fileCount = 0;
    for (const auto& n : names) r.fileList[r.fileCount++] = n;
    if (code == BR_KERMIT_SEND) copyField(r.transferName, sizeof r.transferName, r.fileCount ? r.fileList[0] : "");
    postClient(WM_COMMAND, kUploadCommand);
}

void setDownloadPath(const std::string& text) {
    std::string dir = text.substr(0, sizeof setup.downloadPath - 2);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    copyField(setup.downloadPath, sizeof setup.downloadPath, dir);
}

std::string cursorPosition(const std::string& which) {
    if (strcasecmp(which.c_str(), "row") == 0) return std::to_string(screen.cursorRow);
    if (strcasecmp(which.c_str(), "column") == 0) return std::to_string(screen.cursorColumn);
    return std::string();
}

int displayLastColumn() {
    if (setup.emulation == 162 || setup.emulation == 174) return 79;  // TTY, ANSI
    return setup.lastColumn;
}

std::string screenCharacters(const std::string& rowText, const std::string& columnText, const std::string& countText) {
    unsigned row = toNumber(rowText) & 0xFFFF, column = toNumber(columnText) & 0xFFFF;
    unsigned long count = toNumber(countText) & 0xFFFF;
    unsigned last = static_cast<unsigned>(displayLastColumn());
    if (row >= kGridRows || column >= last) return std::string();
    if (row <= 240 && (240 - row) * static_cast<unsigned long>(last) < count) count = (240 - row) * last;
    if (count > kMaxScreenChars) count = kMaxScreenChars;
    std::string out(count + 1, '\0');
    int n = screen.readText(static_cast<int>(row), static_cast<int>(column), static_cast<int>(count), out.data());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // A cell holding NUL would end the reply early; the text stops there as read.
    return out.substr(0, out.find('\0'));
}

std::string captureOn(const std::string& name) {
    if (CaptureActive()) return "0";
    if (!StartCapture(joinDirectory(setup.capturePath, name), false)) return "0";
    postClient(WMU_CAPTURE_STARTED);
    return "1";
}

std::string captureOff() {
    if (!CaptureActive()) return "0";
    if (hwndClient.load()) postClient(WM_COMMAND, CMD_STOP_CAPTURE);
    else StopCapture();
    return "1";
}

std::string dial(const std::string& name) {
    std::uint32_t before = portSettings.baud;
    ResumeReceiveThread();
    scriptDialing = 1;
    portSettings.baud = 0;
    scriptDialRequest(name.c_str());
    scriptDialing = 0;
    SuspendReceiveThread();
    std::uint32_t rate = portSettings.baud;
    // No connection: the line keeps the rate it had; the script learns 0.
    if (rate == 0) portSettings.baud = before;
    return std::to_string(rate);
}

std::string dialMemo() {
    int i = connectedEntry;
    if (i < 0 || i >= kMaxDialEntries) return std::string();
    const DialEntry& e = dialDirectory[i];
    return std::string(e.memo, strnlen(e.memo, sizeof e.memo));
}

void clipboardRequest(std::uint32_t msg, const std::string* text) {
    int fd = bridgeReplyDescriptor();
    if (!hwndClient.load() || fd < 0) return reply(std::string());
    MPARAM block = 0;
    if (text) {
        char* copy = static_cast<char*>(std::malloc(text->size() + 1));
        if (!copy) return reply(std::string());
        std::memcpy(copy, text->c_str(), text->size() + 1);
        block = reinterpret_cast<MPARAM>(copy);
    }
    postClient(msg, static_cast<MPARAM>(fd), block);
}

bool usesLine(std::uint8_t code) {
    return protocolOf(code) != 0 || code == BR_DIAL || code == BR_CHANGE_OPTION;
}

}  // namespace

namespace {

// The screen pipe as the request server sees it: its descriptor while the
// reader runs, and whether a chunk read from it is still being shown.
std::atomic<int> screenPipeRead{-1};
std::atomic<bool> screenChunkShowing{false};

// What a script wrote to the screen pipe before asking about the screen is
// on the screen when the answer is made: the pipe is drained and the last
// chunk shown (for at most two seconds).
void awaitScreenPipe() {
    constexpr int kMaxWaitMs = 2000, kStepMs = 5;
    for (int waited = 0; waited < kMaxWaitMs && bridgeActive.load(); waited += kStepMs) {
        int fd = screenPipeRead.load(), pending = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &pending) != 0) return;
        if (pending == 0 && !screenChunkShowing.load()) return;
        ::usleep(kStepMs * 1000);
    }
}

}  // namespace

namespace {

// Shows the n bytes in receiveBuffer as received text: the capture file, then
// the terminal window, waiting for it to be done with them while `keepWaiting`
// holds (checked every slice).
template <typename KeepWaiting>
void showReceiveBuffer(std::size_t n, KeepWaiting keepWaiting) {
    receiveBuffer[n] = 0;
    CaptureRaw(receiveBuffer, n);  // writes only while stripping is off
    HWND terminal = hwndTerminal.load();
    if (!terminal) return;
    displayDoneEvent.reset();
    if (mainQueue().post(terminal, WMU_CHUNK_RECEIVED, reinterpret_cast<MPARAM>(receiveBuffer), static_cast<MPARAM>(n)))
        while (!displayDoneEvent.waitFor(kPollSliceMs) && keepWaiting()) {
        }
}

}  // namespace

void screenPipeReader(int fd) {
    screenPipeRead = fd;
    // What the session wrote last is still in the pipe when it ends (a slow
    // terminal window, or a loaded machine): that is shown too, for at most
    // kAfterEndMs, each chunk waited for as long (the program may be closing).
    std::chrono::steady_clock::time_point ended{};
    auto afterEnd = [&ended] {
        if (bridgeActive.load()) return true;
        auto now = std::chrono::steady_clock::now();
        if (ended == std::chrono::steady_clock::time_point{}) ended = now;
        return now - ended < std::chrono::milliseconds(kAfterEndMs);
    };
    for (;;) {
        bool active = bridgeActive.load() != 0;
        if (!active && (sessionWasStopped() || !afterEnd())) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, active ? kPollSliceMs : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (active) continue;
            break;  // the session has ended and the pipe is empty
        }
        screenChunkShowing = true;
        ssize_t n = ::read(fd, receiveBuffer, kScreenPipeChunk);
        if (n <= 0) {
            screenChunkShowing = false;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (!active) break;  // every writer has gone and nothing is left
            ::usleep(kPollSliceMs * 1000);  // the session closed its end: it is ending
            continue;
        }
        // The terminal window is given the chunk until it is done with it: the
        // next read would overwrite the buffer it shows from.
        showReceiveBuffer(static_cast<std::size_t>(n), [&afterEnd] { return !sessionWasStopped() && afterEnd(); });
        receiveBuffer[0] = 0;
        screenChunkShowing = false;
    }
    screenPipeRead = -1;
    std::memset(receiveBuffer, 0, kReceiveBufferSize);
}

void showReceivedText(const std::string& text) {
    constexpr int kDisplayWaitSlices = 2000 / kPollSliceMs;
    for (std::size_t at = 0; at < text.size(); at += kScreenPipeChunk) {
        std::size_t n = std::min(kScreenPipeChunk, text.size() - at);
        std::memcpy(receiveBuffer, text.data() + at, n);
        int slices = 0;
        showReceiveBuffer(n, [&slices] { return ++slices < kDisplayWaitSlices; });
    }
    receiveBuffer[0] = 0;
}

bool readBridgeRequest(const BridgeByteSource& next, BridgeRequestMessage& out) {
    int code = next(false);
    if (code < 0) return false;
    out.code = static_cast<std::uint8_t>(code);
    out.text = readText(next, kRequestTextSize);
    out.more.clear();
    if (isBatchSend(out.code)) {
        long count = std::strtol(out.text.c_str(), nullptr, 10);
        long most = (out.code == BR_YMODEM_SEND || out.code == BR_YMODEMG_SEND) ? 8 : kMaxTransferFiles;
        if (count < 0) count = 0;
        if (count > most) count = most;
        // The names are read whether or not the send can start, so that the
        // next request starts in step.
        for (long i = 0; i < count; ++i) out.more.push_back(readText(next, kRequestNameSize));
    } else if (out.code == BR_GET_CHAR_AT) {
        out.more.push_back(readText(next, kRequestTextSize));  // column
        out.more.push_back(readText(next, kRequestTextSize));  // count
    }
    return true;
}

void requestServer(int fd) {
    BridgeByteSource next = [fd](bool keepWaiting) { return nextByte(fd, keepWaiting); };
    BridgeRequestMessage request;
    while (bridgeActive.load()) {
        if (!readBridgeRequest(next, request)) continue;
        const std::string& text = request.text;
        std::uint8_t c = request.code;
        // Requests the program carries out on the line itself take it from a
        // relay until their reply; a transfer also takes what the relay had
        // read from the line for the script and the script never read.
        if (protocolOf(c) != 0) pauseSessionRelayForTransfer();
        else if (usesLine(c)) pauseSessionRelay();
        switch (c) {
        case BR_XMODEM_SEND: case BR_XMODEM_1K_SEND: case BR_ASCII_SEND: case BR_XMODEM_CHK_SEND:
        case BR_CISB_SEND:
            singleUpload(c, text);
            break;
        case BR_XMODEM_RECEIVE: case BR_XMODEM_1K_RECEIVE: case BR_YMODEM_RECEIVE: case BR_YMODEMG_RECEIVE:
        case BR_ZMODEM_RECEIVE: case BR_ASCII_RECEIVE: case BR_KERMIT_RECEIVE: case BR_XMODEM_CHK_RECEIVE:
        case BR_CISB_RECEIVE:
            download(c, text);
            break;
        case BR_YMODEM_SEND: case BR_YMODEMG_SEND: case BR_ZMODEM_SEND: case BR_KERMIT_SEND:
            batchUpload(c, request.more);
            break;
        case BR_SET_DOWNLOAD_PATH: setDownloadPath(text); break;
        case BR_GET_CURSOR_POSITION:
            awaitScreenPipe();
            reply(cursorPosition(text));
            break;
        case BR_GET_CHAR_AT:
            awaitScreenPipe();
            reply(screenCharacters(text, request.more[0], request.more[1]));
            break;
        case BR_CAPTURE_ON: reply(captureOn(text)); break;
        case BR_CAPTURE_OFF: reply(captureOff()); break;
        case BR_DIAL: reply(dial(text)); break;
        case BR_CHANGE_OPTION:
            ResumeReceiveThread();
            applyOption(text.c_str());
            SuspendReceiveThread();
            reply(std::string());
            break;
        case BR_GET_DIAL_MEMO: reply(dialMemo()); break;
        case BR_CLIPBOARD_COPY: clipboardRequest(WMU_CLIPBOARD_SET, &text); break;
        case BR_CLIPBOARD_APPEND: clipboardRequest(WMU_CLIPBOARD_APPEND, &text); break;
        case BR_CLIPBOARD_PASTE: clipboardRequest(WMU_CLIPBOARD_READ, nullptr); break;
        default: postSessionSemaphore(); break;
        }
    }
}

}  // namespace kv
