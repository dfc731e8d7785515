// The REXX bridge: a script (or any command) run as a child process that gets
// the device descriptor, three pipe descriptors and a semaphore name on its
// command line, the two threads that serve it (screen-pipe reader, request
// server) and the request codes its function library sends.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

// One-byte request codes of the function library.
enum BridgeRequest : std::uint8_t {
    BR_XMODEM_SEND = 1, BR_XMODEM_RECEIVE = 2, BR_XMODEM_1K_SEND = 3, BR_XMODEM_1K_RECEIVE = 4,
    BR_YMODEM_SEND = 5, BR_YMODEM_RECEIVE = 6, BR_YMODEMG_SEND = 7, BR_YMODEMG_RECEIVE = 8,
    BR_ZMODEM_SEND = 9, BR_ZMODEM_RECEIVE = 10, BR_ASCII_SEND = 11, BR_ASCII_RECEIVE = 12,
    BR_SET_DOWNLOAD_PATH = 13, BR_KERMIT_SEND = 16, BR_KERMIT_RECEIVE = 17,
    BR_GET_CURSOR_POSITION = 18, BR_GET_CHAR_AT = 19, BR_XMODEM_CHK_SEND = 22, BR_XMODEM_CHK_RECEIVE = 23,
    BR_CAPTURE_ON = 24, BR_CAPTURE_OFF = 25, BR_CISB_SEND = 26, BR_CISB_RECEIVE = 27, BR_DIAL = 28,
    BR_CHANGE_OPTION = 29, BR_GET_DIAL_MEMO = 30, BR_CLIPBOARD_COPY = 31, BR_CLIPBOARD_APPEND = 32,
    BR_CLIPBOARD_PASTE = 33,
};

constexpr std::size_t kRequestTextSize = 8192;   // one text, NUL included
constexpr std::size_t kRequestNameSize = 255;    // one name of a batch list, NUL included
constexpr std::size_t kScreenPipeChunk = 1000;

// 1 from the start of a session until its end.
extern std::atomic<std::uint16_t> bridgeActive;
// 0 the program owns the device; 2 a launched script or command owns it.
extern std::atomic<std::uint16_t> portOwner;
// The session's process (its own process group), 0 when none runs.
extern std::atomic<pid_t> childProcessId;
// The session semaphore's name while a session runs (tests post / read it).
std::string sessionSemaphoreName();

// One request of the function library as it comes through the request pipe:
// its code byte, the NUL-ended text after it (cut to kRequestTextSize - 1
// bytes) and the texts some codes send after that one: the file names of a
// batch send (as many as its text counts, at most 8 for YMODEM and YMODEM-G,
// kMaxTransferFiles for ZMODEM and Kermit) and the column and count of
// BR_GET_CHAR_AT.
struct BridgeRequestMessage {
    std::uint8_t code = 0;
    std::string text;
    std::vector<std::string> more;
};
// The next byte of a request: the byte, -1 once the session has ended, -2
// when nothing came for a moment (only when `keepWaiting` is false).
using BridgeByteSource = std::function<int(bool keepWaiting)>;
// Reads one request; false when no code byte came (-1 or -2 at its place).
bool readBridgeRequest(const BridgeByteSource& next, BridgeRequestMessage& out);

// Runs `command` as a session with the bridge; returns when it has ended.
// Mode 2 also starts the screen-pipe reader and the request server. Returns
// 0 when a session ran, 1 when the device is not open (or has no descriptor),
// a pipe could not be made or another session is running, otherwise the start
// error (an errno value).
std::uint16_t launchSession(const char* command, int mode);

// Waits for an open of the device that is under way (the receive thread
// opens it); to be called before suspending the receive thread for a session.
void waitForDeviceOpen();

// Runs the current script name as a REXX script on a thread of its own.
void startRexxScriptThread();
// The thread body: script depth, receive thread suspended for the session,
// WM_USER+12 to the main client window at its end.
void rexxScriptThread();
// True while a REXX script thread runs.
bool rexxScriptRunning();
// Ends the session's process tree; with portOwner 2 the read time-out of the
// device control block goes back to 100.
void stopChildProcess();
// True when stopChildProcess ended the running (or last) session.
bool sessionWasStopped();

// The serving threads (started by launchSession with mode 2). The descriptors
// are the program's ends of the screen and request pipes.
void screenPipeReader(int screenRead);
void requestServer(int requestRead);

// Shows text that arrived for a session after it had stopped reading, as
// received text (terminal window and capture). Called with the receive
// thread still suspended.
void showReceivedText(const std::string& text);

// Writes a reply (its bytes and a NUL, given in lengthWithNul) to the reply
// pipe of the running session; nothing when none runs.
void writeBridgeReply(const char* text, std::size_t lengthWithNul);

// Posts the running session's semaphore (unknown request codes).
void postSessionSemaphore();
// The program's end of the reply pipe while a session runs, else -1 (the
// clipboard requests hand it to the main client window).
int bridgeReplyDescriptor();

// How a command is run: the argument vector of the child for a command and
// the six bridge values. A first word ending in "cmd" runs under the REXX
// interpreter with its absolute path; one ending in "exe" that names an
// executable file is run directly (both get the values as further
// arguments); anything else runs through /bin/sh -c as written, with the
// values as its positional parameters $1 to $6.
std::vector<std::string> sessionArgv(const std::string& command, const std::vector<std::string>& values);

// The directory holding librxkvx32.so for sessions: the first of
// rexxLibraryCandidates for this program that holds it; empty when none does.
std::string rexxLibraryDirectory();
// Where the REXX libraries are looked for, for a program in programDir
// (ending in '/'): $KAVRIX_REXXLIB_DIR, the installed ../lib/kavrix, the build
// tree's ../rexxlib, the program's own folder; the build tree's library folder
// only for a program inside that build tree.
std::vector<std::string> rexxLibraryCandidates(const std::string& programDir);

// Fills the bridge's entries of scriptHooks and transferHooks.
void wireRexxBridge();

}  // namespace kv
