/*
 * Carries a serial-style line over TCP, raw or through a telnet engine that also handles RFC 2217
 * port control, and opens such lines by name or URL. A connection comes from connect() or from a
 * dial command written while unconnected, which startDial() runs on its own thread; both hand the
 * socket to attach(). m_ guards the socket number, engine and receive buffer, and is released
 * around polling and sending, while writeMutex_ keeps each outgoing block whole. read() hands out
 * buffered bytes first, then reports a loss, then polls the socket.
 */
#include "platform/NetLine.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Devices.h"
#include "platform/Rfc2217.h"
#ifdef KAVRIX_HAVE_SSH
#include "platform/SshLine.h"
#endif

namespace kv {

namespace {

constexpr int kDialTimeoutMs = 30000;
constexpr std::size_t kCommandMax = 256;

std::string upper(std::string s) {
    // toupper() is defined only for unsigned char values and EOF, so a negative char must be cast
    // first.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Tries each resolved address in turn until one connects, and returns its socket, still
// non-blocking, or -1 with the reason in errno. The caller owns the descriptor. Setting abort from
// another thread ends the wait.
int connectTcp(const std::string& host, int port, int timeoutMs, const std::atomic<bool>& abort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        errno = EHOSTUNREACH;
        return -1;
    }
    int fd = -1;
    int error = ECONNREFUSED;  // why the last address failed (errno on return)
    // One deadline covers the whole address list, so several silent addresses do not multiply the
    // wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (addrinfo* a = list; a && fd < 0 && !abort; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) continue;
        int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
        if (rc != 0) error = errno;
        if (rc != 0 && errno == EINPROGRESS) {
            rc = -1;
            // Stands as the reason if the loop below runs out of time without an answer from
            // poll().
            error = ETIMEDOUT;
            while (!abort && std::chrono::steady_clock::now() < until) {
                // Waiting in 50 ms slices lets an abort be noticed soon, not only at the deadline.
                pollfd p{s, POLLOUT, 0};
                if (::poll(&p, 1, 50) > 0) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    // A writable socket only means that the attempt is over; SO_ERROR tells
                    // whether it succeeded.
                    getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
                    rc = err == 0 ? 0 : -1;
                    error = err;
                    break;
                }
            }
        }
        if (rc == 0) fd = s;
        else ::close(s);
    }
    freeaddrinfo(list);
    if (fd >= 0) {
        int one = 1;
        // Without this, small writes such as single keystrokes could be held back to be joined
        // with later ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    } else {
        // Set last, because the close() and freeaddrinfo() calls above may change errno.
        errno = abort ? ECANCELED : error;
    }
    return fd;
}

// Raw TCP shares telnet's port 23 when none is given.
int defaultNetPort(NetKind kind) { return kind == NetKind::Rfc2217 ? 2217 : 23; }

bool netKindForName(const std::string& name, NetKind& kind) {
    std::string u = upper(name);
    if (u == "TCP") kind = NetKind::Tcp;
    else if (u == "TELNET") kind = NetKind::Telnet;
    else if (u == "RFC2217") kind = NetKind::Rfc2217;
    else return false;
    return true;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port". For example "[::1]:2217" gives "::1" and
// 2217, and "box" gives "box" and defaultPort. host and port are written only on success, so a
// caller keeps its old values when the text is refused.
bool parseHostPort(const std::string& textIn, int defaultPort, std::string& host, int& port) {
    std::string text = trim(textIn);
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        h = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            p = rest.substr(1);
            if (p.empty()) return false;
        }
    } else {
        std::size_t colon = text.find(':');
        // Exactly one colon separates a port. "box:23" is split, while "fe80::1" has two and is
        // taken whole as the host.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            h = text.substr(0, colon);
            p = text.substr(colon + 1);
            if (p.empty()) return false;
        } else {
            h = text;  // no port, or a bare IPv6 address
        }
    }
    if (h.empty()) return false;
    for (char c : h)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@') return false;
    long n = defaultPort;
    if (!p.empty()) {
        // Five digits are enough for 65535 and keep strtol() far from overflow; "70000" gets past
        // here and fails the range check below.
        if (p.size() > 5) return false;
        for (char c : p)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        n = std::strtol(p.c_str(), nullptr, 10);
    }
    if (n < 1 || n > 65535) return false;
    host = h;
    port = static_cast<int>(n);
    return true;
}

