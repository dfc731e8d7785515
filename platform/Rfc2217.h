// The client side of the telnet COM-PORT option: the frames that set a remote
// serial port's line settings and control lines, and the codes of the
// server's notifications. Frames are complete (IAC SB 44 … IAC SE).
#pragma once
#include <cstdint>
#include <string>

#include "platform/Dcb.h"

namespace kv::rfc2217 {

// Client command codes; the server answers with the code plus SERVER_OFFSET.
constexpr std::uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4, SET_CONTROL = 5,
                       NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7, SET_LINESTATE_MASK = 10,
                       SET_MODEMSTATE_MASK = 11, PURGE_DATA = 12;
constexpr std::uint8_t SERVER_OFFSET = 100;
// Modem-state bits.
constexpr std::uint8_t MS_CD = 0x80, MS_RI = 0x40, MS_DSR = 0x20, MS_CTS = 0x10;
// SET-CONTROL values.
constexpr std::uint8_t FLOW_NONE = 1, FLOW_XONXOFF = 2, FLOW_HARDWARE = 3, BREAK_ON = 5, BREAK_OFF = 6,
                       DTR_ON = 8, DTR_OFF = 9, RTS_ON = 11, RTS_OFF = 12;
// PURGE-DATA values.
constexpr std::uint8_t PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2;

std::string command(std::uint8_t code, const std::string& payload);
std::string setBaudRate(std::uint32_t bitsPerSecond);
// Data size, parity and stop size of a line control record.
std::string lineControl(const LineControl& lc);
// Flow control and RTS as a device control block asks for them.
std::string flowControl(const Dcb& dcb);
std::string control(std::uint8_t value);
std::string purge(std::uint8_t which);
std::string modemStateMask(std::uint8_t mask);

}  // namespace kv::rfc2217
