// XMODEM and YMODEM against lrzsz (sb, rb, sx, rx) and against this program's
// own workers (xypeer) over pseudo-terminal pairs, directly and through relays
// that corrupt or drop bytes. Every peer runs under `timeout`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "platform/NetLine.h"
#include "tests/support/Child.h"
#include "tests/support/LocalServer.h"
#include "tests/support/Pty.h"
#include "tests/support/Relay.h"
#include "transfer/Transfer.h"
#include "transfer/Xmodem.h"
#include "transfer/XmodemIo.h"
#include "transfer/tests/SmallDisk.h"
#include "transfer/tests/XyTestSupport.h"

namespace kv {
namespace {

using test::Child;
using test::PtyPair;

// xypeer is built beside this test program; peers start in their own directory,
// so the path is absolute.
std::string peerProgram() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("./x");
    return exe.substr(0, exe.rfind('/')) + "/xypeer";
}

// The program's side of a line: a pty master attached as the device; the
// peer gets the slave, directly or through a relay.
class XyInterop : public ::testing::Test {
protected:
    void SetUp() override {
        test::fastSleeps();
        transferRequest.abortRequested = 0;
        setup.monitorDcd = 0;
        src = test::makeTempDir();
        dst = test::makeTempDir();
        setText(setup.downloadPath, dst);
        ASSERT_TRUE(near.ok());
        line = std::make_unique<FdLine>(near.takeMaster());
        AttachLine(line.get());
    }
    void TearDown() override {
        AttachLine(nullptr);
        peer.kill();
        relay.reset();
        line.reset();
        transferHooks = TransferHooks{};
        setText(setup.downloadPath, "");
        test::removeTree(src);
        test::removeTree(dst);
    }
    // Starts the peer on the slave, or through a relay that damages what the
    // peer sends (and, with bothWays, what it receives).
    void startPeer(const std::vector<std::string>& args, const std::string& dir, test::RelayOptions* damage = nullptr) {
        if (!damage) {
            // Only the peer holds the slave: when it exits the line ends, as a
            // hang-up would. (lrzsz programs now and then lose what they write
            // just before they exit; the line's end then stops the waiting.)
            ASSERT_TRUE(peer.startOnLine(args, near.slave, dir, 60));
            near.closeSlave();
            return;
        }
        ASSERT_TRUE(far.ok());
        ASSERT_TRUE(peer.startOnLine(args, far.slave, dir, 60));
        far.closeSlave();
        relay = std::make_unique<test::Relay>(far.takeMaster(), near.slave, *damage);
        near.slave = -1;  // owned by the relay now
    }
    int peerExit() { return peer.wait(60000); }

    PtyPair near, far;
    std::unique_ptr<FdLine> line;
    std::unique_ptr<test::Relay> relay;
    Child peer;
    std::string src, dst;
};

// One case of a table on a line and a peer of its own, behind a relay; the
// fixture's line is attached again when the case ends.
struct RelayedPeer {
    explicit RelayedPeer(FdLine* back) : back(back) {}
    ~RelayedPeer() {
        if (relay) relay->stop();
        AttachLine(back);
    }
    RelayedPeer(const RelayedPeer&) = delete;
    RelayedPeer& operator=(const RelayedPeer&) = delete;
    bool start(const std::vector<std::string>& args, const std::string& dir, const test::RelayOptions& options) {
        if (!nearPair.ok() || !farPair.ok()) return false;
        line = std::make_unique<FdLine>(nearPair.takeMaster());
        AttachLine(line.get());
        if (!peer.startOnLine(args, farPair.slave, dir, 60)) return false;
        farPair.closeSlave();
        relay = std::make_unique<test::Relay>(farPair.takeMaster(), nearPair.slave, options);
        nearPair.slave = -1;  // owned by the relay now
        return true;
    }
    PtyPair nearPair, farPair;
    std::unique_ptr<FdLine> line;
    Child peer;
    std::unique_ptr<test::Relay> relay;
    FdLine* back;
};

struct Batch {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (auto& f : files) n.push_back(f.first);
        return n;
    }
};

