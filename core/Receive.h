// The receive thread: it opens the device (see OpenPort), reads the line in
// adaptive chunks, watches the trigger window for the automatic ZMODEM start and
// the script's wait string, hands CompuServe B+ starts (ENQ, DLE 'B') to the B+
// engine, copies the raw stream to the capture file and the script screen pipe,
// and hands each chunk to the terminal window (WM_USER+9, mp1 = receiveBuffer,
// mp2 = byte count), waiting for displayDoneEvent before it reads again. While
// dialingFlag is set it cuts the stream into modem response lines instead
// (WM_USER+10 to the dialing dialog, mp1 = length of modemLine). While the line
// is quiet it polls carrier detect (WM_USER+18 on, WM_USER+19 off).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Event.h"
#include "platform/Messages.h"

namespace kv {

constexpr std::uint32_t WMU_AUTO_ZMODEM_TRIGGER = WM_USER + 1;
constexpr std::uint32_t WMU_CHUNK_RECEIVED = WM_USER + 9;
constexpr std::uint32_t WMU_MODEM_LINE = WM_USER + 10;
constexpr std::uint32_t WMU_DEVICE_OPEN_FAILED = WM_USER + 11;
constexpr std::uint32_t WMU_CARRIER_ON = WM_USER + 18;
constexpr std::uint32_t WMU_CARRIER_OFF = WM_USER + 19;
constexpr std::uint32_t WMU_CISB_START = WM_USER + 22;

constexpr std::size_t kReceiveBufferSize = 1000;
constexpr std::size_t kTriggerWindowSize = 1025;
constexpr std::size_t kModemLineSize = 80;

// The windows the thread posts to; set by the user interface (0 = none: what
// would go there is dropped and the thread does not wait for it).
extern std::atomic<HWND> hwndTerminal;  // WM_USER+9
extern std::atomic<HWND> hwndDialing;   // WM_USER+10
extern std::atomic<HWND> hwndClient;    // WM_USER+1, +11, +18, +19, +22

// Hand-over state.
extern std::uint8_t receiveBuffer[kReceiveBufferSize + 1];   // the chunk, NUL behind it
extern std::uint8_t triggerWindow[kTriggerWindowSize];      // last 1024 bytes, oldest first, NUL
extern char modemLine[kModemLineSize];                      // response line while dialing
extern std::atomic<std::uint16_t> chunkCounter;             // chunks that were not modem lines
extern std::atomic<std::uint16_t> receiveRunning;
extern std::atomic<std::uint16_t> dialingFlag;              // set by the dialer

// The script interpreter's wait: set scriptWaitString, then the flag; the thread
// clears the flag and posts the event when the string arrives.
extern std::atomic<std::uint16_t> scriptWaitFlag;
extern char scriptWaitString[256];
// The REXX bridge's screen pipe: while the flag is set every displayed chunk is
// also written to the descriptor.
extern std::atomic<std::uint16_t> scriptScreenFlag;
extern std::atomic<int> scriptScreenPipe;

// Events of the hand-overs (they live for the whole run).
extern Event& openDoneEvent;     // after the open attempt, and again as the thread ends
extern Event& displayDoneEvent;  // posted by the terminal window / dialer when done with a chunk
extern Event& openRetryEvent;    // posted by the main window after the Device Open Error dialog
extern Event& scriptWaitEvent;

// What other modules do for the thread and the transmit path; set at start-up.
// An empty hook is skipped.
struct ReceiveHooks {
    std::function<bool()> captureActive;                                // capture file open
    std::function<void(const std::uint8_t*, std::size_t)> captureWrite;  // raw bytes to it
    std::function<void()> emptyAnsiPending;                             // drop a half-read escape sequence
    // Typed text for the script generator; called for every typed character,
    // the generator keeps it only while it records.
    std::function<void(const std::uint8_t*, std::size_t)> recordTyped;
    // Local echo: typed text fed to the emulator as if received (UI thread).
    std::function<void(const std::uint8_t*, std::size_t)> echoChunk;
};
extern ReceiveHooks receiveHooks;

// The terminal was shown a whole ZMODEM ZRQINIT (the receive thread notes
// it): its sender now waits for a receiver's answer. Take... says whether one
// was noted within the last ms and forgets it.
void NoteZrqinitShown();
bool TakeZrqinitShown(int ms);

// True while a receive thread exists (opening, running or suspended).
bool ReceiveThreadAlive();

// The thread body (started by OpenPort).
void ReceiveThread();

}  // namespace kv
