/*
 * Runs the telnet protocol as a byte-driven state machine. receive separates data from commands
 * and passes negotiation verbs to command and finished subnegotiations to subnegotiationEnded,
 * both of which append their answers to reply. The us_ and him_ tables hold what is in force on
 * each side, while the asked tables mark requests awaiting an answer, so that an answer is not
 * answered again. encode and the data path of receive consult those tables to decide how a
 * carriage return is treated.
 */
#include "platform/Telnet.h"

#include <mutex>

namespace kv {

using namespace telnet;

namespace {
std::mutex sourceMutex;
std::function<TelnetTerminal()>& sourceRef() {
    static std::function<TelnetTerminal()> s;
    return s;
}

std::string frame(std::uint8_t verb, std::uint8_t option) {
    return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}
}  // namespace

void setTelnetTerminalSource(std::function<TelnetTerminal()> source) {
    std::lock_guard<std::mutex> g(sourceMutex);
    sourceRef() = std::move(source);
}

TelnetTerminal currentTelnetTerminal() {
    std::function<TelnetTerminal()> source;
    {
        std::lock_guard<std::mutex> g(sourceMutex);
        // Copied under the lock but called outside it, so the source may take its time or set
        // another source without deadlock.
        source = sourceRef();
    }
    return source ? source() : TelnetTerminal{};
}

TelnetEngine::TelnetEngine(TelnetTerminal terminal, bool comPort) : terminal_(std::move(terminal)), comPort_(comPort) {}

bool TelnetEngine::supportedLocal(std::uint8_t option) const {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_TTYPE || option == OPT_NAWS || (comPort_ && option == OPT_COM_PORT);
}

bool TelnetEngine::supportedRemote(std::uint8_t option) const {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_ECHO;
}

// Options are only marked as asked here. They come into force when the server's DO or WILL reaches
// command.
std::string TelnetEngine::start() {
    std::string out;
    for (std::uint8_t o : {OPT_BINARY, OPT_SGA, OPT_TTYPE, OPT_NAWS, OPT_COM_PORT}) {
        if (!supportedLocal(o) || us_[o]) continue;
        usAsked_[o] = true;
        out += frame(WILL, o);
    }
    for (std::uint8_t o : {OPT_BINARY, OPT_SGA}) {
        if (him_[o]) continue;
        himAsked_[o] = true;
        out += frame(DO, o);
    }
    return out;
}

std::string TelnetEngine::subnegotiation(std::uint8_t option, const std::string& payload) {
    std::string out{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(option)};
    for (char c : payload) {
        out += c;
        // An undoubled 255 in the payload would be taken for the start of a command and could end
        // the frame early.
        if (static_cast<std::uint8_t>(c) == IAC) out += c;
    }
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
    return out;
}

std::string TelnetEngine::nawsFrame() const {
    auto clamp16 = [](int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; };
    int w = clamp16(terminal_.columns), h = clamp16(terminal_.rows);
    // Each size goes out as two bytes, high byte first: 80 by 24 becomes 0 80 0 24, and 300
    // columns become 1 44.
    std::string p{static_cast<char>(w >> 8), static_cast<char>(w & 0xFF), static_cast<char>(h >> 8),
                  static_cast<char>(h & 0xFF)};
    return subnegotiation(OPT_NAWS, p);
}

std::string TelnetEngine::resize(int columns, int rows) {
    if (columns == terminal_.columns && rows == terminal_.rows) return std::string();
    terminal_.columns = columns;
    terminal_.rows = rows;
    // The new size is stored even while NAWS is off, so the report sent when the server accepts
    // the option is current.
    return us_[OPT_NAWS] ? nawsFrame() : std::string();
}

void TelnetEngine::command(std::uint8_t verb, std::uint8_t option, std::string& reply) {
    switch (verb) {
    case DO:
        if (!supportedLocal(option)) {
            reply += frame(WONT, option);
        } else if (usAsked_[option] || !us_[option]) {
            // A DO that answers our own WILL gets no reply, while one the server starts is
            // confirmed with WILL. If the option is already in force and nothing is pending, the
            // branch is skipped and nothing is sent.
            if (!usAsked_[option]) reply += frame(WILL, option);
            usAsked_[option] = false;
            us_[option] = true;
            if (option == OPT_NAWS) reply += nawsFrame();
        }
        break;
    case DONT:
        // WONT confirms only the end of an option in force. A DONT refusing our offer just clears
        // the pending mark.
        if (us_[option] && !usAsked_[option]) reply += frame(WONT, option);
        us_[option] = false;
        usAsked_[option] = false;
        break;
    case WILL:
        if (!supportedRemote(option)) {
            reply += frame(DONT, option);
        } else if (himAsked_[option] || !him_[option]) {
            // The mirror of DO for the server's side: DO is sent only when the server made the
            // offer unasked.
            if (!himAsked_[option]) reply += frame(DO, option);
            himAsked_[option] = false;
            him_[option] = true;
        }
        break;
    case WONT:
        if (him_[option] && !himAsked_[option]) reply += frame(DONT, option);
        him_[option] = false;
        himAsked_[option] = false;
        break;
    }
}

void TelnetEngine::subnegotiationEnded(std::string& reply) {
    // A subnegotiation that overflowed is ignored whole, since acting on a cut payload could
    // mislead the caller.
    if (subOverflow_ || sub_.empty()) return;
    auto option = static_cast<std::uint8_t>(sub_[0]);
    if (option == OPT_TTYPE && sub_.size() >= 2 && static_cast<std::uint8_t>(sub_[1]) == TTYPE_SEND && us_[OPT_TTYPE]) {
        reply += subnegotiation(OPT_TTYPE, std::string(1, static_cast<char>(TTYPE_IS)) + terminal_.type);
    } else if (option == OPT_COM_PORT && comPort_ && sub_.size() >= 2 && onComPort) {
        onComPort(static_cast<std::uint8_t>(sub_[1]), sub_.substr(2));
    }
}

// The state lives in the object, so a command or subnegotiation may be split at any byte between
// two calls.
void TelnetEngine::receive(const std::uint8_t* in, std::size_t n, std::string& data, std::string& reply) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = in[i];
        switch (state_) {
        case Data:
            if (b == IAC) { state_ = Iac; break; }
            // Outside binary mode CR NUL stands for a bare CR: 'a' CR NUL 'b' yields 'a' CR 'b'.
            // The flag outlives the call, so the NUL may arrive in the next block.
            if (b == 0 && lastWasCr_ && !him_[OPT_BINARY]) { lastWasCr_ = false; break; }
            lastWasCr_ = b == '\r';
            data += static_cast<char>(b);
            break;
        case Iac:
            state_ = Data;
            if (b == IAC) {
                data += static_cast<char>(IAC);
                // The byte before is now a 255, so a NUL that follows is data.
                lastWasCr_ = false;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = Verb;
            } else if (b == SB) {
                sub_.clear();
                subOverflow_ = false;
                state_ = Sub;
            }
            // Any other command (NOP, GA, DM, AYT ...) carries nothing for us.
            break;
        case Verb:
            command(verb_, b, reply);
            state_ = Data;
            break;
        case Sub:
        case SubIac:
            if (state_ == Sub) {
                if (b == IAC) state_ = SubIac;
                else if (sub_.size() < kMaxSubneg) sub_ += static_cast<char>(b);
                else subOverflow_ = true;
                break;
            }
            if (b == SE) {
                subnegotiationEnded(reply);
                state_ = Data;
            } else if (b == IAC) {
                if (sub_.size() < kMaxSubneg) sub_ += static_cast<char>(IAC);
                else subOverflow_ = true;
                state_ = Sub;
            } else {
                // IAC and a command inside a subnegotiation: the subnegotiation
                // was never ended. Drop it and take the command as it stands.
                sub_.clear();
                state_ = Iac;
                // The byte is read again in state Iac, so IAC SB 24 IAC WILL 1 still handles WILL
                // 1. At i == 0 the unsigned index wraps and the loop's increment brings it back to
                // 0.
                --i;
            }
            break;
        }
    }
}

std::string TelnetEngine::encode(const std::uint8_t* in, std::size_t n) const {
    std::string out;
    out.reserve(n + n / 16 + 4);
    const bool binary = us_[OPT_BINARY];
    for (std::size_t i = 0; i < n; ++i) {
        out += static_cast<char>(in[i]);
        if (in[i] == IAC) out += static_cast<char>(IAC);
        else if (in[i] == '\r' && !binary && (i + 1 >= n || in[i + 1] != '\n')) out += '\0';
    }
    return out;
}

}  // namespace kv
