/*
 * Runs one B Plus file transfer over a packet link, started by the host's packets and reaching the
 * screen and disk through caller-supplied hooks. BPlusTransferFile answers any '+' packets, which
 * settle the link parameters, until a 'T' packet names the direction and file, then hands over to
 * the download or upload loop. Hooks other than the link pointer may be unset: a missing open hook
 * counts as a failed open, a missing display hook is skipped. The open file and its name live in
 * the shared bplusTransfer, so transfers cannot overlap. Results are 1 for success and 0 for
 * failure.
 */
#include "transfer/BPlus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kv {

BPlusLink bplusLink;
BPlusHooks bplusHooks;
BPlusTransfer bplusTransfer;

namespace {

constexpr int kPlusLength = 18;
constexpr int kMaxName = 63;

void show(BPlusHooks& h, const std::string& text) {
    if (h.showMessage) h.showMessage(text.c_str());
}

// With no hook set, a transfer cannot be cancelled.
bool cancelled(BPlusHooks& h) { return h.cancelRequested && h.cancelRequested(); }

// Clearing the handle makes a second call harmless, so error paths may close without knowing
// whether the file is still open.
void closeFile(BPlusHooks& h) {
    if (bplusTransfer.file && h.close) h.close(bplusTransfer.file);
    bplusTransfer.file = nullptr;
}

void checkAndKind(BPlusHooks& h, int kind) {
    if (h.checkAndKind) h.checkAndKind(kind);
}

void fileName(BPlusHooks& h, bool log) {
    if (h.fileName) h.fileName(bplusTransfer.name.c_str(), log);
}

// Ends the transfer on both sides: the host gets failure code 'A' and the local file is closed.
// The caller must return 0 straight after, since the handle is gone.
void cancelTransfer(BPlusHooks& h) {
    show(h, "Transfer abort acknowledged");
    BPlusSendFailure(*h.link, 'A', "Transfer cancelled");
    closeFile(h);
}

// Sends a packet made of a type text and an optional tail.
int sendText(BPlusLink& link, const std::string& bytes) {
    // Text longer than the send buffer is cut to fit.
    int n = static_cast<int>(std::min<std::size_t>(bytes.size(), link.bufferSize));
    std::memcpy(link.sendBuffer, bytes.data(), static_cast<std::size_t>(n));
    return BPlusSendPacket(link, n);
}

// The broadest class among the quoted values, as the quoting level byte says it:
// class 0 (the default controls) is level 1, class 1 (NUL) level 0, class 2
// (0x91, 0x93) level 2, anything else level 3.
std::uint8_t quotingLevel(const BPlusLink& link) {
    // Classes are ranked by breadth, which is not the order of the level numbers, hence the table
    // at the end. A set holding ETX and 0x91 has classes 0 and 2, so level 2. An empty set stays
    // at class 0 and gives level 1.
    int broadest = 0;
    for (int v = 0; v < 0xA0; ++v) {
        // Only 0x00-0x1F and 0x80-0x9F are examined; the printable range between them is jumped
        // over.
        if (v == 0x20) v = 0x80;
        std::uint8_t b = static_cast<std::uint8_t>(v);
        if (!BPlusInQuoteSet(link, b)) continue;
        int cls;
        if (b == BP_ETX || b == BP_ENQ || b == BP_DLE || b == BP_XON || b == BP_XOFF || b == BP_NAK) cls = 0;
        else if (b == 0x00) cls = 1;
        else if (b == 0x91 || b == 0x93) cls = 2;
        else cls = 3;
        broadest = std::max(broadest, cls);
    }
    static const std::uint8_t level[] = {1, 0, 2, 3};
    return level[broadest];
}

// Expects the host's 'T' packet to be still unacknowledged: it is answered here, once the file is
// open, by an ack, a resume request or a failure.
int downloadFile(BPlusHooks& h) {
    BPlusLink& link = *h.link;
    BPlusTransfer& t = bplusTransfer;
    fileName(h, true);
    bool resumed = false;
    // Resuming is permitted only when level 2 was agreed; the hook reports through resumed whether
    // it kept an existing file.
    t.file = h.openForDownload ? h.openForDownload(t.name.c_str(), link.downloadResumeLevel == 2, &resumed) : nullptr;
    if (!t.file) {
        BPlusSendFailure(link, 'C', "Cannot create file ");
        show(h, "Cannot create file " + t.name);
        return 0;
    }
    t.resumed = resumed;
    fileName(h, false);
    if (resumed) {
        checkAndKind(h, kBPlusKindResuming);
        // The CRC covers all bytes already held, so the host can compare them with its own copy.
        // 1000 bytes with CRC 4660 produce the request "Tr1000 4660", sent where a fresh download
        // sends its ack.
        std::uint16_t crc = 0xFFFF;
        long length = 0;
        const int piece = std::max(1, static_cast<int>(link.packetSize) - 1);
        std::uint8_t buffer[kBPlusMaxPacket];
        for (;;) {
            int n = h.read ? h.read(t.file, buffer, piece) : 0;
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) crc = BPlusCrcUpdate(crc, buffer[i]);
            length += n;
            if (cancelled(h)) {
                cancelTransfer(h);
                return 0;
            }
            if (h.downloadProgress) h.downloadProgress(n);
        }
        std::string request = "Tr" + std::to_string(length) + " " + std::to_string(crc);
        if (!sendText(link, request) || !BPlusWaitAllAcks(link)) {
            closeFile(h);
            show(h, "Can not resume transfer");
            return 0;
        }
        // Data packets are written at the current position, so the kept file must stand at its end
        // before the first one arrives.
        if (h.seekToEnd) h.seekToEnd(t.file);
        checkAndKind(h, kBPlusKindResumed);
    } else {
        BPlusSendAck(link);
        checkAndKind(h, kBPlusKindDownload);
    }
    for (;;) {
        if (cancelled(h)) {
            cancelTransfer(h);
            return 0;
        }
        BPlusReadPacket(link, false, true, true, true);
        if (link.status != BPS_PACKET) {
            closeFile(h);
            show(h, "Remote is not responding");
            return 0;
        }
        const std::uint8_t* p = link.receiveBuffer;
        int n = link.receivedLength;
        // Missing bytes read as 0, so an empty packet ends in the unexpected-type branch.
        char type = n > 0 ? static_cast<char>(p[0]) : 0;
        char sub = n > 1 ? static_cast<char>(p[1]) : 0;
        if (type == 'F') {
            closeFile(h);
            // The text follows the type and the code letter.
            std::string text = n > 2 ? std::string(reinterpret_cast<const char*>(p + 2), static_cast<std::size_t>(n - 2)) : "";
            show(h, (t.resumed ? "Can not resume transfer: " : "B protocol Failure: ") + text);
            return 0;
        }
        if (type == 'N') {
            int want = n - 1;
            // A packet with no data bytes is accepted and writes nothing; any short write ends the
            // transfer.
            int wrote = want > 0 ? (h.write ? h.write(t.file, p + 1, want) : kBPlusIoError) : 0;
            if (wrote < want) {
                show(h, "Disk write error");
                BPlusSendFailure(link, 'I', "Disk write error");
                closeFile(h);
                return 0;
            }
            if (h.downloadProgress) h.downloadProgress(want);
        } else if (type == 'T' && sub == 'C') {
            t.complete = true;
            // The close result counts because buffered bytes may reach the disk only then, and a
            // failure there must not pass for a complete file.
            bool written = !t.file || !h.close || h.close(t.file) == 0;
            t.file = nullptr;
            if (!written) {
                show(h, "Disk write error");
                return 0;
            }
            return 1;
        } else if (type == 'T' && sub == 'I') {
            // The size is the decimal number after the first NUL at index 3 or later. For T, I, 0,
            // A, NUL, 5, 1, 2 the NUL is at index 4 and the size 512. Without such a NUL it stays
            // 0.
            long size = 0;
            for (int i = 3; i < n; ++i) {
                if (p[i] != 0) continue;
                std::string digits;
                for (int k = i + 1; k < n && p[k] >= '0' && p[k] <= '9' && digits.size() < 12; ++k)
                    digits.push_back(static_cast<char>(p[k]));
                size = std::atol(digits.c_str());
                break;
            }
            if (h.fileSize) h.fileSize(size);
        } else if (type == 'T' && sub == 'f') {
            // The host wants the file from its start: the kept one is closed before the same name
            // is opened again with resuming forbidden. Clearing resumed also changes the wording
            // of a later failure message.
            closeFile(h);
            bool again = false;
            t.file = h.openForDownload ? h.openForDownload(t.name.c_str(), false, &again) : nullptr;
            t.resumed = false;
            t.bytesReceived = 0;
            checkAndKind(h, kBPlusKindDownload);
            if (!t.file) {
                BPlusSendFailure(link, 'C', "Cannot create file");
                show(h, "Cannot create file");
                return 0;
            }
        } else {
            show(h, "Unexpected packet type");
            BPlusSendFailure(link, 'N', "Unexpected packet type");
            closeFile(h);
            return 0;
        }
    }
}

