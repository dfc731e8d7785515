#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/Devices.h"
#include "platform/NetLine.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// A server on 127.0.0.1 (port 0) for one connection, served by `serve` on its own thread.
struct TestServer {
    int listener = -1;
    int port = 0;
    std::thread thread;
    explicit TestServer(std::function<void(int)> serve) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this, serve] {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            int c = ::accept(listener, nullptr, nullptr);
            if (c >= 0) { serve(c); ::close(c); }
        });
    }
    ~TestServer() {
        if (thread.joinable()) thread.join();
        ::close(listener);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

void sendAll(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// What the socket receives until `want` appears, the peer closes, or the time is up.
std::string recvUntil(int fd, const std::string& want, int ms = 3000) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Reads the line until `want` appears (or the time is up); a read of -1 is noted.
std::string readUntil(Line& line, const std::string& want, bool* lost = nullptr, int ms = 3000) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos && Clock::now() < end) {
        std::uint8_t buf[4096];
        int n = line.read(buf, sizeof buf, 20);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
        if (n < 0 && lost) *lost = true;
    }
    return got;
}

void write(Line& line, const std::string& s) {
    line.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

struct TerminalSource {
    explicit TerminalSource(TelnetTerminal t) {
        setTelnetTerminalSource([t] { return t; });
    }
    ~TerminalSource() { setTelnetTerminalSource(nullptr); }
};

TEST(NetLineTest, AddressesAndUrls) {
    struct Row { const char* text; bool ok; const char* host; int port; };
    const Row rows[] = {
        {"bbs.example.org", true, "bbs.example.org", 23}, {"127.0.0.1:2323", true, "127.0.0.1", 2323},
        {"[::1]:24", true, "::1", 24},                    {"::1", true, "::1", 23},
        {"[::1]", true, "::1", 23},                       {"host:", false, "", 0},
        {"host:0", false, "", 0},                         {"host:70000", false, "", 0},
        {"host:2x", false, "", 0},                        {"", false, "", 0},
        {"a b:23", false, "", 0},                         {"[::1:23", false, "", 0},
    };
    for (const Row& r : rows) {
        std::string host;
        int port = 0;
        EXPECT_EQ(parseHostPort(r.text, 23, host, port), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(host, r.host) << r.text;
            EXPECT_EQ(port, r.port) << r.text;
        }
    }
    NetAddress a;
    ASSERT_TRUE(parseNetUrl("RFC2217://127.0.0.1", a));
    EXPECT_EQ(a.kind, NetKind::Rfc2217);
    EXPECT_EQ(a.port, 2217);
    ASSERT_TRUE(parseNetUrl("tcp://[::1]:4000/", a));
    EXPECT_EQ(a.kind, NetKind::Tcp);
    EXPECT_EQ(a.host, "::1");
    EXPECT_FALSE(parseNetUrl("ftp://host", a));
    EXPECT_FALSE(parseNetUrl("telnet://", a));
    EXPECT_EQ(registerNetUrlDevice("telnet://127.0.0.1:1"), "TELNET-URL");
    EXPECT_EQ(registerNetUrlDevice("telnet://bad host"), "");
    registerInProcessDevice("TELNET-URL", nullptr);
}

TEST(NetLineTest, TelnetServerGetsTerminalTypeAndWindowSize) {
    TerminalSource term({"vt100", 80, 24});
    std::string got;
    TestServer server([&](int c) {
        sendAll(c, B({255, 253, 24, 255, 253, 31, 255, 251, 1, 255, 251, 0, 255, 253, 0}));
        got = recvUntil(c, B({255, 250, 31, 0, 80, 0, 24, 255, 240}));  // our offers, answers, NAWS
        sendAll(c, B({255, 250, 24, 1, 255, 240}));
        got += recvUntil(c, "vt100" + B({255, 240}));
        sendAll(c, "login: " + B({255, 255, '\r', 0}) + "end");
        got += recvUntil(c, "x" + B({255, 255}) + "y");
    });
    auto line = openLineByName("telnet://" + server.address());
    ASSERT_NE(line, nullptr);
    EXPECT_LT(line->modemLines(), 0);  // no modem: no initialisation string
    EXPECT_TRUE(line->carrierDetect());
    // Binary both ways was agreed: CR NUL is two data bytes.
    EXPECT_EQ(readUntil(*line, "end"), "login: " + B({255, '\r', 0}) + "end");
    write(*line, "x" + B({255}) + "y");
    bool lost = false;
    readUntil(*line, "never", &lost, 1000);
    EXPECT_TRUE(lost);  // the server closed
    EXPECT_FALSE(line->carrierDetect());
    EXPECT_NE(got.find(B({255, 251, 24})), std::string::npos);
    EXPECT_NE(got.find(B({255, 250, 31, 0, 80, 0, 24, 255, 240})), std::string::npos);
    EXPECT_NE(got.find(B({255, 250, 24, 0, 'v', 't', '1', '0', '0', 255, 240})), std::string::npos);
    EXPECT_NE(got.find(B({255, 253, 1})), std::string::npos);  // DO ECHO
    EXPECT_NE(got.find("x" + B({255, 255}) + "y"), std::string::npos);
    auto* net = dynamic_cast<NetLine*>(line.get());
    ASSERT_NE(net, nullptr);
}

// The terminal's size changing while connected: the server hears the new
// size once (NAWS), and nothing while it stays.
TEST(NetLineTest, TelnetServerHearsOfAWindowResizeOnce) {
    std::atomic<int> columns{80};
    setTelnetTerminalSource([&] { return TelnetTerminal{"vt100", columns.load(), 24}; });
    const std::string first = B({255, 250, 31, 0, 80, 0, 24, 255, 240}), wide = B({255, 250, 31, 0, 132, 0, 24, 255, 240});
    std::string before, after;
    std::atomic<bool> sawFirst{false};
    TestServer server([&](int c) {
        sendAll(c, B({255, 253, 31}));
        before = recvUntil(c, first);
        sawFirst = true;
        after = recvUntil(c, "never", 1500);
    });
    auto line = openLineByName("telnet://" + server.address());
    ASSERT_NE(line, nullptr);
    auto until = Clock::now() + std::chrono::seconds(3);
    while (!sawFirst && Clock::now() < until) readUntil(*line, "never", nullptr, 20);
    columns = 132;
    readUntil(*line, "never", nullptr, 1600);
    server.thread.join();
    setTelnetTerminalSource(nullptr);
    EXPECT_NE(before.find(first), std::string::npos);
    EXPECT_EQ(after, wide);
}

TEST(NetLineTest, HostileTelnetServerNeitherStallsNorFloodsTheSession) {
    std::string got;
    TestServer server([&](int c) {
        std::string junk = B({255, 250, 24, 1, 255, 251, 3});          // a subnegotiation cut by a command
        junk += B({255, 250}) + std::string(4 << 20, '\x18') + B({255, 240});  // 4 MiB subnegotiation
        for (int v = 0; v < 256; ++v) junk += B({255, v});            // IAC and every byte
        junk += B({255, 240, 255, 255, 255, 250, 99, 255, 240});
        junk += "END";
        sendAll(c, junk);
        got = recvUntil(c, "still here");
    });
    NetLine line(NetKind::Telnet);
    ASSERT_TRUE(line.connect("127.0.0.1", server.port, 3000));
    std::string data = readUntil(line, "END", nullptr, 10000);
    EXPECT_NE(data.find("END"), std::string::npos);
    EXPECT_LT(data.size(), 600u);
    write(line, "still here");
    server.thread.join();
    EXPECT_NE(got.find("still here"), std::string::npos);
    EXPECT_LT(got.size(), 4096u);
}

TEST(NetLineTest, DialingEntryLineAnswersLikeAModem) {
    auto line = openLineByName("tcp");  // the kind, any letter case
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->carrierDetect());
    write(*line, "AT&D2&C1V1\r");
    EXPECT_NE(readUntil(*line, "OK\r\n").find("\r\nOK\r\n"), std::string::npos);
    std::string got;
    {
        TestServer server([&](int c) {
            sendAll(c, "hello");
            got = recvUntil(c, "bye");
        });
        write(*line, "ATDT" + server.address() + "\r\n");
        std::string text = readUntil(*line, "hello");
        EXPECT_NE(text.find("\r\nCONNECT 9600\r\n"), std::string::npos) << text;
        EXPECT_TRUE(line->carrierDetect());
        EXPECT_GE(line->fd(), 0);  // raw TCP: the socket itself
        write(*line, B({255, 0, '\r'}) + "bye");
        line->setDtr(false);  // hang-up closes the connection
        EXPECT_FALSE(line->carrierDetect());
    }
    EXPECT_EQ(got, B({255, 0, '\r'}) + "bye");
    // The hang-up string after the drop is a modem command; then a dial nobody answers.
    write(*line, "+++ATH\r");
    EXPECT_NE(readUntil(*line, "OK").find("OK"), std::string::npos);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    write(*line, "ATDT127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\r");
    EXPECT_NE(readUntil(*line, "NO CARRIER").find("NO CARRIER"), std::string::npos);
    write(*line, "ATDTno such host!\r");
    EXPECT_NE(readUntil(*line, "ERROR").find("ERROR"), std::string::npos);
}

TEST(NetLineTest, FarEndClosingADialedCallReportsNoCarrier) {
    TestServer server([&](int c) { sendAll(c, "hi"); });
    NetLine line(NetKind::Telnet);
    write(line, "ATDT" + server.address() + "\r");
    bool lost = false;
    std::string text = readUntil(line, "NO CARRIER", &lost);
    EXPECT_NE(text.find("CONNECT"), std::string::npos);
    EXPECT_NE(text.find("hi\r\nNO CARRIER\r\n"), std::string::npos) << text;
    EXPECT_FALSE(line.carrierDetect());
}

}  // namespace
}  // namespace kv
