// The built-in modem: command interpreter, result codes and the Line side.
// The call itself (connecting targets, pumping data, telnet) is in VModemCall.cpp.
#include "platform/VModem.h"

#include <cctype>
#include <chrono>
#include <cstdio>

#include "platform/Devices.h"

namespace kv {

namespace {
std::mutex dirMutex;
std::string& dirRef() {
    static std::string d;
    return d;
}

const char* verbalText(int r) {
    switch (r) {
    case 0: return "OK";
    case 1: return "CONNECT";
    case 2: return "RING";
    case 3: return "NO CARRIER";
    case 4: return "ERROR";
    case 6: return "NO DIALTONE";
    case 7: return "BUSY";
    case 8: return "NO ANSWER";
    default: return "ERROR";
    }
}

// Numeric CONNECT codes for the usual speeds; any other gives 1.
int numericConnect(const std::string& text) {
    // atol reads leading digits, so a text such as "9600/ARQ" gives 9600 and code 12, while a text
    // without a leading number gives 0 and falls to code 1.
    long speed = std::atol(text.c_str());
    switch (speed) {
    case 1200: return 5;
    case 2400: return 10;
    case 4800: return 11;
    case 9600: return 12;
    case 7200: return 13;
    case 12000: return 14;
    case 14400: return 15;
    case 19200: return 16;
    case 38400: return 17;
    case 57600: return 18;
    case 115200: return 19;
    default: return 1;
    }
}
}  // namespace

void setVModemDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> g(dirMutex);
    dirRef() = dir;
    // The slash lets callers append a file name directly; an empty directory stays empty so that
    // the result is a relative path.
    if (!dirRef().empty() && dirRef().back() != '/') dirRef() += '/';
}

std::string vmodemDirectory() {
    std::lock_guard<std::mutex> g(dirMutex);
    return dirRef();
}

void registerVModem() {
    registerInProcessDevice("VMODEM", [] { return std::unique_ptr<Line>(new VModem()); });
}

VModem::VModem() {
    // The settings must be in place before the worker starts, since that thread reads the
    // registers as soon as it runs.
    resetSettings();
    worker_ = std::thread([this] { worker(); });
}

VModem::~VModem() {
    // Both flags are set before the join so that a dial in progress gives up early. The call
    // itself is closed after the join, when the worker can no longer use the descriptor.
    stop_ = true;
    abortDial_ = true;
    workCv_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> w(writeMutex_);
    std::lock_guard<std::mutex> l(m_);
    hangUpLocked(false);
}

long VModem::nowMs() const {
    using namespace std::chrono;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void VModem::resetSettings() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    xLevel_ = 4;
    dcdMode_ = 1;
    dtrMode_ = 2;
    // Registers 13 to 31 start at 0. The first entries drive code here: S2 is the escape character
    // '+', S3 the CR that ends a line, S4 the LF, S5 the backspace, S7 the connect timeout in
    // seconds and S12 the guard time.
    static const std::uint8_t defaults[13] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};
    for (int i = 0; i < 32; ++i) s_[i] = i < 13 ? defaults[i] : 0;
}

// The caller holds m_. Modem answers share the queue with data from the far end, so the program
// reads both in the order they arose.
void VModem::emit(const std::string& bytes) {
    for (char c : bytes) rx_.push_back(static_cast<std::uint8_t>(c));
    rxCv_.notify_all();
}

void VModem::result(Result r) {
    int code = r;
    // Lower X levels fold detailed failures into NO CARRIER: BUSY needs X3 or X4, NO DIALTONE
    // needs X2 or X4. With X0 and numeric answers a busy number therefore yields "3" and a CR.
    if (code == RC_BUSY && xLevel_ < 3) code = RC_NO_CARRIER;
    if (code == RC_NO_DIALTONE && xLevel_ != 2 && xLevel_ != 4) code = RC_NO_CARRIER;
    if (quiet_) return;
    if (verbose_) emit(std::string("\r\n") + verbalText(code) + "\r\n");
    else emit(std::to_string(code) + "\r");
}

