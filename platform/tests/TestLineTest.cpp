/*
 * Checks the two joined ends returned by TestLine::createPair(). Bytes written at one end are read
 * at the other, and signals set at one end are observed from its peer. An end remembers DTR
 * changes and breaks made by its peer, so the expected values depend on the calls made before
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/TestLine.h"

namespace kv {
namespace {

const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

TEST(TestLine, BytesTravelBothWaysWithQueueCounts) {
    auto [a, b] = TestLine::createPair();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->write(bytes("ATZ\r"), 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(b->receiveQueueCount(), 4);
    std::uint8_t buf[8];
    ASSERT_EQ(b->read(buf, sizeof buf, 1000), 4);
    EXPECT_EQ(buf[3], '\r');
    EXPECT_EQ(b->read(buf, sizeof buf, 10), 0);
    b->write(bytes("OK"), 2);
    a->flushInput();
    // The flush discarded the "OK" already sent by b, so the read runs out of time and returns 0.
    EXPECT_EQ(a->read(buf, sizeof buf, 10), 0);
    EXPECT_GE(a->fd(), 0);
}

TEST(TestLine, SignalsAreSetAndObservedFromTheFarEnd) {
    auto [dev, modem] = TestLine::createPair();
    EXPECT_TRUE(dev->carrierDetect());
    modem->setCarrier(false);
    modem->setRing(true);
    EXPECT_FALSE(dev->carrierDetect());
    EXPECT_TRUE(dev->ringIndicator());
    EXPECT_TRUE(modem->carrierDetect());  // each end has its own inputs

    dev->setDtr(false);
    dev->setDtr(true);
    EXPECT_EQ(modem->peerDtrChanges(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(modem->peerDtr());
    dev->setBreak(true);
    EXPECT_TRUE(modem->peerBreakOn());
    dev->setBreak(false);
    dev->setBreak(true);
    dev->setBreak(false);
    EXPECT_EQ(modem->peerBreaks(), 2);
}

TEST(TestLine, CtsHandshakeHoldsWritesUntilCtsReturns) {
    auto [dev, modem] = TestLine::createPair();
    Dcb d;
    d.handshake = 0x09;
    dev->setDcb(d);
    modem->setCts(false);
    EXPECT_FALSE(dev->clearToSend());
    std::atomic<bool> written{false};
    std::thread w([&] {
        dev->write(bytes("x"), 1);
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    // Must come before join(), which would otherwise wait for a write that is still held.
    modem->setCts(true);
    w.join();
    EXPECT_TRUE(written.load());
}

TEST(TestLine, AGoneEndFailsReadsAndWritesWithoutSignals) {
    auto [a, b] = TestLine::createPair();
    b.reset();
    std::uint8_t buf[4];
    // A gone peer gives -1, which a caller can tell from the 0 of a read that timed out.
    EXPECT_EQ(a->read(buf, sizeof buf, 100), -1);
    EXPECT_EQ(a->write(bytes("x"), 1), -1);
}

}  // namespace
}  // namespace kv