namespace {
bool isSshUrl(const std::string& text) {
    std::size_t sep = text.find("://");
    return sep == 3 && upper(text.substr(0, 3)) == "SSH";
}
}  // namespace

// Looks only at the scheme, so a URL with a bad host still counts as one; parseNetUrl() is what
// refuses it.
bool isNetUrl(const std::string& text) {
    std::size_t sep = text.find("://");
    NetKind k;
    return sep != std::string::npos && (netKindForName(text.substr(0, sep), k) || isSshUrl(text));
}

bool parseNetUrl(const std::string& text, NetAddress& out) {
    std::size_t sep = text.find("://");
    if (sep == std::string::npos || !netKindForName(text.substr(0, sep), out.kind)) return false;
    std::string rest = text.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    return parseHostPort(rest, defaultNetPort(out.kind), out.host, out.port);
}

NetLine::NetLine(NetKind kind) : kind_(kind) {}

NetLine::~NetLine() {
    // The flag goes up before the join so that a dial in progress gives up early. The join comes
    // before the lock because the dial thread takes m_ to finish.
    abortDial_ = true;
    if (dialer_.joinable()) dialer_.join();
    std::lock_guard<std::mutex> l(m_);
    dropLocked(false);
    // By now the dial thread has ended and no read may still be running, so the parked descriptors
    // can be closed.
    for (int d : deadFds_) ::close(d);
}

bool NetLine::connected() const {
    std::lock_guard<std::mutex> l(m_);
    return fd_ >= 0;
}

bool NetLine::connect(const std::string& host, int port, int timeoutMs) {
    abortDial_ = false;
    int fd = connectTcp(host, port, timeoutMs, abortDial_);
    return fd >= 0 && attach(fd);
}

// Takes over a connected socket, replacing any earlier one, and starts a new telnet engine unless
// the line is raw TCP. On failure the descriptor is parked by hangUp(), so the caller must not
// close it.
bool NetLine::attach(int fd) {
    std::string offers;
    {
        std::lock_guard<std::mutex> l(m_);
        dropLocked(false);
        fd_ = fd;
        // dropLocked() may just have set this for the old connection; left set, the next read()
        // would report the new one as lost.
        lossToReport_ = false;
        modemStateKnown_ = false;
        if (kind_ != NetKind::Tcp) {
            engine_ = std::make_unique<TelnetEngine>(currentTelnetTerminal(), kind_ == NetKind::Rfc2217);
            engine_->onComPort = [this](std::uint8_t c, const std::string& p) { comPortNotice(c, p); };
            offers = engine_->start();
        }
    }
    if (kind_ == NetKind::Rfc2217) {
        // The far port takes the settings already made on this line.
        offers += rfc2217::modemStateMask(0xFF) + rfc2217::setBaudRate(bitRate_) + rfc2217::lineControl(lineControl_) +
                  rfc2217::flowControl(dcb_) + rfc2217::control(dtr_ ? rfc2217::DTR_ON : rfc2217::DTR_OFF);
    }
    // Sent after m_ is released, since sendRaw() can wait for seconds on a slow peer.
    if (!offers.empty() && !sendRaw(fd, offers)) {
        hangUp();
        return false;
    }
    return true;
}

// Ends the connection with m_ held and does nothing when there is none. With report set, a line
// not opened connected also gets NO CARRIER as received text, which read() delivers before its -1.
void NetLine::dropLocked(bool report) {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    // Closing it now would let the system give the same number to another file while read() is
    // still polling it without the lock.
    deadFds_.push_back(fd_);  // a reader may still poll it; closed with the line
    fd_ = -1;
    engine_.reset();
    lossToReport_ = true;
    if (report && !openedConnected_) answer("NO CARRIER");
    rxCv_.notify_all();
}