// The caller has already acknowledged the 'T' packet, so a file that cannot be opened is reported
// by a separate failure packet.
int uploadFile(BPlusHooks& h) {
    BPlusLink& link = *h.link;
    BPlusTransfer& t = bplusTransfer;
    checkAndKind(h, kBPlusKindUpload);
    fileName(h, true);
    t.file = h.openForUpload ? h.openForUpload(t.name.c_str()) : nullptr;
    if (!t.file) {
        BPlusSendFailure(link, 'M', "Cannot access file ");
        show(h, "Cannot access file " + t.name);
        return 0;
    }
    fileName(h, false);
    if (h.fileSize) h.fileSize(h.length ? h.length(t.file) : 0);
    for (;;) {
        link.sendBuffer[0] = 'N';
        // One byte of the packet is the type, so a packetSize of 513 leaves room for 512 data
        // bytes, read straight into the send buffer behind it.
        int room = std::max(0, static_cast<int>(link.packetSize) - 1);
        int n = h.read ? h.read(t.file, link.sendBuffer + 1, room) : 0;
        if (n < 0) {
            closeFile(h);
            show(h, "Disk read error");
            BPlusSendFailure(link, 'I', "Disk read error");
            return 0;
        }
        if (n == 0) break;
        if (!BPlusSendPacket(link, n + 1)) {
            closeFile(h);
            // The text comes from the packet last received, so nothing else may be read from the
            // link between the failed send and this call.
            show(h, BPlusFailureText(h));
            return 0;
        }
        if (cancelled(h)) {
            cancelTransfer(h);
            return 0;
        }
        if (h.uploadProgress) h.uploadProgress(n);
    }
    closeFile(h);
    if (!sendText(link, "TC")) {
        show(h, BPlusFailureText(h));
        return 0;
    }
    // Sending "TC" is not enough: success also needs the outstanding packets acknowledged.
    return BPlusWaitAllAcks(link);
}

}  // namespace

