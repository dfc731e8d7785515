// The XMODEM/YMODEM workers against scripted peers that send exactly the
// blocks a case needs (repeats, jumps, 128-byte blocks to a 1K receiver, a bad
// CRC in YMODEM-G, a NAK to the sender) and record every byte they get back.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "tests/support/Pty.h"
#include "transfer/Transfer.h"
#include "transfer/Xmodem.h"
#include "transfer/XmodemIo.h"
#include "transfer/tests/XyTestSupport.h"

namespace kv {
namespace {

using Bytes = std::string;

Bytes block(std::uint8_t number, const Bytes& data, bool crc = true) {
    std::uint8_t out[1030];
    std::size_t len = data.size() <= 128 ? 128 : 1024;
    Bytes padded = data;
    padded.resize(len, '\x1A');
    std::size_t n = XyBuildBlock(out, number, reinterpret_cast<const std::uint8_t*>(padded.data()), len, crc);
    return Bytes(reinterpret_cast<char*>(out), n);
}

Bytes blockZero(const Bytes& name, const Bytes& size) {
    Bytes d = name;
    d.push_back('\0');
    d += size;
    d.resize(128, '\0');
    return block(0, d);
}

// The device end that also notes every read that waited out its whole time,
// with that time: a sender that waits out a long read where its peer is
// waiting too stalls the transfer for nothing.
class WaitNotingLine : public FdLine {
public:
    using FdLine::FdLine;
    int read(std::uint8_t* buf, std::size_t n, int timeoutMs) override {
        int r = FdLine::read(buf, n, timeoutMs);
        if (r <= 0) {
            std::lock_guard<std::mutex> g(m);
            waitedOut.push_back(timeoutMs);
        }
        return r;
    }
    std::vector<int> longWaits(int atLeastMs) {
        std::lock_guard<std::mutex> g(m);
        std::vector<int> out;
        for (int w : waitedOut)
            if (w >= atLeastMs) out.push_back(w);
        return out;
    }

private:
    std::mutex m;
    std::vector<int> waitedOut;
};

// One end of a pty pair attached as the device; the other end is the script.
class Scripted : public ::testing::Test {
protected:
    void SetUp() override {
        test::fastSleeps();
        transferRequest.abortRequested = 0;
        setup.monitorDcd = 0;
        dir = test::makeTempDir();
        setText(setup.downloadPath, dir);
        line = std::make_unique<WaitNotingLine>(pair.takeMaster());
        AttachLine(line.get());
        ::fcntl(pair.slave, F_SETFL, ::fcntl(pair.slave, F_GETFL) | O_NONBLOCK);
        peer = std::make_unique<FdLine>(pair.slave, false);
    }
    void TearDown() override {
        stop = true;
        if (script.joinable()) script.join();
        AttachLine(nullptr);
        transferHooks = TransferHooks{};
        setText(setup.downloadPath, "");
        test::removeTree(dir);
    }
    // Waits for the start character, then sends the chunks with a pause after
    // each; keeps recording what comes back until the test ends.
    void sendAfterStart(std::vector<Bytes> chunks, int pauseMs) {
        script = std::thread([this, chunks, pauseMs] {
            std::uint8_t b[2048];
            auto collect = [&](int ms) {
                int n = peer->read(b, sizeof b, ms);
                if (n > 0) {
                    std::lock_guard<std::mutex> g(m);
                    received.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
                }
                return n;
            };
            while (!stop && collect(20) <= 0) {}
            for (const auto& c : chunks) {
                peer->write(reinterpret_cast<const std::uint8_t*>(c.data()), c.size());
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
                while (!stop && std::chrono::steady_clock::now() < until) collect(10);
            }
            while (!stop) collect(20);
        });
    }
    // A sender that answers as a real one does: each block until it is
    // acknowledged, then EOT until that is; a YMODEM batch's last block 0
    // (an empty name) follows the EOT. damage may change the bytes of a
    // transmission (counted from 0) before they go out.
    void senderWithDamage(std::vector<Bytes> blocks, std::function<void(std::size_t, Bytes&)> damage) {
        senderDone = false;
        script = std::thread([this, blocks, damage] {
            std::uint8_t b[2048];
            auto reply = [&](int ms) {
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (!stop && std::chrono::steady_clock::now() < until) {
                    int n = peer->read(b, 1, 20);
                    if (n == 1) {
                        std::lock_guard<std::mutex> g(m);
                        received.push_back(static_cast<char>(b[0]));
                        return static_cast<int>(b[0]);
                    }
                }
                return -1;
            };
            auto send = [&](const Bytes& c) { peer->write(reinterpret_cast<const std::uint8_t*>(c.data()), c.size()); };
            bool batch = blocks.size() > 1 && blocks.back().size() > 3 && blocks.back()[1] == '\0' && blocks.back()[3] == '\0';
            std::size_t last = batch ? blocks.size() - 1 : blocks.size();
            std::size_t sent = 0;
            int c = reply(3000);  // the start character
            for (std::size_t i = 0; i < last && !stop && c >= 0;) {
                Bytes out = blocks[i];
                if (damage) damage(sent, out);
                ++sent;
                send(out);
                c = reply(3000);
                if (c == XY_ACK) {
                    ++i;
                    if (batch && i == 1) c = reply(3000);  // the start character after block 0
                }
            }
            for (int k = 0; k < 10 && !stop; ++k) {
                send(Bytes(1, '\x04'));
                if (reply(3000) == XY_ACK) {
                    senderDone = true;
                    break;
                }
            }
            if (batch && senderDone) {
                reply(3000);
                send(blocks.back());
                reply(3000);
            }
            while (!stop) reply(20);
        });
    }
    // Ends the script of the previous case and forgets what it recorded.
    void restart() {
        stop = true;
        if (script.joinable()) script.join();
        stop = false;
        std::lock_guard<std::mutex> g(m);
        received.clear();
    }
    Bytes got() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> g(m);
        return received;
    }

