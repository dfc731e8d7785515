/*
 * Drives the modem through its line interface as a terminal program would: commands and data go in
 * with send, and replies are collected until an expected text or a time limit. Dialed numbers come
 * from a vmodem.txt that NumbersDir writes into a temporary directory and makes the modem's
 * directory before the first dial. The calls then reach a local TCP server, a shell command or a
 * fixed result such as BUSY. Echo, result format and registers stay in the modem between commands,
 * so the order of the sends within a test matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/Devices.h"
#include "platform/VModem.h"
#include "tests/support/Files.h"
#include "tests/support/LocalServer.h"
#include "tests/support/ReadUntil.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using test::LocalServer;
using test::readUntil;

// What arrives within `ms` (for "nothing comes").
std::string readFor(Line& line, int ms) { return readUntil(line, std::string(1, '\xFF') + "never", ms); }

void send(Line& line, const std::string& text) { test::writeText(line, text); }

// A directory with the modem's numbers file, made the modem's directory.
struct NumbersDir {
    // The destructor body runs before this member is destroyed, so the modem's directory setting
    // changes while the temporary directory still exists.
    test::TempDir dir{"kvvmodem"};
    explicit NumbersDir(const std::string& numbers) {
        test::writeFile(dir.path + "/vmodem.txt", numbers);
        setVModemDirectory(dir.path + "/");
    }
    ~NumbersDir() { setVModemDirectory(""); }
};

// All cases run on one modem and build on each other: E0 in the second silences the echo for those
// after it, A/ repeats the ATI just before it, and V0 makes the next error arrive as the digit 4.
// Moving or removing a case can change the replies that follow.
TEST(VModemTest, CommandsAndResultCodes) {
    NumbersDir numbers("5551 = busy\n5552 = nodialtone\n5553 = noanswer\n5554 = nocarrier\n");
    VModem m;
    struct Case { const char* command; const char* reply; };
    const Case cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at e0\r", "at e0\r\r\nOK\r\n"},   // lower case, blanks; the echo stops after it
        {"AT\r", "\r\nOK\r\n"},
        {"ATS7=45S7?\r", "\r\n045\r\n\r\nOK\r\n"},
        {"ATS99=1\r", "\r\nERROR\r\n"},
        {"ATFOO\r", "\r\nERROR\r\n"},
        {"ATI\r", "\r\nKavrix VMODEM\r\n\r\nOK\r\n"},
        {"A/", "\r\nKavrix VMODEM\r\n\r\nOK\r\n"},  // repeats the last line at once
        {"ATX4DT5551\r", "\r\nBUSY\r\n"},
        {"ATX4DT5552\r", "\r\nNO DIALTONE\r\n"},
        {"ATDT5553\r", "\r\nNO ANSWER\r\n"},
        {"ATDT5554\r", "\r\nNO CARRIER\r\n"},
        {"ATX0DT5551\r", "\r\nNO CARRIER\r\n"},   // X0 reports no BUSY
        {"ATV0\r", "0\r"},
        {"AT&C9\r", "4\r"},
        {"ATV1Q1\r", ""},
        {"ATQ0O\r", "\r\nNO CARRIER\r\n"},         // ATO without a call
        {"ATZ\r", "\r\nOK\r\n"},
        {"AT&D2&C1V1X4Q0E1S7=60M1\r", "AT&D2&C1V1X4Q0E1S7=60M1\r\r\nOK\r\n"},  // the default init string
    };
    for (const Case& c : cases) {
        send(m, c.command);
        std::string want = c.reply;
        // With Q1 no reply is due, so there is no text to wait for; 150 ms of silence has to prove
        // it.
        std::string got = want.empty() ? readFor(m, 150) : readUntil(m, want);
        EXPECT_EQ(got, want) << c.command;
    }
    // The fourth case set S7 to 45; the 60 comes from the init string in the last one.
    EXPECT_EQ(m.sRegister(7), 60);
    EXPECT_FALSE(m.carrierDetect());
}

// The handler and the test take turns by waiting for each other's text: hello, ping, bye, after.
// The handler stores serverGot before it sends bye, so the checks at the end see it complete.
TEST(VModemTest, TcpCallWithTelnetEscapeAndCarrierLoss) {
    std::string serverGot;
    LocalServer server([&](int c) {
        // On a telnet connection FF FF stands for one data byte FF, and CR NUL for a bare CR, so
        // the caller should read "hello ", FF, "x", CR, "y". The length comes from sizeof because
        // the text contains a NUL.
        const char hello[] = "\xFF\xFD\x01\xFF\xFB\x03" "hello \xFF\xFF" "x\r\0y";  // DO ECHO, WILL SGA
        ::send(c, hello, sizeof hello - 1, MSG_NOSIGNAL);
        serverGot = readUntil(c, "ping\xFF\xFF");
        ::send(c, "bye", 3, MSG_NOSIGNAL);
        readUntil(c, "after", 5000);  // the modem escapes, returns online and sends this
    });
    NumbersDir numbers("");
    VModem m;
    send(m, "ATE0S12=5\r");
    readUntil(m, "OK\r\n");
    // No entry in the numbers file is needed here: a dialed host:port is itself a TCP target.
    send(m, "ATDT127.0.0.1:" + std::to_string(server.port) + "\r");
    std::string got = readUntil(m, "y");
    EXPECT_NE(got.find("\r\nCONNECT 9600\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("hello \xFFx\ry"), std::string::npos) << got;
    EXPECT_TRUE(m.carrierDetect());
    // One FF goes in, and the server waits for two, as the modem has to double it on the wire.
    send(m, "ping\xFF");
    EXPECT_NE(readUntil(m, "bye").find("bye"), std::string::npos);
    // Guard time (S12 = 5: 100 ms), "+++", guard time: command mode, the call stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The pause before this is 150 ms, longer than the 100 ms guard time; without it the plus
    // signs would count as data.
    send(m, "+++");
    EXPECT_NE(readUntil(m, "OK\r\n", 2000).find("\r\nOK\r\n"), std::string::npos);
    EXPECT_TRUE(m.inCall());
    EXPECT_FALSE(m.onlineMode());
    send(m, "ATO\r");
    readUntil(m, "CONNECT");
    EXPECT_TRUE(m.onlineMode());
    // This text releases the handler from its last wait; the handler then returns.
    send(m, "after");
    // The server ends the call: NO CARRIER and carrier detect drops.
    EXPECT_NE(readUntil(m, "NO CARRIER", 3000).find("NO CARRIER"), std::string::npos);
    EXPECT_FALSE(m.carrierDetect());
    // Our offers (WILL BINARY, SGA, TTYPE, NAWS; DO BINARY, SGA), then WONT ECHO;
    // the server's WILL SGA answers our DO SGA and is not answered again.
    EXPECT_EQ(serverGot.substr(0, 21), std::string("\xFF\xFB\x00\xFF\xFB\x03\xFF\xFB\x18\xFF\xFB\x1F\xFF\xFD\x00\xFF\xFD\x03"
                                       "\xFF\xFC\x01", 21));
    EXPECT_NE(serverGot.find("ping\xFF\xFF"), std::string::npos);
}

TEST(VModemTest, RefusedTcpTargetGivesNoCarrierAtOnce) {
    int port = test::freePort();  // nothing listens there
    NumbersDir numbers("7000 = tcp:127.0.0.1:" + std::to_string(port) + "\n");
    VModem m;
    auto start = Clock::now();
    send(m, "ATE0DT 7000\r");
    EXPECT_NE(readUntil(m, "NO CARRIER").find("NO CARRIER"), std::string::npos);
    // The bound tells a refused connection, reported at once, from one that waits for a time-out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// The braces in entry 100 replace the usual CONNECT text. Its command prints ready and then
// becomes cat, which sends back what it gets, so the echo proves both directions. &D2 is what
// makes the later drop of DTR end the call.
TEST(VModemTest, ExecCallAndDtrDropHangsUp) {
    NumbersDir numbers("# a comment\n100 = {connect 2400/ARQ} exec:echo ready; exec cat\n"
                       "101 = exec:printf done\n");
    VModem m;
    send(m, "ATE0&D2\r");
    readUntil(m, "OK\r\n");
    send(m, "ATDT 100\r");
    std::string got = readUntil(m, "ready\n");
    EXPECT_NE(got.find("CONNECT 2400/ARQ"), std::string::npos) << got;
    send(m, "echo me");
    EXPECT_NE(readUntil(m, "echo me").find("echo me"), std::string::npos);
    m.setDtr(false);
    EXPECT_NE(readUntil(m, "NO CARRIER").find("NO CARRIER"), std::string::npos);
    EXPECT_FALSE(m.inCall());
    // DTR is raised again before the next dial, since the modem is still set to &D2.
    m.setDtr(true);
    // A program that ends hangs up by itself.
    send(m, "ATDT101\r");
    got = readUntil(m, "NO CARRIER");
    EXPECT_NE(got.find("done"), std::string::npos) << got;
    EXPECT_NE(got.find("NO CARRIER"), std::string::npos) << got;
}

// Of the nine lines only the first and the last are well formed, which gives two numbers and seven
// problems. Punctuation and blanks drop out of a number, so "555-0100" is kept as 5550100 and
// matches a dialed "555 0100".
TEST(VModemTest, NumbersFileSkipsIllFormedLinesWithAMessage) {
    VModemNumbers n = parseVModemNumbers(
        "555-0100 = demo   # the demo host\n"
        "garbage line\n"
        "= busy\n"
        "200 = tcp:localhost\n"
        "201 = tcp:localhost:99999\n"
        "202 = exec:\n"
        "203 = {speed 9} demo\n"
        "204 = what?\n"
        "(555) 0101 = tcp:[::1]:2323\n");
    ASSERT_EQ(n.numbers.size(), 2u);
    EXPECT_EQ(n.numbers[0].number, "5550100");
    // The brackets set the address apart from the port and are not part of the host.
    EXPECT_EQ(n.numbers[1].target.host, "::1");
    ASSERT_EQ(n.problems.size(), 7u);
    EXPECT_EQ(n.problems[0], "vmodem.txt line 2 skipped: expected NUMBER = TARGET");
    EXPECT_NE(n.problems[3].find("port from 1 to 65535"), std::string::npos);
    EXPECT_EQ(resolveDialed(n, "555 0100").kind, VModemTarget::Service);
    EXPECT_EQ(resolveDialed(n, "localhost:23").kind, VModemTarget::Tcp);
    // Plain digits without an entry resolve to no target rather than to a host name.
    EXPECT_EQ(resolveDialed(n, "12345").kind, VModemTarget::None);

    // Dialing shows the problems to the caller and still dials.
    NumbersDir numbers("junk\n300 = nocarrier\n");
    VModem m;
    send(m, "ATE0DT300\r");
    std::string got = readUntil(m, "NO CARRIER");
    EXPECT_NE(got.find("vmodem.txt line 1 skipped"), std::string::npos) << got;
}

// No number is dialed: the target is handed over as the caller, and its program's output arrives
// only after ATA. The program ends after printing, so NO CARRIER closes the text to check.
TEST(VModemTest, IncomingCallRingsAndIsAnswered) {
    VModem m;
    VModemTarget target;
    std::string problem;
    ASSERT_TRUE(parseVModemTarget("exec:printf caller", target, problem));
    m.incomingCall(target);
    EXPECT_NE(readUntil(m, "RING").find("\r\nRING\r\n"), std::string::npos);
    send(m, "ATA\r");
    std::string got = readUntil(m, "NO CARRIER");
    EXPECT_NE(got.find("CONNECT"), std::string::npos) << got;
    EXPECT_NE(got.find("caller"), std::string::npos) << got;
}

TEST(VModemTest, RegisteredAsTheDeviceVMODEM) {
    registerVModem();
    // The name can be opened only after registration. The check below is an ASSERT because the
    // pointer is dereferenced next.
    auto line = openLineByName("VMODEM");
    ASSERT_NE(line, nullptr);
    send(*line, "AT\r");
    EXPECT_NE(readUntil(*line, "OK").find("OK"), std::string::npos);
}

}  // namespace
}  // namespace kv
