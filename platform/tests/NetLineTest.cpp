/*
 * Runs network lines against small local servers and checks address parsing, telnet negotiation
 * and the modem dialogue of a dialed call. Each LocalServer runs its lambda on the accepted
 * connection, and the lambda keeps what it received for the test to compare afterwards. Telnet
 * bytes are written in decimal: 255 is IAC, 251 WILL, 253 DO, and 250 and 240 open and close a
 * subnegotiation. Option 0 is binary, 1 echo, 24 terminal type and 31 window size.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Devices.h"
#include "platform/NetLine.h"
#include "tests/support/LocalServer.h"
#include "tests/support/ReadUntil.h"

namespace kv {
namespace {

// Builds the string byte by byte, so zeros stay in it; a plain literal turned into a std::string
// would end at the first one.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

using test::freePort;
using test::LocalServer;
using test::readUntil;
using test::sendAll;

void write(Line& line, const std::string& s) { test::writeText(line, s); }

// Sets the terminal for one test and takes it back in the destructor, so a test left early by a
// failed ASSERT does not pass it on to the next.
struct TerminalSource {
    explicit TerminalSource(TelnetTerminal t) {
        setTelnetTerminalSource([t] { return t; });
    }
    ~TerminalSource() { setTelnetTerminalSource(nullptr); }
};

TEST(NetLineTest, AddressesAndUrls) {
    // host and port are compared only for rows that parse. The default port is 23, and "::1"
    // without brackets is taken as a whole address, not as a host and port.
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
    // The scheme is matched in any letter case, and a URL without a port gets the one of its kind,
    // here 2217.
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
    LocalServer server([&](int c) {
        // The server asks for terminal type and window size, offers echo, and wants binary in both
        // directions.
        sendAll(c, B({255, 253, 24, 255, 253, 31, 255, 251, 1, 255, 251, 0, 255, 253, 0}));
        // Width and height take two bytes each, high byte first: 0, 80 is 80 columns and 0, 24 is
        // 24 rows.
        got = readUntil(c, B({255, 250, 31, 0, 80, 0, 24, 255, 240}));  // our offers, answers, NAWS
        // The 1 asks for the terminal type; the client's answer carries a 0 before the name.
        sendAll(c, B({255, 250, 24, 1, 255, 240}));
        got += readUntil(c, "vt100" + B({255, 240}));
        // A data byte 255 is doubled on the wire, so the client must see just one.
        sendAll(c, "login: " + B({255, 255, '\r', 0}) + "end");
        got += readUntil(c, "x" + B({255, 255}) + "y");
    });
    auto line = openLineByName("telnet://" + server.address());
    ASSERT_NE(line, nullptr);
    EXPECT_LT(line->modemLines(), 0);  // no modem: no initialisation string
    EXPECT_TRUE(line->carrierDetect());
    // Binary both ways was agreed: CR NUL is two data bytes.
    EXPECT_EQ(readUntil(*line, "end"), "login: " + B({255, '\r', 0}) + "end");
    write(*line, "x" + B({255}) + "y");
    bool lost = false;
    // "never" is a text that does not come, so this reads until the connection is lost or a second
    // has passed.
    readUntil(*line, "never", 1000, &lost);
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
    // The source refers to the local columns, so it must be taken out before the test returns.
    setTelnetTerminalSource([&] { return TelnetTerminal{"vt100", columns.load(), 24}; });
    const std::string first = B({255, 250, 31, 0, 80, 0, 24, 255, 240}), wide = B({255, 250, 31, 0, 132, 0, 24, 255, 240});
    std::string before, after;
    std::atomic<bool> sawFirst{false};
    LocalServer server([&](int c) {
        sendAll(c, B({255, 253, 31}));
        before = readUntil(c, first);
        sawFirst = true;
        // Collects everything sent in 1.5 seconds; comparing it whole with wide also catches a
        // second report.
        after = readUntil(c, "never", 1500);
    });
    auto line = openLineByName("telnet://" + server.address());
    ASSERT_NE(line, nullptr);
    // Keeps the line served in 20 ms steps until the server has the first size. Changing columns
    // sooner could make 132 the first size sent.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!sawFirst && std::chrono::steady_clock::now() < until) readUntil(*line, "never", 20);
    columns = 132;
    // Outlasts the server's 1500 ms of listening, so the line is served all that time.
    readUntil(*line, "never", 1600);
    // before and after are plain strings written by the server's thread, so they are read only
    // after the join.
    server.thread.join();
    setTelnetTerminalSource(nullptr);
    EXPECT_NE(before.find(first), std::string::npos);
    EXPECT_EQ(after, wide);
}

TEST(NetLineTest, HostileTelnetServerNeitherStallsNorFloodsTheSession) {
    std::string got;
    LocalServer server([&](int c) {
        std::string junk = B({255, 250, 24, 1, 255, 251, 3});          // a subnegotiation cut by a command
        // 4 << 20 is 4,194,304 bytes, to show that an overlong subnegotiation is neither kept as
        // data nor slow to pass.
        junk += B({255, 250}) + std::string(4 << 20, '\x18') + B({255, 240});  // 4 MiB subnegotiation
        for (int v = 0; v < 256; ++v) junk += B({255, v});            // IAC and every byte
        // The loop above has sent 255, 250, which opens a subnegotiation. The leading 255, 240
        // closes one still open, so that END arrives as data.
        junk += B({255, 240, 255, 255, 255, 250, 99, 255, 240});
        junk += "END";
        sendAll(c, junk);
        got = readUntil(c, "still here");
    });
    NetLine line(NetKind::Telnet);
    ASSERT_TRUE(line.connect("127.0.0.1", server.port, 3000));
    std::string data = readUntil(line, "END", 10000);
    EXPECT_NE(data.find("END"), std::string::npos);
    // Leaves room for stray bytes of the junk, but not for the 4 MiB.
    EXPECT_LT(data.size(), 600u);
    write(line, "still here");
    server.thread.join();
    EXPECT_NE(got.find("still here"), std::string::npos);
    // Bounds what the client sends back, so the junk cannot draw an answer for each of its bytes.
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
        LocalServer server([&](int c) {
            sendAll(c, "hello");
            got = readUntil(c, "bye");
        });
        // The line feed after the carriage return must not reach the server: the comparison of got
        // below is exact.
        write(*line, "ATDT" + server.address() + "\r\n");
        std::string text = readUntil(*line, "hello");
        EXPECT_NE(text.find("\r\nCONNECT 9600\r\n"), std::string::npos) << text;
        EXPECT_TRUE(line->carrierDetect());
        EXPECT_GE(line->fd(), 0);  // raw TCP: the socket itself
        // Raw TCP passes these bytes unchanged; the telnet test above has 255 doubled.
        write(*line, B({255, 0, '\r'}) + "bye");
        line->setDtr(false);  // hang-up closes the connection
        EXPECT_FALSE(line->carrierDetect());
    }
    EXPECT_EQ(got, B({255, 0, '\r'}) + "bye");
    // The hang-up string after the drop is a modem command; then a dial nobody answers.
    write(*line, "+++ATH\r");
    EXPECT_NE(readUntil(*line, "OK").find("OK"), std::string::npos);
    // No server listens on this port, so the address is well formed but the call fails.
    write(*line, "ATDT127.0.0.1:" + std::to_string(freePort()) + "\r");
    EXPECT_NE(readUntil(*line, "NO CARRIER").find("NO CARRIER"), std::string::npos);
    // A text that is no address is answered with ERROR, not with NO CARRIER as a failed call is.
    write(*line, "ATDTno such host!\r");
    EXPECT_NE(readUntil(*line, "ERROR").find("ERROR"), std::string::npos);
}

TEST(NetLineTest, FarEndClosingADialedCallReportsNoCarrier) {
    // The lambda returns right after sending, which ends the call from the far side.
    LocalServer server([&](int c) { sendAll(c, "hi"); });
    NetLine line(NetKind::Telnet);
    write(line, "ATDT" + server.address() + "\r");
    bool lost = false;
    std::string text = readUntil(line, "NO CARRIER", 3000, &lost);
    EXPECT_NE(text.find("CONNECT"), std::string::npos);
    // Data that came before the close is delivered first, and the result starts on a line of its
    // own.
    EXPECT_NE(text.find("hi\r\nNO CARRIER\r\n"), std::string::npos) << text;
    EXPECT_FALSE(line.carrierDetect());
}

}  // namespace
}  // namespace kv
