// Feeds arbitrary converter screens to the IND$FILE screen decoder (in-place
// decoding, display modes, cursor-positioning fills).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "transfer/IndFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the display mode carried in from the previous screen.
    static const char modes[] = {0, ';', '=', '\'', '*'};
    kv::indFileMode = modes[data[0] % 5];
    std::size_t n = std::min(size - 1, kv::kIndFileScreenSize - 1);
    std::vector<char> screen(data + 1, data + 1 + n);
    screen.push_back('\0');
    long bytes = 0, total = 0;
    kv::IndFileDecodeScreen(screen.data(), nullptr, bytes, total, 0);
    if (bytes < 0 || static_cast<std::size_t>(bytes) > n) __builtin_trap();
    return 0;
}