Batch standardBatch() {
    Batch b;
    b.files.push_back({"alpha.txt", std::string(3000, 'x') + "\r\nend\r\n"});
    b.files.push_back({"empty.dat", ""});
    b.files.push_back({"nasty.bin", test::nastyBytes(70001)});
    return b;
}

TEST_F(XyInterop, YmodemBatchFromSbArrivesByteForByte) {
    Batch b = standardBatch();
    for (auto& [name, data] : b.files) test::writeFile(src + name, data);
    test::PostedMessages posted;
    std::vector<std::string> args = {"sb", "-q"};
    for (auto& n : b.names()) args.push_back(n);
    startPeer(args, src);
    EXPECT_EQ(YmodemReceive(4), 3);
    EXPECT_EQ(peerExit(), 0);
    for (auto& [name, data] : b.files) EXPECT_EQ(test::readFile(dst + name), data) << name;
    EXPECT_EQ(posted.results(1), 1);
    EXPECT_EQ(posted.results(2), 0);
}

TEST_F(XyInterop, YmodemGFromSbStreamsWithoutAcknowledgements) {
    std::string data = test::nastyBytes(300000, 3);
    test::writeFile(src + "stream.bin", data);
    test::PostedMessages posted;
    startPeer({"sb", "-k", "-q", "stream.bin"}, src);
    EXPECT_EQ(YmodemReceive(5), 1);
    EXPECT_EQ(peerExit(), 0);
    EXPECT_EQ(test::readFile(dst + "stream.bin"), data);
    EXPECT_EQ(posted.results(1), 1);
}

// On a line that stays up after sb is gone (a serial line, a host's shell),
// a complete file and then a quiet line end the batch within seconds.
TEST_F(XyInterop, YmodemGFromSbOnALineThatStaysUpEndsSoonAfterTheFile) {
    std::string data = test::nastyBytes(20000, 4);
    test::writeFile(src + "kept.bin", data);
    test::PostedMessages posted;
    ASSERT_TRUE(peer.startOnLine({"sb", "-k", "-q", "kept.bin"}, near.slave, src, 60));
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!done && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) transferRequest.abortRequested = 1;
    });
    auto t0 = std::chrono::steady_clock::now();
    int got = YmodemReceive(5);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done = true;
    watchdog.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(peerExit(), 0);
    EXPECT_EQ(test::readFile(dst + "kept.bin"), data);
    EXPECT_EQ(posted.results(1), 1);
    EXPECT_LT(took, 15.0) << "the receiver went on asking for a next file";
}

TEST_F(XyInterop, XmodemFromSxKeepsTheSendersPadding) {
    struct Case { int blockSize, check; std::vector<std::string> sx; };
    const Case cases[] = {
        {128, kXmodemCrc, {"sx", "-q", "in.bin"}},
        {128, kXmodemChecksum, {"sx", "-q", "in.bin"}},
        {1024, kXmodemCrc, {"sx", "-k", "-q", "in.bin"}},
    };
    std::string data = test::nastyBytes(5000, 11);
    test::writeFile(src + "in.bin", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockSize * 10 + c.check);
        PtyPair pair;
        auto l = std::make_unique<FdLine>(pair.takeMaster());
        AttachLine(l.get());
        Child sx;
        ASSERT_TRUE(sx.startOnLine(c.sx, pair.slave, src, 60));
        test::PostedMessages posted;
        EXPECT_EQ(XmodemReceive((dst + "out.bin").c_str(), c.blockSize, c.check), 1);
        EXPECT_EQ(sx.wait(10000), 0);
        std::string got = test::readFile(dst + "out.bin");
        ASSERT_GE(got.size(), data.size());
        EXPECT_EQ(got.size() % 128, 0u);
        EXPECT_LT(got.size() - data.size(), 1024u);
        EXPECT_EQ(got.substr(0, data.size()), data);
        EXPECT_EQ(posted.results(1), 1);
        AttachLine(line.get());
    }
}

