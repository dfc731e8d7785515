#include "ui/ScrollBack.h"

#include <cstdio>
#include <new>

#include "config/Setup.h"
#include "platform/Ui.h"

namespace kv {

ScrollBackBuffer scrollBack;
std::string scrollFileDirectory;
ScreenAccess screenAccess;

namespace {

void memoryError() {
    ui().messageBox("Memory Error!", "Error Sub-Allocating memory.", MB_OK | MB_CRITICAL, 389);
}

std::unique_ptr<char[]> newBlock() { return std::unique_ptr<char[]>(new (std::nothrow) char[kScrollBlockBytes]); }

std::string inWorkingDirectory(const char* name) { return scrollFileDirectory + name; }

// Opens a file for reading; nullptr when it does not exist or cannot be read.
struct File {
    std::FILE* f = nullptr;
    File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
    ~File() { if (f) std::fclose(f); }
    explicit operator bool() const { return f != nullptr; }
};

}  // namespace

void FreeScrollBack() {
    scrollBack.table.clear();
    scrollBack.table.shrink_to_fit();
    scrollBack.blocks = 0;
    scrollBack.current = 0;
    scrollBack.fill = 0;
    scrollBack.notWrapped = true;
}

bool CreateScrollBack(std::uint32_t blocks) {
    FreeScrollBack();
    if (blocks == 0) return false;
    // A block table or pool that cannot be represented fails like a reservation
    // that the system refuses: no buffer, no message.
    if (blocks > kMaxScrollBlocks) return false;
    try {
        scrollBack.table.resize(blocks);
    } catch (const std::bad_alloc&) {
        FreeScrollBack();
        return false;
    }
    scrollBack.table[0] = newBlock();
    if (!scrollBack.table[0]) {
        memoryError();
        FreeScrollBack();
        return false;
    }
    scrollBack.blocks = blocks;
    return true;
}

void AppendScrollBack(const char* bytes, std::size_t count) {
    ScrollBackBuffer& b = scrollBack;
    for (std::size_t i = 0; i < count && b.blocks != 0; ++i) {
        b.table[b.current][b.fill] = bytes[i];
        if (++b.fill < kScrollBlockText) continue;
        b.fill = 0;
        if (++b.current >= b.blocks) {
            b.current = 0;
            b.notWrapped = false;
        }
        if (b.notWrapped) {
            b.table[b.current] = newBlock();
            if (!b.table[b.current]) {
                memoryError();
                FreeScrollBack();
            }
        }
    }
}

std::vector<std::pair<const char*, std::size_t>> ScrollBackPieces() {
    std::vector<std::pair<const char*, std::size_t>> out;
    const ScrollBackBuffer& b = scrollBack;
    if (b.blocks == 0) return out;
    if (!b.notWrapped)
        for (std::uint32_t i = b.current + 1; i < b.blocks; ++i) out.emplace_back(b.table[i].get(), kScrollBlockText);
    for (std::uint32_t i = 0; i < b.current; ++i) out.emplace_back(b.table[i].get(), kScrollBlockText);
    if (b.fill) out.emplace_back(b.table[b.current].get(), b.fill);
    return out;
}

std::string ScrollBackText() {
    std::string text;
    for (auto& [p, n] : ScrollBackPieces()) text.append(p, n);
    return text;
}

bool LoadScrollText(const std::string& path) {
    if (scrollBack.blocks == 0) return false;
    File f(path, "rb");
    if (!f) return false;
    char piece[kScrollBlockBytes];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f.f)) > 0) AppendScrollBack(piece, n);
    return true;
}

bool SaveScrollText(const std::string& path) {
    if (scrollBack.blocks == 0) return false;
    File f(path, "wb");
    if (!f) return false;
    bool ok = true;
    for (auto& [p, n] : ScrollBackPieces()) ok = ok && std::fwrite(p, 1, n, f.f) == n;
    return ok;
}

bool ReadScreenFile(const std::string& path, std::uint16_t& row, std::uint16_t& column, std::uint8_t* grid) {
    File f(path, "rb");
    if (!f) return false;
    unsigned char head[4];
    if (std::fread(head, 1, 4, f.f) != 4) return false;
    std::uint16_t r = std::uint16_t(head[0] | head[1] << 8);
    std::uint16_t c = std::uint16_t(head[2] | head[3] << 8);
    if (r >= kScreenRows || c >= kScreenColumns) return false;
    // Read into a copy first so a short file leaves the screen untouched.
    std::vector<std::uint8_t> rows(std::size_t(r + 1) * kScreenRowBytes);
    if (std::fread(rows.data(), 1, rows.size(), f.f) != rows.size()) return false;
    std::copy(rows.begin(), rows.end(), grid);
    row = r;
    column = c;
    return true;
}

bool WriteScreenFile(const std::string& path, std::uint16_t row, std::uint16_t column, const std::uint8_t* grid) {
    if (row >= kScreenRows) row = kScreenRows - 1;
    File f(path, "wb");
    if (!f) return false;
    unsigned char head[4] = {std::uint8_t(row), std::uint8_t(row >> 8), std::uint8_t(column), std::uint8_t(column >> 8)};
    std::size_t size = std::size_t(row + 1) * kScreenRowBytes;
    return std::fwrite(head, 1, 4, f.f) == 4 && std::fwrite(grid, 1, size, f.f) == size;
}

bool AllocateScrollBack() {
    bool created = CreateScrollBack(setup.extScrollBlocks);
    if (created && setup.saveExtScroll) LoadScrollText(inWorkingDirectory("escroll.dat"));
    if (setup.saveScreen && screenAccess.grid && screenAccess.setCursor) {
        std::uint16_t row = 0, column = 0;
        if (ReadScreenFile(inWorkingDirectory("scroll.dat"), row, column, screenAccess.grid()))
            screenAccess.setCursor(row, column);
    }
    return created;
}

void SaveScrollFiles() {
    if (scrollBack.blocks != 0 && setup.saveExtScroll) SaveScrollText(inWorkingDirectory("escroll.dat"));
    if (setup.saveScreen && screenAccess.grid && screenAccess.cursor) {
        std::uint16_t row = 0, column = 0;
        screenAccess.cursor(row, column);
        WriteScreenFile(inWorkingDirectory("scroll.dat"), row, column, screenAccess.grid());
    }
}

}  // namespace kv
