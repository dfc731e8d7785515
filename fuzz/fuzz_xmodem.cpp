// Feeds arbitrary bytes, as a peer would send them, to the XMODEM and YMODEM
// receivers (block readers, block 0 parsing, the peer file-name rule).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/Line.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/Xmodem.h"
#include "transfer/XmodemIo.h"

namespace {

// A line that delivers the input in small pieces, then reads as closed.
class ScriptLine : public kv::Line {
public:
    ScriptLine(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    // Each piece is 1 to 200 bytes long, set by the first byte it delivers: a byte of 203 allows
    // 4, fewer if the buffer or the rest of the input is smaller. The timeout is ignored, so a
    // read never waits.
    int read(std::uint8_t* buf, std::size_t n, int) override {
        if (pos_ >= n_) return -1;
        std::size_t piece = 1 + static_cast<std::size_t>(d_[pos_] % 200);
        std::size_t k = std::min<std::size_t>({n, n_ - pos_, piece});
        std::memcpy(buf, d_ + pos_, k);
        pos_ += k;
        return static_cast<int>(k);
    }
    int write(const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
    void flushInput() override {}
    void flushOutput() override {}
    void setBreak(bool) override {}
    void setDtr(bool) override {}
    bool carrierDetect() override { return true; }
    int receiveQueueCount() override { return pos_ < n_ ? static_cast<int>(n_ - pos_) : 0; }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// Created on the first call and reused for the whole process. The trailing slash lets callers
// append a file name directly.
std::string& workDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzzxyXXXXXX";
        char* d = ::mkdtemp(tmpl);
        if (d) std::atexit([] { ::rmdir(workDir().c_str()); });
        return std::string(d ? d : "/tmp") + "/";
    }();
    return dir;
}

// Clears received files so that one input does not find those of the last.
void emptyWorkDir() {
    if (DIR* d = ::opendir(workDir().c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                ::unlink((workDir() + e->d_name).c_str());
        ::closedir(d);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kv;
    if (size < 1) return 0;
    // Waits that go through this hook take no time.
    transferHooks.sleep = [](int) {};
    // The request is global, so an abort left by an earlier input must be cleared.
    transferRequest.abortRequested = 0;
    setText(setup.downloadPath, workDir());
    ScriptLine line(data + 1, size - 1);
    AttachLine(&line);
    std::string out = workDir() + "x.bin";
    switch (data[0] % 4) {
    case 0: XmodemReceive(out.c_str(), 128, kXmodemChecksum); break;
    case 1: XmodemReceive(out.c_str(), 1024, kXmodemCrc); break;
    case 2: YmodemReceive(4); break;
    default: YmodemReceive(5); break;
    }
    // The line is a local object, so it is detached before it goes out of scope.
    AttachLine(nullptr);
    std::string name, sizeText;
    // Parses the raw input directly, so block 0 parsing is reached even when the receivers accept
    // no block. The name found must come out of SafePeerFileName as a single path component.
    XyParseBlockZero(data, size, name, sizeText);
    std::string safe = SafePeerFileName(name);
    if (safe.find('/') != std::string::npos || safe == "." || safe == "..") std::abort();
    emptyWorkDir();
    return 0;
}
