// The ZMODEM frame layer on an in-process line: escaping, subpackets with both
// CRCs, headers of every form, the cancel run and the input drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/TestLine.h"
#include "transfer/Transfer.h"
#include "transfer/ZmodemFrames.h"

using namespace kv;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes nastyBytes() {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; i < 64; ++i) b.insert(b.end(), {0x18, 0x10, 0x11, 0x13, 0x7F, 0xFF, '\r', '@', '\r'});
    return b;
}

class ZmodemFrames : public ::testing::Test {
protected:
    void SetUp() override {
        auto pair = TestLine::createPair();
        mine = std::move(pair.first);
        peer = std::move(pair.second);
        setup.escapeControlChars = 0;
        setup.zmodemCrc32 = 1;
        setup.monitorDcd = 0;
        transferRequest.abortRequested = 0;
        ZmodemDefaults();
        zmodem.line = mine.get();
        zmodem.rxTimeout = 5;  // half a second: nothing here waits for long
    }
    void TearDown() override { zmodem.line = nullptr; }

    // What the code under test wrote so far (subpackets it still collects included).
    Bytes written() {
        ZFlushOutput();
        Bytes out;
        std::uint8_t buf[4096];
        int n;
        while ((n = peer->read(buf, sizeof buf, 50)) > 0) out.insert(out.end(), buf, buf + n);
        return out;
    }
    void feed(const Bytes& b) { peer->write(b.data(), b.size()); }

    std::unique_ptr<TestLine> mine, peer;
};

// A CRC-32 subpacket as a peer that announces CRC-32 sends it.
Bytes crc32Subpacket(const Bytes& data, int end) {
    Bytes out;
    auto put = [&](std::uint8_t c) {
        std::uint8_t e[2];
        int n = ZEscapeByte(c, e);
        out.insert(out.end(), e, e + n);
    };
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t c : data) {
        put(c);
        crc = Crc32Update(crc, &c, 1);
    }
    std::uint8_t e = static_cast<std::uint8_t>(end);
    crc = ~Crc32Update(crc, &e, 1);
    out.push_back(ZDLE);
    out.push_back(e);
    for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(crc >> (8 * i)));
    return out;
}

Bytes crc32BinaryHeader(int type, const std::uint8_t* hdr) {
    Bytes body = {static_cast<std::uint8_t>(type), hdr[0], hdr[1], hdr[2], hdr[3]};
    std::uint32_t crc = ~Crc32Update(0xFFFFFFFFu, body.data(), body.size());
    Bytes out = {'*', ZDLE, 'C'};
    auto put = [&](std::uint8_t c) {
        std::uint8_t e[2];
        int n = ZEscapeByte(c, e);
        out.insert(out.end(), e, e + n);
    };
    for (std::uint8_t c : body) put(c);
    for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(crc >> (8 * i)));
    return out;
}

TEST_F(ZmodemFrames, EscapingFollowsTheControlCharacterRules) {
    struct Case { std::uint8_t byte; bool escapeAll; std::uint8_t before; Bytes wire; } cases[] = {
        {'A', false, 0, {'A'}},
        {0x11, false, 0, {ZDLE, 0x51}},
        {0x93, false, 0, {ZDLE, 0xD3}},
        {0x18, false, 0, {ZDLE, 'X'}},
        {0x01, false, 0, {0x01}},
        {0x01, true, 0, {ZDLE, 0x41}},
        {'\r', false, 'x', {'\r'}},
        {'\r', false, '@', {ZDLE, 'M'}},
        {0x8D, false, 0xC0, {ZDLE, 0xCD}},
        {0x7F, false, 0, {0x7F}},
        {0xFF, false, 0, {0xFF}},
    };
    for (const auto& c : cases) {
        zmodem.escapeControls = c.escapeAll;
        zmodem.lastSent = c.before;
        std::uint8_t out[2];
        int n = ZEscapeByte(c.byte, out);
        EXPECT_EQ(Bytes(out, out + n), c.wire) << "byte " << int(c.byte);
    }
}

