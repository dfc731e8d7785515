// The receive thread: opening, the read loop, triggers, hand-overs.
#include "core/Receive.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/PortState.h"
#include "core/ReceiveInternal.h"
#include "platform/Devices.h"
#include "platform/Ui.h"

namespace kv {

std::atomic<HWND> hwndTerminal{0};
std::atomic<HWND> hwndDialing{0};
std::atomic<HWND> hwndClient{0};

std::uint8_t receiveBuffer[kReceiveBufferSize + 1];
std::uint8_t triggerWindow[kTriggerWindowSize];
char modemLine[kModemLineSize];
std::atomic<std::uint16_t> chunkCounter{0};
std::atomic<std::uint16_t> receiveRunning{0};
std::atomic<std::uint16_t> dialingFlag{0};
std::atomic<std::uint16_t> scriptWaitFlag{0};
char scriptWaitString[256];
std::atomic<std::uint16_t> scriptScreenFlag{0};
std::atomic<int> scriptScreenPipe{-1};

// Never destroyed: threads may still post them while the program winds down.
Event& openDoneEvent = *new Event;
Event& displayDoneEvent = *new Event;
Event& openRetryEvent = *new Event;
Event& scriptWaitEvent = *new Event;

ReceiveHooks receiveHooks;

namespace {

using port_detail::receiveGate;

constexpr int kReadSizeMax = 998;
constexpr int kWaitSliceMs = 50;
constexpr int kSpinMicroseconds = 200;
constexpr std::size_t kWindowData = kTriggerWindowSize - 1;  // 1024 bytes; the NUL stays

enum : int { kWoken = -2 };

bool running() { return receiveRunning.load() != 0; }

// Waits for an event while the thread holds nothing; returns false when the
// thread is to end. Waiting happens outside the line so a suspend completes.
bool waitOutsideLine(Event& e) {
    SuspendGate& gate = receiveGate();
    gate.leave();
    // While data flows the consumer answers within microseconds: watch for that
    // briefly before sleeping, which saves a wake-up on every chunk.
    auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    for (unsigned i = 1; !e.isPosted(); ++i) {
        if ((i & 63) == 0) {
            if (std::chrono::steady_clock::now() >= spinUntil) break;
            std::this_thread::yield();  // lets a consumer sharing this CPU run
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    while (!e.waitFor(kWaitSliceMs))
        if (!running()) break;
    return gate.enter() && running();
}

// Sleeps outside the line; false when the thread is to end.
bool sleepOutsideLine(long ms) {
    SuspendGate& gate = receiveGate();
    gate.leave();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running() && std::chrono::steady_clock::now() < until)
        port_detail::sleepMs(std::min<long>(kWaitSliceMs, ms));
    return gate.enter() && running();
}

// Reads up to n bytes, waiting at most timeoutMs for the first; kWoken when a
// suspend or stop wants the thread; -1 when the line failed.
int readLine(Line& line, std::uint8_t* buf, std::size_t n, int timeoutMs) {
    SuspendGate& gate = receiveGate();
    const int fd = line.fd();
    if (fd >= 0) {
        // While data flows it is already there: take it without a poll().
        if (!gate.wanted()) {
            int r = line.read(buf, n, 0);
            if (r != 0) return r;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            int wait = static_cast<int>(std::max<long>(0, left.count()));
            pollfd p[2] = {{fd, POLLIN, 0}, {gate.wakeFd(), POLLIN, 0}};
            int r = ::poll(p, 2, wait);
            if (r == 0) return 0;
            if (r < 0 && errno != EINTR) return -1;
            if (r > 0 && (p[1].revents & POLLIN)) {
                gate.drainWake();
                if (gate.wanted()) return kWoken;
            }
            if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) return line.read(buf, n, 0);
            if (wait == 0) return 0;
            // A wake-up left over from a suspend that is already over: keep waiting.
        }
    }
    // A line without a descriptor: read in short slices, watching the gate between them.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (gate.wanted()) return kWoken;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        int slice = static_cast<int>(std::clamp<long>(left.count(), 0, 20));
        int r = line.read(buf, n, slice);
        if (r != 0 || slice == 0) return r;
    }
}

// Parks at the safe point between reads when a suspend is pending; false when
// the thread is to end.
bool safePoint() {
    SuspendGate& gate = receiveGate();
    if (!gate.wanted()) return running();
    gate.leave();
    return gate.enter() && running();
}

void clearWindow() { std::memset(triggerWindow, 0, sizeof triggerWindow); }

bool windowHas(const char* text, std::size_t maxLen) {
    std::size_t len = strnlen(text, maxLen);
    if (len == 0 || len > kWindowData) return false;
    return ::memmem(triggerWindow, kWindowData, text, len) != nullptr;
}

void emptyAnsiPending() {
    if (receiveHooks.emptyAnsiPending) receiveHooks.emptyAnsiPending();
}

void writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

int lineReadTimeoutMs(Line& line) {
    Dcb d;
    if (!line.queryDcb(d)) return 1000;
    return std::max(10, d.readTimeout * 10);
}

// The opening sequence on the thread; true when the device is open.
bool openDevice() {
    clearWindow();
    std::unique_ptr<Line> line = openLineByName(portSettings.deviceName);
    if (!line) {
        if (!retryAllowed) return false;
        openRetryEvent.reset();
        // Nobody to run the Device Open Error dialog: fail as without a retry.
        port_detail::awaitingRetry = true;
        if (!mainQueue().post(hwndClient.load(), WMU_DEVICE_OPEN_FAILED)) {
            port_detail::awaitingRetry = false;
            return false;
        }
        bool retried = waitOutsideLine(openRetryEvent);
        port_detail::awaitingRetry = false;
        if (!retried) return false;
        line = port_detail::takeRetryLine();
        // The dialog may only have checked that the device opens: open it here then.
        if (!line && running()) line = openLineByName(portSettings.deviceName);
        if (!line) return false;
    }
    std::shared_ptr<Line> shared(std::move(line));
    port_detail::installLine(shared);
    portOpen = 1;
    shared->queryDcb(savedDcb);
    if (ApplyLineSettings(portSettings.baud, portSettings.parity, portSettings.dataBits, portSettings.stopBits) != 0) {
        ui().messageBox("Set Baud Rate Error!",
                        "The baud rate selected is not currently supported by the com device driver and/or "
                        "hardware you are using.",
                        MB_OK | MB_WARNING, 388);
    }
    std::string init(setup.initString, strnlen(setup.initString, sizeof setup.initString));
    // Only a line with modem signals has a modem to initialise: a pseudo-
    // terminal or a network line would show the string to a login prompt.
    if (!init.empty() && shared->modemLines() >= 0) {
        if (!sleepOutsideLine(1000)) return true;
        init += '\r';
        shared->write(reinterpret_cast<const std::uint8_t*>(init.data()), init.size());
    }
    return true;
}

struct LoopState {
    int readSize = 1;
    std::size_t lineLength = 0;
    std::uint16_t carrier = 0;
    bool bplusMode = false;
    // The end of the last chunk that may be the start of a download trigger:
    // shown with the next chunk unless that completes the trigger, or when the
    // line goes quiet.
    std::uint8_t held[32] = {};
    std::size_t heldCount = 0;
};

// A ZMODEM sender's ZRQINIT header ("**", ZDLE, 'B', type 00): a sender's
// retry carries no trigger text, only this.
constexpr char kZrqinit[] = "**\x18" "B00";

// A whole ZRQINIT with its flags and check: "**", ZDLE, 'B', then 14 zeros.
constexpr char kWholeZrqinit[] = "**\x18" "B00000000000000";
std::atomic<long long> zrqinitShownMs{0};

long long steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the first download trigger starts in buf (n when none does).
std::size_t triggerStart(const std::uint8_t* buf, std::size_t n) {
    std::size_t at = n;
    auto find = [&](const char* text, std::size_t len) {
        if (len == 0 || len > n) return;
        if (const void* p = ::memmem(buf, n, text, len)) at = std::min(at, static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - buf));
    };
    find(setup.autoZmodemString, strnlen(setup.autoZmodemString, sizeof setup.autoZmodemString));
    find(kZrqinit, sizeof kZrqinit - 1);
    return at;
}

