// Fuzzes the ZMODEM header and subpacket readers with arbitrary line input.
// The first byte chooses the reader's options; the rest is what the line brings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transfer/Transfer.h"
#include "transfer/ZmodemFrames.h"

namespace {

// A line that hands out the input in pieces and reads as quiet once it is used up.
class InputLine : public kv::Line {
public:
    InputLine(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int read(std::uint8_t* buf, std::size_t n, int) override {
        std::size_t left = size_ - pos_;
        if (left == 0) return 0;
        std::size_t k = std::min<std::size_t>({n, left, static_cast<std::size_t>(1 + data_[pos_] % 97)});
        std::memcpy(buf, data_ + pos_, k);
        pos_ += k;
        return static_cast<int>(k);
    }
    int write(const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
    void flushInput() override {}
    void flushOutput() override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    bool carrierDetect() override { return true; }
    int receiveQueueCount() override { return static_cast<int>(size_ - pos_); }
    bool done() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t options = data[0];
    InputLine line(data + 1, size - 1);
    kv::transferRequest.abortRequested = 0;
    kv::ZmodemDefaults();
    kv::zmodem.line = &line;
    kv::zmodem.escapeControls = options & 1;
    kv::zmodem.useVarHeaders = options & 2;
    kv::zmodem.rxTimeout = 1;
    std::uint8_t hdr[kv::kZMaxHeaderLen];
    static std::uint8_t buf[1025 + 64];
    for (int i = 0; i < 256 && !line.done(); ++i) {
        int type = kv::ZGetHeader(hdr);
        if (kv::zmodem.rxHeaderLen < 0 || kv::zmodem.rxHeaderLen > kv::kZMaxHeaderLen) __builtin_trap();
        if (type == kv::ZDATA || type == kv::ZFILE || type == kv::ZSINIT || type == kv::ZCOMMAND || (options & 4)) {
            int end = kv::ZReadData(buf, (options & 8) ? 32 : 1024);
            if (kv::zmodem.rxCount < 0 || kv::zmodem.rxCount > 1025) __builtin_trap();
            (void)end;
        }
    }
    kv::zmodem.line = nullptr;
    return 0;
}