TEST_F(ZmodemFrames, Crc16SubpacketsRoundTripEveryByteAndEveryEnd) {
    Bytes data(1024);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (int special : {0x18, 0x10, 0x11, 0x13, 0x7F, 0xFF, 0x0D, 0x40, 0x91, 0x93}) data.push_back(static_cast<std::uint8_t>(special));
    for (int escapeAll : {0, 1}) {
        for (int end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
            zmodem.escapeControls = escapeAll;
            ZSendData(data.data(), static_cast<int>(data.size() > 1024 ? 1024 : data.size()), end);
            Bytes wire = written();
            if (!escapeAll) {
                ASSERT_EQ(std::count(wire.begin(), wire.end(), 0x11), end == ZCRCW ? 1 : 0);  // only the trailing XON
            }
            feed(wire);
            zmodem.rxCrc32 = false;
            std::uint8_t buf[1100];
            EXPECT_EQ(ZReadData(buf, 1024), end | GOTOR);
            ASSERT_EQ(zmodem.rxCount, 1024);
            EXPECT_TRUE(std::equal(buf, buf + 1024, data.begin()));
            ZDropInput();
            written();
        }
    }
    // The tail with every special byte, on its own.
    Bytes tail(data.end() - 10, data.end());
    ZSendData(tail.data(), 10, ZCRCE);
    feed(written());
    std::uint8_t buf[32];
    ASSERT_EQ(ZReadData(buf, 1024), GOTCRCE);
    EXPECT_EQ(Bytes(buf, buf + zmodem.rxCount), tail);
}

TEST_F(ZmodemFrames, Crc32SubpacketIsCheckedAndADamagedOneRefused) {
    Bytes data = bytesOf("hello \x18\x10\x11\x13\x7f\xff world");
    Bytes wire = crc32Subpacket(data, ZCRCG);
    feed(wire);
    zmodem.rxCrc32 = true;
    std::uint8_t buf[1100];
    ASSERT_EQ(ZReadData(buf, 1024), GOTCRCG);
    EXPECT_EQ(Bytes(buf, buf + zmodem.rxCount), data);

    wire[2] ^= 0x01;
    feed(wire);
    EXPECT_EQ(ZReadData(buf, 1024), ZERROR);
}

TEST_F(ZmodemFrames, TwoCrc16SubpacketsRunTogetherByALostZdleAreRefused) {
    Bytes first(300, 'a'), second(200, 'b');
    ZSendData(first.data(), 300, ZCRCG);
    ZSendData(second.data(), 200, ZCRCG);
    Bytes wire = written();
    auto seam = std::find(wire.begin(), wire.end(), std::uint8_t(ZDLE));
    ASSERT_EQ(seam, wire.begin() + 300);
    wire.erase(seam);  // the ZDLE in front of the first end
    feed(wire);
    zmodem.rxCrc32 = false;
    std::uint8_t buf[1100];
    EXPECT_EQ(ZReadData(buf, 1024), ZERROR);
}

TEST_F(ZmodemFrames, Crc32SendingIsReadBack) {
    zmodem.txCrc32 = true;
    Bytes data = nastyBytes();
    ZSetPosition(4096);
    ZSendBinaryHeader(ZDATA, zmodem.txHeader);
    ZSendData(data.data(), static_cast<int>(data.size()), ZCRCW);
    Bytes wire = written();
    ASSERT_EQ(wire[2], 'C');
    feed(wire);
    zmodem.rxCrc32 = false;
    std::uint8_t hdr[kZMaxHeaderLen];
    ASSERT_EQ(ZGetHeader(hdr), ZDATA);
    EXPECT_TRUE(zmodem.rxCrc32);
    EXPECT_EQ(zmodem.rxPosition, 4096);
    std::uint8_t buf[1100];
    ASSERT_EQ(ZReadData(buf, 1024), GOTCRCW);
    EXPECT_EQ(Bytes(buf, buf + zmodem.rxCount), data);
}