void VModem::connectResult(const VModemTarget& target) {
    std::string text;
    // A text set for the target wins over the line's bit rate, even when it is empty; X0 then
    // drops either one. At 9600 bits per second the verbal answer is CONNECT 9600 and the numeric
    // one 12, but with X0 they are CONNECT and 1.
    if (target.connectTextSet) text = target.connectText;
    else if (xLevel_ > 0) text = std::to_string(bitRate_);
    if (xLevel_ == 0) text.clear();
    if (quiet_) return;
    if (verbose_) emit("\r\nCONNECT" + (text.empty() ? std::string() : " " + text) + "\r\n");
    else emit(std::to_string(text.empty() ? 1 : numericConnect(text)) + "\r");
}

int VModem::read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> l(m_);
    auto ready = [this] { return !rx_.empty() || stop_; };
    // A negative timeout waits until a byte arrives or the modem is being destroyed, and zero
    // takes just what is queued. The result may be 0 and is less than n when fewer bytes are
    // there.
    if (timeoutMs < 0) rxCv_.wait(l, ready);
    else if (timeoutMs > 0) rxCv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready);
    std::size_t k = 0;
    while (k < n && !rx_.empty()) {
        buf[k++] = rx_.front();
        rx_.pop_front();
    }
    return static_cast<int>(k);
}

int VModem::write(const std::uint8_t* buf, std::size_t n) {
    // Held until the send is finished, because every path that closes the descriptor of an
    // established call holds it too. The order is writeMutex_ first, then m_; m_ is released
    // before sendToFar, which locks it itself.
    std::lock_guard<std::mutex> w(writeMutex_);
    std::string out;
    {
        std::lock_guard<std::mutex> l(m_);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = buf[i];
            // The mode is looked at for each byte, since a command inside the buffer can change
            // it: after an ATO that succeeds, the bytes behind its CR already go to the far end.
            if (mode_ == Mode::Online) {
                long now = nowMs();
                // S12 counts fiftieths of a second, so the default 50 gives 50 * 20 = 1000 ms.
                long guard = s_[12] * 20L;
                // The first escape character counts only after a guard time of silence, and the
                // next two only if each follows the previous one within that time; a fourth starts
                // over. A value above 127 in S2 turns the escape off. The characters are still
                // sent on, and worker() completes the escape once silence follows.
                if (s_[2] <= 127 && b == s_[2]) {
                    if (plusCount_ == 0) plusCount_ = (now - lastTxMs_ >= guard) ? 1 : 0;
                    else if (plusCount_ < 3 && now - plusMs_ < guard) ++plusCount_;
                    else plusCount_ = 0;
                    plusMs_ = now;
                } else {
                    plusCount_ = 0;
                }
                lastTxMs_ = now;
                out += static_cast<char>(b);
            } else if (mode_ == Mode::Dialing) {
                // Any key but the LF that follows a CR abandons the dial.
                if (b != s_[4]) abortDial_ = true;
            } else {
                commandByte(b);
            }
        }
    }
    if (!out.empty()) sendToFar(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    return static_cast<int>(n);
}

void VModem::flushInput() {
    std::lock_guard<std::mutex> l(m_);
    rx_.clear();
}

void VModem::setDtr(bool on) {
    std::lock_guard<std::mutex> w(writeMutex_);
    std::lock_guard<std::mutex> l(m_);
    bool wasOn = dtr_;
    dtr_ = on;
    // Only a change from on to off acts; repeated calls with the same state do nothing.
    if (on || !wasOn) return;
    bool call = fd_ >= 0 || mode_ == Mode::Dialing;
    if (dtrMode_ == 1) {
        if (mode_ == Mode::Online) {
            mode_ = Mode::OnlineCommand;
            result(RC_OK);
        }
    } else if (dtrMode_ >= 2 && call) {
        abortDial_ = true;
        // Hanging up comes before the reset so that NO CARRIER is still reported under the
        // program's own Q, V and X settings.
        hangUpLocked(true);
        if (dtrMode_ == 3) resetSettings();
    } else if (dtrMode_ == 3) {
        resetSettings();
    }
}

bool VModem::carrierDetect() {
    std::lock_guard<std::mutex> l(m_);
    // With &C0 carrier is shown permanently; otherwise it is on while a descriptor is open, also
    // after an escape to command mode.
    return dcdMode_ == 0 || fd_ >= 0;
}

// A modem always shows DSR and CTS; carrier follows the call.
int VModem::modemLines() { return LINE_DSR | LINE_CTS | (carrierDetect() ? LINE_CD : 0); }

