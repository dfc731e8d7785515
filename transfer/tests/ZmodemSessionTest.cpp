// ZMODEM sessions against lrzsz on a line that stays up when the peer exits
// (as a serial line does): the receiver must end as soon as the sender has
// said goodbye, and a new session must not take what the last one left on the
// line for its own answers.
#include <poll.h>

#include "tests/support/ReadUntil.h"
#include "transfer/tests/ZmodemTestSupport.h"

using namespace kv;
using namespace kv::ztest;

namespace {

bool haveLrzsz() { return std::system("command -v sz >/dev/null 2>&1 && command -v rz >/dev/null 2>&1") == 0; }

using Clock = std::chrono::steady_clock;

class ZmodemOpenLine : public ZmodemPeerTest {
protected:
    void SetUp() override {
        ZmodemPeerTest::SetUp();
        if (!haveLrzsz()) GTEST_SKIP() << "lrzsz (sz, rz) is not installed";
        ASSERT_TRUE(pty.ok());
        line = std::make_unique<FdLine>(pty.takeMaster());
        AttachLine(line.get());
    }
    void TearDown() override {
        AttachLine(nullptr);
        line.reset();
        ZmodemPeerTest::TearDown();
    }

    struct Session {
        int result = -1;
        int peerStatus = -1;
        double afterPeer = -1;  // seconds the worker went on after the peer had exited
    };

    // Runs the peer on the slave end (which the test keeps open, so the line
    // never hangs up) and the worker on the master end, the peer started
    // leadMs before the worker. Both are bounded.
    Session session(const std::function<int()>& worker, const std::vector<std::string>& args, const std::string& dir,
                    int leadMs) {
        Session s;
        test::Child peer;
        EXPECT_TRUE(peer.startOnLine(args, pty.slave, dir, 25));
        std::this_thread::sleep_for(std::chrono::milliseconds(leadMs));
        std::atomic<bool> done{false};
        Clock::time_point peerEnd{}, workerEnd{};
        std::thread watch([&] {
            auto limit = Clock::now() + std::chrono::seconds(25);
            while (!done && Clock::now() < limit) {
                if (peerEnd == Clock::time_point{} && !peer.running()) peerEnd = Clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!done) transferRequest.abortRequested = 1;
        });
        s.result = worker();
        workerEnd = Clock::now();
        done = true;
        watch.join();
        EXPECT_EQ(transferRequest.abortRequested, 0) << "the worker did not end in time";
        transferRequest.abortRequested = 0;
        s.peerStatus = peer.wait(5000);
        if (peerEnd == Clock::time_point{}) peerEnd = Clock::now();
        s.afterPeer = std::chrono::duration<double>(workerEnd - peerEnd).count();
        drainMessages();
        return s;
    }

    test::PtyPair pty;
    std::unique_ptr<FdLine> line;
};

TEST_F(ZmodemOpenLine, ReceiverEndsPromptlyAfterTheSenderSaidGoodbye) {
    // With the protocol's own pauses: sz purges its line on exit, and at this
    // pace it often takes its "OO" with it before we have read it.
    transferHooks.sleep = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string name = "in" + std::to_string(round) + ".bin";
        std::string content = randomBytes(3000 + static_cast<std::size_t>(round) * 977, static_cast<unsigned>(round) + 40);
        writeFile(src + name, content);
        results().clear();
        Session s = session([] { return int(ZmodemReceive()); }, {"sz", "-q", name}, src, 150 * round);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.peerStatus, 0);
        EXPECT_TRUE(readFile(dl + name) == content);
        EXPECT_EQ(results(), std::vector<int>{1});
        EXPECT_LT(s.afterPeer, 4.0) << "the receiver waited on after the sender had finished";
    }
}

// A sender played by the test: it offers no file and says goodbye at once.
// When our ZFIN comes it either goes away without a word (its "OO" lost),
// repeats its own ZFIN first, as one that did not get ours, and then answers,
// or goes away and the next sender on the host starts at once.
struct Goodbye {
    const char* name;
    bool repeats;
    int zfinsExpected;
    bool nextSender = false;
};

