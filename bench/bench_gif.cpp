// GIF decoding speed of a 4000 x 4000 picture: the viewer's decoder beside
// giflib (loaded at run time when installed). Prints megapixels per second.
// Usage: bench_gif [picture.gif]  (without one, ImageMagick makes it).
#include <dlfcn.h>
#include <gif_lib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "transfer/Gif.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Read position for giflib, handed to it as user data. It borrows the string, which must stay
// unchanged while giflib reads.
struct MemorySource {
    const std::string* data;
    std::size_t pos;
};

// Near the end the count returned is smaller than n, and at the end it is 0; giflib takes a short
// count as a failed read. With 10 bytes left and n = 256, 10 bytes are copied and 10 is returned.
int giflibRead(GifFileType* gif, GifByteType* buf, int n) {
    auto* src = static_cast<MemorySource*>(gif->UserData);
    std::size_t take = std::min(static_cast<std::size_t>(n), src->data->size() - src->pos);
    std::memcpy(buf, src->data->data() + src->pos, take);
    src->pos += take;
    return static_cast<int>(take);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "/tmp/kv_bench_4000.gif";
    // "test -s" keeps a picture that already exists and is not empty, so only the first run pays
    // for making it. The 1000x1000 plasma is scaled to 4000x4000 before the noise is added; the
    // noise therefore varies from pixel to pixel instead of in 4x4 blocks.
    if (argc <= 1) {
        std::string cmd = "test -s " + path + " || timeout 300 convert -seed 11 -size 1000x1000 plasma:fractal "
                          "-scale 400% +noise Gaussian -colors 256 " + path;
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "cannot make %s (ImageMagick convert needed)\n", path.c_str());
            return 1;
        }
    }
    std::string data = readAll(path);
    const int rounds = 5;

    kv::GifImage image;
    std::vector<std::uint8_t> buffer;
    // Larger than a real round could take, so the first round replaces it.
    double ours = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        std::size_t pos = 0;
        // Serves the same bytes in the same way as giflibRead, so both decoders read from memory
        // and no disk time is measured.
        kv::GifRead read = [&](std::uint8_t* buf, int n) {
            std::size_t take = std::min(static_cast<std::size_t>(n), data.size() - pos);
            std::memcpy(buf, data.data() + pos, take);
            pos += take;
            return static_cast<int>(take);
        };
        // The header must be parsed first: it fills in the size that the buffer is computed from,
        // and it leaves pos where GifDecode goes on reading.
        if (!kv::GifParseHeader(read, image)) {
            std::fprintf(stderr, "not a GIF: %s\n", path.c_str());
            return 1;
        }
        // Inside the timed part, so clearing the buffer counts as decoding time. Later rounds
        // reuse the memory of the first.
        buffer.assign(kv::GifStride(image) * static_cast<std::size_t>(image.height), 0);
        int rows = kv::GifDecode(read, image, buffer.data());
        // The fastest round is kept, as the one least disturbed by other work on the machine.
        ours = std::min(ours, seconds(t0));
        if (rows != image.height) std::fprintf(stderr, "only %d rows decoded\n", rows);
    }
    // In millions: 4000 x 4000 gives 16, so 0.1 s would print as 160.0 Mpixel/s.
    double pixels = double(image.width) * image.height / 1e6;
    std::printf("picture %dx%d, %zu bytes, %d bits per pixel\n", image.width, image.height, data.size(),
                image.bitsPerPixel);
    std::printf("kavrix decoder: %.3f s  %.1f Mpixel/s (best of %d)\n", ours, pixels / ours, rounds);

    void* lib = dlopen("libgif.so.7", RTLD_NOW);
    if (!lib) {
        std::printf("giflib: not installed\n");
        return 0;
    }
    // The types come from gif_lib.h through decltype, which needs no linking, so the program still
    // starts where giflib is not installed.
    auto open = reinterpret_cast<decltype(&DGifOpen)>(dlsym(lib, "DGifOpen"));
    auto slurp = reinterpret_cast<decltype(&DGifSlurp)>(dlsym(lib, "DGifSlurp"));
    auto close = reinterpret_cast<decltype(&DGifCloseFile)>(dlsym(lib, "DGifCloseFile"));
    if (!open || !slurp || !close) return 0;
    double theirs = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        MemorySource src{&data, 0};
        int error = 0;
        GifFileType* gif = open(&src, giflibRead, &error);
        if (!gif || slurp(gif) != GIF_OK) {
            std::printf("giflib: cannot read the picture\n");
            return 0;
        }
        // Closing frees what DGifSlurp allocated. It comes before the clock is read, so giflib's
        // time covers opening, decoding and freeing.
        close(gif, &error);
        theirs = std::min(theirs, seconds(t0));
    }
    std::printf("giflib DGifSlurp: %.3f s  %.1f Mpixel/s (best of %d)\n", theirs, pixels / theirs, rounds);
    // Below 1 our decoder is the faster: 0.05 s against 0.10 s prints 0.50.
    std::printf("ratio kavrix/giflib time: %.2f\n", ours / theirs);
    return 0;
}