TEST_F(XyInterop, YmodemBatchToRbArrivesByteForByte) {
    // rb pauses about three seconds between files (and stalls now and then on a
    // pty), so the batch is kept to two files: an empty one and binary data.
    Batch b;
    b.files.push_back({"empty.dat", ""});
    b.files.push_back({"nasty.bin", test::nastyBytes(50001, 4)});
    std::vector<std::string> paths;
    for (auto& [name, data] : b.files) {
        test::writeFile(src + name, data);
        paths.push_back(src + name);
    }
    test::PostedMessages posted;
    startPeer({"rb", "-q", "-y"}, dst);
    EXPECT_EQ(YmodemSend(paths.data(), static_cast<int>(paths.size())), 2);
    EXPECT_EQ(peerExit(), 0);
    for (auto& [name, data] : b.files) EXPECT_EQ(test::readFile(dst + name), data) << name;
    EXPECT_EQ(posted.results(1), 1);
}

// Follows what the program sends (SOH 133 bytes, STX 1029, anything else
// one): notes the first EOT and leaves out the first copy of the blocks in cut
// (all of it; only its first byte goes when a read ends right after that).
struct BlockFilter {
    std::vector<int> cut;
    std::atomic<bool> eotSent{false};
    std::atomic<bool> cutDone{false};  // the last block in cut has been left out
    std::size_t left = 0;
    bool dropping = false, decideNext = false;
    bool cutting(std::uint8_t number) {
        auto it = std::find(cut.begin(), cut.end(), number);
        if (it == cut.end()) return false;
        cut.erase(it);
        cutDone = cut.empty();
        return true;
    }
    std::size_t operator()(std::uint8_t* p, std::size_t n) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = p[i];
            if (left == 0) {
                if (b == XY_SOH || b == XY_STX) {
                    left = b == XY_SOH ? 132 : 1028;
                    decideNext = i + 1 == n;
                    dropping = !decideNext && cutting(p[i + 1]);
                    if (!dropping) p[k++] = b;
                    continue;
                }
                if (b == XY_EOT) eotSent = true;
                p[k++] = b;
                continue;
            }
            if (decideNext) {
                decideNext = false;
                dropping = cutting(b);
            }
            --left;
            if (!dropping) p[k++] = b;
        }
        return k;
    }
};

// rb and rx purge their input right after each ACK: a block sent at once can
// be lost with the purge, and the receiver answers only after its own
// time-out. The relay plays such a purge: it drops the whole first copy of
// some data blocks. The sender sends a block again before the receiver's
// time-out once it knows the line's answer time (16 blocks) or has seen such a
// stall: the last lost block brings no NAK.
TEST_F(XyInterop, BlocksLostAfterAnAckGoAgainBeforeTheReceiversTimeOut) {
    struct Case { const char* what; std::vector<std::string> peer; bool ymodem; std::vector<int> cut; };
    const Case cases[] = {
        {"YMODEM to rb, a stall first", {"rb", "-q", "-y"}, true, {3, 8}},
        {"1K-XMODEM to rx, a stall first", {"rx", "-q", "-c", "in.bin"}, false, {3, 8}},
        {"YMODEM to rb, after 16 blocks", {"rb", "-q", "-y"}, true, {20}},
    };
    std::string data = test::nastyBytes(24000, 6);
    test::writeFile(src + "in.bin", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dst + "in.bin").c_str());
        BlockFilter sent;
        sent.cut = c.cut;
        std::atomic<int> naks{0};
        test::RelayOptions purge;
        purge.alterBToA = [&](std::uint8_t* p, std::size_t n) { return sent(p, n); };
        purge.watchAToB = [&](const std::uint8_t* p, std::size_t n) {
            if (sent.cutDone && !sent.eotSent) naks += static_cast<int>(std::count(p, p + n, XY_NAK));
        };
        RelayedPeer relayed(line.get());
        ASSERT_TRUE(relayed.start(c.peer, dst, purge));
        test::PostedMessages posted;
        std::string path = src + "in.bin";
        if (c.ymodem) {
            EXPECT_EQ(YmodemSend(&path, 1), 1);
        } else {
            EXPECT_EQ(XmodemSend(path.c_str(), 1024, kXmodemCrc), 1);
        }
        EXPECT_EQ(relayed.peer.wait(20000), 0);
        EXPECT_TRUE(sent.cutDone) << "every block was cut";
        EXPECT_EQ(naks.load(), 0) << "the last loss waited for the receiver's time-out";
        std::string got = test::readFile(dst + "in.bin");
        ASSERT_GE(got.size(), data.size());
        EXPECT_TRUE(got.substr(0, data.size()) == data);
    }
}

