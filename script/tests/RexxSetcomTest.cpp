// setcom's rules on the line flags (pseudo-terminals keep neither parity nor
// character size, so the Regina run on a pty cannot show them).
#include <gtest/gtest.h>

#include "rexxlib/RxLineFlags.h"

namespace {

termios2 eightNoneOne() {
    termios2 t{};
    t.c_cflag = CS8 | CREAD | CLOCAL | B9600;
    t.c_ospeed = t.c_ispeed = 9600;
    return t;
}

TEST(RexxSetcomTest, EachTextChangesOnlyItsSetting) {
    struct Case {
        long rate;
        const char* parity;
        const char* bits;
        const char* stops;
        int parityCode, dataBits;
        const char* stopText;
        unsigned speed;
    } cases[] = {
        {0, "e", "", "", 2, 8, "1", 9600},       // lower-case letter: even parity and nothing else
        {0, "Odd", "", "", 1, 8, "1", 9600},     // only the first letter counts
        {0, "M", "", "", 3, 8, "1", 9600},
        {0, "s", "", "", 4, 8, "1", 9600},
        {0, "x", "", "", 0, 8, "1", 9600},       // an unknown letter leaves the parity
        {0, "", "7", "2", 0, 7, "2", 9600},
        {0, "", "0", "", 0, 8, "1", 9600},       // the value 0 leaves the size
        {0, "", "77", "1.5", 0, 8, "1", 9600},   // not one character: left as it was
        {0, "", "5", "2", 0, 5, "1.5", 9600},    // two stop bits with 5 data bits are 1.5
        {57600, "", "", "", 0, 8, "1", 57600},
        {14400, "N", "8", "1", 0, 8, "1", 14400},  // a rate outside the standard table
    };
    for (const Case& c : cases) {
        termios2 t = eightNoneOne();
        rxkv::applySetcom(t, c.rate, c.parity, c.bits, c.stops);
        SCOPED_TRACE(std::string(c.parity) + "/" + c.bits + "/" + c.stops);
        EXPECT_EQ(rxkv::parityCode(t), c.parityCode);
        EXPECT_EQ(rxkv::dataBits(t), c.dataBits);
        EXPECT_STREQ(rxkv::stopBitsText(t), c.stopText);
        EXPECT_EQ(t.c_ospeed, c.speed);
        EXPECT_TRUE(t.c_cflag & CREAD);
    }
}

TEST(RexxSetcomTest, NoneClearsAnEarlierParity) {
    termios2 t = eightNoneOne();
    rxkv::applySetcom(t, 0, "M", "", "");
    rxkv::applySetcom(t, 0, "n", "", "");
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
}

}  // namespace
