// The built-in modem "VMODEM": a Line whose far end is a Hayes-compatible modem
// emulator. In command mode it takes AT commands (AT, Z, &F, E, V, Q, X, M, L,
// &C, &D, S registers, H, A, O, D/DT/DP, I, &W, &K, A/) and answers with the
// result codes OK, CONNECT [speed], RING, NO CARRIER, ERROR, NO DIALTONE, BUSY,
// NO ANSWER (verbal or numeric, filtered by X and Q). A dialed number is looked
// up in "vmodem.txt" (platform/VModemTargets.h) and reaches a TCP host (telnet,
// platform/Telnet.h), a local program, an
// in-process service such as the demo host, or fails as the file says. Online,
// "+++" with the guard time (S12) before and after returns to command mode;
// carrier detect follows the call with &C1; dropping DTR hangs up with &D2.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Line.h"
#include "platform/Telnet.h"
#include "platform/VModemTargets.h"

namespace kv {

// An in-process service reached by a target name ("demo"): called with the far
// end of a connected socket pair, which it owns from then on (it serves the
// call on its own thread and closes the descriptor to hang up).
using VModemService = std::function<void(int fd)>;
void registerVModemService(const std::string& name, VModemService service);

// The directory whose "vmodem.txt" is read at every dial (ends in '/'; empty
// means the current directory).
void setVModemDirectory(const std::string& dir);
std::string vmodemDirectory();

// Registers the device "VMODEM" with the device registry (platform/Devices.h).
void registerVModem();

class VModem : public Line {
public:
    VModem();
    ~VModem() override;
    VModem(const VModem&) = delete;
    VModem& operator=(const VModem&) = delete;

    int read(std::uint8_t* buf, std::size_t n, int timeoutMs) override;
    int write(const std::uint8_t* buf, std::size_t n) override;
    void flushInput() override;
    void flushOutput() override {}
    void setBreak(bool) override {}
    void setDtr(bool on) override;
    bool carrierDetect() override;
    int modemLines() override;
    bool ringIndicator() override { return false; }
    int receiveQueueCount() override;

    // State for tests and the port status.
    bool inCall() const;          // a connection exists (online or escaped to command mode)
    bool onlineMode() const;      // data passes to the far end
    int sRegister(int n) const;
    // Simulates an incoming call: RING every two seconds, answered by ATA or
    // after S0 rings; the call reaches the target.
    void incomingCall(const VModemTarget& target);

private:
    enum class Mode { Command, Dialing, Online, OnlineCommand };
    enum Result { RC_OK = 0, RC_CONNECT = 1, RC_RING = 2, RC_NO_CARRIER = 3, RC_ERROR = 4,
                  RC_NO_DIALTONE = 6, RC_BUSY = 7, RC_NO_ANSWER = 8 };

    void resetSettings();
    void emit(const std::string& bytes);
    void result(Result r);
    void connectResult(const VModemTarget& target);
    void commandByte(std::uint8_t b);
    void executeCommandLine(const std::string& line);
    bool executeOne(const std::string& cmd, std::size_t& i, bool& stop);
    void hangUpLocked(bool report);
    void worker();
    void dialCall(VModemTarget target, std::string dialed);
    bool connectTarget(const VModemTarget& target, int& fd, Result& failure);
    void pumpOnce();
    void receiveFromFar(const std::uint8_t* data, std::size_t n);
    bool sendToFar(const std::uint8_t* data, std::size_t n);
    long nowMs() const;

    mutable std::mutex m_;
    std::condition_variable rxCv_;
    std::condition_variable workCv_;
    std::deque<std::uint8_t> rx_;

    Mode mode_ = Mode::Command;
    std::string cmd_;
    std::string lastCmd_;
    bool echo_ = true, verbose_ = true, quiet_ = false;
    int xLevel_ = 4, dcdMode_ = 1, dtrMode_ = 2;
    std::uint8_t s_[32] = {};
    bool dtr_ = true;

    // The call.
    int fd_ = -1;
    int childPid_ = -1;
    VModemTarget callTarget_;
    bool dialPending_ = false;
    std::string dialText_;
    std::atomic<bool> abortDial_{false};
    bool ringing_ = false;
    VModemTarget ringTarget_;
    int rings_ = 0;
    long nextRingMs_ = 0;

    std::unique_ptr<TelnetEngine> telnetEngine_;  // a tcp: call speaks telnet

    // "+++" escape.
    long lastTxMs_ = 0;
    int plusCount_ = 0;
    long plusMs_ = 0;

    std::mutex writeMutex_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace kv
