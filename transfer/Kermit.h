// Kermit: short packets with a one-character arithmetic block check, stop and
// wait with sequence numbers modulo 64, control prefixing and, on 7-bit lines,
// 8th-bit prefixing with a parity bit the program makes itself. When the other
// side offers them in its Send-Init, long packets (up to 9024 characters),
// sliding windows (up to 31 packets), the two-character and CRC block checks (types 2 and 3) and, on a
// connection both ends call reliable, streaming. Keys of [kavrix32] in the
// profile: KERMITBASIC=1 keeps every transfer to the basic protocol (old
// hosts); KERMITRELIABLE=1 calls the connection reliable, as a network line
// (Line::reliable) is without it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kv {

// The working state of one Kermit transfer; set up again at each start.
struct KermitState {
    std::uint8_t eol = 13;
    std::uint8_t quote = '#';
    int npad = 0;
    std::uint8_t padc = 0;
    int timeout = 10;        // seconds per byte read
    int spsiz = 94;          // longest packet the other side takes
    std::uint8_t qbin = '&'; // 8th-bit prefix when sending
    int seq = 0;
    int tries = 0;
    int oldTries = 0;
    int eightBitMode = 1;
    int parity = 0;          // 0 none, 1 odd, 2 even, 3 mark, 4 space
    long bytes = 0;
    long startTime = 0;
    int files = 0;
    long fileSize = 0;
    std::FILE* file = nullptr;
    // Negotiated in the Send-Init exchange (the basic protocol until then).
    bool basicOnly = false;  // offer nothing beyond the basic protocol
    int checkType = 1;       // block check in use: 1, 2 or 3
    int offeredCheck = 0;    // the other side's CHKT (0 before its Send-Init came)
    bool longPackets = false;
    int window = 1;          // packets in flight
    bool streaming = false;  // data packets go without waiting for acknowledgements
    bool peerReliable = false;
    bool lineGone = false;   // the line failed (a read reported it closed)
    long packetMs = 0;       // how long the last packet read took from its mark to its end
    // The upload file read ahead in large blocks.
    std::vector<std::uint8_t> readAhead;
    std::size_t readPos = 0;
    std::size_t readCount = 0;
};
extern KermitState kermit;

// The longest data field: what a 9024-character long packet holds.
constexpr int kKermitMaxData = 9024;
// The longest packet this program sends or takes.
constexpr int kKermitMaxPacket = 9024;
// The longest packet this side asks for: as long as C-Kermit's own default. A
// longer one moves no faster on a clean line and is damaged more often on a
// noisy one (with one byte in 10 000 hit, most 9000-character packets are).
constexpr int kKermitOfferedPacket = 4095;
constexpr int kKermitMaxWindow = 31;

// Sets the working state from the settings (the start values of a transfer).
void KResetState();
std::uint8_t KParity(std::uint8_t c);
// Fills the Send-Init parameter characters (seven in the basic protocol, more
// with the capabilities offered) and a NUL; returns their count. The buffer
// holds kKermitParamsSize bytes.
constexpr int kKermitParamsSize = 24;
int KSendParams(std::uint8_t* buffer);
// Takes the other side's Send-Init field. The capabilities in use are what both
// sides offered; call KSendParams for this side's field first when answering.
void KTakeParams(const std::uint8_t* field, int n);
// One data field from the open file; the field length, or -1 at end of file.
int KEncodeData(std::uint8_t* buffer);
// One received field decoded into the bytes it stands for.
std::string KDecodeField(const std::uint8_t* field, int n);
// Decodes one received data field into the open file; false when a byte could
// not be written.
bool KDecodeData(const std::uint8_t* field, int n);
void KSendPacket(char type, int seq, int n, const std::uint8_t* data);
// The packet's TYPE letter; 'Q' for a bad check, 'A' for a lost carrier, 0 for a
// time-out or a cancel. data receives at most kKermitMaxData characters and a NUL.
// firstWaitMs: how long to wait for the packet to begin (-1: the time-out).
// A bare end-of-line character (the one this side asks for) before the check
// is complete ends the packet as damaged: it is always prefixed inside a
// packet, so the packet lost a byte, and its rest is not waited for.
char KReadPacket(int& length, int& seq, std::uint8_t* data, int firstWaitMs = -1);
// Empties the line reader (at the start of a transfer).
void KResetInput();
// Reads and drops what the line brings until it has been quiet for quietMs (at
// most maxMs): a sender with a window blocked in writing to us then gets to
// read what we sent it.
void KDrainInput(int quietMs, int maxMs);
// The longest field KEncodeData fills for the packet size in use.
int KDataLimit();

