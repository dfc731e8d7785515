// The start of a ZMODEM download: a sender whose ZRQINIT is already on the
// line (whole, or only its end when the automatic download took the start)
// gets its ZRINIT at once rather than after the receiver's start wait; so does
// one whose ZRQINIT the terminal showed before the download was asked for.
#include <poll.h>

#include "core/Receive.h"
#include "transfer/tests/ZmodemTestSupport.h"

using namespace kv;
using namespace kv::ztest;

namespace {

using Clock = std::chrono::steady_clock;

struct Request {
    const char* name;
    const char* bytes;
    bool shownOnTheTerminal = false;
};

class ZmodemStartOnPty : public ZmodemPeerTest, public ::testing::WithParamInterface<Request> {
protected:
    void SetUp() override {
        ZmodemPeerTest::SetUp();
        ASSERT_TRUE(pty.ok());
        line = std::make_unique<FdLine>(pty.takeMaster());
        AttachLine(line.get());
        transferHooks.sleep = nullptr;  // the real start wait
    }
    void TearDown() override {
        AttachLine(nullptr);
        line.reset();
        ZmodemPeerTest::TearDown();
    }
    // Reads what the receiver sends until `what` shows up or ms pass.
    bool readUntil(std::string& seen, const std::string& what, int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(what) == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) return false;
            pollfd p{pty.slave, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char buf[512];
            ssize_t r = ::read(pty.slave, buf, sizeof buf);
            if (r > 0) seen.append(buf, static_cast<std::size_t>(r));
        }
        return true;
    }
    void say(const std::string& bytes) { ASSERT_EQ(::write(pty.slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    test::PtyPair pty;
    std::unique_ptr<FdLine> line;
};

TEST_P(ZmodemStartOnPty, ReceiverAnswersAWaitingZrqinitAtOnce) {
    if (GetParam().shownOnTheTerminal) NoteZrqinitShown();
    if (*GetParam().bytes) say(GetParam().bytes);
    std::string seen;
    double answeredAfter = -1;
    auto t0 = Clock::now();
    std::thread sender([&] {
        if (!readUntil(seen, "B01", 5000)) return;  // our ZRINIT
        answeredAfter = std::chrono::duration<double>(Clock::now() - t0).count();
        say("**\x18" "B0800000000022d\r\x8a");       // no file: goodbye
        if (readUntil(seen, "B0800000000022d", 5000)) say("OO");
    });
    int got = ZmodemReceive();
    sender.join();
    drainMessages();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(results(), std::vector<int>{1});
    ASSERT_GE(answeredAfter, 0) << "no ZRINIT";
    EXPECT_LT(answeredAfter, 1.0) << "the sender's ZRQINIT waited for the whole start wait";
}

INSTANTIATE_TEST_SUITE_P(Requests, ZmodemStartOnPty,
                         ::testing::Values(Request{"Whole", "rz\r**\x18" "B00000000000000\r\x8a\x11"},
                                           Request{"TriggerTookTheStart", "000000000000\r\x8a\x11"},
                                           Request{"ShownOnTheTerminal", "", true}),
                         [](const ::testing::TestParamInfo<Request>& i) { return std::string(i.param.name); });

}  // namespace