// Fills out, which must hold 18 bytes, with our offer, and agreed with what both sides can do. The
// link itself is unchanged, so the caller decides when each value takes effect.
void BPlusBuildPlus(const BPlusLink& link, const std::uint8_t* hostPacket, int n, std::uint8_t* out,
                    BPlusLink& agreed) {
    // A short host packet is padded with zeros, so fields it lacks read as not supported; a longer
    // one is cut.
    std::uint8_t host[kPlusLength] = {};
    std::memcpy(host, hostPacket, static_cast<std::size_t>(std::clamp(n, 0, kPlusLength)));
    int ourBlocks = std::max(1, link.packetSize / 128);
    out[0] = '+';
    out[1] = 2;
    out[2] = 2;
    out[3] = static_cast<std::uint8_t>(ourBlocks);
    out[4] = 1;
    out[6] = 0;
    std::memcpy(out + 7, link.quoteSet, 8);
    out[15] = 2;
    out[16] = 0;
    out[17] = 1;
    std::memcpy(agreed.quoteSet, link.quoteSet, sizeof agreed.quoteSet);
    if (n >= kPlusLength) {
        // The union is taken, so a byte that either side needs quoted is quoted. A host packet
        // shorter than 18 bytes leaves our set alone.
        for (int i = 0; i < 8; ++i) agreed.quoteSet[i] = static_cast<std::uint8_t>(agreed.quoteSet[i] | host[7 + i]);
        out[5] = 1;
    } else {
        out[5] = quotingLevel(link);
    }
    agreed.window = std::min(2, static_cast<int>(host[2]));
    // A host block size of 0 (a short packet) is taken as one block: a packet
    // of no data bytes could carry nothing.
    int blocks = std::max(1, std::min(ourBlocks, static_cast<int>(host[3])));
    // The extra byte is the packet type. With our packetSize at 1025 we offer 8 blocks; a host
    // offering 4 brings it to 4 * 128 + 1 = 513.
    agreed.packetSize = static_cast<std::uint16_t>(blocks * 128 + 1);
    agreed.useCrc = host[4] != 0;
    agreed.transportLevel = std::min(static_cast<int>(host[6]), 0);
    // Values above 2 count as 2; 0 and 1 are kept, and neither lets a download resume.
    agreed.downloadResumeLevel = host[15] > 1 ? 2 : host[15];
}

