// GIF pictures as the viewer shows them while they arrive: the header of the
// first image, its colour entries, and an LZW decoder that writes the pixels
// into a bottom-up bitmap (rows padded to 4 bytes, most significant bits first).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv {

struct GifImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;  // 1, 4 or 8
    std::int32_t interlaced = 0;
    std::int32_t tableBits = 0;     // the table holds 2^tableBits entries
    std::uint8_t colourTable[256 * 3] = {};
};

// The byte source of a picture: fills buf with n bytes and returns n, or
// returns -1 (or a short count) when they cannot be had.
using GifRead = std::function<int(std::uint8_t* buf, int n)>;

// Reads the signature, the screen descriptor, the global table, skips
// extensions and reads the first image descriptor with its local table.
// false on a short read, a wrong signature or a trailer before any image.
bool GifParseHeader(const GifRead& read, GifImage& image);

// Bytes per bitmap row; 0 when the row does not fit 16 bits or the size is not usable.
std::size_t GifStride(const GifImage& image);
// The 2^bitsPerPixel colour entries (blue, green, red, 0) of the bitmap: the
// table, grey beyond it; black and white for a 1-bit picture, whose colours are
// carried by the window (GifPaintColours).
void GifColourEntries(const GifImage& image, std::uint8_t* entries /* 4 * 256 */);
// The colour (0xRRGGBB) of table entries 0 and 1: background and foreground of a 1-bit picture.
void GifPaintColours(const GifImage& image, std::uint32_t& background, std::uint32_t& foreground);

// Decodes the image data into buffer (height * GifStride bytes, zeroed by the
// caller, first picture row last). refresh is called at each clear code.
// Returns the number of rows completed (height when the picture is whole).
int GifDecode(const GifRead& read, const GifImage& image, std::uint8_t* buffer,
              const std::function<void()>& refresh = {});

}  // namespace kv
