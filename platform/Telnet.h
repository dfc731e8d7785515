// The telnet protocol of a client connection, without any I/O: received bytes
// go in and come out as data bytes plus the answers to send back; data to
// send goes in and comes out with IAC doubled and CR encoded.
//
// Options: BINARY both ways (so 8-bit protocols pass), SUPPRESS-GO-AHEAD both
// ways, ECHO when the server offers it, TERMINAL-TYPE (answering the name the
// terminal source gives) and NAWS (the terminal's columns and rows). With the
// COM-PORT option switched on the engine also offers COM-PORT-OPTION and
// hands the server's notifications to the caller. Every other option is
// refused; a request for a state already in force is not answered, so no
// negotiation loop can start. Subnegotiations longer than kMaxSubneg are cut
// short; malformed sequences are dropped and never stall the stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv {

namespace telnet {
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                       NOP = 241, SE = 240;
constexpr std::uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31, OPT_COM_PORT = 44;
constexpr std::uint8_t TTYPE_IS = 0, TTYPE_SEND = 1;
}  // namespace telnet

// What the far end sees of the local terminal.
struct TelnetTerminal {
    std::string type = "dumb";  // terminfo name: ansi, vt100, vt220, dumb
    int columns = 80;
    int rows = 24;
};

// The process-wide source of the terminal description (set by the program
// from its emulation and window); without one the defaults above are used.
void setTelnetTerminalSource(std::function<TelnetTerminal()> source);
TelnetTerminal currentTelnetTerminal();

class TelnetEngine {
public:
    static constexpr std::size_t kMaxSubneg = 512;

    explicit TelnetEngine(TelnetTerminal terminal = {}, bool comPort = false);

    // The option requests a client sends when the connection is made.
    std::string start();
    // Takes n received bytes: appends the data bytes to `data` and the bytes
    // to send back to `reply`.
    void receive(const std::uint8_t* in, std::size_t n, std::string& data, std::string& reply);
    // Encodes data for sending (IAC doubled; CR as CR NUL unless followed by
    // LF, while our side is not binary).
    std::string encode(const std::uint8_t* in, std::size_t n) const;
    // A subnegotiation frame: IAC SB option payload IAC SE, IAC in the payload doubled.
    static std::string subnegotiation(std::uint8_t option, const std::string& payload);

    // The window size now: the OPT_NAWS report to send when it differs from
    // the size known and OPT_NAWS is on, else "".
    std::string resize(int columns, int rows);

    bool localEnabled(std::uint8_t option) const { return us_[option]; }
    bool remoteEnabled(std::uint8_t option) const { return him_[option]; }
    bool serverEchoes() const { return him_[telnet::OPT_ECHO]; }

    // A COM-PORT-OPTION subnegotiation from the server (command code, payload).
    std::function<void(std::uint8_t command, const std::string& payload)> onComPort;

private:
    bool supportedLocal(std::uint8_t option) const;
    bool supportedRemote(std::uint8_t option) const;
    void command(std::uint8_t verb, std::uint8_t option, std::string& reply);
    void subnegotiationEnded(std::string& reply);
    std::string nawsFrame() const;

    TelnetTerminal terminal_;
    bool comPort_;
    enum State { Data, Iac, Verb, Sub, SubIac } state_ = Data;
    std::uint8_t verb_ = 0;
    bool lastWasCr_ = false;
    bool subOverflow_ = false;
    std::string sub_;
    bool us_[256] = {};       // options in force on our side
    bool him_[256] = {};      // options in force on the server's side
    bool usAsked_[256] = {};  // we sent WILL/WONT and wait for the answer
    bool himAsked_[256] = {}; // we sent DO/DONT and wait for the answer
};

}  // namespace kv
