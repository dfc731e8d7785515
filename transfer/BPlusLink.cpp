/*
 * Moves packets over a byte line so that each side can detect damage, loss and repetition. A sent
 * packet is copied into a ring of slots, written out quoted and checked, and kept until an
 * acknowledgement digit frees it or a resynchronisation sends it again. The reader is a state
 * machine that also handles those acknowledgements, so senders make room by reading. Both
 * directions share one sequence number, the check register and the error count, all held in the
 * link. Reset the link and allocate its buffers before the first packet.
 */
#include "transfer/BPlusLink.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kv {

namespace {

// Entry i is the CRC register after eight shifts with i in the top byte. For i = 1, seven shifts
// bring 0x0100 to 0x8000, and the eighth pushes out the set bit and leaves 0x1021.
struct CrcTable {
    std::uint16_t t[256];
    CrcTable() {
        for (int i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
    }
};
const CrcTable crcTable;

// The allocate and release hooks belong together: a block from one allocator must not reach the
// other's release, so do not change them while the link holds blocks.
void* allocateBlock(BPlusLink& link, std::size_t n) {
    return link.hooks.allocate ? link.hooks.allocate(n) : std::malloc(n);
}

void releaseBlock(BPlusLink& link, void* p) {
    if (!p) return;
    if (link.hooks.release) link.hooks.release(p);
    else std::free(p);
}

void writeBytes(BPlusLink& link, const std::uint8_t* data, std::size_t n) {
    if (link.hooks.writeBytes) link.hooks.writeBytes(data, n);
}

// A negative b means a single byte goes out; otherwise both bytes go out in one write.
void writeControl(BPlusLink& link, std::uint8_t a, int b = -1) {
    std::uint8_t bytes[2] = {a, static_cast<std::uint8_t>(b)};
    writeBytes(link, bytes, b < 0 ? 1 : 2);
}

// With no read hook the line looks silent, and callers handle the -1 as a timeout.
int readByte(BPlusLink& link, int seconds) {
    return link.hooks.readByte ? link.hooks.readByte(seconds) : -1;
}

void startCheck(BPlusLink& link) { link.check = link.useCrc ? 0xFFFF : 0; }

void addToCheck(BPlusLink& link, std::uint8_t b) {
    if (link.useCrc) link.check = BPlusCrcUpdate(link.check, b);
    else link.check = BPlusChecksumUpdate(static_cast<std::uint8_t>(link.check), b);
}

// A data byte as read: quoted = false for a plain byte, true for a DLE pair
// (so that a quoted ETX or ENQ is data). -1 when nothing came.
int quotedRead(BPlusLink& link, bool& quoted) {
    quoted = false;
    int c = readByte(link, link.byteTimeout);
    if (c != BP_DLE) return c;
    c = readByte(link, link.byteTimeout);
    if (c < 0) return -1;
    // Set only once the second byte is here, so a pair cut off by a timeout is reported as -1 and
    // not as data.
    quoted = true;
    return BPlusUnquote(static_cast<std::uint8_t>(c));
}

// An acknowledgement of digit d releases the slot of that packet and every older one.
void processAck(BPlusLink& link, int d) {
    // Recorded even when no slot matches, because a resynchronisation is recognised by the same
    // digit arriving twice.
    link.lastAckDigit = d;
    // Searches from newest to oldest. With head 4 and packets 7, 8, 9 in slots 4, 0, 1, digit 8
    // matches at k = 1: slots 4 and 0 are freed, head becomes 1 and one packet stays outstanding.
    // An unknown digit frees nothing.
    for (int k = link.outstanding - 1; k >= 0; --k) {
        int index = (link.head + k) % kBPlusSlots;
        if (link.slots[index].seq != d) continue;
        for (int j = 0; j <= k; ++j) {
            BPlusSlot& s = link.slots[(link.head + j) % kBPlusSlots];
            releaseBlock(link, s.data);
            s.data = nullptr;
        }
        link.head = (index + 1) % kBPlusSlots;
        link.outstanding -= k + 1;
        return;
    }
}

// Goes oldest first with the original digits, so the peer can accept them in sequence. Each packet
// is quoted and checked afresh with the link's present settings.
void resendOutstanding(BPlusLink& link) {
    for (int k = 0; k < link.outstanding; ++k) {
        const BPlusSlot& s = link.slots[(link.head + k) % kBPlusSlots];
        BPlusWritePacket(link, s.seq, s.data, s.length);
    }
}

// Brings a digit character into 0 to 9 even if it was no digit: '/' gives -1, which becomes 9.
int digitSeq(int c) { return ((c - '0') % 10 + 10) % 10; }

}  // namespace

std::uint16_t BPlusCrcUpdate(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc << 8) ^ crcTable.t[((crc >> 8) ^ byte) & 0xFF]);
}

