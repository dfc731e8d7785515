// A line over a network connection: raw TCP (bytes as they are), telnet
// (platform/Telnet.h), or telnet with the COM-PORT option (a remote serial
// port: the line settings go to the far port, its modem-state notifications
// drive carrier detect).
//
// A line made for a dialing entry starts unconnected and takes what is
// written to it as a small modem would: a line ending in CR is a command;
// "AT…D HOST[:PORT]" (a T or P right after the D is the dial type) or a bare
// "HOST[:PORT]" connects, answering "CONNECT rate" or "NO CARRIER"; any other
// AT command answers "OK". A line made from a URL connects when it is opened.
// Connected, carrier detect is on; the far end closing drops it (a read
// reports -1 once, then the line reads as a quiet line without carrier);
// dropping DTR closes the connection (on a remote serial port it drops the
// far port's DTR instead).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Line.h"
#include "platform/Telnet.h"

namespace kv {

enum class NetKind { Tcp, Telnet, Rfc2217 };

struct NetAddress {
    NetKind kind = NetKind::Telnet;
    std::string host;
    int port = 23;
};

int defaultNetPort(NetKind kind);
// Connects a non-blocking TCP socket (close-on-exec, no Nagle delay) to
// host:port within timeoutMs; -1 on failure (errno says why) or when `abort` becomes true.
int connectTcp(const std::string& host, int port, int timeoutMs, const std::atomic<bool>& abort);
// The device name of a kind ("TCP", "TELNET", "RFC2217"), any letter case; false for others.
bool netKindForName(const std::string& name, NetKind& kind);
// "HOST", "HOST:PORT", "[V6]:PORT" or a bare IPv6 address; false when ill-formed.
bool parseHostPort(const std::string& text, int defaultPort, std::string& host, int& port);
// "telnet://HOST[:PORT]", "tcp://…", "rfc2217://…" (the scheme in any letter case).
bool isNetUrl(const std::string& text);
bool parseNetUrl(const std::string& text, NetAddress& out);

// The command side of a line that dials like a small modem. Written bytes
// gather into command lines ended by CR (LF is ignored, a line is cut at 256
// characters); `take` returns the lines completed. A line is then read as
// nothing to do, an answer ("OK", "ERROR" from the caller) or an address:
// "AT…D ADDRESS" (a T or P right after the D is the dial type) or a bare
// "ADDRESS". Leading '+' and blanks are dropped.
struct DialCommand {
    enum Kind { None, Ok, Dial } kind = None;
    std::string address;  // Dial: the text after ATD[T|P], or the whole line
};
class DialCommandReader {
public:
    std::vector<std::string> take(const std::uint8_t* buf, std::size_t n);
    static DialCommand parse(const std::string& line);

private:
    std::string cmd_;
};

class NetLine : public Line {
public:
    explicit NetLine(NetKind kind);
    ~NetLine() override;
    NetLine(const NetLine&) = delete;
    NetLine& operator=(const NetLine&) = delete;

    // Connects at once (blocking, at most timeoutMs); true when connected.
    bool connect(const std::string& host, int port, int timeoutMs);
    // Makes a connect() under way on another thread give up at once.
    void stopConnect() { abortDial_ = true; }
    // Closes the connection (no answer text).
    void hangUp();
    bool connected() const;
    // The telnet state of the connection (nullptr for raw TCP or none).
    const TelnetEngine* telnet() const { return engine_.get(); }

    int read(std::uint8_t* buf, std::size_t n, int timeoutMs) override;
    int write(const std::uint8_t* buf, std::size_t n) override;
    void flushInput() override;
    void flushOutput() override;
    void setBreak(bool on) override;
    void setDtr(bool on) override;
    bool carrierDetect() override;
    bool ringIndicator() override;
    bool clearToSend() override;
    int receiveQueueCount() override;
    int fd() const override;
    // Raw TCP and telnet are; a remote serial port ends in a serial line.
    bool reliable() const override { return kind_ != NetKind::Rfc2217; }
    // A remote serial port has modem lines (its reported state, DTR and RTS as
    // set); telnet and raw TCP have none, so no modem initialisation goes there.
    int modemLines() override;

    bool setBitRate(std::uint32_t bitsPerSecond) override;
    bool setLineControl(const LineControl& lc) override;
    bool setDcb(const Dcb& dcb) override;

    // What a remote serial port acknowledged last (0 = not yet): the rate and
    // the COM-PORT codes of data size, parity (1 none, 2 odd, 3 even, 4 mark,
    // 5 space) and stop size (1 one, 2 two, 3 one and a half).
    struct RemoteSettings {
        std::uint32_t bitRate = 0;
        std::uint8_t dataSize = 0, parity = 0, stopSize = 0;
    };
    RemoteSettings remoteSettings() const {
        std::lock_guard<std::mutex> l(m_);
        return remote_;
    }

    // Opened from a URL: connected at open (a far end closing gives no "NO CARRIER" text).
    void markOpenedConnected() { openedConnected_ = true; }

private:
    void commandLine(const std::string& line);
    void startDial(const std::string& host, int port);
    bool attach(int fd);                          // takes a connected socket
    void dropLocked(bool report);                 // m_ held
    bool sendRaw(int fd, const std::string& bytes);
    void sendComPort(const std::string& frames);  // remote serial port only
    void comPortNotice(std::uint8_t command, const std::string& payload);
    void answer(const std::string& text);         // m_ held
    std::string sizeReportLocked();               // NAWS when the terminal's size changed

    const NetKind kind_;
    mutable std::mutex m_;
    std::condition_variable rxCv_;
    std::mutex writeMutex_;
    int fd_ = -1;
    std::vector<int> deadFds_;  // closed connections; released when no reader can be in poll() on them
    std::unique_ptr<TelnetEngine> engine_;
    std::string rx_;            // data bytes (or modem answers) not read yet
    bool lossToReport_ = false;
    bool openedConnected_ = false;
    DialCommandReader commands_;
    std::thread dialer_;
    std::atomic<bool> abortDial_{false};
    bool dialing_ = false;
    std::chrono::steady_clock::time_point nextSizeCheck_{};
    // Remote serial port state.
    RemoteSettings remote_;
    bool modemStateKnown_ = false;
    std::uint8_t modemState_ = 0;
    bool dtr_ = true;
};

// Opens the line a device name stands for when it is a network kind ("SSH"
// too, built with libssh) or URL; nullptr when the name is neither (or a
// URL's connection failed, its reason given to deviceNotice: `handled` then
// tells the two apart).
std::unique_ptr<Line> openNetLine(const std::string& name, bool& handled);

// Keeps a URL for this run under a short device name ("TELNET-URL",
// "TCP-URL", "RFC2217-URL") that fits the stored device name; "" when the URL
// is ill-formed.
std::string registerNetUrlDevice(const std::string& url);
// The URL kept under a short device name by registerNetUrlDevice; "" for another name.
std::string netUrlOfDevice(const std::string& name);

}  // namespace kv
