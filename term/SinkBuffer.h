// Batches the bytes an emulator feeds one by one to a sink, so that a chunk
// costs one sink call per sink instead of one per byte. Internal to term/.
#pragma once
#include <cstddef>
#include <cstdint>

#include "term/Sinks.h"

namespace kv {

class SinkBuffer {
public:
    enum Kind { Capture, Printing, ScrollBack };
    explicit SinkBuffer(Kind kind) : kind_(kind) {}
    SinkBuffer(const SinkBuffer&) = delete;
    SinkBuffer& operator=(const SinkBuffer&) = delete;
    ~SinkBuffer() { flush(); }

    // Whether the sink takes bytes now (asked once per chunk).
    void arm(bool on) { on_ = on; }
    bool on() const { return on_; }
    void put(std::uint8_t b) {
        if (!on_) return;
        data_[n_++] = b;
        if (n_ == sizeof data_) flush();
    }
    void put(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(p[i]);
    }
    void flush() {
        if (n_ == 0) return;
        TerminalSinks& s = terminalSinks();
        switch (kind_) {
            case Capture: s.capture(data_, n_); break;
            case Printing: s.print(data_, n_); break;
            case ScrollBack: s.appendScrollBack(data_, n_); break;
        }
        n_ = 0;
    }

private:
    Kind kind_;
    bool on_ = false;
    std::size_t n_ = 0;
    std::uint8_t data_[2048];
};

}  // namespace kv
