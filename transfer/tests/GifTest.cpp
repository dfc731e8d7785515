/*
 * Checks the GIF decoder and the viewer that shows a picture while it is being received. Pictures
 * made with ImageMagick are decoded through a reader over memory, and their pixels and colours are
 * compared with giflib's; hand-built byte strings cover headers and damaged data. The viewer tests
 * feed a file in blocks as a download would, with hooks in place of a real window that record what
 * is shown. The hooks, wait times and settings are global, and the viewer may outlive the feed, so
 * the fixture waits for it to end before taking them away. Tests that need a missing tool or
 * library are skipped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef KV_HAVE_GIFLIB
#include <gif_lib.h>
#endif

#include "config/Setup.h"
#include "transfer/Gif.h"
#include "transfer/GifViewer.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/tests/XyTestSupport.h"

using namespace kv;
using namespace kv::test;

namespace {

// Hands out at most n bytes and moves pos on; at the end of the data it returns fewer, and finally
// 0. Both data and pos are held by reference and must outlive the reader. The caller can look at
// pos to see exactly how much was consumed.
GifRead memoryReader(const std::string& data, std::size_t& pos) {
    return [&data, &pos](std::uint8_t* buf, int n) {
        std::size_t take = std::min(static_cast<std::size_t>(n), data.size() - pos);
        std::memcpy(buf, data.data() + pos, take);
        pos += take;
        return static_cast<int>(take);
    };
}

struct Decoded {
    bool header = false;
    GifImage image;
    std::vector<std::uint8_t> buffer;
    int rows = 0;
};

// Header and picture are read through the same reader, so decoding starts at the byte where the
// header parser stopped. If the header is refused, the buffer stays empty and rows stays 0.
Decoded decode(const std::string& data) {
    Decoded d;
    std::size_t pos = 0;
    GifRead read = memoryReader(data, pos);
    d.header = GifParseHeader(read, d.image);
    if (!d.header) return d;
    d.buffer.assign(GifStride(d.image) * static_cast<std::size_t>(d.image.height), 0);
    d.rows = GifDecode(read, d.image, d.buffer.data());
    return d;
}

int pixelAt(const Decoded& d, int x, int y) {
    // The rows are stored bottom up, so picture row 0 is the last one in the buffer.
    const std::uint8_t* row = d.buffer.data() + static_cast<std::size_t>(d.image.height - 1 - y) * GifStride(d.image);
    switch (d.image.bitsPerPixel) {
    case 8: return row[x];
    // Two pixels share a byte, the left one in the high half: x = 2 is the high half of byte 1 and
    // x = 3 the low half.
    case 4: return x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

bool haveConvert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

std::string makePicture(const std::string& dir, const std::string& name, const std::string& args) {
    std::string path = dir + name;
    std::string cmd = "timeout 30 convert " + args + " '" + path + "' 2>/dev/null";
    // An empty string stands for failure, and the callers check for it before decoding.
    if (std::system(cmd.c_str()) != 0) return {};
    return readFile(path);
}

// Moves the global colour table of a one-image GIF into its image descriptor.
std::string withLocalTable(const std::string& gif) {
    // Byte 10 follows the 6-byte signature and the 4 bytes of width and height. Its top bit says
    // that a global table follows, and its low three bits give the table size.
    auto flags = static_cast<std::uint8_t>(gif[10]);
    if (!(flags & 0x80)) return {};
    // A size field of 3 means 16 colours: 3 << 4 is 48 bytes, three for each colour.
    std::size_t tableBytes = 3u << ((flags & 7) + 1);
    std::string table = gif.substr(13, tableBytes);
    std::string out = gif.substr(0, 13) + gif.substr(13 + tableBytes);
    // Clears the table flag and the size bits, since the table no longer follows the 13-byte
    // header.
    out[10] = static_cast<char>(flags & ~0x87);
    std::size_t p = 13;
    while (p < out.size() && out[p] == '!') {  // skip extensions
        // Steps over the '!' and the label. The blocks that follow each start with their length,
        // so a block of 4 bytes moves p on by 5. A length of 0 ends the extension and is stepped
        // over last.
        p += 2;
        while (p < out.size() && out[p] != 0) p += 1 + static_cast<std::uint8_t>(out[p]);
        ++p;
    }
    if (p >= out.size() || out[p] != ',') return {};
    // The flags are the last of the descriptor's 10 bytes. The interlace bit is kept, the local
    // table bit is set and the size is taken over from the global table. The table then goes
    // directly behind the descriptor, where a decoder expects it.
    out[p + 9] = static_cast<char>((out[p + 9] & 0x40) | 0x80 | (flags & 7));
    return out.insert(p + 10, table);
}

#ifdef KV_HAVE_GIFLIB
// giflib's reading of the first image: its indices and colour map.
struct Reference {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> colours;  // r, g, b
};

bool referenceDecode(const std::string& path, Reference& ref) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const SavedImage& img = gif->SavedImages[0];
        ref.width = img.ImageDesc.Width;
        ref.height = img.ImageDesc.Height;
        ref.pixels.assign(img.RasterBits, img.RasterBits + ref.width * ref.height);
        // An image's own table takes precedence over the global one, which the local16.gif case
        // depends on.
        const ColorMapObject* map = img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        for (int i = 0; map && i < map->ColorCount; ++i) {
            ref.colours.push_back(map->Colors[i].Red);
            ref.colours.push_back(map->Colors[i].Green);
            ref.colours.push_back(map->Colors[i].Blue);
        }
    }
    // Closing frees giflib's image and tables, so everything needed has been copied into ref by
    // now.
    DGifCloseFile(gif, &error);
    return ok;
}
#endif

class GifPictures : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        if (!haveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
        dir = makeTempDir();
    }
    void TearDown() override { removeTree(dir); }
};

TEST_F(GifPictures, EveryPixelMatchesTheReferenceDecoder) {
#ifndef KV_HAVE_GIFLIB
    GTEST_SKIP() << "giflib is not installed";
#else
    // A value of 0 in bits means that the depth is not checked. With local set, the picture's
    // global table is moved into its image descriptor first.
    struct Case { const char* name; std::string args; int bits; int interlaced; bool local; };
    const std::string plasma = "-seed 7 -size 61x37 plasma:fractal ";
    // The bitmap has 1, 4 or 8 bits per pixel, so 8 colours, needing 3 bits, take 4, and 64
    // colours, needing 6, take 8. The small interlaced pictures leave passes short or empty: with
    // 3 rows, the first pass gives row 0, the second none, the third row 2 and the fourth row 1.
    Case cases[] = {
        {"mono.gif", plasma + "-colors 2", 1, 0, false},
        {"c16.gif", plasma + "-colors 16", 4, 0, false},
        {"c8.gif", plasma + "-colors 8", 4, 0, false},
        {"c256.gif", "-seed 3 -size 203x97 plasma:fractal -colors 256", 8, 0, false},
        {"c64.gif", "-seed 4 -size 130x70 plasma:fractal -colors 64", 8, 0, false},
        {"inter.gif", "-seed 5 -size 77x45 plasma:fractal -colors 200 -interlace GIF", 8, 1, false},
        {"inter3.gif", "-size 5x3 xc:red -fill blue -draw 'point 1,1' -fill lime -draw 'point 3,2' -interlace GIF", 0, 1, false},
        {"inter10.gif", "-seed 9 -size 9x10 plasma:fractal -colors 16 -interlace GIF", 4, 1, false},
        {"anim.gif", "-delay 10 -comment 'a comment' -seed 6 -size 40x30 plasma:fractal -colors 32 "
                     "-size 40x30 xc:navy -colors 4 -loop 0", 0, 0, false},
        {"local16.gif", plasma + "-colors 16", 4, 0, true},
        {"wide.gif", "-seed 8 -size 1203x5 plasma:fractal -colors 128", 8, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = makePicture(dir, c.name, c.args);
        ASSERT_FALSE(data.empty()) << "convert failed";
        if (c.local) {
            data = withLocalTable(data);
            ASSERT_FALSE(data.empty());
            // The changed file is written back so that giflib reads the same bytes as the decoder.
            writeFile(dir + c.name, data);
        }
        Reference ref;
        ASSERT_TRUE(referenceDecode(dir + c.name, ref));
        Decoded d = decode(data);
        ASSERT_TRUE(d.header);
        EXPECT_EQ(d.image.width, ref.width);
        EXPECT_EQ(d.image.height, ref.height);
        EXPECT_EQ(d.image.interlaced, c.interlaced);
        if (c.bits) {
            EXPECT_EQ(d.image.bitsPerPixel, c.bits);
        }
        EXPECT_EQ(d.rows, ref.height);
        // The size must agree before the comparison, as memcmp reads that many bytes from both
        // tables. With tableBits 4 it is 48.
        ASSERT_EQ(ref.colours.size(), 3u << d.image.tableBits);
        EXPECT_EQ(std::memcmp(d.image.colourTable, ref.colours.data(), ref.colours.size()), 0);
        // All wrong pixels are counted, but only the first four are reported one by one.
        int wrong = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                if (pixelAt(d, x, y) != ref.pixels[static_cast<std::size_t>(y * ref.width + x)] && ++wrong < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y;
        EXPECT_EQ(wrong, 0);
    }
#endif
}

TEST_F(GifPictures, TwoColourPictureCarriesItsColoursToTheWindow) {
    std::string data = makePicture(dir, "rb.gif", "-size 8x2 xc:red -fill blue -draw 'point 2,0' -colors 2");
    ASSERT_FALSE(data.empty());
    Decoded d = decode(data);
    ASSERT_TRUE(d.header);
    ASSERT_EQ(d.image.bitsPerPixel, 1);
    std::uint32_t bg = 0, fg = 0;
    GifPaintColours(d.image, bg, fg);
    std::uint32_t red = 0xFF0000, blue = 0x0000FF;
    // The order in which convert stores the two colours is not fixed, so either is accepted. The
    // background is index 0, which gives the index expected for blue below.
    ASSERT_TRUE((bg == red && fg == blue) || (bg == blue && fg == red));
    int blueIndex = bg == blue ? 0 : 1;
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixelAt(d, x, 0), x == 2 ? blueIndex : 1 - blueIndex) << x;
    std::uint8_t entries[1024];
    GifColourEntries(d.image, entries);
    // Each entry takes four bytes. A two-colour bitmap gets plain black and white here, because
    // its real colours travel separately as bg and fg.
    EXPECT_EQ(std::vector<int>(entries, entries + 8), (std::vector<int>{0, 0, 0, 0, 255, 255, 255, 0}));
}

TEST(GifHeader, BrokenHeadersAndTheColourEntries) {
    const char* bad[] = {"", "GIF88a", "GIF89a\x01\x00\x01\x00\x00\x00", "GIF87a\x01\x00\x01\x00\x00\x00\x00;",
                         "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00", "GIF89a\x01\x00\x01\x00\x00\x00\x00!\xf9\x04"};
    for (const char* b : bad) {
        Decoded d = decode(std::string(b, std::strlen(b) + (std::strlen(b) > 6 ? 1 : 0)));
        EXPECT_FALSE(d.header) << b;
    }
    // No global table, junk bytes before the descriptor, a local table of 16 entries
    // that is followed at once by the data: exactly 48 table bytes are read.
    std::string gif = std::string("GIF89a\x02\x00\x01\x00\x00\x00\x00", 13) + "xx" +
                      std::string(",\0\0\0\0\x02\0\x01\0\x83", 10) + std::string(48, '\x11');
    gif += std::string("\x02\x02\x4c\x01\x00;", 6);  // min size 2: clear, 1, 1 -> wait, end
    std::size_t pos = 0;
    GifRead read = memoryReader(gif, pos);
    GifImage image;
    ASSERT_TRUE(GifParseHeader(read, image));
    // The sum is the 13-byte header, 2 junk bytes, the 10-byte descriptor and 48 table bytes: 73.
    // The picture data behind the table must remain for GifDecode, so reading even one byte too
    // many would spoil the decoding.
    EXPECT_EQ(pos, 13u + 2 + 10 + 48);
    EXPECT_EQ(image.tableBits, 4);
    EXPECT_EQ(image.bitsPerPixel, 4);
    // Two bits leave 4 valid colours of the 16 a 4-bit pixel can name. Entry 3, at offset 12,
    // still comes from the table, and entry 4, at offset 16, is the grey.
    image.tableBits = 2;  // a table smaller than the bitmap allows: grey beyond it
    std::uint8_t entries[1024];
    GifColourEntries(image, entries);
    EXPECT_EQ(entries[4 * 3 + 0], 0x11);
    EXPECT_EQ(std::vector<int>(entries + 16, entries + 20), (std::vector<int>{128, 128, 128, 0}));
    GifImage plain;
    std::string noTable = std::string("GIF87a\x01\x00\x01\x00\x00\x00\x00,\0\0\0\0\x01\0\x01\0\0", 23);
    pos = 0;
    GifRead read2 = memoryReader(noTable, pos);
    ASSERT_TRUE(GifParseHeader(read2, plain));
    // Without any table the picture is given two colours, black and white.
    EXPECT_EQ(plain.tableBits, 1);
    EXPECT_EQ(std::vector<int>(plain.colourTable, plain.colourTable + 6), (std::vector<int>{0, 0, 0, 255, 255, 255}));
    plain.width = 20000;
    plain.bitsPerPixel = 8;
    EXPECT_EQ(GifStride(plain), 20000u);
    plain.width = 70000;
    EXPECT_EQ(GifStride(plain), 0u);  // rows beyond 16 bits are refused
}

TEST(GifDecoder, CorruptDataStopsWithoutHarm) {
    GifImage image;
    image.width = 4;
    image.height = 4;
    image.tableBits = 2;
    image.bitsPerPixel = 4;
    std::vector<std::uint8_t> buffer(GifStride(image) * 4, 0);
    // A bad minimum code size decodes nothing.
    std::string bad = "\x0c\x01\x00";
    std::size_t pos = 0;
    EXPECT_EQ(GifDecode(memoryReader(bad, pos), image, buffer.data()), 0);
    // Codes far beyond the table and a truncated stream.
    std::string junk = std::string("\x02\x05\xff\xff\xff\xff\xff", 7);
    pos = 0;
    // The codes start 3 bits wide, where 4 is clear, 5 is end and 6 the first free one, so the
    // leading 7 names an entry that does not exist yet. How many rows come out is left open; it
    // must not exceed the 4 the buffer holds.
    EXPECT_LE(GifDecode(memoryReader(junk, pos), image, buffer.data()), 4);
}

// The viewer fed by a download, with a window that records what it is shown.
struct ViewerWindow {
    // The hooks may run on the viewer's thread while the test looks on, hence the atomic flags and
    // the event.
    static inline std::atomic<int> opened{0};
    static inline std::atomic<bool> closeOnFirstRows{false};
    static inline std::vector<std::uint8_t> rows;
    static inline std::string title;
    static inline Event closed;
    static inline std::atomic<bool> closedBySelf{false};
    // Clears what an earlier test recorded before setting the hooks. The flag closeOnFirstRows is
    // left alone, as a test sets it afterwards and TearDown resets it.
    static void install() {
        opened = 0;
        rows.clear();
        closed.reset();
        closedBySelf = false;
        gifViewerHooks.openWindow = [](const std::string& t, const GifImage&, const std::uint8_t*, std::uint32_t,
                                       std::uint32_t) {
            title = t;
            ++opened;
            return true;
        };
        gifViewerHooks.showRows = [](const std::uint8_t* b, std::size_t n) {
            // Each call replaces the earlier copy, so after the run rows holds the last state
            // shown.
            rows.assign(b, b + n);
            // Plays a user who closes the window as soon as something appears in it.
            if (closeOnFirstRows) closed.post();
        };
        // Blocks until closed is posted, either by the simulated user in showRows or by
        // closeWindow. The flag closedBySelf tells the two apart.
        gifViewerHooks.waitWindowClosed = [] { closed.wait(); };
        gifViewerHooks.closeWindow = [] {
            closedBySelf = true;
            closed.post();
        };
    }
    static void remove() { gifViewerHooks = GifViewerHooks{}; }
};

class GifFeedViewer : public ::testing::Test {
protected:
    std::string dir;
    PostedMessages* posted = nullptr;
    void SetUp() override {
        dir = makeTempDir();
        setup.viewGifDuringTransfer = 1;
        RegisterGifViewer();
        ViewerWindow::install();
        // Short waits keep the tests quick; the second is how long a finished picture stays up.
        gifFirstReadWaitMs = 20;
        gifShowCompleteMs = 200;
        posted = new PostedMessages;
        transferRequest.abortRequested = 0;
    }
    void TearDown() override {
        // Waits up to 5 seconds for the viewer to end. It may still post messages or call the
        // hooks, so posted and the hooks must not go before it.
        for (int i = 0; i < 500 && GifViewerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(GifViewerRunning());
        delete posted;
        ViewerWindow::remove();
        ViewerWindow::closeOnFirstRows = false;
        transferHooks.startGifViewer = nullptr;
        transferHooks.gifViewerWindowExists = nullptr;
        transferHooks.quitGifViewer = nullptr;
        transferHooks.sleep = nullptr;
        setup.viewGifDuringTransfer = 0;
        removeTree(dir);
    }
    // Feeds data in blocks as a receiving worker does; returns what was written.
    std::string feed(const std::string& name, const std::string& data, std::size_t block) {
        std::string path = dir + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        GifFeedStart(path.c_str());
        for (std::size_t i = 0; i < data.size(); i += block) {
            // The last block may be short: 5000 bytes in blocks of 512 make nine full blocks and
            // one of 392.
            std::size_t n = std::min(block, data.size() - i);
            EXPECT_EQ(GifFeedWrite(f, reinterpret_cast<const std::uint8_t*>(data.data() + i), n, true), 0);
        }
        std::fclose(f);
        // The file is closed before the feed is finished, since finishing may wait for the viewer
        // window to go.
        GifFeedFinish();
        return readFile(path);
    }
};

TEST_F(GifFeedViewer, ShowsTheReceivedPictureAndClosesItselfAfterwards) {
    if (!haveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
    std::string data = makePicture(dir, "src.gif", "-seed 2 -size 90x60 plasma:fractal -colors 64 -interlace GIF");
    ASSERT_FALSE(data.empty());
    fastSleeps();
    // Blocks of 97 bytes ignore the structure of the file, so headers, tables and data blocks are
    // split across writes.
    EXPECT_EQ(feed("Picture.GIF", data, 97), data);
    EXPECT_FALSE(GifViewerWindowExists());  // the transfer waited for the window
    EXPECT_TRUE(ViewerWindow::closedBySelf);
    EXPECT_EQ(ViewerWindow::opened, 1);
    EXPECT_EQ(ViewerWindow::title, "Picture.GIF");
    Decoded d = decode(data);
    // The viewer must end with the same bitmap as decoding the whole file at once, although the
    // interlaced rows arrived out of order.
    EXPECT_EQ(ViewerWindow::rows, d.buffer);
}

TEST_F(GifFeedViewer, AFileThatHoldsNoGifReportsTheHeaderErrorAndCompletes) {
    fastSleeps();
    std::string junk = nastyBytes(5000);
    EXPECT_EQ(feed("fake.gif", junk, 512), junk);
    // The error text is posted by the viewer, so it has to end before the messages are drained and
    // searched.
    for (int i = 0; i < 500 && GifViewerRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    posted->drain();
    EXPECT_NE(std::find(posted->texts.begin(), posted->texts.end(), "Gif Header Error"), posted->texts.end());
    EXPECT_EQ(ViewerWindow::opened, 0);
}

TEST_F(GifFeedViewer, ClosingTheWindowEarlyEndsTheFeedAndTheDownloadGoesOn) {
    if (!haveConvert()) GTEST_SKIP() << "ImageMagick convert is not installed";
    std::string data = makePicture(dir, "src.gif", "-seed 2 -size 300x200 plasma:fractal -colors 256");
    ASSERT_FALSE(data.empty());
    ViewerWindow::closeOnFirstRows = true;  // F3 as soon as the window shows anything
    // The window closes while blocks are still being written. The remaining writes must still
    // return 0, and the file must be complete.
    EXPECT_EQ(feed("early.gif", data, 64), data);
    // The window was closed from outside, so the viewer must not have used its own closeWindow
    // hook.
    EXPECT_FALSE(ViewerWindow::closedBySelf);
    EXPECT_FALSE(gifFeed.feeding);
}

}  // namespace