// The bit shifted out returns at the bottom, and so does the carry of the addition. For sum 0xFF
// and byte 0x02, the shift gives 0x1FE, folded to 0xFF; adding 2 gives 0x101, folded to 0x02.
std::uint8_t BPlusChecksumUpdate(std::uint8_t sum, std::uint8_t byte) {
    unsigned s = static_cast<unsigned>(sum) << 1;
    if (s > 255) s = (s & 0xFF) | 1;
    s += byte;
    if (s > 255) s = (s & 0xFF) + 1;
    return static_cast<std::uint8_t>(s);
}

namespace {
// Maps the two control ranges onto flags 0 to 63: 0x1F is 31, 0x80 is 32 and 0x9F is 63. Other
// values have no flag and give -1.
int flagIndex(std::uint8_t value) { return value < 0x20 ? value : (value >= 0x80 && value <= 0x9F ? 32 + (value - 0x80) : -1); }
}  // namespace

bool BPlusInQuoteSet(const BPlusLink& link, std::uint8_t value) {
    // XON, 0x11, has index 17: byte 2 of the set, mask 0x40.
    int i = flagIndex(value);
    return i >= 0 && (link.quoteSet[i / 8] & (0x80 >> (i % 8))) != 0;
}

void BPlusAddToQuoteSet(BPlusLink& link, std::uint8_t value) {
    int i = flagIndex(value);
    if (i >= 0) link.quoteSet[i / 8] = static_cast<std::uint8_t>(link.quoteSet[i / 8] | (0x80 >> (i % 8)));
}

void BPlusDefaultQuoteSet(BPlusLink& link) {
    std::memset(link.quoteSet, 0, sizeof link.quoteSet);
    // DLE must stay in the set, since the reader takes a bare DLE as the start of a pair.
    for (std::uint8_t v : {BP_ETX, BP_ENQ, BP_DLE, BP_XON, BP_XOFF, BP_NAK}) BPlusAddToQuoteSet(link, v);
}

// 0x03 goes out as DLE 0x43, and 0x83 as DLE 0x63. The high range needs highQuoting as well as its
// flag, unless quoteAll is on.
int BPlusQuoteByte(const BPlusLink& link, std::uint8_t b, std::uint8_t* out) {
    if (b < 0x20 && (link.quoteAll || BPlusInQuoteSet(link, b))) {
        out[0] = BP_DLE;
        out[1] = static_cast<std::uint8_t>(b + 64);
        return 2;
    }
    if (b >= 0x80 && b <= 0x9F && (link.quoteAll || (link.highQuoting && BPlusInQuoteSet(link, b)))) {
        out[0] = BP_DLE;
        out[1] = static_cast<std::uint8_t>(b - 32);
        return 2;
    }
    out[0] = b;
    return 1;
}

std::uint8_t BPlusUnquote(std::uint8_t c) {
    unsigned v = c;
    // Codes from 0x60 up stand for the high range: 0x63 becomes 0xE3, and the mask leaves 0x83.
    // Below that the mask alone is enough: 0x43 gives 0x03.
    if (v > 95) v += 128;
    return static_cast<std::uint8_t>(v & 0x9F);
}

void BPlusReleaseSlots(BPlusLink& link) {
    for (BPlusSlot& s : link.slots) {
        releaseBlock(link, s.data);
        s = BPlusSlot{};
    }
    link.head = link.outstanding = 0;
}

void BPlusResetLink(BPlusLink& link) {
    link.receivedLength = 0;
    link.window = 0;
    link.status = BPS_NONE;
    // Frees the copies through the release hook, so hooks must not be swapped between sending and
    // resetting.
    BPlusReleaseSlots(link);
    if (link.packetSize == 0) link.packetSize = kBPlusMaxPacket;
    link.errorLimit = 10;
    link.errorCount = 0;
    link.quoteAll = false;
    link.seq = 0;
    // Checksum and the default quote set apply again until new parameters are put in force.
    link.useCrc = false;
    link.highQuoting = false;
    link.receivedSinceSend = 0;
    link.awaitingResync = false;
    link.lastAckDigit = -1;
    link.transportLevel = 0;
    link.downloadResumeLevel = 0;
    BPlusDefaultQuoteSet(link);
}

