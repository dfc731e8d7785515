/*
 * Turns line settings and control requests into telnet COM-PORT frames, returned as byte strings
 * for the caller to send. The builders all end in command(), which puts the code byte before the
 * payload and has TelnetEngine frame it. Line control and flow control may need several frames,
 * which are joined in one string.
 */
#include "platform/Rfc2217.h"

#include "platform/Telnet.h"

namespace kv::rfc2217 {

std::string command(std::uint8_t code, const std::string& payload) {
    return TelnetEngine::subnegotiation(telnet::OPT_COM_PORT, std::string(1, static_cast<char>(code)) + payload);
}

std::string setBaudRate(std::uint32_t r) {
    // High byte first: 9600 (0x2580) goes out as 00 00 25 80.
    std::string p{static_cast<char>(r >> 24), static_cast<char>(r >> 16), static_cast<char>(r >> 8),
                  static_cast<char>(r)};
    return command(SET_BAUDRATE, p);
}

std::string lineControl(const LineControl& lc) {
    // Line control parity 0..4 (N O E M S) is 1..5 here; stop codes 0, 1, 2
    // (one, one and a half, two) are 1, 3, 2.
    char parity = static_cast<char>(lc.parity <= 4 ? lc.parity + 1 : 1);
    char stop = lc.stopBits == 1 ? 3 : lc.stopBits == 2 ? 2 : 1;
    return command(SET_DATASIZE, std::string(1, static_cast<char>(lc.dataBits))) +
           command(SET_PARITY, std::string(1, parity)) + command(SET_STOPSIZE, std::string(1, stop));
}

std::string flowControl(const Dcb& dcb) {
    const bool hardware = (dcb.handshake & DCB_CTS_OUTPUT) || (dcb.flowReplace & DCB_RTS_MASK) == DCB_RTS_INPUT;
    const bool xon = (dcb.flowReplace & (DCB_AUTO_TX_XONXOFF | DCB_AUTO_RX_XONXOFF)) != 0;
    // One value carries the flow control, so hardware handshaking wins when XON/XOFF is asked for
    // too.
    std::string out = control(hardware ? FLOW_HARDWARE : xon ? FLOW_XONXOFF : FLOW_NONE);
    // Under hardware handshaking RTS belongs to the flow control, so no fixed state is sent for
    // it.
    if (!hardware) out += control((dcb.flowReplace & DCB_RTS_MASK) == DCB_RTS_ON ? RTS_ON : RTS_OFF);
    return out;
}

std::string control(std::uint8_t value) { return command(SET_CONTROL, std::string(1, static_cast<char>(value))); }

std::string purge(std::uint8_t which) { return command(PURGE_DATA, std::string(1, static_cast<char>(which))); }

std::string modemStateMask(std::uint8_t mask) {
    return command(SET_MODEMSTATE_MASK, std::string(1, static_cast<char>(mask)));
}

}  // namespace kv::rfc2217