    // Reads what the sender sends until n bytes are there, for about
    // tries x 10 ms at the most.
    Bytes readPacket(std::size_t n, int tries) {
        Bytes p;
        std::uint8_t b[1100];
        for (int i = 0; i < tries && p.size() < n && !stop; ++i) {
            int r = peer->read(b, std::min(n - p.size(), sizeof b), 10);
            if (r > 0) p.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(r));
        }
        return p;
    }

    test::PtyPair pair;
    std::unique_ptr<WaitNotingLine> line;
    std::unique_ptr<FdLine> peer;
    std::thread script;
    std::atomic<bool> stop{false};
    std::atomic<bool> senderDone{false};
    std::mutex m;
    Bytes received;
    std::string dir;
};

const Bytes kAck(1, '\x06');
const Bytes kShortCancel("\x18\x18\x18\x08\x08\x08", 6);
const Bytes kLongCancel("\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08", 12);

TEST_F(Scripted, RepeatedBlockIsAcknowledgedAndWrittenOnce) {
    Bytes one(128, 'a'), two(128, 'b');
    sendAfterStart({block(1, one), block(1, one), block(2, two), Bytes(1, '\x04'), Bytes(1, '\x04')}, 400);
    test::PostedMessages posted;
    EXPECT_EQ(XmodemReceive((dir + "f").c_str(), 128, kXmodemCrc), 1);
    EXPECT_EQ(test::readFile(dir + "f"), one + two);
    EXPECT_EQ(got(), "C" + kAck + kAck + kAck + "\x15" + kAck);
    EXPECT_EQ(posted.results(1), 1);
}

TEST_F(Scripted, BlockNumberTwoAheadAbortsWithTheShortCancel) {
    sendAfterStart({block(1, Bytes(128, 'a')), block(3, Bytes(128, 'c'))}, 30);
    test::PostedMessages posted;
    EXPECT_EQ(XmodemReceive((dir + "f").c_str(), 128, kXmodemCrc), 0);
    EXPECT_EQ(got(), "C" + kAck + kShortCancel);
    EXPECT_EQ(posted.results(2), 1);
    ASSERT_FALSE(posted.texts.empty());
    EXPECT_EQ(posted.texts.back(), "Block Number Error");
}