TEST_F(ZmodemFrames, EscapeSequencesDecode) {
    struct Case { Bytes wire; int result; } cases[] = {
        {{ZDLE, 'l'}, 0x7F},
        {{ZDLE, 'm'}, 0xFF},
        {{ZDLE, 0x11, 'A'}, 0x01},
        {{0x11, 0x13, 0x91, 'z'}, 'z'},
        {{ZDLE, 'k'}, GOTCRCW},
        {{ZDLE, ZDLE, ZDLE, ZDLE, ZDLE}, GOTCAN},
        {{ZDLE, '%'}, ZERROR},
        // A flow-control byte after ZDLE is skipped and the CAN count starts
        // again: the escaped XOFF ZDLE 'S' with its 'S' damaged into XOFF, then
        // the next escape, is no cancel (that used to end the transfer).
        {{ZDLE, 0x13, ZDLE, 'S'}, 0x13},
        {{ZDLE, 0x91, ZDLE, ZDLE, 'X'}, 0x18},
        {{ZDLE, 0x11, ZDLE, ZDLE, ZDLE, ZDLE, ZDLE}, GOTCAN},
    };
    for (const auto& c : cases) {
        ZDropInput();
        feed(c.wire);
        EXPECT_EQ(ZReadEscaped(), c.result);
    }
}

// One escaped flow-control byte of a subpacket damaged into the plain byte is
// a damaged subpacket to ask again for, never the sender's cancel.
TEST_F(ZmodemFrames, ADamagedEscapeBeforeTheNextOneIsACrcErrorNotACancel) {
    Bytes data = bytesOf("ab\x13\x18\x11\x18" "cd\x93\x18\x91\x18" "ef");
    Bytes clean = crc32Subpacket(data, ZCRCG);
    std::size_t dataEnd = 0;
    while (!(clean[dataEnd] == ZDLE && clean[dataEnd + 1] == ZCRCG)) ++dataEnd;
    zmodem.rxCrc32 = true;
    std::uint8_t buf[1100];
    int damagedEscapes = 0;
    for (std::size_t i = 1; i + 1 < dataEnd; ++i) {
        int c = clean[i] & 0x7F;
        if (clean[i - 1] != ZDLE || clean[i + 1] != ZDLE || (c != 'Q' && c != 'S')) continue;
        ++damagedEscapes;
        Bytes wire = clean;
        wire[i] ^= 0x40;  // 'S' -> XOFF, 'Q' -> XON, bit 7 kept
        feed(wire);
        EXPECT_EQ(ZReadData(buf, 1024), ZERROR) << "escape at " << i;
        mine->flushInput();
        ZDropInput();
    }
    EXPECT_EQ(damagedEscapes, 4);
}

TEST_F(ZmodemFrames, FiveCansEndASubpacketWithZcan) {
    feed({'a', 'b', ZDLE, ZDLE, ZDLE, ZDLE, ZDLE});
    std::uint8_t buf[1100];
    zmodem.rxCrc32 = false;
    EXPECT_EQ(ZReadData(buf, 1024), ZCAN);
}

TEST_F(ZmodemFrames, OverlongSubpacketIsAnError) {
    Bytes data(1030, 'x');
    ZSendData(data.data(), 1030, ZCRCG);
    feed(written());
    std::uint8_t buf[1100];
    zmodem.rxCrc32 = false;
    EXPECT_EQ(ZReadData(buf, 1024), ZERROR);
}

TEST_F(ZmodemFrames, HexAndBinaryHeadersCarryTypeAndPosition) {
    std::uint8_t hdr[kZMaxHeaderLen];
    ZSetPosition(0x12345678);
    ZSendHexHeader(ZRPOS, zmodem.txHeader);
    Bytes wire = written();
    ASSERT_EQ(wire.size(), 21u);
    EXPECT_EQ(std::string(wire.begin(), wire.begin() + 14), "**\x18" "B0978563412");
    EXPECT_EQ(std::string(wire.end() - 3, wire.end()), "\r\n\x11");
    feed(wire);
    EXPECT_EQ(ZGetHeader(hdr), ZRPOS);
    EXPECT_EQ(zmodem.rxPosition, 0x12345678);

    ZSetPosition(1000);
    ZSendBinaryHeader(ZDATA, zmodem.txHeader);
    feed(written());
    EXPECT_EQ(ZGetHeader(hdr), ZDATA);
    EXPECT_EQ(zmodem.rxPosition, 1000);
    EXPECT_FALSE(zmodem.rxCrc32);

    // A peer's CRC-32 binary header switches the data that follows to CRC-32.
    std::uint8_t pos[4] = {0x10, 0x27, 0, 0};
    feed(crc32BinaryHeader(ZDATA, pos));
    EXPECT_EQ(ZGetHeader(hdr), ZDATA);
    EXPECT_EQ(zmodem.rxPosition, 10000);
    EXPECT_TRUE(zmodem.rxCrc32);

    // Line noise in front of a header is skipped.
    ZSetPosition(5);
    ZSendHexHeader(ZACK, zmodem.txHeader);
    Bytes noisy = bytesOf("garbage\r\n**x");
    Bytes ack = written();
    noisy.insert(noisy.end(), ack.begin(), ack.end());
    feed(noisy);
    EXPECT_EQ(ZGetHeader(hdr), ZACK);
    EXPECT_EQ(zmodem.rxPosition, 5);
}