void BPlusReleaseBuffers(BPlusLink& link) {
    releaseBlock(link, link.sendBuffer);
    releaseBlock(link, link.receiveBuffer);
    link.sendBuffer = link.receiveBuffer = nullptr;
    link.bufferSize = 0;
}

bool BPlusAllocateBuffers(BPlusLink& link) {
    // Old buffers go first, so their contents are lost and bufferSize is 0 if the allocation
    // fails.
    BPlusReleaseBuffers(link);
    if (link.packetSize == 0 || link.packetSize > kBPlusMaxPacket) link.packetSize = kBPlusMaxPacket;
    link.sendBuffer = static_cast<std::uint8_t*>(allocateBlock(link, link.packetSize));
    link.receiveBuffer = static_cast<std::uint8_t*>(allocateBlock(link, link.packetSize));
    if (!link.sendBuffer || !link.receiveBuffer) {
        BPlusReleaseBuffers(link);
        return false;
    }
    // Set only after both allocations succeeded; the reader and the sender use it as their bound.
    link.bufferSize = link.packetSize;
    return true;
}

void BPlusWritePacket(BPlusLink& link, int seq, const std::uint8_t* data, int n) {
    // Worst case every byte quoted, plus lead-in, ETX and a quoted CRC.
    std::uint8_t wire[2 * kBPlusMaxPacket + 16];
    std::size_t w = 0;
    // The check covers the digit, the unquoted data and ETX, but not DLE 'B', so quoting does not
    // alter it. The reader must add the same bytes in the same order.
    startCheck(link);
    wire[w++] = BP_DLE;
    wire[w++] = 'B';
    std::uint8_t seqChar = static_cast<std::uint8_t>('0' + seq);
    wire[w++] = seqChar;
    addToCheck(link, seqChar);
    for (int i = 0; i < n && i < kBPlusMaxPacket; ++i) {
        w += static_cast<std::size_t>(BPlusQuoteByte(link, data[i], wire + w));
        addToCheck(link, data[i]);
    }
    wire[w++] = BP_ETX;
    addToCheck(link, BP_ETX);
    if (link.useCrc) {
        // High byte first, which lets the receiver run both bytes through the CRC and expect zero.
        // They are quoted because a check byte may equal a control byte.
        w += static_cast<std::size_t>(BPlusQuoteByte(link, static_cast<std::uint8_t>(link.check >> 8), wire + w));
        w += static_cast<std::size_t>(BPlusQuoteByte(link, static_cast<std::uint8_t>(link.check & 0xFF), wire + w));
    } else {
        w += static_cast<std::size_t>(BPlusQuoteByte(link, static_cast<std::uint8_t>(link.check), wire + w));
    }
    writeBytes(link, wire, w);
}

// Since the sequence number is shared, this confirms the last packet accepted, or repeats the
// digit of one just sent.
void BPlusSendAck(BPlusLink& link) { writeControl(link, BP_DLE, '0' + link.seq); }