void NetLine::hangUp() {
    std::lock_guard<std::mutex> l(m_);
    dropLocked(false);
    // A hang-up asked for on this side is not a loss, so read() must not return -1 for it.
    lossToReport_ = false;
}

// Puts a modem-style reply into the receive buffer, as if the far end had sent it, and wakes a
// waiting read(). The caller holds m_.
void NetLine::answer(const std::string& text) {
    rx_ += "\r\n" + text + "\r\n";
    rxCv_.notify_all();
}

// Returns the number of bytes read, 0 on time-out, or -1 when the connection was lost. A negative
// timeoutMs waits without limit; 0 looks at the socket once.
int NetLine::read(std::uint8_t* buf, std::size_t n, int timeoutMs) {
    if (n == 0) return 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        if (!rx_.empty()) {
            std::size_t k = std::min(n, rx_.size());
            std::copy(rx_.begin(), rx_.begin() + static_cast<long>(k), buf);
            rx_.erase(0, k);
            return static_cast<int>(k);
        }
        if (lossToReport_) {
            // Cleared as it is reported, so one loss gives one -1 and later reads wait for a new
            // connection.
            lossToReport_ = false;
            return -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        int wait = timeoutMs < 0 ? -1 : static_cast<int>(std::max<long>(0, left.count()));
        if (fd_ < 0) {
            if (wait == 0) return 0;
            // Unconnected, there is no descriptor to poll; what can end the wait is a dial reply
            // or a loss, both signalled through rxCv_.
            if (wait < 0) rxCv_.wait(l);
            else rxCv_.wait_for(l, std::chrono::milliseconds(wait));
            if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until && rx_.empty() && !lossToReport_) return 0;
            continue;
        }
        const int fd = fd_;
        const std::string sizeReport = sizeReportLocked();
        // From here to the next lock, write() and hangUp() can run; fd is a copy because fd_ may
        // change meanwhile.
        l.unlock();
        if (!sizeReport.empty()) sendRaw(fd, sizeReport);
        pollfd p{fd, POLLIN, 0};
        int pr = ::poll(&p, 1, wait < 0 ? 200 : std::min(wait, 200));  // short slices: a dial may start meanwhile
        if (pr < 0 && errno != EINTR) return -1;
        if (pr <= 0) {
            l.lock();
            if (wait == 0) return 0;
            continue;
        }
        std::uint8_t in[16384];
        ssize_t k = ::recv(fd, in, sizeof in, MSG_DONTWAIT);
        l.lock();
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // Comparing numbers is enough: dropped descriptors stay open, so a new connection cannot
        // have the old number.
        if (fd_ != fd) continue;  // hung up meanwhile
        if (k <= 0) {
            // No return here: the next turn hands out what is left in rx_, and only after that the
            // -1.
            dropLocked(true);
            continue;
        }
        if (kind_ == NetKind::Tcp) {
            // A block that fits goes straight to the caller. Otherwise it passes through rx_: with
            // 300 bytes received and n at 100, the next turn returns 100 and keeps 200.
            if (static_cast<std::size_t>(k) <= n) {
                std::copy(in, in + k, buf);
                return static_cast<int>(k);
            }
            rx_.append(reinterpret_cast<const char*>(in), static_cast<std::size_t>(k));
            continue;
        }
        std::string data, reply;
        // The engine separates user data from telnet commands. A block of commands alone leaves
        // data empty, and the loop goes on waiting.
        engine_->receive(in, static_cast<std::size_t>(k), data, reply);
        rx_ += data;
        if (!reply.empty()) {
            l.unlock();
            sendRaw(fd, reply);
            l.lock();
        }
    }
}

