// Feeds arbitrary bytes, as a peer would send them, to the Kermit packet reader
// and the data decoder, in 8-bit and in 7-bit (prefixed) mode.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/Port.h"
#include "transfer/Kermit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    kv::KResetState();
    kv::kermit.eightBitMode = data[0] & 1;
    kv::kermit.parity = (data[0] >> 1) % 5;
    kv::kermit.timeout = 0;
    // The reader serves the protocol input buffer first; with no device behind
    // it a drained buffer reads as silence.
    std::size_t n = size - 1 < sizeof kv::protocolInput.data ? size - 1 : sizeof kv::protocolInput.data;
    std::memcpy(kv::protocolInput.data, data + 1, n);
    kv::protocolInput.count = static_cast<int>(n);
    kv::protocolInput.position = 0;
    std::FILE* sink = std::fopen("/dev/null", "wb");
    kv::kermit.file = sink;
    for (int packets = 0; packets < 64 && kv::protocolInput.position < kv::protocolInput.count; ++packets) {
        int length = 0, seq = 0;
        std::uint8_t field[kv::kKermitMaxData + 2];
        char type = kv::KReadPacket(length, seq, field);
        if (type == 0) break;
        if (length < 0 || length > kv::kKermitMaxData || seq < 0 || seq > 63) __builtin_trap();
        if (type == 'S') kv::KTakeParams(field, length);
        else kv::KDecodeData(field, length);
    }
    kv::kermit.file = nullptr;
    if (sink) std::fclose(sink);
    kv::protocolInput.count = kv::protocolInput.position = 0;
    return 0;
}