// Returns 0 for a received packet as well as for a failure, so callers must look at status to tell
// them apart; 1 means an acknowledgement. Without wait only the first byte is polled, and the rest
// of a packet still gets byteTimeout. The error count starts anew on each call.
int BPlusReadPacket(BPlusLink& link, bool afterLeadIn, bool wait, bool acknowledge, bool mayResend) {
    link.errorCount = 0;
    link.status = BPS_NONE;
    link.receivedLength = 0;
    int state = afterLeadIn ? 2 : 0;
    int packetSeq = 0;
    int length = 0;
    std::uint8_t firstCheck = 0;
    bool quoted = false;
    for (;;) {
        if (link.errorCount >= link.errorLimit) return 0;
        switch (state) {
        case 0: {
            // The peer keeps sending but has not confirmed our packets, so its acknowledgement was
            // probably lost. With window 0 this triggers after three accepted packets since our
            // last send.
            if (link.outstanding > 0 && link.receivedSinceSend > link.window + 2) {
                link.status = BPS_RESYNC;
                link.receivedSinceSend = 0;
                state = 11;
                break;
            }
            int c = readByte(link, wait ? link.byteTimeout : 0);
            if (c < 0) {
                link.status = BPS_TIMEOUT;
                if (!wait) return 0;
                state = 11;
            } else if (c == BP_DLE) {
                state = 1;
            } else if (c == BP_NAK) {
                state = 11;
            } else if (c == BP_ENQ) {
                state = 10;
            } else if (c == BP_ETX) {
                link.status = BPS_STRAY_ETX;
                state = 9;
            }
            break;
        }
        case 1: {
            int c = readByte(link, link.byteTimeout);
            if (c < 0) {
                link.status = BPS_TIMEOUT;
                state = 11;
            } else if (c >= '0' && c <= '9') {
                int d = c - '0';
                // ENQ ENQ is answered by the same digit twice. The first frees what it confirms
                // and reading goes on; the second ends the resynchronisation, and whatever is
                // still outstanding is sent again.
                if (link.awaitingResync && d == link.lastAckDigit) {
                    link.awaitingResync = false;
                    if (link.outstanding == 0) return 1;
                    state = 12;
                } else {
                    processAck(link, d);
                    if (!link.awaitingResync) return 1;
                    state = 0;
                }
            } else if (c == 'B') {
                state = 2;
            } else if (c == BP_ENQ) {
                state = 10;
            } else {
                state = 0;  // ';' (wait) and anything else
            }
            break;
        }
        case 2: {
            int c = readByte(link, link.byteTimeout);
            if (c < 0) {
                link.status = BPS_TIMEOUT;
                state = 9;
            } else if (c == BP_ENQ) {
                state = 10;
            } else {
                startCheck(link);
                packetSeq = c - '0';
                addToCheck(link, static_cast<std::uint8_t>(c));
                length = 0;
                state = 3;
            }
            break;
        }
        case 3: {
            int c = quotedRead(link, quoted);
            if (c < 0) {
                link.status = BPS_TIMEOUT;
                state = 9;
            } else if (!quoted && c == BP_ETX) {
                state = 4;
            } else if (!quoted && c == BP_ENQ) {
                // packetSize can be changed without reallocating, so both limits are tested before
                // the byte is stored.
                state = 10;
            } else if (length >= link.packetSize || length >= link.bufferSize) {
                link.status = BPS_TOO_LONG;
                state = 9;
            } else {
                link.receiveBuffer[length++] = static_cast<std::uint8_t>(c);
                addToCheck(link, static_cast<std::uint8_t>(c));
            }
            break;
        }
        case 4: {
            addToCheck(link, BP_ETX);
            int c = quotedRead(link, quoted);
            if (c < 0) {
                link.status = BPS_TIMEOUT;
                state = 9;
            } else if (!quoted && c == BP_ENQ) {
                state = 10;
            } else {
                firstCheck = static_cast<std::uint8_t>(c);
                state = link.useCrc ? 5 : 7;
            }
            break;
        }
        case 5: {
            addToCheck(link, firstCheck);
            int c = quotedRead(link, quoted);
            if (c < 0) {
                link.status = BPS_TIMEOUT;
                state = 9;
            } else if (!quoted && c == BP_ENQ) {
                state = 10;
            } else {
                addToCheck(link, static_cast<std::uint8_t>(c));
                // Running a CRC over its own two bytes leaves zero when nothing was damaged.
                if (link.check != 0) {
                    link.status = BPS_CRC;
                    state = 9;
                } else {
                    state = 8;
                }
            }
            break;
        }
        case 7:
            if (static_cast<std::uint8_t>(link.check) == firstCheck) {
                state = 8;
            } else {
                link.status = BPS_CHECKSUM;
                state = 9;
            }
            break;
        case 8: {
            // A failure packet is accepted under any digit, because the peer may give up while the
            // two sides disagree on the sequence.
            bool failure = length > 0 && link.receiveBuffer[0] == 'F';
            if (packetSeq != (link.seq + 1) % 10 && !failure) {
                if (packetSeq == link.seq) {
                    state = 10;  // a repeat: acknowledge it again, do not deliver it
                } else {
                    link.status = BPS_SEQUENCE;
                    state = 9;
                }
                break;
            }
            ++link.receivedSinceSend;
            // Must precede the acknowledgement, which sends this number. After 9 the next expected
            // digit is 0.
            link.seq = digitSeq(packetSeq + '0');
            if (acknowledge) BPlusSendAck(link);
            link.receivedLength = length;
            link.status = BPS_PACKET;
            return 0;
        }
        case 9:
            // The hook runs before the count is raised, so it can push errorCount past the limit
            // and end the read after this NAK.
            if (link.hooks.receiveError) link.hooks.receiveError();
            ++link.errorCount;
            writeControl(link, BP_NAK);
            state = 0;
            break;
        case 10:
            BPlusSendAck(link);
            state = 0;
            break;
        case 11:
            // With nothing of ours outstanding there is nothing to resynchronise, so the peer gets
            // a NAK instead.
            if (link.outstanding == 0) {
                state = 9;
                break;
            }
            if (link.hooks.sendError) link.hooks.sendError();
            ++link.errorCount;
            link.awaitingResync = true;
            writeControl(link, BP_ENQ, BP_ENQ);
            // No digit equals -1, so the first answer cannot be mistaken for the second of the
            // pair.
            link.lastAckDigit = -1;
            state = 0;
            break;
        case 12:
            if (!mayResend) return 0;
            resendOutstanding(link);
            state = 0;
            break;
        default:
            return 0;
        }
    }
}

