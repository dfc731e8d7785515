/*
 * Turns a GIF byte stream into a bottom-up bitmap with its colours. GifParseHeader must run first
 * on the same byte source: it fills the GifImage and stops just before the image data, where
 * GifDecode goes on reading. In between, the caller uses GifStride to size the zeroed buffer.
 * GifDecode pulls codes from CodeReader, expands each into a string of pixels through the LZW
 * tables and passes them to PixelSink, which places them by depth and row order. Data that ends
 * early or is corrupt stops the decoding, and the rows finished so far are still reported.
 */
#include <cstring>
#include <vector>

#include "transfer/Gif.h"

namespace kv {

namespace {

// A short count is treated like an error. For n of 0 the source is not called at all.
bool readExact(const GifRead& read, std::uint8_t* buf, int n) { return n == 0 || read(buf, n) == n; }

// Where decoded pixels go: the current column and row of the bitmap, with the
// four passes of an interlaced picture.
class PixelSink {
public:
    PixelSink(const GifImage& image, std::uint8_t* buffer)
        : width_(image.width), height_(image.height), bits_(image.bitsPerPixel), interlaced_(image.interlaced != 0),
          stride_(GifStride(image)), buffer_(buffer) {
        rowStart();
    }
    bool full() const { return row_ >= height_; }
    // In an interlaced picture row_ jumps about and says nothing about progress, so finished rows
    // are counted separately.
    int rowsDone() const { return full() ? height_ : (interlaced_ ? rowsFinished_ : row_); }