// The relay damages the receiver's fourth ACK: the sender takes the stray
// byte for a damaged answer and sends the block again, which the receiver
// acknowledges as a copy, so the receiver does not wait for its time-out (no
// NAK before the copy's ACK); the file arrives whole.
TEST_F(XyInterop, ADamagedAckIsAnsweredWithTheBlockAgain) {
    struct Case { const char* what; std::vector<std::string> peer; bool ymodem; };
    const Case cases[] = {
        {"YMODEM to rb", {"rb", "-q", "-y"}, true},
        {"1K-XMODEM to rx", {"rx", "-q", "-c", "in.bin"}, false},
    };
    // The sender's real one-second settling after the stray byte: the receiver
    // purges its input right after its ACK, and a copy sent sooner may go with it.
    transferHooks.sleep = nullptr;
    std::string data = test::nastyBytes(9000, 7);
    test::writeFile(src + "in.bin", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dst + "in.bin").c_str());
        int acks = 0, naks = 0;
        test::RelayOptions spoil;
        spoil.alterAToB = [&](std::uint8_t* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                if (p[i] == XY_NAK && acks == 4) ++naks;  // before the copy's ACK
                if (p[i] == XY_ACK && ++acks == 4) p[i] ^= 0x40;
            }
            return n;
        };
        RelayedPeer relayed(line.get());
        ASSERT_TRUE(relayed.start(c.peer, dst, spoil));
        test::PostedMessages posted;
        std::string path = src + "in.bin";
        if (c.ymodem) {
            EXPECT_EQ(YmodemSend(&path, 1), 1);
        } else {
            EXPECT_EQ(XmodemSend(path.c_str(), 1024, kXmodemCrc), 1);
        }
        EXPECT_EQ(relayed.peer.wait(20000), 0);
        EXPECT_GE(acks, 4);
        EXPECT_EQ(naks, 0) << "the receiver waited for its time-out";
        std::string got = test::readFile(dst + "in.bin");
        ASSERT_GE(got.size(), data.size());
        EXPECT_TRUE(got.substr(0, data.size()) == data);
    }
}

TEST_F(XyInterop, XmodemToRxInEachMode) {
    struct Case { int blockSize, start; std::vector<std::string> rx; };
    const Case cases[] = {
        {128, kXmodemCrc, {"rx", "-q", "-c", "out.bin"}},
        {128, kXmodemChecksum, {"rx", "-q", "out.bin"}},
        {1024, kXmodemCrc, {"rx", "-q", "-c", "out.bin"}},
    };
    std::string data = test::nastyBytes(4000, 5);
    test::writeFile(src + "in.bin", data);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockSize * 10 + c.start);
        PtyPair pair;
        auto l = std::make_unique<FdLine>(pair.takeMaster());
        AttachLine(l.get());
        Child rx;
        ASSERT_TRUE(rx.startOnLine(c.rx, pair.slave, dst, 60));
        // rx now and then exits without its acknowledgement of EOT reaching us;
        // the line then ends with it (as a hang-up would), so the EOT repeats stop.
        int rxExit = -1;
        std::thread hangUp([&] {
            rxExit = rx.wait(60000);
            pair.closeSlave();
        });
        test::PostedMessages posted;
        EXPECT_EQ(XmodemSend((src + "in.bin").c_str(), c.blockSize, c.start), 1);
        hangUp.join();
        EXPECT_EQ(rxExit, 0);
        std::string got = test::readFile(dst + "out.bin");
        ASSERT_GE(got.size(), data.size());
        EXPECT_EQ(got.substr(0, data.size()), data);
        EXPECT_EQ(got.find_first_not_of('\0', data.size()), std::string::npos);  // zero padding
        EXPECT_EQ(posted.results(2), 0);
        AttachLine(line.get());
    }
}

