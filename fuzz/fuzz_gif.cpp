// Feeds arbitrary bytes to the GIF viewer's header parser and LZW decoder.
#include <cstdint>
#include <cstring>
#include <vector>

#include "transfer/Gif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pos = 0;
    kv::GifRead read = [&](std::uint8_t* buf, int n) {
        std::size_t take = std::min(static_cast<std::size_t>(n), size - pos);
        std::memcpy(buf, data + pos, take);
        pos += take;
        return static_cast<int>(take);
    };
    kv::GifImage image;
    if (!kv::GifParseHeader(read, image)) return 0;
    std::uint8_t entries[4 * 256];
    kv::GifColourEntries(image, entries);
    std::size_t stride = kv::GifStride(image);
    // Pictures beyond a few megabytes only cost time here.
    if (stride == 0 || stride * static_cast<std::size_t>(image.height) > (8u << 20)) return 0;
    std::vector<std::uint8_t> buffer(stride * static_cast<std::size_t>(image.height), 0);
    int refreshes = 0;
    kv::GifDecode(read, image, buffer.data(), [&] { ++refreshes; });
    return 0;
}