int VModem::receiveQueueCount() {
    std::lock_guard<std::mutex> l(m_);
    return static_cast<int>(rx_.size());
}

bool VModem::inCall() const {
    std::lock_guard<std::mutex> l(m_);
    return fd_ >= 0;
}

bool VModem::onlineMode() const {
    std::lock_guard<std::mutex> l(m_);
    return mode_ == Mode::Online;
}

int VModem::sRegister(int n) const {
    std::lock_guard<std::mutex> l(m_);
    return n >= 0 && n < 32 ? s_[n] : -1;
}

void VModem::incomingCall(const VModemTarget& target) {
    std::lock_guard<std::mutex> l(m_);
    ringing_ = true;
    ringTarget_ = target;
    rings_ = 0;
    // Due at once, so the first RING comes on the worker's next pass that finds the modem in
    // command mode.
    nextRingMs_ = nowMs();
    workCv_.notify_all();
}

// Command mode: "AT" (or "at") starts a command line, S3 ends it, S5 takes the
// last character back, "A/" repeats the last line at once.
void VModem::commandByte(std::uint8_t b) {
    // The echo precedes the interpretation, so the command's own characters, the closing CR
    // included, reach the program before the answer.
    if (echo_) emit(std::string(1, static_cast<char>(b)));
    if (b == s_[3]) {
        std::string line = cmd_;
        cmd_.clear();
        // Lines shorter than the "AT" prefix are ignored without an answer, so a lone CR yields no
        // result code.
        if (line.size() >= 2) {
            lastCmd_ = line;
            executeCommandLine(line.substr(2));
        }
        return;
    }
    if (b == s_[5]) {
        // The prefix itself cannot be erased; the line never shrinks below its two letters.
        if (cmd_.size() > 2) cmd_.pop_back();
        return;
    }
    bool isA = b == 'A' || b == 'a';
    if (cmd_.empty()) {
        if (isA) cmd_ = static_cast<char>(b);
        return;
    }
    if (cmd_.size() == 1) {
        if (b == '/') {
            cmd_.clear();
            if (lastCmd_.size() >= 2) executeCommandLine(lastCmd_.substr(2));
            return;
        }
        // After the first 'A' another 'A' starts the prefix afresh, so "AAT" is still recognized;
        // any other character discards it.
        if (b == 'T' || b == 't') cmd_ += static_cast<char>(b);
        else cmd_ = isA ? std::string(1, static_cast<char>(b)) : std::string();
        return;
    }
    // Characters beyond 255 are dropped, but the line still runs when S3 arrives.
    if (cmd_.size() < 255) cmd_ += static_cast<char>(b);
}

void VModem::executeCommandLine(const std::string& line) {
    std::size_t i = 0;
    bool stop = false;
    while (i < line.size() && !stop) {
        // The first failing command ends the line with a single ERROR, while those before it keep
        // their effect: "ATE0X9" turns echo off and then fails at X9. A command that sets stop
        // answers for itself or leaves that to the worker, so no OK follows.
        if (!executeOne(line, i, stop)) {
            result(RC_ERROR);
            return;
        }
    }
    if (!stop) result(RC_OK);
}

