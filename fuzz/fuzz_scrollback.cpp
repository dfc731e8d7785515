// The two scroll files of any length and content. escroll.dat: the buffer
// holds the file's end, and saving then loading gives the same text back.
// scroll.dat: a file that reads writes back to a file that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "ui/ScrollBack.h"

namespace {

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kvfuzzscrollXXXXXX";
        std::string d = mkdtemp(tmpl);
        return d + "/";
    }();
    if (size == 0) return 0;
    // The first byte chooses the buffer's size: one to three blocks.
    std::uint32_t blocks = 1 + data[0] % 3;
    std::string text = dir + "escroll.dat", copy = dir + "copy.dat";
    writeFile(text, data + 1, size - 1);
    if (!kv::CreateScrollBack(blocks)) __builtin_trap();
    if (!kv::LoadScrollText(text)) __builtin_trap();
    std::string held = kv::ScrollBackText();
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (held.size() > input.size() || input.compare(input.size() - held.size(), held.size(), held) != 0)
        __builtin_trap();
    if (!kv::SaveScrollText(copy)) __builtin_trap();
    kv::CreateScrollBack(blocks);
    kv::LoadScrollText(copy);
    if (kv::ScrollBackText() != held) __builtin_trap();
    kv::FreeScrollBack();

    std::string screenFile = dir + "scroll.dat", again = dir + "again.dat";
    writeFile(screenFile, data, size);
    std::vector<std::uint8_t> grid(kv::kScreenRows * kv::kScreenRowBytes, 0x20);
    std::uint16_t row = 0, column = 0;
    if (!kv::ReadScreenFile(screenFile, row, column, grid.data())) return 0;
    if (row >= kv::kScreenRows || column >= kv::kScreenColumns) __builtin_trap();
    if (!kv::WriteScreenFile(again, row, column, grid.data())) __builtin_trap();
    std::vector<std::uint8_t> grid2(grid.size(), 0);
    std::uint16_t row2 = 0, column2 = 0;
    if (!kv::ReadScreenFile(again, row2, column2, grid2.data()) || row2 != row || column2 != column) __builtin_trap();
    std::size_t rows = std::size_t(row + 1) * kv::kScreenRowBytes;
    if (std::memcmp(grid.data(), grid2.data(), rows) != 0) __builtin_trap();
    return 0;
}