TEST_F(XyInterop, YmodemGBetweenOurOwnWorkers) {
    std::string data = test::nastyBytes(150000, 9);
    test::writeFile(src + "g.bin", data);
    test::writeFile(src + "zero.bin", "");
    startPeer({peerProgram(), "recv-g", dst}, dst);
    std::string paths[] = {src + "g.bin", src + "zero.bin"};
    EXPECT_EQ(YmodemSend(paths, 2), 2);
    EXPECT_EQ(peerExit(), 0);
    EXPECT_EQ(test::readFile(dst + "g.bin"), data);
    EXPECT_TRUE(test::fileExists(dst + "zero.bin"));
    EXPECT_EQ(test::readFile(dst + "zero.bin"), "");
}

// A damaged line: every file that is reported received is identical; the
// transfer either completes or fails with its texts, never silently wrong.
TEST_F(XyInterop, YmodemThroughCorruptingAndDroppingRelays) {
    // A dropped byte costs the receiver's one-second read time-out: fewer bytes there.
    struct Case { const char* what; unsigned corrupt, drop; std::size_t size; };
    const Case cases[] = {{"corrupt", 10000, 0, 80000}, {"drop", 0, 10000, 30000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = test::nastyBytes(c.size, c.corrupt + c.drop);
        test::writeFile(src + "noisy.bin", data);
        test::writeFile(src + "small.txt", "small file\n");
        test::RelayOptions damage;
        damage.corruptOneIn = c.corrupt;
        damage.dropOneIn = c.drop;
        damage.damageBothWays = false;  // what the sender sends: our receiver's checks are under test
        damage.seed = 99;
        RelayedPeer relayed(line.get());
        ASSERT_TRUE(relayed.start({"sb", "-q", "noisy.bin", "small.txt"}, src, damage));
        test::PostedMessages posted;
        int files = YmodemReceive(4);
        relayed.peer.wait(20000);
        EXPECT_GT(relayed.relay->damaged.load(), 0u);
        if (files >= 1) {
            EXPECT_EQ(test::readFile(dst + "noisy.bin"), data);
        }
        if (files >= 2) {
            EXPECT_EQ(test::readFile(dst + "small.txt"), "small file\n");
        }
        EXPECT_EQ(files, 2) << "the protocol's retries should carry this much damage";
        std::remove((dst + "noisy.bin").c_str());
        std::remove((dst + "small.txt").c_str());
    }
}

// The relay drops the SOH/STX of the third data block, whose data holds a
// 0x04 ten bytes in: the receiver skips the block's bytes, must not take that
// 0x04 for the end (it is answered with NAK, and the sender sends the block
// again), and gets the whole file.
TEST_F(XyInterop, ALostBlockStartWithA04InItsDataIsNoEndOfFile) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>('a' + i % 26));
    data[256 + 10] = '\x04';   // block 3 of 128-byte blocks
    data[2048 + 10] = '\x04';  // block 3 of 1024-byte blocks
    test::writeFile(src + "in.bin", data);
    struct Case { const char* what; std::vector<std::string> args; int mode; int dropPacket; } cases[] = {
        {"XMODEM CRC from sx", {"sx", "-q", "in.bin"}, 128, 2},
        {"1K-XMODEM from sx -k", {"sx", "-k", "-q", "in.bin"}, 1024, 2},
        {"YMODEM from sb", {"sb", "-q", "in.bin"}, 0, 3},  // after block 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dst + "in.bin").c_str());
        // Follows the sender's packets (SOH 133 bytes, STX 1029, anything else
        // one) and drops the first byte of packet dropPacket.
        int packet = 0, dropped = 0;
        std::size_t left = 0;
        test::RelayOptions cut;
        cut.alterAToB = [&, drop = c.dropPacket](std::uint8_t* p, std::size_t n) {
            std::size_t k = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (!dropped && left == 0) {
                    left = p[i] == XY_SOH ? 133 : p[i] == XY_STX ? 1029 : 1;
                    if (packet++ == drop) {
                        dropped = 1;
                        continue;
                    }
                }
                if (left > 0) --left;
                p[k++] = p[i];
            }
            return k;
        };
        RelayedPeer relayed(line.get());
        ASSERT_TRUE(relayed.start(c.args, src, cut));
        test::PostedMessages posted;
        if (c.mode == 0) {
            EXPECT_EQ(YmodemReceive(4), 1);
        } else {
            EXPECT_EQ(XmodemReceive((dst + "in.bin").c_str(), c.mode, kXmodemCrc), 1);
        }
        EXPECT_EQ(relayed.peer.wait(20000), 0);
        EXPECT_EQ(dropped, 1);
        std::string got = test::readFile(dst + "in.bin");
        EXPECT_GE(got.size(), data.size());
        EXPECT_TRUE(got.substr(0, data.size()) == data) << got.size() << " bytes";
    }
}