std::string NetLine::sizeReportLocked() {
    // The terminal's size is looked at now and then while reading; a change
    // goes to a server that agreed to NAWS.
    if (!engine_) return std::string();
    auto now = std::chrono::steady_clock::now();
    // read() comes here on each turn with a connection, so the terminal is asked at most once in
    // 100 ms.
    if (now < nextSizeCheck_) return std::string();
    nextSizeCheck_ = now + std::chrono::milliseconds(100);
    TelnetTerminal t = currentTelnetTerminal();
    return engine_->resize(t.columns, t.rows);
}

// Sends the whole block or returns false. writeMutex_ is held throughout, so a telnet reply from
// read() cannot land in the middle of data from write(). Callers release m_ first, which keeps a
// slow peer from blocking the rest of the line.
bool NetLine::sendRaw(int fd, const std::string& bytes) {
    std::lock_guard<std::mutex> w(writeMutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the program by default.
        ssize_t k = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (k > 0) { done += static_cast<std::size_t>(k); continue; }
        if (k < 0 && errno == EINTR) continue;
        // The socket is non-blocking, so a full send buffer shows up here and is waited out. Each
        // wait has its own 10 s, so a slow but moving transfer is not cut off.
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int pr = ::poll(&p, 1, 10000);
            if (pr == 0) return false;  // stuck for 10 s
            continue;
        }
        return false;
    }
    return true;
}

int NetLine::write(const std::uint8_t* buf, std::size_t n) {
    std::unique_lock<std::mutex> l(m_);
    if (fd_ < 0) {
        // Without a connection the bytes are commands typed to a modem. They count as written even
        // when they hold no complete line yet.
        for (const std::string& line : commands_.take(buf, n)) commandLine(line);
        return static_cast<int>(n);
    }
    const int fd = fd_;
    std::string out = engine_ ? engine_->encode(buf, n) : std::string(reinterpret_cast<const char*>(buf), n);
    l.unlock();
    return sendRaw(fd, out) ? static_cast<int>(n) : -1;
}

// Collects bytes into command lines ended by a carriage return. An unfinished line stays in cmd_
// for the next call, so "AT" followed by "D box\r" yields "ATD box". Line feeds are ignored, and
// characters beyond kCommandMax are dropped until the line ends.
std::vector<std::string> DialCommandReader::take(const std::uint8_t* buf, std::size_t n) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(buf[i]);
        if (c == '\r') {
            lines.push_back(cmd_);
            cmd_.clear();
        } else if (c != '\n' && cmd_.size() < kCommandMax) {
            cmd_ += c;
        }
    }
    return lines;
}

// Accepts a bare address or an AT command. "box:2323" and "ATDT box:2323" both dial box on port
// 2323, while "ATZ" is just answered OK. Leading plus signs are stripped, so "+++" alone leaves an
// empty line and no command.
DialCommand DialCommandReader::parse(const std::string& raw) {
    DialCommand out;
    std::string line = trim(raw);
    while (!line.empty() && (line[0] == '+' || std::isspace(static_cast<unsigned char>(line[0])))) line.erase(0, 1);
    if (line.empty()) return out;
    out.kind = DialCommand::Dial;
    out.address = line;
    if (upper(line).compare(0, 2, "AT") == 0) {
        if (line.size() < 3 || std::toupper(static_cast<unsigned char>(line[2])) != 'D') {
            out.kind = DialCommand::Ok;
            out.address.clear();
            return out;
        }
        // Drops "ATD"; the tone or pulse letter goes next. A space left in front, as in "
        // box:2323", is trimmed by parseHostPort().
        out.address = line.substr(3);
        if (out.address.size() > 1 && (out.address[0] == 'T' || out.address[0] == 'P' || out.address[0] == 't' ||
                                       out.address[0] == 'p'))
            out.address.erase(0, 1);
    }
    return out;
}