TEST_F(Scripted, OneKReceiverDropsBlockZeroAndFollowsA128ByteSender) {
    // Each 128-byte block ends by the receiver's one-second read time-out, so
    // the pauses are longer than that.
    Bytes one(128, '1'), two(100, '2');
    sendAfterStart({blockZero("x.bin", "228"), block(1, one), block(2, two), Bytes(1, '\x04'), Bytes(1, '\x04')}, 1200);
    test::PostedMessages posted;
    EXPECT_EQ(XmodemReceive((dir + "f").c_str(), 1024, kXmodemCrc), 1);
    two.resize(128, '\x1A');  // the sender's padding stays
    EXPECT_EQ(test::readFile(dir + "f"), one + two);
    EXPECT_EQ(got(), "C" + kAck + kAck + kAck + "\x15" + kAck);
    posted.drain();
    ASSERT_FALSE(posted.texts.empty());
    EXPECT_EQ(posted.texts.front(), "Received Block 0");
}

TEST_F(Scripted, YmodemGEndsAtOnceOnACrcErrorAndNeverAcknowledgesData) {
    Bytes good = block(1, Bytes(1024, 'g'));
    Bytes bad = block(2, Bytes(1024, 'h'));
    bad[500] ^= 0x40;
    sendAfterStart({blockZero("g.bin", "3000"), good + bad}, 50);
    test::PostedMessages posted;
    EXPECT_EQ(YmodemReceive(5), 0);
    Bytes out = got();
    EXPECT_EQ(out.substr(0, 2), "GG");
    EXPECT_EQ(out.find('\x06'), std::string::npos);
    EXPECT_NE(out.find(kLongCancel), std::string::npos);
    EXPECT_EQ(posted.results(2), 1);
    EXPECT_EQ(test::readFile(dir + "g.bin"), Bytes(1024, 'g'));  // only what passed its check
}

TEST_F(Scripted, YmodemSizeTextCutsThePaddingAndEndsTheBatch) {
    Bytes data = test::nastyBytes(1300, 2);
    sendAfterStart({blockZero("s.bin", "1300 14000000000 100644"), block(1, data.substr(0, 1024)),
                    block(2, data.substr(1024)), Bytes(1, '\x04'), Bytes(1, '\x04'), blockZero("", "")},
                   400);
    test::PostedMessages posted;
    EXPECT_EQ(YmodemReceive(4), 1);
    EXPECT_EQ(test::readFile(dir + "s.bin"), data);
    EXPECT_EQ(posted.results(1), 1);
    EXPECT_EQ(Bytes(transferProgress.fileSize), "1300");
}