int BPlusSendPacket(BPlusLink& link, int n) {
    // Lets window + 1 packets be outstanding, so window 0 means one at a time. The window must
    // stay below kBPlusSlots, or a new packet would overwrite a slot still in use. A packet
    // arriving here instead of an acknowledgement makes the send return 0 with status BPS_PACKET.
    while (link.outstanding > link.window) {
        if (BPlusReadPacket(link, false, true, true, true) == 0) return 0;
    }
    if (n < 0) n = 0;
    if (n > link.bufferSize) n = link.bufferSize;
    // Asks for at least one byte, as an allocator may return null for size 0, which would look
    // like lack of memory. The copy lets the caller refill the send buffer before the packet is
    // confirmed.
    auto* copy = static_cast<std::uint8_t*>(allocateBlock(link, static_cast<std::size_t>(n > 0 ? n : 1)));
    if (!copy) {
        link.status = BPS_NO_MEMORY;
        return 0;
    }
    if (n > 0) std::memcpy(copy, link.sendBuffer, static_cast<std::size_t>(n));
    int index = (link.head + link.outstanding) % kBPlusSlots;
    ++link.outstanding;
    link.seq = (link.seq + 1) % 10;
    link.slots[index] = BPlusSlot{link.seq, n, copy};
    link.receivedSinceSend = 0;
    BPlusWritePacket(link, link.seq, copy, n);
    return 1;
}

int BPlusWaitAllAcks(BPlusLink& link) {
    // One acknowledgement can free several slots, so this may take fewer reads than there are
    // packets.
    while (link.outstanding > 0) {
        if (BPlusReadPacket(link, false, true, true, true) == 0) return 0;
    }
    return 1;
}

void BPlusSendFailure(BPlusLink& link, char code, const char* text) {
    std::uint8_t packet[96];
    int n = 0;
    packet[n++] = 'F';
    packet[n++] = static_cast<std::uint8_t>(code);
    // Text beyond 94 characters is cut off, as two of the 96 bytes hold 'F' and the code.
    for (const char* p = text; *p && n < static_cast<int>(sizeof packet); ++p) packet[n++] = static_cast<std::uint8_t>(*p);
    while (link.outstanding > 0) {
        // Incoming packets are not acknowledged and nothing is resent; the first read that brings
        // no acknowledgement ends the wait.
        if (BPlusReadPacket(link, false, true, false, false) == 0) break;
    }
    // Takes no slot and does not advance the sequence number, so this packet is never resent. Its
    // acknowledgement matches no slot and simply ends the loop below.
    BPlusWritePacket(link, (link.seq + 1) % 10, packet, n);
    // Packets the peer still had under way are read and dropped; a peer that
    // never stops sending does not keep this side here for ever.
    for (int drained = 0; drained < 2 * kBPlusSlots; ++drained) {
        BPlusReadPacket(link, false, true, false, false);
        if (link.status != BPS_PACKET) break;
    }
}

}  // namespace kv
