/*
 * Checks the B+ packet layer without a terminal or a host process: quoting, both check methods,
 * reading and acknowledging packets, resending after a refusal, and the exchange of + packets. The
 * link reads and writes through hooks, which here take bytes from a queue and append to a string.
 * A test queues all of the host's bytes beforehand, calls one link function, and compares the
 * status, the received data and the exact bytes written. Packets from the host come from a
 * separate framing routine, so an error in the program's own framing cannot cancel itself out.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "transfer/BPlus.h"
#include "transfer/BPlusLink.h"

using namespace kv;

namespace {

// The link on memory: bytes to read are queued, bytes written are collected.
std::deque<int> input;
std::string output;

// An empty queue gives -1 at once, which the link takes as a timeout. The time limit passed in is
// ignored, so tests of timeouts do not wait.
int memRead(int) {
    if (input.empty()) return -1;
    int c = input.front();
    input.pop_front();
    return c;
}

void memWrite(const std::uint8_t* d, std::size_t n) { output.append(reinterpret_cast<const char*>(d), n); }

// Queue and output are globals because the hooks are plain functions; SetUp empties them, so no
// test sees the bytes of another.
class MemoryLink : public ::testing::Test {
protected:
    BPlusLink link;
    void SetUp() override {
        input.clear();
        output.clear();
        link.hooks.readByte = memRead;
        link.hooks.writeBytes = memWrite;
        BPlusResetLink(link);
        ASSERT_TRUE(BPlusAllocateBuffers(link));
    }
    void TearDown() override {
        BPlusReleaseSlots(link);
        BPlusReleaseBuffers(link);
    }
    void feed(const std::string& bytes) {
        for (unsigned char c : bytes) input.push_back(c);
    }
    // A packet as a host puts it on the wire, from an independent framing.
    std::string frame(int seq, const std::string& data, bool crc) {
        // The literal is split because B is a hex digit and would otherwise become part of the
        // \x10 escape.
        std::string out = "\x10" "B";
        out.push_back(static_cast<char>('0' + seq));
        // The check covers the sequence digit, the data before quoting and the closing 0x03, but
        // not the two lead-in bytes.
        std::string covered = out.substr(2) + data + "\x03";
        for (unsigned char c : data) {
            // A quoted control byte goes out as 0x10 and the byte plus 64, so 0x03 in the data
            // becomes 0x10 'C' and cannot be taken for the end of the packet.
            if (c < 0x20 && BPlusInQuoteSet(link, c)) {
                out.push_back('\x10');
                out.push_back(static_cast<char>(c + 64));
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        out.push_back('\x03');
        if (crc) {
            unsigned v = 0xFFFF;
            for (unsigned char c : covered) {
                v ^= static_cast<unsigned>(c) << 8;
                for (int k = 0; k < 8; ++k) v = (v & 0x8000) ? ((v << 1) ^ 0x1021) & 0xFFFF : (v << 1) & 0xFFFF;
            }
            out.push_back(static_cast<char>(v >> 8));
            out.push_back(static_cast<char>(v & 0xFF));
        } else {
            unsigned s = 0;
            for (unsigned char c : covered) {
                // The sum is rotated left by one, then the byte is added and a carry is put back
                // at the bottom. With 0xFF followed by 0x02, the rotation leaves 0xFF, the
                // addition gives 0x101, and the carry turns that into 0x02.
                s <<= 1;
                if (s > 255) s = (s & 0xFF) | 1;
                s += c;
                if (s > 255) s = (s & 0xFF) + 1;
            }
            out.push_back(static_cast<char>(s));
        }
        return out;
    }
    std::string received() const {
        return std::string(reinterpret_cast<const char*>(link.receiveBuffer), static_cast<std::size_t>(link.receivedLength));
    }
};

std::string quoted(const BPlusLink& link, std::uint8_t b) {
    std::uint8_t out[2];
    int n = BPlusQuoteByte(link, b, out);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

}  // namespace

TEST(BPlusQuoting, WireFormOfDataBytes) {
    BPlusLink link;
    BPlusResetLink(link);
    // With 0x91 in the set and 0x93 not, the table can tell apart the two conditions for a high
    // byte: it must be in the set, and high quoting must be on.
    BPlusAddToQuoteSet(link, 0x91);
    // The second byte is the value plus 64 for 0x00 to 0x1F, and the value less 32 for 0x80 to
    // 0x9F, so 0x91 becomes 0x71, 'q'. Bytes outside these two ranges go out unchanged even when
    // everything is to be quoted, as 0x41 and 0xA0 show.
    struct Case { std::uint8_t byte; bool high, all; std::string wire; } cases[] = {
        {0x10, false, false, "\x10P"},
        {0x03, false, false, "\x10" "C"},
        {0x15, false, false, "\x10U"},
        {0x00, false, false, std::string(1, '\0')},  // not in the default set
        {0x00, false, true, "\x10@"},
        {0x91, true, false, "\x10q"},
        {0x91, false, false, "\x91"},               // high quoting not yet enabled
        {0x93, true, false, "\x93"},                // not in the set
        {0x85, false, true, "\x10" "e"},
        {0x41, true, true, "A"},
        {0xA0, true, true, "\xA0"},
    };
    for (const auto& c : cases) {
        link.highQuoting = c.high;
        link.quoteAll = c.all;
        EXPECT_EQ(quoted(link, c.byte), c.wire) << "byte " << int(c.byte);
    }
}

TEST(BPlusQuoting, EveryQuotedFormReadsBack) {
    BPlusLink link;
    BPlusResetLink(link);
    link.quoteAll = true;
    // The counter is an int because an 8-bit one would wrap to 0 and never reach 256.
    for (int v = 0; v < 256; ++v) {
        std::string w = quoted(link, static_cast<std::uint8_t>(v));
        // The length tells the two forms apart: of a quoted pair only the second byte carries the
        // value, while a single byte stands for itself.
        std::uint8_t back = w.size() == 2 ? BPlusUnquote(static_cast<std::uint8_t>(w[1])) : static_cast<std::uint8_t>(w[0]);
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(BPlusUnquote('q'), 0x91);
    EXPECT_EQ(BPlusUnquote('P'), 0x10);
}

TEST(BPlusChecks, CrcAndRotatingChecksum) {
    std::uint16_t crc = 0xFFFF;
    for (char c : std::string("123456789")) crc = BPlusCrcUpdate(crc, static_cast<std::uint8_t>(c));
    EXPECT_EQ(crc, 0x29B1);  // CRC-16/CCITT-FALSE check value
    // Running the CRC over its own bytes, high first, gives 0.
    std::uint16_t again = BPlusCrcUpdate(BPlusCrcUpdate(crc, 0x29), 0xB1);
    EXPECT_EQ(again, 0);
    struct Case { std::vector<std::uint8_t> bytes; std::uint8_t sum; } cases[] = {
        {{0x80, 0x80}, 0x81},  // the rotation carries bit 7 into bit 0
        {{0xFF, 0x02}, 0x02},  // end-around carry of the addition
        {{0x01, 0x01, 0x01}, 0x07},
    };
    for (const auto& c : cases) {
        std::uint8_t s = 0;
        for (std::uint8_t b : c.bytes) s = BPlusChecksumUpdate(s, b);
        EXPECT_EQ(s, c.sum);
    }
}

TEST_F(MemoryLink, RepeatIsAcknowledgedAgainAndTheNextPacketDelivered) {
    // Packet 3 counts as already received, so the link now expects 4.
    link.seq = 3;
    feed(frame(3, "Nold", false) + frame(4, "Nnew", false));
    EXPECT_EQ(BPlusReadPacket(link, false, true, true, true), 0);
    EXPECT_EQ(link.status, BPS_PACKET);
    EXPECT_EQ(received(), "Nnew");
    // Both packets are acknowledged, but only the new one is delivered. If the repeat got no
    // answer, a host that had missed the first acknowledgement would go on sending it.
    EXPECT_EQ(output, "\x10" "3" "\x10" "4");
    EXPECT_EQ(link.seq, 4);
}

TEST_F(MemoryLink, BadCheckIsRefusedThenTheRepeatAccepted) {
    link.useCrc = true;
    std::string good = frame(1, std::string("N\x03\x10\x05 data", 9), true);
    std::string bad = good;
    // One changed bit in the last CRC byte is enough; the data itself arrives intact.
    bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 0x40);
    feed(bad + good);
    BPlusReadPacket(link, false, true, true, true);
    EXPECT_EQ(link.status, BPS_PACKET);
    EXPECT_EQ(received(), std::string("N\x03\x10\x05 data", 9));
    // One refusal (0x15), then the acknowledgement of packet 1. The sequence number has not moved
    // on for the bad copy, or the good one would count as a repeat.
    EXPECT_EQ(output, "\x15\x10" "1");
}

TEST_F(MemoryLink, FailurePacketIsTakenWhateverItsSequence) {
    link.seq = 3;
    feed(frame(7, "FAgone", false));
    BPlusReadPacket(link, false, true, false, false);
    EXPECT_EQ(link.status, BPS_PACKET);
    EXPECT_EQ(received(), "FAgone");
    // A data packet out of sequence is refused instead.
    link.seq = 3;
    // With a limit of 1 the first error ends the read, so the status names that error and not a
    // timeout on the empty queue.
    link.errorLimit = 1;
    feed(frame(7, "Nx", false));
    BPlusReadPacket(link, false, true, false, false);
    EXPECT_EQ(link.status, BPS_SEQUENCE);
}

TEST_F(MemoryLink, ReadAfterTheLeadInStartsAtTheSequenceDigit) {
    // Drops 0x10 and 'B', as if the receive loop had already taken them. The second argument tells
    // the reader to begin after them.
    feed(frame(1, "+abc", false).substr(2));
    BPlusReadPacket(link, true, true, false, false);
    EXPECT_EQ(link.status, BPS_PACKET);
    EXPECT_EQ(received(), "+abc");
    EXPECT_EQ(output, "");
}

TEST_F(MemoryLink, NakWithOutstandingPacketsResynchronisesAndResends) {
    // A window of 2 still lets the third packet out without waiting: the queue is empty, so a wait
    // for an acknowledgement could not succeed.
    link.window = 2;
    for (const char* text : {"Na", "Nb", "Nc"}) {
        std::memcpy(link.sendBuffer, text, 2);
        ASSERT_EQ(BPlusSendPacket(link, 2), 1);
    }
    EXPECT_EQ(link.outstanding, 3);
    std::string sent = output;
    output.clear();
    // The host refuses, answers the two ENQs with its last good packet (1),
    // then acknowledges the resent packets.
    feed("\x15" "\x10" "1" "\x10" "1" "\x10" "3");
    EXPECT_EQ(BPlusWaitAllAcks(link), 1);
    EXPECT_EQ(link.outstanding, 0);
    std::string resent = frame(2, "Nb", false) + frame(3, "Nc", false);
    // Packet 1 is acknowledged and must not be sent again. Packets 2 and 3 go out exactly as
    // before, with their old numbers, and the single acknowledgement of 3 then clears both.
    EXPECT_EQ(output, "\x05\x05" + resent);
    EXPECT_EQ(sent, frame(1, "Na", false) + resent);
}

TEST_F(MemoryLink, TimeOutsGiveUpAfterTheErrorLimit) {
    BPlusReadPacket(link, false, true, true, true);
    EXPECT_NE(link.status, BPS_PACKET);
    // Nothing ever arrives, so each of the ten tries allowed after a reset ends in one refusal
    // byte before the read gives up.
    EXPECT_EQ(output, std::string(10, '\x15'));
}

TEST_F(MemoryLink, OverlongPacketIsRefused) {
    // The five bytes of "N1234" are one more than fits. The limit has to hold before the byte is
    // stored, as the data comes from the other side.
    link.packetSize = 4;
    link.errorLimit = 1;
    feed(frame(1, "N1234", false));
    BPlusReadPacket(link, false, true, true, true);
    EXPECT_EQ(link.status, BPS_TOO_LONG);
}

TEST(BPlusPlus, AgreedValuesFromTheHostsPacket) {
    BPlusLink link;
    BPlusResetLink(link);
    // The agreed values are the lower of both offers: host windows of 2 and 3 against 2 give 2,
    // and resume level 3 against 2 gives 2. A packet size is the number of blocks times 128 plus
    // 1, so 4 blocks give 513 and a size of 129 is announced as 1 block.
    struct Case {
        std::vector<std::uint8_t> host;
        std::uint16_t ourSize;
        int window;
        bool crc;
        int packetSize;
        int ourBlocks;
        int resume;
    } cases[] = {
        {{'+', 1, 1, 4, 0, 1, 0}, 1025, 1, false, 513, 8, 0},  // short packet: padded with zeros
        {{'+', 2, 3, 8, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1}, 1025, 2, true, 1025, 8, 2},
        {{'+', 2, 2, 8, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, 129, 2, true, 129, 1, 1},  // 300 bit/s
        {{'+', 2, 2, 0, 1}, 1025, 2, true, 129, 8, 0},          // no block size: one block
    };
    for (const auto& c : cases) {
        link.packetSize = c.ourSize;
        std::uint8_t out[18];
        BPlusLink agreed;
        BPlusBuildPlus(link, c.host.data(), static_cast<int>(c.host.size()), out, agreed);
        EXPECT_EQ(agreed.window, c.window);
        EXPECT_EQ(agreed.useCrc, c.crc);
        EXPECT_EQ(agreed.packetSize, c.packetSize);
        EXPECT_EQ(agreed.downloadResumeLevel, c.resume);
        EXPECT_EQ(out[3], c.ourBlocks);
        // The reply states what this side can do, not what was agreed. It is the same in each case
        // but for the block count, even where the host has only a window of 1 and the checksum.
        std::vector<std::uint8_t> want = {'+', 2, 2, static_cast<std::uint8_t>(c.ourBlocks), 1, 1, 0,
                                          0x14, 0x00, 0xD4, 0x00, 0, 0, 0, 0, 2, 0, 1};
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 18), want);
    }
}

TEST(BPlusPlus, QuoteSetsAndQuotingLevel) {
    BPlusLink link;
    BPlusResetLink(link);
    std::uint8_t out[18];
    BPlusLink agreed;
    // A full host packet adds its flags (here 0x91) and the level is 1; this
    // side still announces its own set.
    std::uint8_t host[18] = {'+', 2, 2, 8, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 2, 0, 1};
    BPlusBuildPlus(link, host, 18, out, agreed);
    EXPECT_EQ(out[5], 1);
    EXPECT_TRUE(BPlusInQuoteSet(agreed, 0x91));
    // The result goes into a separate link, and the one in use keeps its own set until the caller
    // takes over the agreed values.
    EXPECT_FALSE(BPlusInQuoteSet(link, 0x91));
    EXPECT_EQ(out[13], 0);
    // A short packet: the level names the broadest class this side quotes.
    struct Case { std::uint8_t extra; int level; } cases[] = {{0x03, 1}, {0x00, 0}, {0x93, 2}, {0x01, 3}, {0x9A, 3}};
    for (const auto& c : cases) {
        // Starts again from the default set, so a value added by the case before does not raise
        // the level of this one.
        BPlusResetLink(link);
        BPlusAddToQuoteSet(link, c.extra);
        // Only the first 7 of the 18 bytes are passed, so the host's quote flags are not seen and
        // the agreed set must equal this side's own.
        BPlusBuildPlus(link, host, 7, out, agreed);
        EXPECT_EQ(out[5], c.level) << "value " << int(c.extra);
        EXPECT_EQ(std::memcmp(agreed.quoteSet, link.quoteSet, 8), 0);
    }
}