// A scripted sender whose block 0 names a file outside the download directory.
TEST_F(XyInterop, HostileNameFromThePeerLandsInTheDownloadDirectory) {
    int fd = near.slave;
    std::atomic<bool> done{false};
    std::thread sender([fd, &done] {
        FdLine peerLine(fd, false);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto waitFor = [&](int want) {
            for (int i = 0; i < 200 && !done; ++i)
                if (XyReadByte(peerLine, 5) == want) return true;
            return false;
        };
        std::uint8_t data[1024] = {};
        std::uint8_t packet[1030];
        const char name[] = "../../escape\x07.txt";
        std::memcpy(data, name, sizeof name);
        std::memcpy(data + sizeof name, "5 0 100644", 10);
        if (!waitFor('C')) return;
        XySend(peerLine, packet, XyBuildBlock(packet, 0, data, 128, true));
        if (!waitFor(XY_ACK) || !waitFor('C')) return;
        std::memset(data, 0x1A, sizeof data);
        std::memcpy(data, "hello", 5);
        XySend(peerLine, packet, XyBuildBlock(packet, 1, data, 1024, true));
        if (!waitFor(XY_ACK)) return;
        // EOT until it is acknowledged: the receiver answers the first with NAK.
        bool ended = false;
        for (int k = 0; k < 3 && !ended && !done; ++k) {
            XySendByte(peerLine, XY_EOT);
            ended = XyReadByte(peerLine, 300) == XY_ACK;
        }
        if (!ended || !waitFor('C')) return;
        std::memset(data, 0, sizeof data);
        XySend(peerLine, packet, XyBuildBlock(packet, 0, data, 128, true));
        waitFor(XY_ACK);
    });
    EXPECT_EQ(YmodemReceive(4), 1);
    done = true;
    sender.join();
    EXPECT_EQ(test::readFile(dst + "escape_.txt"), "hello");  // the length of block 0, no padding
    std::string parent = dst.substr(0, dst.rfind('/', dst.size() - 2) + 1);
    EXPECT_FALSE(test::fileExists(parent + "escape_.txt"));
    EXPECT_FALSE(test::fileExists(parent + "escape\x07.txt"));
}

