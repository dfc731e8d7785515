// The CompuServe B+ link layer: packets with a sequence digit, DLE quoting of a
// negotiated set of control bytes, a CRC-16 or an 8-bit rotating checksum, a
// window of outstanding packets with acknowledgements, ENQ ENQ
// resynchronisation and resends. It knows nothing of files or windows: it
// reaches the line and memory only through its link hooks.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

constexpr std::uint8_t BP_ETX = 0x03;
constexpr std::uint8_t BP_ENQ = 0x05;
constexpr std::uint8_t BP_DLE = 0x10;
constexpr std::uint8_t BP_XON = 0x11;
constexpr std::uint8_t BP_XOFF = 0x13;
constexpr std::uint8_t BP_NAK = 0x15;

// The result of the last packet read.
enum BPlusStatus : int {
    BPS_NONE = 0,
    BPS_TIMEOUT = 1,
    BPS_NO_MEMORY = 2,
    BPS_PACKET = 3,
    BPS_STRAY_ETX = 4,
    BPS_TOO_LONG = 5,
    BPS_CHECKSUM = 6,
    BPS_CRC = 7,
    BPS_SEQUENCE = 8,
    BPS_RESYNC = 10,
};

struct BPlusLinkHooks {
    // A byte within that many seconds (0 = poll), or -1 when none came.
    int (*readByte)(int seconds) = nullptr;
    // Writes bytes to the line (a packet, an acknowledgement, a control byte).
    void (*writeBytes)(const std::uint8_t* data, std::size_t n) = nullptr;
    // A packet of ours had to be sent again / a packet from the peer was refused.
    void (*sendError)() = nullptr;
    void (*receiveError)() = nullptr;
    void* (*allocate)(std::size_t n) = nullptr;
    void (*release)(void* block) = nullptr;
};

constexpr int kBPlusSlots = 5;
constexpr std::uint16_t kBPlusMaxPacket = 1025;

struct BPlusSlot {
    int seq = 0;
    int length = 0;
    std::uint8_t* data = nullptr;
};

struct BPlusLink {
    BPlusLinkHooks hooks;
    std::uint8_t* sendBuffer = nullptr;
    std::uint8_t* receiveBuffer = nullptr;
    std::uint16_t bufferSize = 0;      // bytes the two buffers hold
    int receivedLength = 0;
    std::uint16_t packetSize = kBPlusMaxPacket;  // data bytes including the type byte
    int window = 0;
    int errorLimit = 10;
    int errorCount = 0;
    bool quoteAll = false;
    bool highQuoting = false;
    int status = BPS_NONE;
    BPlusSlot slots[kBPlusSlots];
    int head = 0;
    int outstanding = 0;
    int seq = 0;
    std::uint16_t check = 0;
    bool useCrc = false;
    int receivedSinceSend = 0;
    bool awaitingResync = false;
    int lastAckDigit = -1;             // -1: none since the resynchronisation began
    std::uint8_t quoteSet[8] = {};     // 0x00-0x1F then 0x80-0x9F, most significant bit first
    int transportLevel = 0;
    int downloadResumeLevel = 0;
    int byteTimeout = 30;              // seconds each byte of a packet may take
};

// CRC-16 with polynomial 0x1021 and no reflection, one byte at a time.
std::uint16_t BPlusCrcUpdate(std::uint16_t crc, std::uint8_t byte);
// The rotate-left, end-around-carry 8-bit checksum, one byte at a time.
std::uint8_t BPlusChecksumUpdate(std::uint8_t sum, std::uint8_t byte);

// Quote-set flags: value is 0x00-0x1F or 0x80-0x9F.
bool BPlusInQuoteSet(const BPlusLink& link, std::uint8_t value);
void BPlusAddToQuoteSet(BPlusLink& link, std::uint8_t value);
void BPlusDefaultQuoteSet(BPlusLink& link);
// The bytes that carry one data byte on the wire (1 or 2); out holds 2.
int BPlusQuoteByte(const BPlusLink& link, std::uint8_t byte, std::uint8_t* out);
// The data byte a quoted pair DLE c stands for.
std::uint8_t BPlusUnquote(std::uint8_t c);

// Empties the link for a new transfer (buffers and packet size are kept; a
// packet size of 0 becomes 1025).
void BPlusResetLink(BPlusLink& link);
// (Re)allocates both buffers at the packet size; false when memory is short
// (the buffers are then released).
bool BPlusAllocateBuffers(BPlusLink& link);
void BPlusReleaseBuffers(BPlusLink& link);
// Releases every outstanding packet copy.
void BPlusReleaseSlots(BPlusLink& link);

// Reads until a packet was received (status BPS_PACKET, data in the receive
// buffer) or an acknowledgement ended the read (returns 1); 0 otherwise.
// afterLeadIn: the peer's DLE 'B' has already been taken from the line.
int BPlusReadPacket(BPlusLink& link, bool afterLeadIn, bool wait, bool acknowledge, bool mayResend);
// Sends the first n bytes of the send buffer as the next packet, first waiting
// while the window is full. 1 on success, 0 when the wait failed or memory is short.
int BPlusSendPacket(BPlusLink& link, int n);
// Waits until every outstanding packet is acknowledged; 0 when a read failed.
int BPlusWaitAllAcks(BPlusLink& link);
// Sends DLE followed by the digit of the current sequence number.
void BPlusSendAck(BPlusLink& link);
// Sends a failure packet 'F' code text and reads the peer's answer.
void BPlusSendFailure(BPlusLink& link, char code, const char* text);
// Puts one packet with that sequence number on the wire.
void BPlusWritePacket(BPlusLink& link, int seq, const std::uint8_t* data, int n);

}  // namespace kv
