// Kermit's sliding windows: the upload's data phase with several packets in
// flight (each acknowledged or asked for again on its own, the oldest one sent
// again on a time-out), or all of them without waiting when streaming; and the
// receiver's table of packets that arrived ahead of the one due.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/Port.h"
#include "transfer/Kermit.h"
#include "transfer/Transfer.h"

namespace kv {

namespace {

struct Slot {
    std::vector<std::uint8_t> field;
    int n = 0;
    bool acked = false;
    bool askedAgain = false;  // asked for while the repeat limit held it back
    int tries = 0;
};

long currentCps() {
    long elapsed = static_cast<long>(std::time(nullptr)) - kermit.startTime;
    return kermit.bytes / (elapsed < 2 ? 1 : elapsed - 1);
}

void showProgress() {
    ShowTransferBytes(kermit.bytes);
    std::int16_t minutes = 0, seconds = 0;
    EstimateTransferTime((kermit.fileSize - kermit.bytes) / 128, minutes, seconds);
    ShowTransferTimeLeft(minutes, seconds);
    ShowTransferCps(currentCps());
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a full window waits for an acknowledgement before the oldest packet
// goes again: the time-out of the basic protocol; with a window one second
// beyond three times the usual gap between replies, any of them (a receiver
// that acknowledges only in order, as C-Kermit does, goes silent when the
// oldest packet was lost, and asks for it only after its own time-out, three
// seconds by default): that follows
// the line's real speed, damage or not (it starts from the bit rate set up,
// which a pseudo-terminal does not keep to).
struct AckPace {
    long long last = 0;
    long gapMs = 0;
    void start() {
        long baud = portSettings.baud > 0 ? static_cast<long>(portSettings.baud) : 9600;
        gapMs = std::min<long>(static_cast<long>(kermit.spsiz) * 10 * 1000 / baud, 1000);
        last = nowMs();
    }
    void replied() {
        long long now = nowMs();
        gapMs = (gapMs * 7 + static_cast<long>(now - last)) / 8;
        last = now;
    }
    int waitMs() const {
        if (kermit.window <= 1) return kermit.timeout * 1000;
        return static_cast<int>(std::min<long>(1000L + 3 * gapMs, 60000));
    }
};

// The length of the data packets sent: with long packets, halved (down to 500)
// each time the receiver reports a damaged packet or nothing comes back, and
// doubled again (up to what the receiver takes) after 32 packets in a row are
// acknowledged. At one byte in 10 000 damaged a third of 4000-character packets
// are hit, each costing a resend and often a wait; a 1000-character one is hit
// one time in ten. The negotiated length is put back when the data phase ends.
class PacketLength {
public:
    PacketLength() : full_(kermit.spsiz), now_(kermit.spsiz) {}
    ~PacketLength() { kermit.spsiz = full_; }
    PacketLength(const PacketLength&) = delete;
    PacketLength& operator=(const PacketLength&) = delete;
    void use() { kermit.spsiz = now_; }
    void damaged() {
        clean_ = 0;
        if (kermit.longPackets) now_ = std::max(std::min(500, full_), now_ / 2);
    }
    void delivered() {
        if (++clean_ < 32) return;
        clean_ = 0;
        now_ = std::min(full_, now_ * 2);
    }

private:
    int full_;
    int now_;
    int clean_ = 0;
};

}  // namespace

bool KSendFileData() {
    static Slot slots[64];
    const int window = std::max(1, kermit.window);
    // Six attempts at one packet in the basic protocol; a window sees more damage
    // at once, so each packet may go a few more times there.
    const int maxTries = window > 1 ? 20 : 6;
    // Time-outs in a row: six of the basic protocol's; a window's are shorter,
    // so it takes more of them for the same time without a reply.
    const int maxTimeouts = window > 1 ? 18 : 6;
    static KermitRepeatLimit repeats;
    repeats.reset();
    int low = kermit.seq;  // oldest packet not yet acknowledged
    int next = kermit.seq; // seq of the next new packet
    int outstanding = 0;
    bool atEnd = false;
    bool resentLow = false;
    int timeouts = 0;
    static std::uint8_t reply[kKermitMaxData + 2];
    AckPace pace;
    pace.start();
    PacketLength length;

    auto resend = [&](int seq) {
        Slot& s = slots[seq];
        if (++s.tries > maxTries) return false;
        KSendPacket('D', seq, s.n, s.field.data());
        return true;
    };
    // With a window a burst of requests for one packet sends it once; a request
    // the limit holds back is kept and the packet goes once the limit allows
    // (the copy sent may have been damaged too, and the receiver does not ask
    // again before its own time-out).
    bool held = false;
    auto askedFor = [&](int seq) {
        if (window == 1 || repeats.allow(seq)) {
            slots[seq].askedAgain = false;
            return resend(seq);
        }
        slots[seq].askedAgain = held = true;
        return true;
    };
    auto sendHeld = [&]() {
        held = false;
        for (int i = 0; i < outstanding; ++i) {
            Slot& s = slots[(low + i) % 64];
            if (!s.askedAgain || s.acked) continue;
            if (!repeats.allow((low + i) % 64)) {
                held = true;
                continue;
            }
            s.askedAgain = false;
            if (!resend((low + i) % 64)) return false;
        }
        return true;
    };

    for (;;) {
        if (transferRequest.abortRequested) return false;
        if (!atEnd && (kermit.streaming || outstanding < window)) {
            Slot& s = slots[next];
            if (s.field.size() < static_cast<std::size_t>(kKermitMaxData + 8)) s.field.resize(kKermitMaxData + 8);
            length.use();
            int n = KEncodeData(s.field.data());
            if (n < 0) {
                atEnd = true;
            } else {
                s.n = n;
                s.acked = kermit.streaming;  // nothing comes back for it
                s.tries = 1;
                s.askedAgain = false;
                KSendPacket('D', next, n, s.field.data());
                showProgress();
                next = (next + 1) % 64;
                if (!kermit.streaming) ++outstanding;
            }
        }
        if (atEnd && outstanding == 0) break;
        // Replies already there are taken without waiting while the window has room.
        if (held && !sendHeld()) return false;
        bool room = !atEnd && (kermit.streaming || outstanding < window);
        int rlen = 0, rseq = 0;
        char type = KReadPacket(rlen, rseq, reply, room ? 0 : held ? 20 : pace.waitMs());
        if (type == 0) {
            if (room || held) continue;
            if (transferRequest.abortRequested || ++timeouts > maxTimeouts || !resend(low)) return false;
            length.damaged();
            continue;
        }
        if (type == 'Q') {
            // With one packet in flight a damaged reply means it goes again.
            if (window == 1 && outstanding == 1 && !resend(low)) return false;
            continue;
        }
        if (type != 'Y' && type != 'N') return false;  // an error packet or worse
        if (kermit.streaming) {
            if (type == 'N') return false;  // a streamed packet cannot be sent again
            continue;
        }
        pace.replied();
        int offset = (rseq - low + 64) % 64;
        bool progress = false;
        if (type == 'N' && window == 1 && rseq == next && outstanding > 0) {
            // Asked for the packet after the last one sent: it arrived.
            slots[low].acked = true;
        } else if (offset < outstanding) {
            if (type == 'Y') {
                slots[rseq].acked = true;
                length.delivered();
            } else {
                length.damaged();
                if (!slots[rseq].acked && !askedFor(rseq)) return false;
            }
        } else if (type == 'N' && window > 1 && outstanding > 0) {
            // A receiver with a window that gets a packet too damaged to show
            // its number asks for the one after the newest it has seen. That
            // is no acknowledgement: what went in damage is most likely a
            // packet sent again (new ones come in order), so the oldest of
            // those still unacknowledged goes again, else the oldest of all.
            length.damaged();
            int pick = low;
            for (int i = 0; i < outstanding; ++i) {
                const Slot& s = slots[(low + i) % 64];
                if (!s.acked && s.tries > 1) {
                    pick = (low + i) % 64;
                    break;
                }
            }
            if (!slots[pick].acked && !askedFor(pick)) return false;
        }
        while (outstanding > 0 && slots[low].acked) {
            low = (low + 1) % 64;
            --outstanding;
            resentLow = false;
            timeouts = 0;
            progress = true;
        }
        if (progress) continue;
        if (window == 1 && outstanding == 1 && type == 'Y') {
            if (!resend(low)) return false;  // an acknowledgement of another packet
        } else if (type == 'Y' && outstanding == window && offset > 0 && offset < outstanding && !resentLow) {
            // A later packet arrived while the oldest did not: that one is missing.
            resentLow = true;
            if (!resend(low)) return false;
        }
    }
    kermit.seq = next;
    return true;
}

void KermitRepeatLimit::reset() {
    for (long long& t : last_) t = 0;
}

bool KermitRepeatLimit::allow(int seq) {
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
    if (last_[seq] != 0 && now - last_[seq] < 150) return false;
    last_[seq] = now;
    return true;
}

void KermitReceivePace::asked(int seq) {
    askedSeq_ = seq;
    askedAt_ = nowMs();
}

void KermitReceivePace::arrived(int seq, long packetMs) {
    packetMs_ = (packetMs_ * 7 + packetMs) / 8;
    if (seq != askedSeq_) return;
    replyMs_ = (replyMs_ * 3 + static_cast<long>(nowMs() - askedAt_)) / 4;
    askedSeq_ = -1;
}

int KermitReceivePace::waitMs() const {
    return static_cast<int>(std::min<long>(300 + 3 * packetMs_ + 2 * replyMs_, 3000));
}

void KermitRequests::reset() {
    for (int& n : left_) n = 0;
}

int KermitRequests::openCount() const {
    return static_cast<int>(std::count_if(std::begin(left_), std::end(left_), [](int n) { return n > 0; }));
}

std::vector<int> KermitRequests::arrival() {
    std::vector<int> late;
    for (int seq = 0; seq < 64; ++seq)
        if (left_[seq] > 0 && --left_[seq] == 0) late.push_back(seq);
    return late;
}

void KermitReceiveWindow::reset() {
    for (bool& h : held_) h = false;
    high_ = -1;
}

KermitReceiveWindow::Place KermitReceiveWindow::place(int seq, int next, int window) {
    int ahead = (seq - next + 64) % 64;
    if (ahead == 0) return Place::Due;
    if (ahead < window) return Place::Ahead;
    int behind = (next - seq + 64) % 64;
    if (behind >= 1 && behind <= std::max(1, window)) return Place::Old;
    return Place::Outside;
}

void KermitReceiveWindow::store(int seq, const std::uint8_t* data, int n) {
    slots_[seq].assign(data, data + n);
    held_[seq] = true;
}

std::vector<int> KermitReceiveWindow::missingBefore(int seq, int next) {
    std::vector<int> missing;
    int from = high_ < 0 ? 0 : (high_ - next + 64) % 64 + 1;
    int to = (seq - next + 64) % 64;
    for (int i = from; i < to; ++i) {
        int s = (next + i) % 64;
        if (!held_[s]) missing.push_back(s);
    }
    if (high_ < 0 || to >= from) high_ = seq;
    return missing;
}

void KermitReceiveWindow::passed(int next) {
    if (high_ < 0) return;
    // high_ lies behind next once everything up to it was written.
    int behind = (next - high_ + 64) % 64;
    if (behind >= 1 && behind <= kKermitMaxWindow + 1) high_ = -1;
}

}  // namespace kv