// A 0x04 met while skipping the bytes of a block whose SOH was lost is no end:
// the first EOT is answered with NAK and only the sender's repeated EOT ends
// the file. The sender repeats the damaged block after the NAK.
TEST_F(Scripted, AStray04InABlockWithoutItsSohIsNotTheEnd) {
    struct Case { const char* what; int blockSize; } cases[] = {{"Xmodem Crc", 128}, {"1k-Xmodem", 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t n = static_cast<std::size_t>(c.blockSize);
        Bytes one(n, 'a'), two(n, 'b'), three = Bytes(60, 'c') + Bytes(1, '\x04') + Bytes(n - 61, 'd');
        restart();
        senderWithDamage({block(1, one), block(2, two), block(3, three)},
                         [](std::size_t sent, Bytes& b) { if (sent == 2) b.erase(0, 1); });
        test::PostedMessages posted;
        EXPECT_EQ(XmodemReceive((dir + "f").c_str(), c.blockSize, kXmodemCrc), 1);
        EXPECT_EQ(test::readFile(dir + "f"), one + two + three);
        EXPECT_EQ(got().substr(got().size() - 2), "\x15\x06");  // NAK for the first EOT, ACK for the second
        EXPECT_TRUE(senderDone);
        EXPECT_EQ(posted.results(1), 1);
    }
}

// One flipped bit in the last block's number (3 read as 2, whose AND with the
// complement 0xFC is still 0) is a bad block answered with NAK, not a repeat
// that is acknowledged and dropped.
TEST_F(Scripted, AFlippedBitInTheBlockNumberIsABadBlock) {
    Bytes one(128, 'a'), two(128, 'b'), three(128, 'c');
    senderWithDamage({block(1, one), block(2, two), block(3, three)},
                     [](std::size_t sent, Bytes& b) { if (sent == 2) b[1] = '\x02'; });
    test::PostedMessages posted;
    EXPECT_EQ(XmodemReceive((dir + "f").c_str(), 128, kXmodemCrc), 1);
    EXPECT_EQ(test::readFile(dir + "f"), one + two + three);
    EXPECT_EQ(got().substr(0, 4), "C" + kAck + kAck + "\x15");
}

TEST_F(Scripted, YmodemTakesOnlyARepeatedEotAndRefusesAShortFile) {
    Bytes data = test::nastyBytes(2048, 4) + Bytes(952, 'e');
    Bytes third = data.substr(2048);
    third[100] = '\x04';
    // A stray 0x04 inside the last block, whose STX was lost, then the real end.
    senderWithDamage({blockZero("y.bin", "3000"), block(1, data.substr(0, 1024)), block(2, data.substr(1024, 1024)),
                      block(3, data.substr(2048)), blockZero("", "")},
                     [&](std::size_t sent, Bytes& b) { if (sent == 3) b = block(3, third).substr(1); });
    {
        test::PostedMessages posted;
        EXPECT_EQ(YmodemReceive(4), 1);
        EXPECT_EQ(test::readFile(dir + "y.bin"), data);
        EXPECT_EQ(posted.results(1), 1);
    }

    // The sender ends after two of the three blocks block 0 announced.
    std::remove((dir + "y.bin").c_str());
    restart();
    senderWithDamage({blockZero("y.bin", "3000"), block(1, data.substr(0, 1024)), block(2, data.substr(1024, 1024)),
                      blockZero("", "")},
                     nullptr);
    test::PostedMessages posted;
    EXPECT_EQ(YmodemReceive(4), 0);
    EXPECT_EQ(posted.results(2), 1);
    EXPECT_EQ(posted.results(1), 0);
    EXPECT_NE(got().find(kLongCancel), std::string::npos);
}

// A receiver that NAKs the first packet gets exactly the same packet again,
// although the sender has already built the next one.
TEST_F(Scripted, XmodemSenderResendsTheSamePacketAfterNak) {
    Bytes data = test::nastyBytes(1000, 8);
    test::writeFile(dir + "in", data);
    std::vector<Bytes> packets;
    script = std::thread([this, &packets] {
        XySendByte(*peer, XY_NAK);  // checksum mode
        packets.push_back(readPacket(1028, 300));
        XySendByte(*peer, XY_NAK);
        packets.push_back(readPacket(1028, 300));
        XySendByte(*peer, XY_ACK);
        packets.push_back(readPacket(1, 300));
        XySendByte(*peer, XY_ACK);
    });
    test::PostedMessages posted;
    EXPECT_EQ(XmodemSend((dir + "in").c_str(), 1024, kXmodemChecksum), 1);
    script.join();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], packets[1]);
    ASSERT_EQ(packets[0].size(), 1028u);  // STX, number, complement, 1024 data, one checksum byte
    EXPECT_EQ(packets[0][0], '\x02');
    EXPECT_EQ(packets[0].substr(3, 1000), data);
    EXPECT_EQ(packets[0].substr(1003, 24), Bytes(24, '\0'));
    EXPECT_EQ(packets[2], "\x04");
    EXPECT_EQ(posted.results(1), 1);
}

// A receiver that NAKs twice in a row (its own time-out right after the
// first): the second NAK was waiting before the copy went and is no answer to
// it. (Taken for one, every later answer would belong to the block before, and
// the EOT would be "acknowledged" by a stale ACK.) The copy goes after a short
// settle, not after a pause of seconds: the receiver is waiting for it.
std::mutex sleptLock;
std::vector<int> slept;  // the pauses the worker asked for