// How many bytes at the end of buf are a proper start of a trigger.
std::size_t triggerPrefixAtEnd(const std::uint8_t* buf, std::size_t n) {
    std::size_t best = 0;
    auto check = [&](const char* text, std::size_t len) {
        for (std::size_t k = std::min(len - 1, n); k > best; --k)
            if (std::memcmp(buf + n - k, text, k) == 0) {
                best = k;
                break;
            }
    };
    std::size_t len = strnlen(setup.autoZmodemString, sizeof setup.autoZmodemString);
    if (len > 0) check(setup.autoZmodemString, len);
    check(kZrqinit, sizeof kZrqinit - 1);
    return best;
}

// Dialing: cut the chunk into modem response lines. False when the thread is to end.
// Cuts the chunk into modem response lines. Returns the number of bytes used,
// or -1 when the thread must stop. When the dialer ends dialing mode while it
// handles a line (CONNECT), the rest of the chunk is host text: it is left for
// the caller to show instead of being cut into lines and lost.
int cutModemLines(const std::uint8_t* buf, int n, LoopState& st) {
    for (int i = 0; i < n; ++i) {
        if (buf[i] == '\r') {
            modemLine[st.lineLength] = '\0';
            MPARAM len = st.lineLength;
            st.lineLength = 0;
            // Each line is handed over on its own: the dialer must have read
            // modemLine before the next line of the same chunk overwrites it.
            displayDoneEvent.reset();
            if (mainQueue().post(hwndDialing.load(), WMU_MODEM_LINE, len)) {
                if (!waitOutsideLine(displayDoneEvent)) return -1;
                displayDoneEvent.post();  // stays posted
            }
            if (!dialingFlag.load()) return i + 1;
        } else if (st.lineLength < kModemLineSize - 1) {
            modemLine[st.lineLength++] = static_cast<char>(buf[i]);
        }
        // Characters beyond 79 are dropped; the line still ends at its CR.
    }
    return n;
}