// A full disk: YMODEM and XMODEM fail with the disk-write message, and the
// file of the same name that was there stays whole.
TEST_F(XyInterop, FullDiskFailsWithItsMessageAndKeepsTheOldFile) {
    test::SmallDisk disk;
    REQUIRE_SMALL_DISK(disk);
    setText(setup.downloadPath, disk.path());
    const std::string old = test::nastyBytes(200000, 5);
    test::writeFile(src + "big.bin", test::nastyBytes(1500000, 6));
    struct Case { const char* what; std::vector<std::string> sender; bool ymodem; } cases[] = {
        {"ymodem", {"sb", "-q", "big.bin"}, true},
        {"xmodem", {"sx", "-k", "-q", "big.bin"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(disk.path() + "big.bin", old);
        PtyPair pair;
        auto l = std::make_unique<FdLine>(pair.takeMaster());
        AttachLine(l.get());
        Child sender;
        ASSERT_TRUE(sender.start(c.sender, pair.slave, src, 60));
        pair.closeSlave();
        test::PostedMessages posted;
        int got = c.ymodem ? YmodemReceive(4) : XmodemReceive((disk.path() + "big.bin").c_str(), 1024, kXmodemCrc);
        EXPECT_EQ(got, 0);
        sender.wait(20000);
        EXPECT_EQ(posted.results(2), 1);
        EXPECT_NE(std::find(posted.texts.begin(), posted.texts.end(), "Disk Write error"), posted.texts.end());
        EXPECT_TRUE(test::readFile(disk.path() + "big.bin") == old);
        EXPECT_EQ(disk.names(), std::vector<std::string>{"big.bin"});
        AttachLine(line.get());
    }
}

TEST_F(XyInterop, CancelDuringYmodemReceiveStopsBothEnds) {
    std::string data = test::nastyBytes(200000, 21);
    test::writeFile(src + "slow.bin", data);
    test::RelayOptions slow;
    slow.bytesPerSecond = 20000;
    startPeer({"sb", "-q", "slow.bin"}, src, &slow);
    test::PostedMessages posted;
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        transferRequest.abortRequested = 1;
    });
    EXPECT_EQ(YmodemReceive(4), 0);
    canceller.join();
    EXPECT_NE(peerExit(), 0);  // sb saw the cancel sequence and gave up
    EXPECT_EQ(posted.results(1) + posted.results(2), 0);  // the window is already gone
    ASSERT_FALSE(posted.texts.empty());
    EXPECT_EQ(posted.texts.back(), "Transfer Aborted");
    transferRequest.abortRequested = 0;
}

TEST_F(XyInterop, ClosedPortFailsAtOnce) {
    AttachLine(nullptr);
    test::PostedMessages posted;
    EXPECT_EQ(XmodemReceive((dst + "x").c_str(), 128, kXmodemCrc), 0);
    EXPECT_EQ(YmodemReceive(4), 0);
    EXPECT_EQ(XmodemSend((dst + "x").c_str(), 128, kXmodemCrc), 0);
    std::string none[] = {dst + "x"};
    EXPECT_EQ(YmodemSend(none, 1), 0);
    EXPECT_EQ(posted.results(2), 4);
    EXPECT_FALSE(test::fileExists(dst + "x"));
}

// A network line loses no bytes, but it may pause (a segment sent again, a
// busy link): YMODEM-G, which cannot ask for a block again, waits out a pause
// inside a block there instead of ending the transfer as on a serial line.
TEST_F(XyInterop, YmodemGOverANetworkLineWaitsOutAPauseInsideABlock) {
    std::string data = test::nastyBytes(200000, 3);
    test::writeFile(src + "stream.bin", data);
    int port = 0;
    const int listener = test::listenLoopback(port);
    NetLine net(NetKind::Tcp);
    ASSERT_TRUE(net.connect("127.0.0.1", port, 3000));
    const int conn = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(conn, 0);
    ASSERT_TRUE(far.ok());
    ASSERT_TRUE(peer.startOnLine({"sb", "-k", "-q", "stream.bin"}, far.slave, src, 60));
    far.closeSlave();
    // sb -k: a 133-byte block 0, then blocks of 1029 bytes. The pause comes
    // when what has gone ends inside a block.
    test::RelayOptions pause;
    std::size_t moved = 0;
    bool paused = false;
    pause.alterAToB = [&](std::uint8_t*, std::size_t n) {
        if (!paused && moved > 100000 && (moved - 133) % 1029 != 0) {
            paused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
        moved += n;
        return n;
    };
    relay = std::make_unique<test::Relay>(far.takeMaster(), conn, pause);
    AttachLine(&net);
    EXPECT_EQ(YmodemReceive(5), 1);
    EXPECT_TRUE(paused);
    EXPECT_EQ(peerExit(), 0);
    AttachLine(line.get());
    EXPECT_TRUE(test::readFile(dst + "stream.bin") == data);
}

}  // namespace
}  // namespace kv