TEST_F(Scripted, XmodemSenderDropsAnAnswerWaitingBeforeTheCopy) {
    slept.clear();
    transferHooks.sleep = [](int ms) {
        {
            std::lock_guard<std::mutex> g(sleptLock);
            slept.push_back(ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    Bytes data = test::nastyBytes(1000, 9);
    test::writeFile(dir + "in", data);
    std::vector<Bytes> packets;
    script = std::thread([this, &packets] {
        XySendByte(*peer, XY_NAK);  // checksum mode
        packets.push_back(readPacket(1028, 400));
        XySend(*peer, reinterpret_cast<const std::uint8_t*>("\x15\x15"), 2);
        packets.push_back(readPacket(1028, 400));
        XySendByte(*peer, XY_ACK);
        packets.push_back(readPacket(1, 400));
        XySendByte(*peer, XY_ACK);
    });
    test::PostedMessages posted;
    EXPECT_EQ(XmodemSend((dir + "in").c_str(), 1024, kXmodemChecksum), 1);
    script.join();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], packets[1]);
    EXPECT_EQ(packets[2], "\x04") << "the block went a third time for the waiting NAK";
    std::lock_guard<std::mutex> g(sleptLock);
    int total = 0;
    for (int ms : slept) total += ms;
    EXPECT_LE(total, 200) << "the sender paused before the copy";
}

// A receiver that answers at once, as rb does: the request after block 0 is
// answered with block 1 without waiting out a read first, a NAK to the first
// EOT with the second EOT, and the request after the file with the empty
// block 0. No read of the sender waits out a second or more.
TEST_F(Scripted, YmodemSenderAnswersAPromptReceiverWithoutWaitingOutAnyRead) {
    Bytes data = test::nastyBytes(1500, 11);
    std::string path = dir + "up.bin";
    test::writeFile(path, data);
    std::vector<Bytes> got;
    script = std::thread([this, &got] {
        XySendByte(*peer, 'C');
        got.push_back(readPacket(133, 300));
        XySend(*peer, reinterpret_cast<const std::uint8_t*>("\x06" "C"), 2);
        for (int i = 0; i < 2; ++i) {
            got.push_back(readPacket(1029, 300));
            XySendByte(*peer, XY_ACK);
        }
        got.push_back(readPacket(1, 300));
        XySendByte(*peer, XY_NAK);
        got.push_back(readPacket(1, 300));
        XySendByte(*peer, XY_ACK);
        XySendByte(*peer, 'C');
        got.push_back(readPacket(133, 300));
        XySendByte(*peer, XY_ACK);
    });
    test::PostedMessages posted;
    EXPECT_EQ(YmodemSend(&path, 1), 1);
    script.join();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], blockZero("up.bin", "1500"));
    Bytes second = data.substr(1024);
    second.resize(1024, '\0');
    EXPECT_EQ(got[1], block(1, data.substr(0, 1024)));
    EXPECT_EQ(got[2], block(2, second));
    EXPECT_EQ(got[3], "\x04");
    EXPECT_EQ(got[4], "\x04");
    EXPECT_EQ(got[5], blockZero("", ""));
    EXPECT_EQ(posted.results(1), 1);
    EXPECT_EQ(line->longWaits(1000), std::vector<int>{});
}

// A receiver that waits for a second of silence before its NAK (rx after a
// damaged block) meets an early copy sent after the same second; the copy
// lands in its wait and starts the second again. Each further early copy of
// the same block waits twice as long, so the receiver's NAK comes first.
TEST(XyResendClock, EachFurtherEarlyCopyWaitsTwiceAsLong) {
    XyResendClock clock;
    clock.sent(false);
    EXPECT_GT(clock.resendAfterMs(), 100000) << "no early copy before a stall or a known answer time";
    clock.silent();
    EXPECT_EQ(clock.resendAfterMs(), 1000);
    clock.sent(true);
    EXPECT_EQ(clock.resendAfterMs(), 2000);
    clock.sent(true);
    EXPECT_EQ(clock.resendAfterMs(), 4000);
    clock.sent(true);
    EXPECT_EQ(clock.resendAfterMs(), 4000) << "at most four seconds: the receiver's own time-out is near";
    clock.answered(false);  // its NAK: the copy after it is no early one
    clock.sent(false);
    EXPECT_EQ(clock.resendAfterMs(), 1000);
}

}  // namespace
}  // namespace kv
