/*
 * Compares the telnet COM-PORT requests built from line settings with byte strings written out by
 * hand. B turns numbers into bytes and frame puts the subnegotiation bytes around a payload, so an
 * expectation shows little more than a command and its value. Where one call yields several
 * requests, their order is checked too.
 */
#include <gtest/gtest.h>

#include "platform/Rfc2217.h"

namespace kv {
namespace {

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

std::string frame(std::initializer_list<int> payload) {
    return B({255, 250, 44}) + B(payload) + B({255, 240});
}

TEST(Rfc2217Test, FramesForLineSettings) {
    // The rate big-endian, an IAC byte in it doubled.
    EXPECT_EQ(rfc2217::setBaudRate(115200), frame({1, 0, 1, 0xC2, 0}));
    // 0xFF00 is 0, 0, 255, 0 as four bytes, and the 255 goes out twice. It is spelt out with B
    // because frame doubles nothing itself.
    EXPECT_EQ(rfc2217::setBaudRate(0xFF00), B({255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240}));
    struct Row { int dataBits, parity, stop; int wantParity, wantStop; };
    // Parity is sent as its value plus one. Stop bits are not: 0 becomes 1, 2 stays 2, and 1
    // becomes 3.
    const Row rows[] = {{8, 0, 0, 1, 1}, {7, 1, 2, 2, 2}, {7, 2, 0, 3, 1}, {8, 3, 0, 4, 1}, {5, 4, 1, 5, 3}};
    for (const Row& r : rows) {
        LineControl lc;
        lc.dataBits = static_cast<std::uint8_t>(r.dataBits);
        lc.parity = static_cast<std::uint8_t>(r.parity);
        lc.stopBits = static_cast<std::uint8_t>(r.stop);
        EXPECT_EQ(rfc2217::lineControl(lc), frame({2, r.dataBits}) + frame({3, r.wantParity}) + frame({4, r.wantStop}))
            << r.dataBits << r.parity << r.stop;
    }
}

TEST(Rfc2217Test, FlowControlFromTheDeviceControlBlock) {
    Dcb d;
    d.handshake = 0x09;
    d.flowReplace = 0x80;  // CTS output, RTS input handshaking
    EXPECT_EQ(rfc2217::flowControl(d), frame({5, 3}));
    d.handshake = 0x01;
    d.flowReplace = 0x43;  // XON/XOFF, RTS on
    EXPECT_EQ(rfc2217::flowControl(d), frame({5, 2}) + frame({5, 11}));
    d.flowReplace = 0x40;  // none, RTS on
    EXPECT_EQ(rfc2217::flowControl(d), frame({5, 1}) + frame({5, 11}));
    // handshake is still 0x01 here, so this differs from the step before only in RTS: 12 instead
    // of 11.
    d.flowReplace = 0x00;
    EXPECT_EQ(rfc2217::flowControl(d), frame({5, 1}) + frame({5, 12}));
}

}  // namespace
}  // namespace kv