enum class ChunkResult { Displayed, Skip, Stop };

// Shows the first `shown` bytes of receiveBuffer: the raw capture, a REXX
// script's screen pipe, then the terminal; waits until the window has them.
bool showChunk(std::size_t shown) {
    if (!setup.stripAnsiCapture && receiveHooks.captureActive && receiveHooks.captureWrite &&
        receiveHooks.captureActive())
        receiveHooks.captureWrite(receiveBuffer, shown);
    if (scriptScreenFlag.load()) {
        int fd = scriptScreenPipe.load();
        if (fd >= 0) writeAll(fd, receiveBuffer, shown);
    }
    if (mainQueue().post(hwndTerminal.load(), WMU_CHUNK_RECEIVED, reinterpret_cast<MPARAM>(receiveBuffer), shown)) {
        if (!waitOutsideLine(displayDoneEvent)) return false;
    }
    return true;
}

// The normal case: one chunk of n bytes in receiveBuffer, of which the first
// `inWindow` (held back from the last chunk) are in the trigger window already.
ChunkResult handleChunk(Line& line, int n, LoopState& st, std::size_t inWindow = 0) {
    chunkCounter.fetch_add(1);
    const std::size_t un = static_cast<std::size_t>(n);
    const std::size_t fresh = un - inWindow;
    std::memmove(triggerWindow, triggerWindow + fresh, kWindowData - fresh);
    std::memcpy(triggerWindow + kWindowData - fresh, receiveBuffer + inWindow, fresh);

    if (setup.autoZmodem && (windowHas(setup.autoZmodemString, sizeof setup.autoZmodemString) ||
                             windowHas(kZrqinit, sizeof kZrqinit))) {
        // The host's text up to the trigger is shown; the trigger and the
        // protocol's bytes after it are not.
        std::size_t before = triggerStart(receiveBuffer, static_cast<std::size_t>(n));
        if (before == static_cast<std::size_t>(n)) before = 0;  // begun in a chunk already shown
        clearWindow();
        if (before > 0) {
            displayDoneEvent.reset();
            if (!showChunk(before)) return ChunkResult::Stop;
        }
        emptyAnsiPending();
        st.readSize = 1;
        mainQueue().post(hwndClient.load(), WMU_AUTO_ZMODEM_TRIGGER);
        return ChunkResult::Skip;
    }
    {
        // Only the fresh bytes and the header's length before them: a header
        // noted once is not noted again while it stays in the window.
        const std::size_t len = sizeof kWholeZrqinit - 1;
        const std::size_t from = kWindowData - std::min(kWindowData, fresh + len - 1);
        if (::memmem(triggerWindow + from, kWindowData - from, kWholeZrqinit, len)) NoteZrqinitShown();
    }
    if (scriptWaitFlag.load() && windowHas(scriptWaitString, sizeof scriptWaitString)) {
        scriptWaitFlag = 0;
        scriptWaitEvent.post();
        clearWindow();
    }
    receiveBuffer[un] = 0;

    if (setup.autoCisB) {
        const std::size_t text = strnlen(reinterpret_cast<const char*>(receiveBuffer), un);
        const std::uint8_t* dle = static_cast<const std::uint8_t*>(std::memchr(receiveBuffer, 0x10, text));
        if (std::memchr(receiveBuffer, 0x05, text)) {
            if (!st.bplusMode && cisBHooks.setProtocolLine) cisBHooks.setProtocolLine(true);
            if (cisBHooks.answerEnq) cisBHooks.answerEnq();
            st.bplusMode = true;
            emptyAnsiPending();
            st.readSize = 1;
            return ChunkResult::Skip;
        }
        if (dle) {
            std::size_t at = static_cast<std::size_t>(dle - receiveBuffer);
            std::size_t end = un;
            bool haveNext = true;
            if (at + 1 == un) {
                int r = readLine(line, receiveBuffer + un, 1, lineReadTimeoutMs(line));
                haveNext = r == 1;
                if (haveNext) ++end;
                receiveBuffer[end] = 0;
            }
            if (haveNext && receiveBuffer[at + 1] == 'B') {
                if (!st.bplusMode && cisBHooks.setProtocolLine) cisBHooks.setProtocolLine(true);
                const std::uint8_t* rest = receiveBuffer + at + 2;
                std::size_t restLen = strnlen(reinterpret_cast<const char*>(rest), end - (at + 2));
                restLen = std::min(restLen, sizeof protocolInput.data);
                std::memcpy(protocolInput.data, rest, restLen);
                protocolInput.count = static_cast<int>(restLen);
                protocolInput.position = 0;
                clearWindow();
                emptyAnsiPending();
                st.readSize = 1;
                mainQueue().post(hwndClient.load(), WMU_CISB_START);
                if (!sleepOutsideLine(2000)) return ChunkResult::Stop;
                return ChunkResult::Skip;
            }
            // Another byte after DLE: the chunk (with the extra byte) is shown as usual.
            n = static_cast<int>(end);
        } else if (st.bplusMode) {
            if (cisBHooks.setProtocolLine) cisBHooks.setProtocolLine(false);
            st.bplusMode = false;
        }
    }
    std::size_t shown = static_cast<std::size_t>(n);
    // An end that may be the start of a trigger waits for the next chunk, so
    // that no byte of a download's start is drawn.
    if (setup.autoZmodem) {
        std::size_t hold = std::min(triggerPrefixAtEnd(receiveBuffer, shown), sizeof st.held);
        std::memcpy(st.held, receiveBuffer + shown - hold, hold);
        st.heldCount = hold;
        shown -= hold;
    }
    if (shown > 0 && !showChunk(shown)) return ChunkResult::Stop;
    return ChunkResult::Displayed;
}

