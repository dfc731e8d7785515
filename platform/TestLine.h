// An in-process line with two ends: what one end writes the other reads. Each
// end sets the modem inputs the other end sees (carrier detect, ring, CTS) and
// records what the other end did with its outputs (DTR changes, breaks), so
// modems, carrier loss and transfers are tested without hardware.
// The bytes travel through a local socket pair, so an end has a pollable
// descriptor and a receive-queue count like a tty. Defaults: carrier present,
// no ring, CTS on, DTR on. With CTS output handshaking in the DCB a write waits
// (up to 10 s) while the other end holds CTS off. Closing or destroying one
// end makes reads at the other end fail (-1), as a line that has gone.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "platform/FdLine.h"

namespace kv {

class TestLine : public FdLine {
public:
    struct Shared;
    static std::pair<std::unique_ptr<TestLine>, std::unique_ptr<TestLine>> createPair();
    ~TestLine() override;

    // Inputs the other end sees.
    void setCarrier(bool on);
    void setRing(bool on);
    void setCts(bool on);

    // What the other end did.
    bool peerDtr() const;
    std::vector<bool> peerDtrChanges() const;  // every setDtr call, in order
    int peerBreaks() const;                    // break-on requests so far
    bool peerBreakOn() const;

    // Line interface.
    int write(const std::uint8_t* buf, std::size_t n) override;
    // The socket pair's own write (CTS handshake, no SIGPIPE), blocking.
    int writeSome(const std::uint8_t* buf, std::size_t n, int) override { return write(buf, n); }
    void flushInput() override;
    void flushOutput() override {}
    void drainOutput() override {}
    void setBreak(bool on) override;
    void setDtr(bool on) override;
    bool carrierDetect() override;
    int modemLines() override;
    bool ringIndicator() override;
    bool clearToSend() override;

private:
    TestLine(int fd, std::shared_ptr<Shared> shared, int side);
    std::shared_ptr<Shared> shared_;
    int side_;
};

}  // namespace kv