void NetLine::commandLine(const std::string& raw) {
    DialCommand c = DialCommandReader::parse(raw);
    // Lines that arrive during a dial are dropped, so only one dial runs at a time.
    if (c.kind == DialCommand::None || dialing_) return;
    if (c.kind == DialCommand::Ok) {
        answer("OK");
        return;
    }
    std::string host;
    int port = 0;
    if (!parseHostPort(c.address, defaultNetPort(kind_), host, port)) {
        answer("ERROR");
        return;
    }
    startDial(host, port);
}

void NetLine::startDial(const std::string& host, int port) {
    // m_ is held by the writer; the dial runs on its own thread so the writer
    // (often the window thread) does not wait for the far end.
    if (dialer_.joinable()) dialer_.join();
    // The join above is short: dialing_ was false under m_, so an earlier dial thread has already
    // done its last locked work. The flag is set before the new thread starts, or a second command
    // could start another dial.
    dialing_ = true;
    abortDial_ = false;
    dialer_ = std::thread([this, host, port] {
        int fd = connectTcp(host, port, kDialTimeoutMs, abortDial_);
        bool ok = false;
        // Aborted before attach(), the socket belongs to nobody else yet and can be closed
        // directly.
        if (fd >= 0 && abortDial_) ::close(fd);
        else if (fd >= 0) ok = attach(fd);
        std::lock_guard<std::mutex> l(m_);
        dialing_ = false;
        // The abort may also come while attach() is sending its offers; the line then owns the
        // socket, so it is dropped instead of closed.
        if (ok && abortDial_) {
            dropLocked(false);
            ok = false;
        }
        // The text reply below tells the result, so read() should not also return -1.
        lossToReport_ = false;
        // The number is the line's own rate setting, for example "CONNECT 9600", not a speed
        // measured on the network.
        answer(ok ? "CONNECT " + std::to_string(bitRate_) : std::string("NO CARRIER"));
    });
}

void NetLine::flushInput() {
    {
        std::lock_guard<std::mutex> l(m_);
        rx_.clear();
    }
    // Clearing rx_ reaches only bytes already received here; this asks an RFC 2217 server to empty
    // its own receive buffer too.
    sendComPort(rfc2217::purge(rfc2217::PURGE_RECEIVE));
}

void NetLine::flushOutput() { sendComPort(rfc2217::purge(rfc2217::PURGE_TRANSMIT)); }

// Does nothing for other kinds or without a connection, so the setters can call it without
// checking. The port settings are not lost that way, because attach() sends them on connecting.
void NetLine::sendComPort(const std::string& frames) {
    if (kind_ != NetKind::Rfc2217) return;
    int fd;
    {
        std::lock_guard<std::mutex> l(m_);
        fd = fd_;
    }
    if (fd >= 0) sendRaw(fd, frames);
}

void NetLine::setBreak(bool on) { sendComPort(rfc2217::control(on ? rfc2217::BREAK_ON : rfc2217::BREAK_OFF)); }

// On RFC 2217 this moves the DTR line of the far port. On the other kinds lowering DTR hangs up,
// as it does on a modem, and raising it has no effect.
void NetLine::setDtr(bool on) {
    if (kind_ == NetKind::Rfc2217) {
        dtr_ = on;
        sendComPort(rfc2217::control(on ? rfc2217::DTR_ON : rfc2217::DTR_OFF));
        return;
    }
    if (on) return;
    // Set before taking m_, so a dial in progress sees it without waiting for the lock.
    abortDial_ = true;
    std::lock_guard<std::mutex> l(m_);
    dropLocked(false);
    lossToReport_ = false;
}

bool NetLine::carrierDetect() {
    std::lock_guard<std::mutex> l(m_);
    if (fd_ < 0) return false;
    // Until the server's first modem state notice, an open connection counts as carrier.
    if (kind_ == NetKind::Rfc2217 && modemStateKnown_) return (modemState_ & rfc2217::MS_CD) != 0;
    return true;
}