TEST_F(ZmodemFrames, DamagedOrForeignHeadersAreRejected) {
    std::uint8_t hdr[kZMaxHeaderLen];
    // Upper-case hex digits.
    feed(bytesOf("**\x18" "B0A00000000ABCD\r\n"));
    EXPECT_EQ(ZGetHeader(hdr), ZERROR);
    ZDropInput();
    written();

    // A bad check value.
    ZSetPosition(7);
    ZSendHexHeader(ZRINIT, zmodem.txHeader);
    Bytes wire = written();
    wire[6] = wire[6] == '0' ? '1' : '0';
    feed(wire);
    EXPECT_EQ(ZGetHeader(hdr), ZERROR);
    ZDropInput();

    // A variable-length hex header announcing 40 bytes.
    feed(bytesOf("**\x18" "b28"));
    EXPECT_EQ(ZGetHeader(hdr), ZERROR);
    EXPECT_EQ(zmodem.rxHeaderLen, 4);
    ZDropInput();
}

TEST_F(ZmodemFrames, AfterAVariableHeaderAFixedOneIsAnError) {
    std::uint8_t hdr[kZMaxHeaderLen];
    zmodem.useVarHeaders = true;
    ZSetPosition(3);
    ZSendHexHeader(ZACK, zmodem.txHeader);  // "**\x18b04..."
    Bytes vheader = written();
    ASSERT_EQ(vheader[3], 'b');
    zmodem.useVarHeaders = false;
    feed(vheader);
    EXPECT_EQ(ZGetHeader(hdr), ZACK);
    EXPECT_EQ(zmodem.rxPosition, 3);
    EXPECT_TRUE(zmodem.useVarHeaders);

    zmodem.useVarHeaders = false;
    ZSendHexHeader(ZACK, zmodem.txHeader);
    zmodem.useVarHeaders = true;
    feed(written());
    EXPECT_EQ(ZGetHeader(hdr), ZERROR);
}

// A header that fails its check changes nothing: a flip that turns ZBIN32
// into ZVBIN32 must not switch the session to variable-length headers (the
// sender's next normal header would be refused), nor may a damaged header
// choose the data's CRC.
TEST_F(ZmodemFrames, ADamagedHeaderChangesNoSessionState) {
    std::uint8_t pos[4] = {0x00, 0x04, 0, 0};
    Bytes flipped = crc32BinaryHeader(ZDATA, pos);
    flipped[2] = 'c';  // ZBIN32 read as ZVBIN32: the type byte becomes the length
    flipped.insert(flipped.end(), 10, 'x');  // what follows on the line
    Bytes badCrc = crc32BinaryHeader(ZDATA, pos);
    badCrc.back() ^= 0x01;
    ZSetPosition(7);
    zmodem.useVarHeaders = true;
    ZSendHexHeader(ZRINIT, zmodem.txHeader);  // "**\x18b04..."
    zmodem.useVarHeaders = false;
    Bytes badVhex = written();
    badVhex[8] = badVhex[8] == '0' ? '1' : '0';
    struct Case { const char* what; Bytes wire; } cases[] = {
        {"ZBIN32 flipped to ZVBIN32", flipped}, {"ZBIN32, bad CRC", badCrc}, {"ZVHEX, bad CRC", badVhex}};
    std::uint8_t hdr[kZMaxHeaderLen];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZDropInput();
        zmodem.useVarHeaders = false;
        zmodem.rxCrc32 = false;
        feed(c.wire);
        EXPECT_EQ(ZGetHeader(hdr), ZERROR);
        EXPECT_FALSE(zmodem.useVarHeaders);
        EXPECT_FALSE(zmodem.rxCrc32);
        EXPECT_EQ(zmodem.rxHeaderLen, 4);
        ZDropInput();
        written();
        // The sender's next normal header is taken.
        feed(crc32BinaryHeader(ZDATA, pos));
        EXPECT_EQ(ZGetHeader(hdr), ZDATA);
        EXPECT_EQ(zmodem.rxPosition, 1024);
        EXPECT_TRUE(zmodem.rxCrc32);
    }
}