// Shows what was held back at the end of the last chunk (the line went quiet
// or a dialing began). False when the thread is to end.
bool showHeld(LoopState& st) {
    if (st.heldCount == 0) return true;
    std::memcpy(receiveBuffer, st.held, st.heldCount);
    std::size_t n = st.heldCount;
    st.heldCount = 0;
    displayDoneEvent.reset();
    return showChunk(n);
}

void receiveLoop() {
    LoopState st;
    st.carrier = setup.monitorDcd ? 1 : 0;
    while (running()) {
        if (!safePoint()) return;
        std::shared_ptr<Line> line = port_detail::currentLine();
        if (!line) return;
        if (st.heldCount > 0 && dialingFlag.load() && !showHeld(st)) return;
        // Bytes held back from the last chunk go first; the read comes after them.
        const std::size_t held = st.heldCount;
        std::memcpy(receiveBuffer, st.held, held);
        const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(st.readSize), kReadSizeMax - held);
        // A held-back end is shown as soon as the burst it came in is over.
        const int timeout = held > 0 ? std::min(50, lineReadTimeoutMs(*line)) : lineReadTimeoutMs(*line);
        int n = readLine(*line, receiveBuffer + held, want, timeout);
        if (n == kWoken) continue;
        if (n == 0 && held > 0) {
            if (!showHeld(st)) return;
            continue;
        }
        if (n <= 0 && port_detail::watchLine(line, n < 0)) {
            // Unplugged: look for the same port once a second until it is back.
            line.reset();
            while (!port_detail::reopenLostDevice())
                if (!sleepOutsideLine(1000)) return;
            continue;
        }
        if (n < 0) {
            // A failed line is not reported; wait a little instead of spinning on it.
            pollfd p{receiveGate().wakeFd(), POLLIN, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n > 0) {
            displayDoneEvent.reset();
            if (dialingFlag.load()) {
                int used = cutModemLines(receiveBuffer, n, st);
                if (used < 0) return;
                if (used < n && !dialingFlag.load()) {
                    // Host text that came in the same read as the connect line.
                    std::memmove(receiveBuffer, receiveBuffer + used, static_cast<std::size_t>(n - used));
                    displayDoneEvent.reset();
                    ChunkResult r = handleChunk(*line, n - used, st);
                    if (r == ChunkResult::Stop) return;
                    if (r == ChunkResult::Skip) continue;
                }
            } else {
                st.heldCount = 0;
                ChunkResult r = handleChunk(*line, n + static_cast<int>(held), st, held);
                if (r == ChunkResult::Stop) return;
                if (r == ChunkResult::Skip) continue;
            }
            int queued = line->receiveQueueCount();
            st.readSize = queued > 1000 ? kReadSizeMax : queued <= 0 ? 1 : std::min(queued, kReadSizeMax);
        }
        if (st.readSize < 5 && setup.monitorDcd) {
            bool cd = line->carrierDetect();
            if (st.carrier == 0 && cd) {
                st.carrier = 1;
                mainQueue().post(hwndClient.load(), WMU_CARRIER_ON);
            } else if (st.carrier == 1 && !cd) {
                st.carrier = 0;
                mainQueue().post(hwndClient.load(), WMU_CARRIER_OFF);
            }
        }
    }
}

}  // namespace

void ReceiveThread() {
    SuspendGate& gate = receiveGate();
    port_detail::threadStarted();
    if (gate.enter()) {
        if (running() && openDevice()) {
            openDoneEvent.post();
            receiveLoop();
        } else if (!portOpen.load()) {
            receiveRunning = 0;
        }
        gate.leave();
    }
    receiveRunning = 0;
    port_detail::threadEnding();
    openDoneEvent.post();
}

void NoteZrqinitShown() { zrqinitShownMs = steadyMs(); }

bool TakeZrqinitShown(int ms) {
    long long at = zrqinitShownMs.exchange(0);
    return at != 0 && steadyMs() - at <= ms;
}

}  // namespace kv
