/*
 * Text is kept in a ring of blocks and carried from run to run, together with the screen image,
 * through two files. CreateScrollBack prepares the ring, AppendScrollBack writes into it, and
 * ScrollBackPieces fixes the reading order that ScrollBackText and SaveScrollText rely on.
 * AllocateScrollBack loads at the start what SaveScrollFiles wrote at the end, so
 * scrollFileDirectory must name the same place for both. The functions work on the shared
 * scrollBack without any locking. The two dialogs at the end only edit scrollSearch and the
 * colours in setup.
 */
#include "ui/ScrollBack.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "config/Setup.h"
#include "platform/StoredFile.h"
#include "platform/Ui.h"
#if KAVRIX_HAVE_KV_TERM
#include "term/ScreenBuffer.h"
#endif

namespace kv {

ScrollBackBuffer scrollBack;
std::string scrollFileDirectory;

namespace {

void memoryError() {
    ui().messageBox("Memory Error!", "Error Sub-Allocating memory.", MB_OK | MB_CRITICAL, 389);
}

// A failed allocation gives a null pointer instead of an exception, so callers test the result.
// The bytes are not initialised; readers must stay within what has been written.
std::unique_ptr<char[]> newBlock() { return std::unique_ptr<char[]>(new (std::nothrow) char[kScrollBlockBytes]); }

// The name is joined without a separator: "/tmp/a" without its final '/' would give
// "/tmp/ascroll.dat".
std::string inWorkingDirectory(const char* name) { return scrollFileDirectory + name; }

// The scroll files hold what was on the screen: only the user may read them.
constexpr mode_t kScrollFileMode = 0600;

// A directory, FIFO or device in place of a scroll file is not read; say so.
void refused(const std::string& path, StoredStatus status) {
    if (status == StoredStatus::NotRegular)
        ui().messageBox("File Open Error!", storedFileProblem(path, status) + ".", MB_OK | MB_ERROR | MB_MOVEABLE, 389);
}

}  // namespace

// Clearing the table also frees the blocks, so pointers taken from ScrollBackPieces end here.
// blocks == 0 is the mark by which the other functions see that there is no buffer.
void FreeScrollBack() {
    scrollBack.table.clear();
    scrollBack.table.shrink_to_fit();
    scrollBack.blocks = 0;
    scrollBack.current = 0;
    scrollBack.fill = 0;
    scrollBack.notWrapped = true;
}

// The old text is dropped first, even when the new buffer is then refused.
bool CreateScrollBack(std::uint32_t blocks) {
    FreeScrollBack();
    if (blocks == 0) return false;
    // A block table or pool that cannot be represented fails like a reservation
    // that the system refuses: no buffer, no message.
    if (blocks > kMaxScrollBlocks) return false;
    // The table starts with null entries. Only block 0 is allocated now; AppendScrollBack adds the
    // others as the text reaches them.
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
    // Set last, so that a failure above leaves no buffer that looks usable.
    scrollBack.blocks = blocks;
    return true;
}

// Copies byte by byte and steps to the next block as soon as one is full, so fill stays below
// kScrollBlockText between calls. 8000 bytes into an empty ring of 3 blocks end with current 2 and
// fill 200; with 2 blocks the last 200 bytes land in block 0 again.
void AppendScrollBack(const char* bytes, std::size_t count) {
    ScrollBackBuffer& b = scrollBack;
    // blocks is tested on each pass because a failed allocation below frees the table; the
    // remaining bytes are then dropped.
    for (std::size_t i = 0; i < count && b.blocks != 0; ++i) {
        b.table[b.current][b.fill] = bytes[i];
        if (++b.fill < kScrollBlockText) continue;
        b.fill = 0;
        if (++b.current >= b.blocks) {
            b.current = 0;
            b.notWrapped = false;
        }
        // After the first round every block exists and is overwritten in place. notWrapped is
        // cleared just above, so block 0 is not allocated a second time.
        if (b.notWrapped) {
            b.table[b.current] = newBlock();
            if (!b.table[b.current]) {
                memoryError();
                FreeScrollBack();
            }
        }
    }
}

// The pointers are borrowed from the ring and hold only until the next append or free. With 4
// blocks, a wrapped ring, current 1 and fill 10, the order is blocks 2, 3, 0, then 10 bytes of
// block 1. The old bytes behind fill in the current block are left out, as their beginning is
// already overwritten.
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

// The text is added behind whatever the buffer already holds, so it must be loaded before new
// output arrives.
bool LoadScrollText(const std::string& path) {
    if (scrollBack.blocks == 0) return false;
    StoredStatus status;
    int fd = openStoredFile(path, status);
    if (fd < 0) {
        refused(path, status);
        return false;
    }
    // Read as a stream: the buffer keeps the end of a file longer than itself.
    char piece[kScrollBlockBytes];
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        // A read interrupted by a signal is tried again rather than taken as the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        AppendScrollBack(piece, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool SaveScrollText(const std::string& path) {
    if (scrollBack.blocks == 0) return false;
    return writeStoredFile(path, ScrollBackText(), nullptr, kScrollFileMode);
}

bool ReadScreenFile(const std::string& path, std::uint16_t& row, std::uint16_t& column, std::uint8_t* grid) {
    std::string bytes;
    // The limit is the largest valid file: 4 + 242 * 264 = 63892 bytes. A longer one is still
    // accepted below, since the size checks go by the bytes received.
    StoredStatus status = readStoredFile(path, bytes, 4 + std::size_t(kScreenRows) * kScreenRowBytes);
    refused(path, status);
    if ((status != StoredStatus::Ok && status != StoredStatus::TooLarge) || bytes.size() < 4) return false;
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
    // Low byte first: 0x17 0x00 is row 23. The unsigned pointer keeps bytes from 0x80 up from
    // turning negative.
    std::uint16_t r = std::uint16_t(head[0] | head[1] << 8);
    std::uint16_t c = std::uint16_t(head[2] | head[3] << 8);
    if (r >= kScreenRows || c >= kScreenColumns) return false;
    // A short file leaves the screen untouched.
    std::size_t size = std::size_t(r + 1) * kScreenRowBytes;
    // Row 23 needs 24 * 264 = 6336 bytes after the head. The subtraction cannot wrap, because
    // fewer than 4 bytes were refused above.
    if (bytes.size() - 4 < size) return false;
    std::memcpy(grid, bytes.data() + 4, size);
    row = r;
    column = c;
    return true;
}

bool WriteScreenFile(const std::string& path, std::uint16_t row, std::uint16_t column, const std::uint8_t* grid) {
    // Without this limit the append below would read past the end of the grid.
    if (row >= kScreenRows) row = kScreenRows - 1;
    char head[4] = {char(row & 0xFF), char(row >> 8), char(column & 0xFF), char(column >> 8)};
    std::string bytes(head, 4);
    bytes.append(reinterpret_cast<const char*>(grid), std::size_t(row + 1) * kScreenRowBytes);
    return writeStoredFile(path, bytes, nullptr, kScrollFileMode);
}

// The result speaks for the scroll-back alone; the screen is restored even when no buffer was
// created.
bool AllocateScrollBack() {
    bool created = CreateScrollBack(setup.extScrollBlocks);
    if (created && setup.saveExtScroll) LoadScrollText(inWorkingDirectory("escroll.dat"));
#if KAVRIX_HAVE_KV_TERM
    if (setup.saveScreen) {
        std::uint16_t row = 0, column = 0;
        if (ReadScreenFile(inWorkingDirectory("scroll.dat"), row, column, screen.cells)) {
            // Keep the attribute save array in step with the restored cells.
            for (int r = 0; r <= row; ++r)
                for (int c = 0; c < kScreenColumns; ++c) screen.savedAttributes[r * kScreenColumns + c] = screen.attribute(r, c);
            screen.cursorRow = row;
            screen.cursorColumn = column;
            // Only raised, never lowered, so that the restored cursor row does not lie below the
            // page.
            if (screen.pageBottom < row) screen.pageBottom = row;
            screen.setCursor(row, column);
        }
    }
#endif
    return created;
}

void SaveScrollFiles() {
    bool ok = true;
    // Without a buffer SaveScrollText returns false, which would raise the error message for
    // nothing.
    if (scrollBack.blocks != 0 && setup.saveExtScroll) ok = SaveScrollText(inWorkingDirectory("escroll.dat"));
#if KAVRIX_HAVE_KV_TERM
    // The write stands before "&& ok", so the screen is saved even when the scroll-back text
    // failed. One message covers both.
    if (setup.saveScreen)
        ok = WriteScreenFile(inWorkingDirectory("scroll.dat"), screen.cursorRow, screen.cursorColumn, screen.cells) && ok;
#endif
    if (!ok)
        ui().messageBox("File Save Error!", "The screen contents could not be saved in " + scrollFileDirectory + ".",
                        MB_OK | MB_ERROR | MB_MOVEABLE, 389);
}

ScrollSearch scrollSearch;

// Ignoring case compares single bytes, so multi-byte characters must match exactly. "login" in
// "Login: LOGIN" is found at 0, or at 7 when from is 1.
std::size_t FindScrollText(const std::string& hay, const std::string& needle, std::size_t from, bool ignoreCase) {
    if (needle.empty() || from > hay.size()) return std::string::npos;
    if (!ignoreCase) return hay.find(needle, from);
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    // Written as a sum because hay.size() - needle.size() would wrap for a needle longer than the
    // text.
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(hay[i + k]) == lower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string::npos;
}

namespace {
// The order must match kWindowColours: a list row in ScrollColorDialog is the index into both
// tables.
const char* const kColourNames[16] = {"Black", "Blue", "Green", "Cyan", "Red", "Magenta", "Brown", "White",
                                      "Dark Grey", "Light Blue", "Light Green", "Light Cyan", "Light Red",
                                      "Pink", "Yellow", "Bright White"};

// Window-system colour codes of the index table.
const int kWindowColours[16] = {-1, 9, 12, 13, 10, 11, 14, 15, 8, 1, 4, 5, 2, 3, 6, -2};

Control button(int id, const char* label, bool isDefault = false) {
    Control c;
    c.id = id;
    c.type = ControlType::PushButton;
    c.label = label;
    c.isDefault = isDefault;
    return c;
}
}  // namespace

// -1 is a real result here (index 0), so only -3 tells of a bad index.
int WindowColourOfIndex(int index) { return index >= 0 && index < 16 ? kWindowColours[index] : -3; }

// The reverse lookup: colour 9 gives index 1, colour 1 gives index 9.
int IndexOfWindowColour(int colour) {
    for (int i = 0; i < 16; ++i)
        if (kWindowColours[i] == colour) return i;
    return -1;
}

ScrollSearchDialog::ScrollSearchDialog() {
    dialogId = DLG_SCROLL_SEARCH;
    title = "Scroll Buffer Search";
    Control text;
    text.id = ID_SEARCH_TEXT;
    text.type = ControlType::Entry;
    text.label = "Search:";
    text.textLimit = 79;
    text.text = scrollSearch.text;
    add(text);
    Control ic;
    ic.id = ID_SEARCH_IGNORE_CASE;
    ic.type = ControlType::CheckBox;
    ic.label = "Ignore Case";
    ic.checked = scrollSearch.ignoreCase;
    add(ic);
    // Copied for its type; id, label and state must all be set anew.
    Control fc = ic;
    fc.id = ID_SEARCH_FROM_CURSOR;
    fc.label = "From Cursor";
    fc.checked = scrollSearch.fromCursor;
    add(fc);
    add(button(DID_OK, "OK", true));
    add(button(DID_CANCEL, "Cancel"));
    focusId = ID_SEARCH_TEXT;
}

void ScrollSearchDialog::onCommand(int id) {
    if (id == DID_OK) {
        // The values are taken before the base class handles the command. The cut to 79 holds even
        // if the field delivers more.
        scrollSearch.text = ctl(ID_SEARCH_TEXT).text.substr(0, 79);
        scrollSearch.ignoreCase = ctl(ID_SEARCH_IGNORE_CASE).checked;
        scrollSearch.fromCursor = ctl(ID_SEARCH_FROM_CURSOR).checked;
    }
    Dialog::onCommand(id);
}

ScrollColorDialog::ScrollColorDialog() {
    dialogId = DLG_SCROLL_COLORS;
    title = "Extended Scroll Back Colors";
    for (int which = 0; which < 2; ++which) {
        Control l;
        l.id = which ? ID_COLOR_BACKGROUND : ID_COLOR_FOREGROUND;
        l.type = ControlType::ListBox;
        l.label = which ? "Background" : "Foreground";
        l.items.assign(kColourNames, kColourNames + 16);
        std::int32_t colour = which ? setup.extScrollBackColor : setup.extScrollTextColor;
        l.selected = IndexOfWindowColour(colour);  // -3 and 0 (the defaults) select nothing
        add(l);
    }
    add(button(DID_OK, "OK", true));
    add(button(DID_CANCEL, "Cancel"));
}

void ScrollColorDialog::onCommand(int id) {
    if (id == DID_OK) {
        int fg = ctl(ID_COLOR_FOREGROUND).selected, bg = ctl(ID_COLOR_BACKGROUND).selected;
        // A selection of -1 means no row was chosen and stores the default. Row 4 ("Red") stores
        // 10, which the constructor turns back into row 4.
        setup.extScrollTextColor = fg >= 0 && fg < 16 ? WindowColourOfIndex(fg) : -3;
        setup.extScrollBackColor = bg >= 0 && bg < 16 ? WindowColourOfIndex(bg) : 0;
        setupModified = true;
    }
    Dialog::onCommand(id);
}

}  // namespace kv