class ZmodemGoodbye : public ZmodemOpenLine, public ::testing::WithParamInterface<Goodbye> {
protected:
    // Reads what the receiver sends until it contains `count` copies of `what`.
    bool readUntil(std::string& seen, const std::string& what, int count, int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int n = 0;
            for (std::size_t at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1)) ++n;
            if (n >= count) return true;
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) return false;
            pollfd p{pty.slave, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char buf[512];
            ssize_t r = ::read(pty.slave, buf, sizeof buf);
            if (r > 0) seen.append(buf, static_cast<std::size_t>(r));
        }
    }
    void say(const std::string& bytes) { ASSERT_EQ(::write(pty.slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

TEST_P(ZmodemGoodbye, ReceiverEndsWithOneZfinPerSenderZfin) {
    const std::string zfin = "**\x18" "B0800000000022d\r\x8a";
    const std::string ourZfin = "B0800000000022d";
    std::string seen;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        if (!readUntil(seen, "B01", 1, 10000)) return;  // our ZRINIT
        say(zfin);
        if (!readUntil(seen, ourZfin, 1, 10000)) return;
        if (GetParam().repeats) {
            say(zfin);
            if (!readUntil(seen, ourZfin, 2, 10000)) return;
            say("OO");
        }
        if (GetParam().nextSender) say("rz\r**\x18" "B00000000000000\r\x8a\x11");
        while (!done) readUntil(seen, "never sent", 1, 50);
        readUntil(seen, "never sent", 1, 300);  // anything sent on the way out
    });
    std::thread watchdog([&] {
        auto limit = Clock::now() + std::chrono::seconds(15);
        while (!done && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done) transferRequest.abortRequested = 1;
    });
    auto t0 = Clock::now();
    int got = ZmodemReceive();
    double took = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    watchdog.join();
    peer.join();
    drainMessages();
    EXPECT_EQ(transferRequest.abortRequested, 0) << "the receiver did not end in time";
    EXPECT_EQ(got, 0);
    EXPECT_EQ(results(), std::vector<int>{1});
    EXPECT_LT(took, 5.0);
    int zfins = 0;
    for (std::size_t at = seen.find(ourZfin); at != std::string::npos; at = seen.find(ourZfin, at + 1)) ++zfins;
    EXPECT_EQ(zfins, GetParam().zfinsExpected) << "ZFINs sent to a sender that had gone stay in the line";
    if (GetParam().repeats || GetParam().nextSender) {
        EXPECT_STREQ(transferProgress.message, "Transfer complete");
    }
}

INSTANTIATE_TEST_SUITE_P(Senders, ZmodemGoodbye,
                         ::testing::Values(Goodbye{"Silent", false, 1}, Goodbye{"Repeating", true, 2},
                                           Goodbye{"FollowedByTheNextSender", false, 1, true}),
                         [](const ::testing::TestParamInfo<Goodbye>& i) { return std::string(i.param.name); });

TEST_F(ZmodemOpenLine, SendAfterReceiveOnTheSameLineDeliversTheFile) {
    std::string rx = root + "rx/";
    ::mkdir(rx.c_str(), 0755);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string in = "down" + std::to_string(round) + ".bin";
        std::string out = "up" + std::to_string(round) + ".bin";
        std::string inContent = randomBytes(4000, static_cast<unsigned>(round) + 60);
        std::string outContent = randomBytes(5000 + static_cast<std::size_t>(round) * 313, static_cast<unsigned>(round) + 70);
        writeFile(src + in, inContent);
        writeFile(src + out, outContent);

        results().clear();
        Session r = session([] { return int(ZmodemReceive()); }, {"sz", "-q", in}, src, 100 * round);
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(readFile(dl + in) == inContent);

        // What a sender that repeated its goodbye leaves behind: a ZFIN and "OO".
        const char stale[] = "**\x18" "B0800000000022d\r\x8aOO";
        ASSERT_EQ(::write(pty.slave, stale, sizeof stale - 1), static_cast<ssize_t>(sizeof stale - 1));
        std::vector<std::string> list = {src + out};
        Session s = session([&] { return int(ZmodemSend(list.data(), 1)); }, {"rz", "-q", "-y"}, rx, 0);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.peerStatus, 0);
        EXPECT_TRUE(readFile(rx + out) == outContent) << "the file did not arrive";
        EXPECT_EQ(results(), (std::vector<int>{1, 1}));
    }
}

