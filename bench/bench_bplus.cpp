// B+ link layer cost, printed as figures: 1024-byte data packets framed,
// quoted and checked by the sender, then read back and checked by the reader,
// in memory (no line). Shows how far the link is from limiting a serial line.
//
//   bench_bplus [MiB = 64]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "transfer/BPlusLink.h"

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

// The in-memory line: writeBytes appends at the end and readByte takes from readPos. run() resets
// both before each packet, so nothing left unread from one packet can reach the next.
std::vector<std::uint8_t> wire;
std::size_t readPos = 0;

// The argument is ignored and a drained line gives -1 at once, so asking for more than was written
// costs no waiting time.
int readByte(int) { return readPos < wire.size() ? wire[readPos++] : -1; }
void writeBytes(const std::uint8_t* d, std::size_t n) { wire.insert(wire.end(), d, d + n); }

void run(const char* label, bool crc, bool highRange, std::size_t mib) {
    BPlusLink sender, reader;
    for (BPlusLink* l : {&sender, &reader}) {
        l->hooks.readByte = readByte;
        l->hooks.writeBytes = writeBytes;
        BPlusResetLink(*l);
        BPlusAllocateBuffers(*l);
        l->useCrc = crc;
        l->highQuoting = true;
        if (highRange)
            for (int v = 0x80; v <= 0x9F; ++v) BPlusAddToQuoteSet(*l, static_cast<std::uint8_t>(v));
    }
    // The fixed seed gives each run the same payload, so differences between the runs come from
    // the check type and the quote set, not from the data.
    std::mt19937 rng(7);
    // One leading 'N' and 1024 random data bytes, which is why 1025 is passed as the length below.
    std::uint8_t data[1025];
    data[0] = 'N';
    for (int i = 1; i < 1025; ++i) data[i] = static_cast<std::uint8_t>(rng());
    // Each packet carries 1 KiB, so 64 MiB makes 65536 packets.
    std::size_t packets = mib * 1024, delivered = 0, wireBytes = 0;
    auto t0 = Clock::now();
    for (std::size_t p = 0; p < packets; ++p) {
        wire.clear();
        readPos = 0;
        // The sequence number runs from 0 to 9 and wraps. It is stored in the sender and passed to
        // the write as well.
        sender.seq = (sender.seq + 1) % 10;
        BPlusWritePacket(sender, sender.seq, data, 1025);
        wireBytes += wire.size();
        BPlusReadPacket(reader, false, true, false, false);
        // The leading 'N' is taken off so that only file bytes count. A packet with another status
        // adds nothing, so losses show up in the printed delivered count.
        if (reader.status == BPS_PACKET) delivered += static_cast<std::size_t>(reader.receivedLength - 1);
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Overhead is wire bytes over payload bytes, less one: 1100 wire bytes for each 1024 of
    // payload would print as 7.42%. The time covers writing and reading together, so the speed is
    // that of both ends in one thread.
    std::printf("%-28s %7.1f MiB/s of file data, wire overhead %.2f%%, %zu of %zu packets delivered\n", label,
                static_cast<double>(delivered) / (1024.0 * 1024.0) / s,
                100.0 * (static_cast<double>(wireBytes) / static_cast<double>(packets * 1024) - 1.0),
                delivered / 1024, packets);
    BPlusReleaseBuffers(sender);
    BPlusReleaseBuffers(reader);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 64;
    run("CRC, default quote set", true, false, mib);
    run("CRC, 0x80-0x9F quoted too", true, true, mib);
    run("checksum, default quote set", false, false, mib);
    return 0;
}
