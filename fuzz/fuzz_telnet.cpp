// Bytes from a telnet server: the data comes out the same however the bytes
// are cut into pieces, never grows, every answer is a whole command or
// subnegotiation about an option the server named, and what the client
// encodes decodes back to the same data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Telnet.h"

namespace {
constexpr std::uint8_t IAC = 255, SB = 250, SE = 240;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t* in = data + 1;
    std::size_t n = size - 1, cut = n ? data[0] % (n + 1) : 0;
    const kv::TelnetTerminal term{"vt220", 80, 24};

    kv::TelnetEngine whole(term, (data[0] & 1) != 0);
    std::string wholeData, wholeReply;
    whole.receive(in, n, wholeData, wholeReply);

    kv::TelnetEngine pieces(term, (data[0] & 1) != 0);
    std::string piecesData, piecesReply;
    pieces.receive(in, cut, piecesData, piecesReply);
    pieces.receive(in + cut, n - cut, piecesData, piecesReply);
    if (wholeData != piecesData || wholeReply != piecesReply) __builtin_trap();
    if (wholeData.size() > n) __builtin_trap();

    // Answers: IAC verb option for an option the input names, or IAC SB … IAC SE.
    std::string sent(reinterpret_cast<const char*>(in), n);
    for (std::size_t i = 0; i < wholeReply.size();) {
        if (static_cast<std::uint8_t>(wholeReply[i]) != IAC || i + 2 >= wholeReply.size()) __builtin_trap();
        auto verb = static_cast<std::uint8_t>(wholeReply[i + 1]);
        if (verb == SB) {
            std::size_t end = wholeReply.find(std::string{static_cast<char>(IAC), static_cast<char>(SE)}, i + 2);
            if (end == std::string::npos) __builtin_trap();
            i = end + 2;
            continue;
        }
        if (verb < 251) __builtin_trap();
        if (sent.find(wholeReply[i + 2]) == std::string::npos) __builtin_trap();
        i += 3;
    }

    // Encoding and decoding again give the data back.
    std::string encoded = whole.encode(reinterpret_cast<const std::uint8_t*>(wholeData.data()), wholeData.size());
    kv::TelnetEngine peer(term);
    std::string back, ignored;
    // The peer decodes as the client encoded: binary or not as the client's side is.
    if (whole.localEnabled(kv::telnet::OPT_BINARY)) {
        const std::uint8_t agree[] = {IAC, 251, 0};
        peer.receive(agree, sizeof agree, back, ignored);
    }
    peer.receive(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size(), back, ignored);
    if (back != wholeData) __builtin_trap();
    return 0;
}