// Returns -1 for kinds without modem lines. DTR and RTS come from this side's settings, the other
// bits from the server's last notice, so before the first notice only those two can be set.
int NetLine::modemLines() {
    if (kind_ != NetKind::Rfc2217) return -1;
    std::lock_guard<std::mutex> l(m_);
    int bits = (dtr_ ? LINE_DTR : 0) | ((dcb_.flowReplace & DCB_RTS_MASK) != 0 ? LINE_RTS : 0);
    if (modemStateKnown_) {
        if (modemState_ & rfc2217::MS_CD) bits |= LINE_CD;
        if (modemState_ & rfc2217::MS_RI) bits |= LINE_RI;
        if (modemState_ & rfc2217::MS_DSR) bits |= LINE_DSR;
        if (modemState_ & rfc2217::MS_CTS) bits |= LINE_CTS;
    }
    return bits;
}

bool NetLine::ringIndicator() {
    std::lock_guard<std::mutex> l(m_);
    return fd_ >= 0 && modemStateKnown_ && (modemState_ & rfc2217::MS_RI) != 0;
}

bool NetLine::clearToSend() {
    std::lock_guard<std::mutex> l(m_);
    // With no modem state known the answer is yes; otherwise a sender waiting for CTS could wait
    // for a notice that has not come.
    return !modemStateKnown_ || (modemState_ & rfc2217::MS_CTS) != 0;
}

void NetLine::comPortNotice(std::uint8_t command, const std::string& payload) {
    // Called by the engine with m_ held.
    if (payload.empty() || command < rfc2217::SERVER_OFFSET) return;
    const auto value = static_cast<std::uint8_t>(payload[0]);
    // Server codes are the client codes plus SERVER_OFFSET; subtracting it lets one set of
    // constants serve both directions.
    switch (command - rfc2217::SERVER_OFFSET) {
    case rfc2217::NOTIFY_MODEMSTATE:
        modemStateKnown_ = true;
        modemState_ = value;
        break;
    case rfc2217::SET_BAUDRATE:
        if (payload.size() >= 4) {
            // The rate comes as four bytes, highest first: 0, 0, 0x25, 0x80 is 9600. The inner
            // cast keeps a byte such as 0x80 from being sign-extended.
            auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(payload[i])); };
            remote_.bitRate = u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
        }
        break;
    case rfc2217::SET_DATASIZE: remote_.dataSize = value; break;
    case rfc2217::SET_PARITY: remote_.parity = value; break;
    case rfc2217::SET_STOPSIZE: remote_.stopSize = value; break;
    default: break;
    }
}

int NetLine::receiveQueueCount() {
    // The bytes taken off the socket and not read yet, and one more when the
    // socket holds anything: what the socket holds may be telnet commands
    // only, and a line that has just connected must read as quiet so that
    // its carrier is seen before the host's first bytes.
    std::lock_guard<std::mutex> l(m_);
    int queued = static_cast<int>(rx_.size());
    if (fd_ >= 0) {
        int k = 0;
        // Adds one however much is waiting: 5 bytes in rx_ and 300 in the socket give 6.
        if (::ioctl(fd_, FIONREAD, &k) == 0 && k > 0) ++queued;
    }
    return queued;
}

int NetLine::fd() const {
    // Raw TCP only, and only while nothing taken off the socket is waiting
    // here (a waiter on the descriptor would not see it).
    if (kind_ != NetKind::Tcp) return -1;
    std::lock_guard<std::mutex> l(m_);
    return rx_.empty() ? fd_ : -1;
}

// Returns true with or without a connection; an RFC 2217 server is told at once if there is one.
bool NetLine::setBitRate(std::uint32_t bitsPerSecond) {
    Line::setBitRate(bitsPerSecond);
    sendComPort(rfc2217::setBaudRate(bitsPerSecond));
    return true;
}

bool NetLine::setLineControl(const LineControl& lc) {
    Line::setLineControl(lc);
    sendComPort(rfc2217::lineControl(lc));
    return true;
}

