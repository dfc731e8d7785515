// The device control block and line control of a serial line, as the program
// stores and exchanges them (little-endian packed records), with the flag bits
// the line layer interprets.
#pragma once
#include <cstdint>

namespace kv {

#pragma pack(push, 1)
// The 11-byte device control block. Time-outs are in hundredths of a second.
struct Dcb {
    std::uint16_t writeTimeout = 10;
    std::uint16_t readTimeout = 100;
    std::uint8_t handshake = 0x01;
    std::uint8_t flowReplace = 0x40;
    std::uint8_t timeoutFlags = 0x02;
    std::uint8_t errorChar = 0;
    std::uint8_t breakChar = 0;
    std::uint8_t xonChar = 0x11;
    std::uint8_t xoffChar = 0x13;
};
// Line control: data bits, parity code, stop-bit code, break being sent.
struct LineControl {
    std::uint8_t dataBits = 8;
    std::uint8_t parity = 0;    // 0 N, 1 O, 2 E, 3 M, 4 S
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint8_t transmittingBreak = 0;
};
#pragma pack(pop)
static_assert(sizeof(Dcb) == 11, "the device control block is 11 bytes");
static_assert(sizeof(LineControl) == 4, "line control is 4 bytes");

// Handshake flags.
constexpr std::uint8_t DCB_DTR_MASK = 0x03;          // 01 DTR on, 10 DTR input handshaking
constexpr std::uint8_t DCB_DTR_ON = 0x01;
constexpr std::uint8_t DCB_CTS_OUTPUT = 0x08;        // transmit only while CTS is on
// Flow/replace flags.
constexpr std::uint8_t DCB_AUTO_TX_XONXOFF = 0x01;   // stop sending on a received XOFF
constexpr std::uint8_t DCB_AUTO_RX_XONXOFF = 0x02;   // send XOFF/XON as the input fills
constexpr std::uint8_t DCB_RTS_MASK = 0xC0;          // 01 RTS on, 10 RTS input handshaking
constexpr std::uint8_t DCB_RTS_ON = 0x40;
constexpr std::uint8_t DCB_RTS_INPUT = 0x80;
// Time-out flags.
constexpr std::uint8_t DCB_WRITE_INFINITE = 0x01;
constexpr std::uint8_t DCB_READ_MASK = 0x06;
constexpr std::uint8_t DCB_READ_NORMAL = 0x02;       // wait for all bytes, time-out between bytes
constexpr std::uint8_t DCB_READ_WAIT_SOMETHING = 0x04;  // return once something arrived
constexpr std::uint8_t DCB_READ_NO_WAIT = 0x06;      // return what is there at once
constexpr std::uint8_t DCB_EXTENDED_BUFFERING = 0x18;  // either bit: the device has a FIFO to program

// The com error word.
constexpr std::uint16_t COM_ERR_QUEUE_OVERRUN = 0x0001;
constexpr std::uint16_t COM_ERR_HW_OVERRUN = 0x0002;
constexpr std::uint16_t COM_ERR_PARITY = 0x0004;
constexpr std::uint16_t COM_ERR_FRAMING = 0x0008;

}  // namespace kv
