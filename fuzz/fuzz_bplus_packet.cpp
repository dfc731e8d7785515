// Feeds arbitrary bytes, as a host would send them, to the B+ packet reader:
// framing, unquoting, both checks, acknowledgements of outstanding packets,
// resynchronisation and resends, and the '+' agreement of what was read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transfer/BPlus.h"
#include "transfer/BPlusLink.h"

namespace {

const std::uint8_t* in = nullptr;
std::size_t inLeft = 0;

int readByte(int) {
    if (inLeft == 0) return -1;
    --inLeft;
    return *in++;
}

void writeBytes(const std::uint8_t*, std::size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint8_t mode = data[0];
    std::uint8_t sizeByte = data[1];
    in = data + 2;
    inLeft = size - 2;
    kv::BPlusLink link;
    link.hooks.readByte = readByte;
    link.hooks.writeBytes = writeBytes;
    link.packetSize = static_cast<std::uint16_t>(1 + (sizeByte % 8 + 1) * 128);
    kv::BPlusResetLink(link);
    if (!kv::BPlusAllocateBuffers(link)) return 0;
    link.useCrc = mode & 1;
    link.highQuoting = mode & 2;
    link.window = (mode >> 2) & 3;
    link.seq = (mode >> 4) % 10;
    // Packets of ours waiting for acknowledgements, so that acknowledgement
    // digits, NAKs and ENQs from the input have slots to work on.
    int ahead = (mode >> 6) & 3;
    for (int i = 0; i < ahead && link.outstanding <= link.window; ++i) {
        std::memset(link.sendBuffer, 'N', 40);
        kv::BPlusSendPacket(link, 40);
    }
    bool leadIn = sizeByte & 0x80;
    while (inLeft > 0) {
        kv::BPlusReadPacket(link, leadIn, true, (sizeByte & 0x40) != 0, (sizeByte & 0x20) != 0);
        leadIn = false;
        if (link.status == kv::BPS_PACKET && link.receivedLength > 0 && link.receiveBuffer[0] == '+') {
            std::uint8_t out[18];
            kv::BPlusLink agreed;
            kv::BPlusBuildPlus(link, link.receiveBuffer, link.receivedLength, out, agreed);
        }
    }
    kv::BPlusReleaseSlots(link);
    kv::BPlusReleaseBuffers(link);
    return 0;
}
