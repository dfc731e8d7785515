// The transmit path: typed characters that the key map did not turn into a
// command, and the line queue every write of the user-interface thread goes
// through.
//
// The user-interface thread never waits for the line. What it writes (typed
// keys, key strings, macros, the emulator's answers, dial and hang-up
// strings) is put into a bounded queue that a writer thread of its own hands
// to the line; when the queue cannot take a write whole, the write is refused
// and the refusal hook is told (a beep and "Line is not accepting data").
// Other threads (transfers, scripts, the receive thread) write the line
// directly, after the bytes queued before their write have left, so the two
// keep their order. Paste and import threads put their pieces into the queue
// and wait while it is full.
//
// When a transfer or a script takes the device (SuspendReceiveThread on its
// own thread), the bytes still queued get up to kLineQueueFlushMs to leave
// (FlushLineQueue);
// what is left then is dropped, so nothing typed earlier turns up inside the
// protocol. A hang-up drops the queue (the call ends), and the program end
// gives it the same time before the hang-up sequence.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv {

constexpr std::size_t kLineQueueCapacity = 4096;
constexpr int kLineQueueFlushMs = 2000;
// The status text of a write the queue refused.
constexpr const char* kLineNotAcceptingText = "Line is not accepting data";

// One typed character. Chat mode off: sent, recorded, echoed when
// Setup.localEcho is set. Chat mode on: CR goes out and is echoed as CR LF,
// any other character is sent and always echoed. A refused character is
// neither recorded nor echoed.
void SendTypedCharacter(std::uint8_t c);

// Bytes of typed keys (sequences of the key translation, key strings): like
// PortWrite, and refused while SetTypedKeysRefused holds a reason. False when
// refused.
bool SendTypedBytes(const std::uint8_t* data, std::size_t n);

// While reason is not empty every typed key is refused with it as the status
// text (for a device that has gone away); empty: keys go to the line again.
void SetTypedKeysRefused(const std::string& reason);

// Bytes from a worker thread that must not block on the line (paste, import):
// queued, waiting while the queue is full, until stop is set or the device
// closes. False when they were not queued.
bool PushLineBytes(const std::uint8_t* data, std::size_t n, const std::atomic<bool>* stop);

// Room left in the line queue (bytes).
std::size_t LineQueueRoom();
// Bytes waiting in the line queue.
std::size_t LineQueueSize();
// Drops what waits in the line queue.
void DropLineQueue();
// Gives the waiting bytes up to ms to leave, then drops the rest; a line
// that takes nothing for a moment (300 ms) is not waited for any longer.
void FlushLineQueue(int ms);
// Ends the queue's writer thread and drops the queue (the device closes).
void StopLineWriter();

struct TransmitHooks {
    // Where typed characters go; empty: SendTypedBytes. True when taken.
    std::function<bool(const std::uint8_t* data, std::size_t n)> sendTyped;
    // A write was refused; runs on the thread that wrote (the user-interface
    // thread). The program beeps and shows the status text.
    std::function<void(const std::string& statusText)> refused;
    // A typed key was taken again (window thread): a refusal notice can go.
    std::function<void()> accepted;
};
extern TransmitHooks transmitHooks;

}  // namespace kv