bool NetLine::setDcb(const Dcb& dcb) {
    Line::setDcb(dcb);
    sendComPort(rfc2217::flowControl(dcb));
    return true;
}

// handled tells the caller that the name belongs here, even when nullptr comes back because the
// open failed. A bare kind such as "TELNET" gives an unconnected line that waits for a dial
// command, while a URL is connected before the return.
std::unique_ptr<Line> openNetLine(const std::string& name, bool& handled) {
    handled = false;
    NetKind kind;
    if (netKindForName(name, kind)) {
        handled = true;
        return std::make_unique<NetLine>(kind);
    }
#ifdef KAVRIX_HAVE_SSH
    if (upper(name) == "SSH") {
        handled = true;
        auto ssh = std::make_unique<SshLine>();
        ssh->dialLikeAModem();
        return ssh;
    }
#endif
    NetAddress a;
    if (!isNetUrl(name)) return nullptr;
    handled = true;
    if (isSshUrl(name)) {
#ifdef KAVRIX_HAVE_SSH
        SshAddress sa;
        if (!parseSshUrl(name, sa)) return nullptr;
        auto ssh = std::make_unique<SshLine>();
        std::string error;
        // Declared after the line it points to, so it is destroyed first and its raw pointer
        // cannot outlive the line on a failed open.
        DeviceOpenUnderWay opening([line = ssh.get()] { line->stopConnect(); });
        if (ssh->connect(sa, error)) return ssh;
        const std::string why = "SSH " + sa.host + ":" + std::to_string(sa.port) + ": " + error;
        setLastOpenError(why);
        deviceNotice(why);
        return nullptr;
#else
        return nullptr;  // built without libssh
#endif
    }
    if (!parseNetUrl(name, a)) return nullptr;
    auto line = std::make_unique<NetLine>(a.kind);
    line->markOpenedConnected();
    DeviceOpenUnderWay opening([l = line.get()] { l->stopConnect(); });
    if (!line->connect(a.host, a.port, kDialTimeoutMs)) {
        setLastOpenError(name + ": " + std::strerror(errno));
        return nullptr;
    }
    setLastOpenError("");
    return line;
}

namespace {
std::mutex urlDevicesMutex;
// As a function-local static the map is built on first use, whatever the order of static
// initialisation. urlDevicesMutex must be held while using it.
std::map<std::string, std::string>& urlDevices() {
    static std::map<std::string, std::string> m;
    return m;
}
}  // namespace

// Registers a device that connects to the URL each time it is opened; nothing is connected here.
// Returns the device name, or an empty string for a URL that does not parse. Names are fixed per
// kind, so a second telnet URL takes the place of the first in the map.
std::string registerNetUrlDevice(const std::string& url) {
    NetAddress a;
    std::string name;
    if (isSshUrl(url)) {
#ifdef KAVRIX_HAVE_SSH
        SshAddress sa;
        if (!parseSshUrl(url, sa)) return "";
        name = "SSH-URL";
#else
        return "";
#endif
    } else {
        if (!parseNetUrl(url, a)) return "";
        name = a.kind == NetKind::Tcp ? "TCP-URL" : a.kind == NetKind::Telnet ? "TELNET-URL" : "RFC2217-URL";
    }
    // The URL is captured by value because the function may be called long after this one returns.
    registerInProcessDevice(name, [url]() -> std::unique_ptr<Line> {
        bool handled = false;
        return openNetLine(url, handled);
    });
    std::lock_guard<std::mutex> g(urlDevicesMutex);
    urlDevices()[name] = url;
    return name;
}

std::string netUrlOfDevice(const std::string& name) {
    std::lock_guard<std::mutex> g(urlDevicesMutex);
    auto it = urlDevices().find(name);
    // A remembered URL counts only while the name is still registered as an in-process device;
    // otherwise the result is empty.
    return it == urlDevices().end() || !isInProcessDevice(name) ? "" : it->second;
}

}  // namespace kv