// The data phase of one upload file with the window in use, from the current
// seq on: every data packet sent and acknowledged. False when the transfer
// fails (retries used up, cancel, an error packet).
bool KSendFileData();

// The receiver's window: data packets that arrived ahead of the next one due.
class KermitReceiveWindow {
public:
    void reset();
    // Where a packet with this seq falls for the next seq due and the window.
    enum class Place { Due, Ahead, Old, Outside };
    static Place place(int seq, int next, int window);
    void store(int seq, const std::uint8_t* data, int n);
    bool has(int seq) const { return held_[seq]; }
    bool hasAhead() const { return high_ >= 0; }
    const std::vector<std::uint8_t>& data(int seq) const { return slots_[seq]; }
    void drop(int seq) { held_[seq] = false; }
    // The seqs between the highest one seen and seq that never came (to be
    // asked for again); notes seq as seen.
    std::vector<int> missingBefore(int seq, int next);
    void passed(int next);  // next moved on past the highest seen
    // How many seqs from next on were seen: up to the highest one, 0 with none ahead.
    int span(int next) const { return high_ < 0 ? 0 : (high_ - next + 64) % 64 + 1; }
private:
    std::vector<std::uint8_t> slots_[64];
    bool held_[64] = {};
    int high_ = -1;  // highest seq seen ahead, -1 none
};

// Keeps the sender from sending one packet again and again in a burst of
// requests for it: damage on a fast line brings many bad packets at once, each
// of which a receiver may answer with a request for the same one, and every
// extra copy adds to the damage. A seq is allowed again once 150 ms have passed
// since it last was.
class KermitRepeatLimit {
public:
    void reset();
    bool allow(int seq);
private:
    long long last_[64] = {};
};

// The receiver's requests for packets that did not come. The line keeps order:
// what the sender sent before it read a request comes before the answer, and
// with the packet due missing its window lets only so many new packets go. A
// request is open until its packet comes or as many packets (damaged ones too)
// came as could come before the answer; then the answer was lost too.
class KermitRequests {
public:
    void reset();
    bool open(int seq) const { return left_[seq] > 0; }
    int openCount() const;
    // A request for seq went out; at most `before` packets come ahead of its answer.
    void sent(int seq, int before) { left_[seq] = before + 1; }
    void answered(int seq) { left_[seq] = 0; }
    // One packet came: the seqs whose answers should have come with it.
    std::vector<int> arrival();
private:
    int left_[64] = {};
};

// How long the receiver with a window lets the line be quiet in the data phase
// before it asks for the packet due: with packets flowing the next one starts
// at once, so a silence means the sender waits for us (the packet it waits to
// have acknowledged was lost). 300 ms, three times the time a packet takes to
// arrive (a slow line's packets take long) and twice the time from a request
// to the packet asked for (a line with a long delay), at most three seconds.
class KermitReceivePace {
public:
    void asked(int seq);                   // a request for seq went out
    void arrived(int seq, long packetMs);  // a whole data packet came
    int waitMs() const;
private:
    long packetMs_ = 0;
    long replyMs_ = 0;
    int askedSeq_ = -1;
    long long askedAt_ = 0;
};

// The workers of the transfer thread. KermitSend returns the number of files
// sent (0 when the upload failed), KermitReceive the number received.
std::uint16_t KermitSend();
std::uint16_t KermitReceive();

}  // namespace kv

namespace kv {
// Plugs the Kermit workers into the transfer thread's protocol table.
void RegisterKermitWorkers();
}  // namespace kv