// The header search gives up after the bit rate plus 1400 garbage bytes. On a
// line far faster than the 1200 bit/s set up, 2600 bytes pass in a moment:
// once the line's own rate is measured, the limit follows it.
TEST_F(ZmodemFrames, GarbageLimitFollowsTheLinesMeasuredRate) {
    std::uint32_t keptBaud = portSettings.baud;
    portSettings.baud = 1200;
    ZmodemDefaults();
    zmodem.line = mine.get();
    zmodem.rxTimeout = 5;
    EXPECT_EQ(ZGarbageLimit(), 2600u);
    // About 40 000 bytes a second for 0.6 s.
    Bytes chunk(4000, 'x');
    for (int i = 0; i < 6; ++i) {
        feed(chunk);
        while (zmodem.inPos < zmodem.inCount || mine->receiveQueueCount() > 0) {
            ZDropInput();
            ZReadByte(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(ZGarbageLimit(), 100000u);
    ZDropInput();
    Bytes noisy(5000, 'x');
    ZSetPosition(9);
    ZSendHexHeader(ZACK, zmodem.txHeader);
    Bytes ack = written();
    noisy.insert(noisy.end(), ack.begin(), ack.end());
    feed(noisy);
    std::uint8_t hdr[kZMaxHeaderLen];
    EXPECT_EQ(ZGetHeader(hdr), ZACK);
    portSettings.baud = keptBaud;
}

TEST_F(ZmodemFrames, CansInTheHeaderSearchEndItWithZcan) {
    std::uint8_t hdr[kZMaxHeaderLen];
    feed({'x', ZDLE, ZDLE, ZDLE, ZDLE, ZDLE});
    EXPECT_EQ(ZGetHeader(hdr), ZCAN);
    ZDropInput();
    // Nothing at all: a time-out.
    EXPECT_EQ(ZGetHeader(hdr), ZTIMEOUT);
    // The user's cancel reads as CAN everywhere.
    transferRequest.abortRequested = 1;
    EXPECT_EQ(ZGetHeader(hdr), ZCAN);
    transferRequest.abortRequested = 0;
}

TEST_F(ZmodemFrames, BufferedInputIsDroppedAfterZcrcwAndNonDataHeaders) {
    feed(bytesOf("stale bytes"));
    ASSERT_EQ(ZReadByte(5), 's');
    ASSERT_TRUE(zmodem.inPos < zmodem.inCount);
    ZSetPosition(0);
    ZSendBinaryHeader(ZDATA, zmodem.txHeader);
    EXPECT_TRUE(zmodem.inPos < zmodem.inCount);  // ZDATA keeps it
    ZSendBinaryHeader(ZFILE, zmodem.txHeader);
    EXPECT_FALSE(zmodem.inPos < zmodem.inCount);

    feed(bytesOf("more stale"));
    ASSERT_EQ(ZReadByte(5), 'm');
    const std::uint8_t d[1] = {'x'};
    ZSendData(d, 1, ZCRCG);
    EXPECT_TRUE(zmodem.inPos < zmodem.inCount);
    ZSendData(d, 1, ZCRCW);
    EXPECT_FALSE(zmodem.inPos < zmodem.inCount);
}

TEST_F(ZmodemFrames, CancelSequenceIsTenCansAndTenBackspaces) {
    ZCancel();
    Bytes expect(20, 0x18);
    std::fill(expect.begin() + 10, expect.end(), 0x08);
    EXPECT_EQ(written(), expect);
}

}  // namespace
