// Bytes from a telnet-style far end of the built-in modem: the data comes out
// the same however the bytes are cut into pieces, and every answer is the
// refusal of one option offered or asked for (never an answer to a refusal).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/VModem.h"

namespace {
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t* in = data + 1;
    std::size_t n = size - 1, cut = n ? data[0] % (n + 1) : 0;

    kv::TelnetReceiver whole;
    std::deque<std::uint8_t> wholeData;
    std::string wholeReply;
    whole.receive(in, n, wholeData, wholeReply);

    kv::TelnetReceiver pieces;
    std::deque<std::uint8_t> piecesData;
    std::string piecesReply;
    pieces.receive(in, cut, piecesData, piecesReply);
    pieces.receive(in + cut, n - cut, piecesData, piecesReply);
    if (wholeData != piecesData || wholeReply != piecesReply) __builtin_trap();
    if (wholeData.size() > n) __builtin_trap();

    // Each answer: IAC DONT x for an IAC WILL x received, IAC WONT x for IAC DO x.
    if (wholeReply.size() % 3 != 0) __builtin_trap();
    std::string sent(reinterpret_cast<const char*>(in), n);
    for (std::size_t i = 0; i < wholeReply.size(); i += 3) {
        auto c = static_cast<std::uint8_t>(wholeReply[i + 1]);
        if (static_cast<std::uint8_t>(wholeReply[i]) != IAC || (c != DONT && c != WONT)) __builtin_trap();
        std::string asked{static_cast<char>(IAC), static_cast<char>(c == DONT ? WILL : DO), wholeReply[i + 2]};
        if (sent.find(asked) == std::string::npos) __builtin_trap();
    }
    return 0;
}