// The end of an upload to a receiver that repeats its ZRINIT (rz does on a
// repeated ZEOF or a header it could not read). A repeat that arrives just
// after our ZFIN went out, in a read of its own, was sent before the receiver
// read that ZFIN: rz answers our ZFIN by purging its line and reading one
// byte for the "O" of "OO", and a second ZFIN arriving then is read instead
// and costs the "OO" (rz then waits 2 x 10 s). So the sender reads on for the
// receiver's ZFIN. A ZRINIT long after our ZFIN is a receiver that lost it:
// that one gets the ZFIN again.
TEST_F(ZmodemOpenLine, ARepeatedZrinitAtTheEndGetsASecondZfinOnlyWhenLate) {
    const std::string zrinit = "**\x18" "B0100000027fed4\r\n\x11";
    const std::string zrpos0 = "**\x18" "B0900000000a87c\r\n\x11";
    const std::string zfin = "**\x18" "B0800000000022d\r\n";
    writeFile(src + "end.bin", std::string(3000, 'a'));
    struct Case { const char* what; bool lostOurZfin; } cases[] = {{"repeat at once", false}, {"our ZFIN lost", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        results().clear();
        std::string seen, afterFin;
        std::thread receiver([&] {
            auto say = [&](const std::string& b) { (void)!::write(pty.slave, b.data(), b.size()); };
            auto upTo = [&](const std::string& want) {
                seen += test::readUntil(pty.slave, want, 5000);
                return seen.find(want) != std::string::npos;
            };
            auto idle = [&](int ms) { return test::readUntil(pty.slave, "\x01never", ms); };
            if (!upTo("B00")) return;  // ZRQINIT
            say(zrinit);
            if (!upTo("\x18k")) return;  // the ZFILE's subpacket
            say(zrpos0);
            if (!upTo("*\x18" "C\x0b")) return;  // ZEOF
            seen += idle(100);
            say(zrinit);
            if (!c.lostOurZfin) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                say(zrinit);
            }
            if (!upTo("B08")) return;  // ZFIN
            afterFin = idle(300);
            if (c.lostOurZfin) {
                afterFin += idle(1200);
                say(zrinit);
                afterFin = test::readUntil(pty.slave, "B08", 3000);
                if (afterFin.find("B08") == std::string::npos) return;
                afterFin = "B08" + idle(300);
            }
            say(zfin);
            afterFin += test::readUntil(pty.slave, "OO", 3000);
        });
        std::vector<std::string> list = {src + "end.bin"};
        int sent = ZmodemSend(list.data(), 1);
        receiver.join();
        drainMessages();
        EXPECT_EQ(sent, 1);
        EXPECT_EQ(results(), std::vector<int>{1});
        std::size_t zfins = 0;
        for (std::size_t at = afterFin.find("B08"); at != std::string::npos; at = afterFin.find("B08", at + 1)) ++zfins;
        EXPECT_EQ(zfins, c.lostOurZfin ? 1u : 0u) << "ZFINs after the first";
        EXPECT_NE(afterFin.find("OO"), std::string::npos) << "no OO";
        tcflush(pty.slave, TCIFLUSH);
    }
}

}  // namespace

namespace {

// A line on which nobody answers, with no time passing: each read times out at once.
class SilentLine : public Line {
public:
    int read(std::uint8_t*, std::size_t, int) override { return 0; }
    int write(const std::uint8_t* buf, std::size_t n) override {
        sent.append(reinterpret_cast<const char*>(buf), n);
        return static_cast<int>(n);
    }
    void flushInput() override {}
    void flushOutput() override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    bool carrierDetect() override { return true; }
    int receiveQueueCount() override { return 0; }
    std::string sent;
};

class ZmodemNobodySending : public ZmodemPeerTest {};

TEST_F(ZmodemNobodySending, DownloadWithNoSenderIsAFailure) {
    SilentLine silent;
    AttachLine(&silent);
    int got = ZmodemReceive();
    AttachLine(nullptr);
    drainMessages();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(results(), std::vector<int>{2}) << "a download nobody sent reported success";
    int zrinits = 0;
    for (std::size_t at = silent.sent.find("B01"); at != std::string::npos; at = silent.sent.find("B01", at + 1)) ++zrinits;
    EXPECT_EQ(zrinits, 15);
    EXPECT_TRUE(logHas("Transfer Aborted on "));
}

}  // namespace