    void put(std::uint8_t value) {
        if (row_ >= height_) return;
        switch (bits_) {
        case 8: line_[column_] = value; break;
        // Two pixels share a byte, the even column in the high half. Bits are only ever added with
        // OR, here and for 1-bit pictures, which is why the buffer must start zeroed.
        case 4: line_[column_ >> 1] |= static_cast<std::uint8_t>(column_ & 1 ? value & 0x0F : value << 4); break;
        // Column 10 sets bit 0x20 of byte 1: 10 >> 3 is 1 and 0x80 >> 2 is 0x20.
        default: if (value & 1) line_[column_ >> 3] |= static_cast<std::uint8_t>(0x80 >> (column_ & 7)); break;
        }
        if (++column_ < width_) return;
        column_ = 0;
        ++rowsFinished_;
        if (!interlaced_) {
            ++row_;
        } else {
            // With a height of 10 the rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            // The step after 9 leaves row_ at 11 in the last pass, which makes the sink full.
            static constexpr int kStep[4] = {8, 8, 4, 2};
            static constexpr int kStart[4] = {0, 4, 2, 1};
            row_ += kStep[pass_];
            // A pass that runs out goes on with the next one whose first row exists.
            while (row_ >= height_ && pass_ < 3) row_ = kStart[++pass_];
        }
        rowStart();
    }

private:
    void rowStart() {
        // The first picture row is the last in memory: with 3 rows, row 0 begins at 2 * stride_.
        // Past the end line_ is left stale, which is harmless as put returns before using it.
        if (row_ < height_) line_ = buffer_ + static_cast<std::size_t>(height_ - 1 - row_) * stride_;
    }
    int width_, height_, bits_;
    bool interlaced_;
    std::size_t stride_;
    std::uint8_t* buffer_;
    std::uint8_t* line_ = nullptr;
    int row_ = 0, column_ = 0, pass_ = 0, rowsFinished_ = 0;
};

// The codes of the data sub-blocks, least significant bit first.
class CodeReader {
public:
    explicit CodeReader(const GifRead& read) : read_(read) {}
    // The next code of size bits, or -1 when the data ends.
    int next(int size) {
        // Codes may straddle bytes and sub-blocks, so whole bytes are stacked above the bits left
        // over. Codes have at most 12 bits, so no more than 19 are held. Byte 0x4C read as 3-bit
        // codes gives 4, then 1, and leaves 2 bits.
        while (bitCount_ < size) {
            if (pos_ == count_ && !refill()) return -1;
            bits_ |= static_cast<std::uint32_t>(block_[pos_++]) << bitCount_;
            bitCount_ += 8;
        }
        int code = static_cast<int>(bits_ & ((1u << size) - 1));
        bits_ >>= size;
        bitCount_ -= size;
        return code;
    }

private:
    bool refill() {
        // The end is remembered, so after the empty closing block or a failed read the source is
        // not asked again.
        if (ended_) return false;
        std::uint8_t length = 0;
        if (!readExact(read_, &length, 1) || length == 0 || !readExact(read_, block_, length)) {
            ended_ = true;
            return false;
        }
        count_ = length;
        pos_ = 0;
        return true;
    }
    const GifRead& read_;
    std::uint8_t block_[255];
    int count_ = 0, pos_ = 0;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    bool ended_ = false;
};

}  // namespace

bool GifParseHeader(const GifRead& read, GifImage& image) {
    std::uint8_t sig[6];
    if (!readExact(read, sig, 6)) return false;
    if (std::memcmp(sig, "GIF87a", 6) != 0 && std::memcmp(sig, "GIF89a", 6) != 0) return false;
    std::uint8_t screen[7];
    if (!readExact(read, screen, 7)) return false;
    // The low three bits hold the table size less one, giving 1 to 8 bits, so the 3 << tableBits
    // bytes never exceed the 768 of colourTable.
    image.tableBits = (screen[4] & 7) + 1;
    int tableBytes = 3 << image.tableBits;
    if (screen[4] & 0x80) {
        if (!readExact(read, image.colourTable, tableBytes)) return false;
    } else {
        // Without a global table, entry 0 is black and entry 1 white, until a local table replaces
        // them.
        std::memset(image.colourTable, 0, static_cast<std::size_t>(tableBytes));
        image.colourTable[3] = image.colourTable[4] = image.colourTable[5] = 255;
    }
    // Walks the blocks up to the first image. A byte that starts no known block is passed over.
    for (;;) {
        std::uint8_t b;
        if (!readExact(read, &b, 1)) return false;
        if (b == '!') {
            std::uint8_t label, length;
            if (!readExact(read, &label, 1)) return false;
            std::uint8_t skip[255];
            // An extension is a chain of length-prefixed pieces closed by a zero length; each is
            // read and dropped, as the source cannot seek.
            for (;;) {
                if (!readExact(read, &length, 1)) return false;
                if (length == 0) break;
                if (!readExact(read, skip, length)) return false;
            }
        } else if (b == ',') {
            std::uint8_t d[9];
            if (!readExact(read, d, 9)) return false;
            // Sizes are stored low byte first: 0x40, 0x01 is 320. The image position in d[0] to
            // d[3] is not used.
            image.width = d[4] | (d[5] << 8);
            image.height = d[6] | (d[7] << 8);
            image.interlaced = (d[8] & 0x40) ? 1 : 0;
            // A local table overwrites the global one from its start, and tableBits follows it, so
            // entries left beyond the new size are not used.
            if (d[8] & 0x80) {
                image.tableBits = (d[8] & 7) + 1;
                if (!readExact(read, image.colourTable, 3 << image.tableBits)) return false;
            }
            break;
        } else if (b == ';') {
            return false;
        }
    }
    // Rounded up to a depth the bitmap can have: 3 table bits give 4 bits per pixel, 5 give 8.
    image.bitsPerPixel = image.tableBits == 1 ? 1 : image.tableBits <= 4 ? 4 : 8;
    return true;
}

std::size_t GifStride(const GifImage& image) {
    if (image.width <= 0 || image.height <= 0) return 0;
    // Rounds the row up to whole 32-bit units: 10 pixels of 4 bits are 40 bits, so two units or 8
    // bytes.
    std::size_t stride = ((static_cast<std::size_t>(image.width) * image.bitsPerPixel + 31) / 32) * 4;
    return stride > 0xFFFF ? 0 : stride;
}

void GifColourEntries(const GifImage& image, std::uint8_t* entries) {
    int count = 1 << image.bitsPerPixel;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* e = entries + 4 * i;
        // Grey first, then the table on top: with 3 table bits the bitmap has 16 entries, of which
        // 8 take colours and 8 stay grey.
        e[0] = e[1] = e[2] = 128;
        e[3] = 0;
    }
    if (image.bitsPerPixel == 1) {
        std::memset(entries, 0, 4);
        entries[4] = entries[5] = entries[6] = 255;
        entries[7] = 0;
        return;
    }
    int table = 1 << image.tableBits;
    for (int i = 0; i < table && i < count; ++i) {
        // The table stores red, green, blue; the bitmap entry wants blue first.
        entries[4 * i] = image.colourTable[3 * i + 2];
        entries[4 * i + 1] = image.colourTable[3 * i + 1];
        entries[4 * i + 2] = image.colourTable[3 * i];
    }
}