// Applies the agreement in two steps. The quote set and resume level change before the reply;
// checksum, packet size and window wait until the host has acknowledged it, because the reply
// still travels under the old ones.
int BPlusAnswerPlus(BPlusHooks& hooks, const std::uint8_t* hostPacket, int n) {
    BPlusLink& link = *hooks.link;
    BPlusLink agreed;
    std::uint8_t ours[kPlusLength];
    // The host packet may lie in the link's receive buffer, so it is used up before anything is
    // sent or awaited.
    BPlusBuildPlus(link, hostPacket, n, ours, agreed);
    std::memcpy(link.quoteSet, agreed.quoteSet, sizeof link.quoteSet);
    link.downloadResumeLevel = agreed.downloadResumeLevel;
    link.quoteAll = true;
    link.highQuoting = true;
    std::memcpy(link.sendBuffer, ours, kPlusLength);
    int ok = BPlusSendPacket(link, kPlusLength) && BPlusWaitAllAcks(link);
    if (ok) {
        link.useCrc = agreed.useCrc;
        link.transportLevel = agreed.transportLevel;
        link.packetSize = agreed.packetSize;
        link.window = agreed.window;
        // Must follow the new packet size and window, so that the buffers are allocated with the
        // agreed values in place.
        if (!BPlusAllocateBuffers(link)) {
            link.status = BPS_NO_MEMORY;
            ok = 0;
        }
    }
    // Full quoting is for this exchange only and is switched off after a failure too.
    link.quoteAll = false;
    return ok;
}

// Call it right after a failed send. Besides returning text it may send: a last packet that is no
// 'F' is answered with failure code 'E'.
std::string BPlusFailureText(BPlusHooks& hooks) {
    BPlusLink& link = *hooks.link;
    if (link.status != BPS_PACKET) return "Remote is not responding";
    if (link.receivedLength < 1 || link.receiveBuffer[0] != 'F') {
        BPlusSendFailure(link, 'E', "Unexpected packet type");
        return "Unexpected packet type";
    }
    if (link.receivedLength == 1) return "Empty error packet from remote";
    // At most 78 bytes are shown, so a packet of 100 bytes is cut.
    int n = std::min(link.receivedLength - 1, 78);
    return std::string(reinterpret_cast<const char*>(link.receiveBuffer + 1), static_cast<std::size_t>(n));
}

int BPlusTransferFile(BPlusHooks& h, bool afterLeadIn) {
    BPlusLink& link = *h.link;
    BPlusTransfer& t = bplusTransfer;
    bool leadInTaken = afterLeadIn;
    for (;;) {
        // A lead-in the caller has already consumed belongs to the first packet only, so the flag
        // is dropped after this read.
        BPlusReadPacket(link, leadInTaken, true, false, false);
        leadInTaken = false;
        if (link.status != BPS_PACKET) {
            show(h, "Remote is not responding");
            return 0;
        }
        const std::uint8_t* p = link.receiveBuffer;
        int n = link.receivedLength;
        if (n > 0 && p[0] == '+') {
            if (!BPlusAnswerPlus(h, p, n)) return 0;
            continue;
        }
        if (n > 0 && p[0] == 'T') break;
        show(h, "Unexpected packet type");
        BPlusSendFailure(link, 'N', "Unexpected packet type");
        return 0;
    }
    const std::uint8_t* p = link.receiveBuffer;
    int n = link.receivedLength;
    char direction = n > 1 ? static_cast<char>(p[1]) : 0;
    char kind = n > 2 ? static_cast<char>(p[2]) : 0;
    if (direction != 'D' && direction != 'U') {
        BPlusSendFailure(link, 'N', "Not implemented");
        show(h, "Invalid transfer direction");
        return 0;
    }
    // Both kinds are then handled alike; the letter is checked but not kept.
    if (kind != 'A' && kind != 'B') {
        BPlusSendFailure(link, 'N', "Not implemented");
        show(h, "Invalid transfer type");
        return 0;
    }
    std::string name;
    // The name ends at a NUL, the packet's end or 63 bytes. It is copied out because later packets
    // reuse the receive buffer.
    for (int i = 3; i < n && name.size() < kMaxName && p[i] != 0; ++i) name.push_back(static_cast<char>(p[i]));
    t.name = name;
    t.direction = direction;
    if (direction == 'U') {
        BPlusSendAck(link);
        return uploadFile(h);
    }
    return downloadFile(h);
}

}  // namespace kv