bool VModem::executeOne(const std::string& line, std::size_t& i, bool& stop) {
    // Reads digits at i and moves past them; without any it returns def, which makes "ATE" the
    // same as "ATE0". Reading stops once the value reaches 100000, so it stays at or below 999999
    // and cannot overflow.
    auto number = [&](int def) {
        if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return def;
        int v = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && v < 100000)
            v = v * 10 + (line[i++] - '0');
        return v;
    };
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
    int n = 0;
    switch (c) {
    case ' ': return true;
    case 'E': n = number(0); if (n > 1) return false; echo_ = n == 1; return true;
    case 'V': n = number(0); if (n > 1) return false; verbose_ = n == 1; return true;
    case 'Q': n = number(0); if (n > 1) return false; quiet_ = n == 1; return true;
    case 'X': n = number(0); if (n > 4) return false; xLevel_ = n; return true;
    // Accepted for compatibility with the number checked, but without effect; the commands in the
    // next case do not even check it.
    case 'M': case 'L': return number(0) <= 3;
    case 'B': case 'N': case 'W': case 'Y': case 'P': case 'T': number(0); return true;
    case 'H':
        n = number(0);
        if (n > 1) return false;
        if (n == 0) hangUpLocked(false);
        return true;
    case 'Z':
        number(0);
        hangUpLocked(false);
        resetSettings();
        // Whatever follows Z on the line is skipped, and the line then answers OK.
        i = line.size();
        return true;
    case 'I':
        number(0);
        emit(verbose_ ? "\r\nKavrix VMODEM\r\n" : "Kavrix VMODEM\r");
        return true;
    case 'O':
        number(0);
        stop = true;
        if (fd_ >= 0 && mode_ == Mode::OnlineCommand) {
            mode_ = Mode::Online;
            // Counts as a fresh transmission, so a guard time of silence must pass before a new
            // escape can begin.
            lastTxMs_ = nowMs();
            plusCount_ = 0;
            connectResult(callTarget_);
        } else {
            result(RC_NO_CARRIER);
        }
        return true;
    case 'A':
        stop = true;
        // Answering takes the same route as dialing: the worker connects to the ringing target and
        // reports the outcome, so no OK is sent here.
        if (ringing_ && fd_ < 0) {
            ringing_ = false;
            mode_ = Mode::Dialing;
            abortDial_ = false;
            dialPending_ = true;
            dialText_.clear();
            callTarget_ = ringTarget_;
            workCv_.notify_all();
        } else {
            result(RC_NO_CARRIER);
        }
        return true;
    case 'D': {
        if (fd_ >= 0) return false;
        std::string dialed = line.substr(i);
        i = line.size();
        std::size_t b = 0;
        while (b < dialed.size() && dialed[b] == ' ') ++b;
        // One leading T or P is the dialing method and not part of the number, and trailing
        // semicolons and spaces go too: "ATDT555;" dials "555".
        if (b < dialed.size() && (std::toupper(static_cast<unsigned char>(dialed[b])) == 'T' ||
                                  std::toupper(static_cast<unsigned char>(dialed[b])) == 'P'))
            ++b;
        dialed = dialed.substr(b);
        while (!dialed.empty() && (dialed.back() == ';' || dialed.back() == ' ')) dialed.pop_back();
        if (dialed.empty()) return false;
        VModemNumbers numbers = readVModemNumbers(vmodemDirectory() + "vmodem.txt");
        for (const auto& p : numbers.problems) {
            emit("\r\n" + p + "\r\n");
            std::fprintf(stderr, "%s\n", p.c_str());
        }
        VModemTarget target = resolveDialed(numbers, dialed);
        stop = true;
        // An unknown number is still handed to the worker, which ends the attempt with NO CARRIER
        // after a short pause.
        if (target.kind == VModemTarget::None) {
            emit("\r\nvmodem.txt has no number " + dialed + "\r\n");
        }
        // Connecting can take long, so it is left to the worker; this thread holds m_ and returns
        // at once, leaving the program free to abandon the dial.
        mode_ = Mode::Dialing;
        abortDial_ = false;
        dialPending_ = true;
        dialText_ = dialed;
        callTarget_ = target;
        workCv_.notify_all();
        return true;
    }
    case 'S': {
        // A missing register number gives -1 and so an error. "S0=2" stores 2, "S7?" prints three
        // digits such as 050, and a bare "S7" is accepted without doing anything.
        int reg = number(-1);
        if (reg < 0 || reg > 31) return false;
        if (i < line.size() && line[i] == '=') {
            ++i;
            int v = number(-1);
            if (v < 0 || v > 255) return false;
            s_[reg] = static_cast<std::uint8_t>(v);
        } else if (i < line.size() && line[i] == '?') {
            ++i;
            char buf[16];
            std::snprintf(buf, sizeof buf, "%03d", s_[reg]);
            emit(verbose_ ? std::string("\r\n") + buf + "\r\n" : std::string(buf) + "\r");
        }
        return true;
    }
    case '&': {
        if (i >= line.size()) return false;
        char c2 = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
        n = number(0);
        switch (c2) {
        case 'C': if (n > 1) return false; dcdMode_ = n; return true;
        case 'D': if (n > 3) return false; dtrMode_ = n; return true;
        // Unlike Z, this leaves a call standing and goes on with the rest of the line.
        case 'F': resetSettings(); return true;
        case 'W': case 'K': case 'S': case 'Q': case 'B': case 'Y': case 'V': return true;
        default: return false;
        }
    }
    default:
        return false;
    }
}

}  // namespace kv