void GifPaintColours(const GifImage& image, std::uint32_t& background, std::uint32_t& foreground) {
    auto rgb = [&](int i) {
        return static_cast<std::uint32_t>(image.colourTable[3 * i]) << 16 |
               static_cast<std::uint32_t>(image.colourTable[3 * i + 1]) << 8 | image.colourTable[3 * i + 2];
    };
    background = rgb(0);
    foreground = rgb(1);
}

int GifDecode(const GifRead& read, const GifImage& image, std::uint8_t* buffer, const std::function<void()>& refresh) {
    if (!buffer || GifStride(image) == 0) return 0;
    std::uint8_t minimum = 0;
    // The smallest pixel code width. The first codes are one bit wider, so 9 still leaves room
    // below the 12-bit limit.
    if (!readExact(read, &minimum, 1) || minimum < 2 || minimum > 9) return 0;
    std::vector<std::uint16_t> prefix(4096, 0);
    std::vector<std::uint8_t> suffix(4096, 0);
    std::vector<std::uint8_t> stack(4097);
    const int clear = 1 << minimum;
    const int end = clear + 1;
    // Keeps each pixel value inside the colour table, whatever the data says.
    const int pixelMask = (1 << image.tableBits) - 1;
    int codeSize = minimum + 1;
    int limit = 1 << codeSize;
    // The codes clear and end are reserved. With minimum 2 they are 4 and 5, the first free entry
    // is 6, and codes start 3 bits wide.
    int nextFree = clear + 2;
    bool closed = false;
    int previous = -1;
    std::uint8_t firstPixel = 0;  // first pixel of the previous code's string
    PixelSink sink(image, buffer);
    CodeReader codes(read);

    while (!sink.full()) {
        int code = codes.next(codeSize);
        if (code < 0 || code == end) break;
        if (code == clear) {
            codeSize = minimum + 1;
            limit = 1 << codeSize;
            nextFree = clear + 2;
            closed = false;
            if (refresh) refresh();
            code = codes.next(codeSize);
            if (code < 0 || code == end) break;
            if (code == clear) continue;
            // A code after a clear is one pixel (anything else there is corrupt data).
            firstPixel = static_cast<std::uint8_t>(code & pixelMask);
            sink.put(firstPixel);
            // previous must be a plain pixel here, since the old table entries no longer count
            // after a clear.
            previous = code < clear ? code : firstPixel;
            continue;
        }
        if (previous < 0) {
            // Data that does not begin with a clear code: its first code is a pixel.
            firstPixel = static_cast<std::uint8_t>(code & pixelMask);
            sink.put(firstPixel);
            previous = code < clear ? code : firstPixel;
            continue;
        }
        // Unwind the string onto the stack (last pixel first).
        int depth = 0;
        int walk = code;
        // The encoder may use an entry in the very step that creates it. With minimum 2, codes 4,
        // 1, 6, 5 mean clear, pixel 1, then entry 6 not yet stored: previous string 1 plus its
        // first pixel 1, so three pixels of 1 in all.
        if (code >= nextFree) {
            // Not yet in the table: the previous string and its first pixel.
            stack[depth++] = firstPixel;
            walk = previous;
        }
        bool corrupt = false;
        while (walk >= clear) {
            // Also ends a chain that loops back on itself in corrupt data, which would otherwise
            // run past the stack.
            if (depth >= 4096 || walk >= 4096) {
                corrupt = true;
                break;
            }
            stack[depth++] = suffix[static_cast<std::size_t>(walk)];
            walk = prefix[static_cast<std::size_t>(walk)];
        }
        if (corrupt || depth >= 4096) break;
        stack[depth++] = static_cast<std::uint8_t>(walk & pixelMask);
        firstPixel = stack[static_cast<std::size_t>(depth - 1)];
        while (depth > 0 && !sink.full()) sink.put(stack[static_cast<std::size_t>(--depth)]);
        if (!closed) {
            // The new entry is the previous string plus the first pixel of the one just written,
            // so it can be stored only after the unwinding.
            prefix[static_cast<std::size_t>(nextFree)] = static_cast<std::uint16_t>(previous);
            suffix[static_cast<std::size_t>(nextFree)] = firstPixel;
            // Widens the codes as soon as the next entry would not fit: with minimum 2, storing
            // entry 7 moves nextFree to 8 and codes to 4 bits.
            if (++nextFree >= limit) {
                if (codeSize < 12) {
                    ++codeSize;
                    limit <<= 1;
                } else {
                    // The table is full at 4096 entries. Decoding goes on with it unchanged until
                    // a clear code starts it anew.
                    closed = true;
                }
            }
        }
        previous = code;
    }
    return sink.rowsDone();
}

}  // namespace kv
