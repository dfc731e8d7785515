// Sessions on a line without a descriptor of its own (the built-in modem):
// the relay's pseudo-terminal carries the bytes, steps aside while the
// program uses the line for a request, and delivers the session's last words.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/Port.h"
#include "platform/TestLine.h"
#include "script/BridgeRelay.h"
#include "script/tests/BridgeTestSupport.h"

namespace kv {
namespace {

using namespace bridgetest;

std::string readSome(int fd, int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        }
    }
    return got;
}

std::string readLine(Line& line, int ms) {
    std::string got;
    std::uint8_t buf[256];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        int n = line.read(buf, sizeof buf, 20);
        if (n > 0) got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    }
    return got;
}

void send(Line& line, const std::string& s) { line.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

TEST(BridgeRelayTest, CarriesBytesStepsAsideWhenPausedAndDeliversTheLastWrite) {
    auto [program, host] = TestLine::createPair();
    NoFdLine line(program.get());
    LineRelay relay;
    int slave = relay.start(&line);
    ASSERT_GE(slave, 0);

    send(*host, "from host");
    EXPECT_EQ(readSome(slave, 200), "from host");
    ASSERT_EQ(::write(slave, "to host", 7), 7);
    EXPECT_EQ(readLine(*host, 200), "to host");

    // Paused, the relay leaves what arrives to the program's own reader.
    relay.pause();
    send(*host, "for the program");
    EXPECT_EQ(readLine(line, 200), "for the program");
    EXPECT_EQ(readSome(slave, 100), "");
    relay.resume();
    send(*host, "again");
    EXPECT_EQ(readSome(slave, 200), "again");

    // What the session wrote just before it ended still reaches the line, and
    // the answer the session never read is handed back, not lost.
    ASSERT_EQ(::write(slave, "bye", 3), 3);
    EXPECT_EQ(readLine(*host, 200), "bye");
    send(*host, "goodbye");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::write(slave, "last", 4), 4);
    EXPECT_EQ(relay.stop(), "goodbye");
    EXPECT_EQ(readLine(*host, 200), "last");
}

// A sender started just before the script asks for the download: its first
// header reaches the relay while the request is on its way. The transfer must
// read it first, ahead of what the line brings later; what a transfer leaves
// unread is the script's again after the reply.
TEST(BridgeRelayTest, TransferGetsWhatTheRelayTookAndTheScriptNeverRead) {
    auto [program, host] = TestLine::createPair();
    NoFdLine line(program.get());
    AttachLine(&line);
    LineRelay relay;
    int slave = relay.start(&line);
    ASSERT_GE(slave, 0);
    setSessionRelay(&relay);

    send(*host, "**B00ZRQINIT");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // carried to the pseudo-terminal
    pauseSessionRelayForTransfer();
    send(*host, "+next");
    std::uint8_t first[3];
    ASSERT_EQ(portLine()->read(first, sizeof first, 500), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 3), "**B");
    EXPECT_EQ(readLine(*portLine(), 200), "00ZRQINIT+next");
    resumeSessionRelay();
    EXPECT_EQ(portLine(), &line);
    EXPECT_EQ(readSome(slave, 100), "");

    send(*host, "prompt> ");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pauseSessionRelayForTransfer();
    std::uint8_t some[2];
    ASSERT_EQ(portLine()->read(some, sizeof some, 100), 2);  // a transfer that read two bytes only
    resumeSessionRelay();
    EXPECT_EQ(portLine(), &line);
    send(*host, "more");
    EXPECT_EQ(readSome(slave, 300), "ompt> more");

    setSessionRelay(nullptr);
    relay.stop();
    AttachLine(nullptr);
}

TEST(BridgeRelayTest, LineWithHeldBytesIsAsReliableAsThePortsLine) {
    // A network line: a transfer over the held bytes' line may stream as over the line itself.
    struct ReliableLine : NoFdLine {
        using NoFdLine::NoFdLine;
        bool reliable() const override { return true; }
    };
    auto [program, host] = TestLine::createPair();
    ReliableLine line(program.get());
    AttachLine(&line);
    LineRelay relay;
    ASSERT_GE(relay.start(&line), 0);
    setSessionRelay(&relay);
    send(*host, "**B00");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // carried to the pseudo-terminal
    pauseSessionRelayForTransfer();
    EXPECT_NE(portLine(), &line);  // the bytes the relay took are held in front of it
    EXPECT_TRUE(portLine()->reliable());
    resumeSessionRelay();
    setSessionRelay(nullptr);
    relay.stop();
    AttachLine(nullptr);
}

TEST(BridgeRelayTest, ReginaSessionTalksOverALineWithoutADescriptor) {
    if (!reginaPresent()) GTEST_SKIP() << "regina or the function library is missing";
    auto [program, host] = TestLine::createPair();
    NoFdLine line(program.get());
    AttachLine(&line);
    Windows windows;
    std::string dir = tempDir();
    std::ofstream(dir + "login.cmd") << "parse arg port .\r\n"
                                        "call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'\r\n"
                                        "call init_32dll\r\n"
                                        "call read_timeout 1000, port\r\n"
                                        "if Wait_for('login:', port) = 1 then call Put_s 'alice'||'0d'x, port\r\n"
                                        "exit 0\r\n";
    std::string typed;
    std::thread hostSide([&, h = host.get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send(*h, "Welcome\r\nlogin: ");
        typed = readLine(*h, 3000);
    });
    EXPECT_EQ(runSession(dir + "login.cmd"), 0);
    hostSide.join();
    AttachLine(nullptr);
    EXPECT_EQ(typed, "alice\r");
}

}  // namespace
}  // namespace kv
