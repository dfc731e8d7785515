// The extended scroll-back buffer: a ring of fixed-size text blocks holding
// everything the terminal has shown, plus the two files that carry the screen
// ("scroll.dat") and the scroll-back text ("escroll.dat") from one run to the next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dialog.h"

namespace kv {

constexpr std::uint32_t kScrollBlockBytes = 4096;  // allocated per block
constexpr std::uint32_t kScrollBlockText = 3900;   // of which this much holds text
// Larger block counts (about 1 GiB of text) are treated as an allocation failure.
constexpr std::uint32_t kMaxScrollBlocks = 262144;

constexpr int kScreenRows = 242;
constexpr int kScreenColumns = 132;
constexpr int kScreenRowBytes = 264;  // (character, attribute) per cell

struct ScrollBackBuffer {
    std::uint32_t blocks = 0;                        // N; 0 = no buffer
    std::vector<std::unique_ptr<char[]>> table;      // N entries, allocated on demand
    std::uint32_t current = 0;                       // block being filled
    std::uint32_t fill = 0;                          // bytes in the current block
    bool notWrapped = true;                          // until the ring has gone round once
};
extern ScrollBackBuffer scrollBack;

// Creates the buffer for `blocks` blocks (no files are read). Returns false and
// leaves no buffer when memory cannot be had; a failing block allocation shows
// "Error Sub-Allocating memory." titled "Memory Error!".
bool CreateScrollBack(std::uint32_t blocks);
// Creates the buffer for Setup.extScrollBlocks, then loads escroll.dat and
// scroll.dat from the working directory when saving them is enabled.
bool AllocateScrollBack();
void FreeScrollBack();
void AppendScrollBack(const char* bytes, std::size_t count);
// The buffer's text, oldest first.
std::string ScrollBackText();
// The pieces in import order: full blocks of 3900 bytes, then the fill of the current block.
std::vector<std::pair<const char*, std::size_t>> ScrollBackPieces();

// escroll.dat: the text, oldest first. Missing/unreadable files are skipped.
bool LoadScrollText(const std::string& path);
bool SaveScrollText(const std::string& path);

// scroll.dat: cursor row and column (u16 LE), then rows 0..cursor row of the
// 242 x 264-byte grid. A file whose cursor lies outside the grid or that is
// shorter than it says is skipped as unreadable.
bool ReadScreenFile(const std::string& path, std::uint16_t& row, std::uint16_t& column,
                    std::uint8_t* grid /* kScreenRows * kScreenRowBytes */);
bool WriteScreenFile(const std::string& path, std::uint16_t row, std::uint16_t column,
                     const std::uint8_t* grid);

// Writes both files into the working directory as the setup says (program end).
void SaveScrollFiles();
// Where scroll.dat and escroll.dat live (the working directory, ending in '/').
// Empty means the current directory.
extern std::string scrollFileDirectory;

// The search of the scroll-back window: text, "Ignore Case", "From Cursor",
// kept for the whole run.
struct ScrollSearch {
    std::string text;
    bool ignoreCase = false;
    bool fromCursor = false;
};
extern ScrollSearch scrollSearch;
// Position of the first match at or after `from`, or std::string::npos.
std::size_t FindScrollText(const std::string& haystack, const std::string& needle, std::size_t from, bool ignoreCase);

enum : int {
    DLG_SCROLL_SEARCH = 400, ID_SEARCH_TEXT = 401, ID_SEARCH_IGNORE_CASE = 402, ID_SEARCH_FROM_CURSOR = 403,
    DLG_SCROLL_COLORS = 1000, ID_COLOR_FOREGROUND = 1001, ID_COLOR_BACKGROUND = 1002,
};

// "Scroll Buffer Search": OK stores the three values in scrollSearch, Cancel leaves them.
class ScrollSearchDialog : public Dialog {
public:
    ScrollSearchDialog();
    void onCommand(int id) override;
};

// The window-system colours of the 16 colour indices (black, dark blue, dark
// green, dark cyan, dark red, dark pink, brown, pale grey, dark grey, blue,
// green, cyan, red, pink, yellow, white), and back: -1 for a colour outside the
// table (the default text colour -3, the default background 0).
int WindowColourOfIndex(int index);
int IndexOfWindowColour(int colour);

// "Extended Scroll Back Colors": OK stores Setup.extScrollTextColor (no
// selection: -3) and Setup.extScrollBackColor (no selection: 0).
class ScrollColorDialog : public Dialog {
public:
    ScrollColorDialog();
    void onCommand(int id) override;
};

}  // namespace kv
