// The terminal's character-cell grid: 242 rows of 132 cells, each a character
// byte (code page 437/850) and a CGA attribute byte, with a parallel attribute
// save array, the text state (cursor, current attribute, page bottom, view) and
// the cell operations the emulators use. Only the window thread writes it.
//
// Nothing here paints. "Showing" a run of cells or the whole view is a change
// notification handed to the ScreenView installed by the window; a view paints
// those cells from the grid. The emulators never repaint cell by cell: the TTY
// writer shows each changed run of a line once, the VT emulation shows the
// view once per chunk.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

constexpr int GRID_ROWS = 242;
constexpr int GRID_COLUMNS = 132;
constexpr int ROW_STRIDE = 2 * GRID_COLUMNS;  // 264 bytes per row
constexpr int LAST_GRID_ROW = GRID_ROWS - 1;  // 241
constexpr int LAST_GRID_COLUMN = GRID_COLUMNS - 1;  // 131
// Lines = CLEAR_LINES in a scroll clears the rectangle.
constexpr int CLEAR_LINES = 0xFFFF;
// Bits of ScreenBuffer::cellFlags.
constexpr std::uint8_t CELL_UNDERLINE = 0x01;

// The 16 colour names of every colour list, by CGA index.
extern const char* const colourNames[16];

// Receives the change notifications of the grid. All calls come on the window
// thread, from inside the emulators or the grid operations.
class ScreenView {
public:
    virtual ~ScreenView() = default;
    // Cells (row, firstColumn … firstColumn + count − 1) changed: paint them.
    virtual void showRun(int row, int firstColumn, int count) = 0;
    // Repaint the whole visible rectangle from the view origin.
    virtual void showView() = 0;
    // The visible cursor was placed (grid coordinates).
    virtual void cursorMoved(int /*row*/, int /*column*/) {}
    // The top-left cell shown changed; scroll bars follow.
    virtual void viewOriginMoved(int /*row*/, int /*column*/) {}
    // The display last column changed (horizontal scroll bar range).
    virtual void lastColumnChanged(int /*lastColumn*/) {}
    // Cursor blink: 1 visible, −1 hidden.
    virtual void cursorBlinked(int /*value*/) {}
};

// A scroll bar as the window sets it: position in 0 … maximum, thumb of
// `thumb` units out of `total`.
struct ScrollBarState {
    int position = 0;
    int maximum = 0;
    int thumb = 0;
    int total = 0;
};

class ScreenBuffer {
public:
    ScreenBuffer();
    ScreenBuffer(const ScreenBuffer&) = delete;
    ScreenBuffer& operator=(const ScreenBuffer&) = delete;

    // Cells: cell (r, c) is at cells[ROW_STRIDE * r + 2 * c] (character), +1
    // (attribute), rows 0 … 241 contiguous. Both arrays lie in a taller store:
    // scrolling the whole grid up moves these pointers a row down the store
    // instead of moving the cells (they are copied back to the store's start
    // once the store is used up), so do not keep the pointers across a chunk.
    std::uint8_t* cells;
    // One attribute per cell, index GRID_COLUMNS * r + c; kept in step by every write.
    std::uint8_t* savedAttributes;
    // Rendition the CGA attribute byte has no bit for, one byte per cell laid
    // out as savedAttributes (CELL_UNDERLINE); moved by every scroll, cleared
    // by every fill. Only the VT emulation writes it (writeFlaggedCell) and
    // only a VT screen shows it.
    std::uint8_t* cellFlags;

    // Text state.
    std::uint16_t cursorRow = 0;
    std::uint16_t cursorColumn = 0;
    std::uint8_t currentAttribute = 7;
    std::uint8_t currentFlags = 0;       // cellFlags given to written characters (set with setFlags)
    // Whether any cell flag was ever set: until then every flag is 0 and the
    // scrolls leave the flag array alone.
    bool flagsInUse = false;
    std::uint8_t blankCell[2] = {' ', 7};
    std::uint16_t pageBottom = 0;        // TTY/ANSI: last row of the current page
    std::uint16_t displayLastColumn = 79;
    std::int16_t viewOriginRow = 0;
    std::int16_t viewOriginColumn = 0;
    std::uint16_t visibleRows = 25;
    std::uint16_t visibleColumns = 80;
    std::int16_t cellWidth = 8;
    std::int16_t cellHeight = 16;
    std::int16_t cursorBlink = 1;
    // Where the visible cursor was last placed.
    std::uint16_t shownCursorRow = 0;
    std::uint16_t shownCursorColumn = 0;

    // Notification counters (benchmarks and tests check the show discipline).
    unsigned long runsShown = 0;
    unsigned long viewsShown = 0;

    ScreenView* view = nullptr;
    // Set by every scroll and block attribute change: the view must be shown
    // again. The emulators show it once at the end of the chunk.
    bool refreshPending = false;
    void flushRefresh() {
        if (refreshPending) showView();
    }

    // Creation: display last column 79, attribute and blank cell from
    // setup.textAttribute, whole grid cleared, cursor and view at (0, 0),
    // page bottom at the first page's bottom.
    void create();

    std::uint8_t character(int row, int column) const { return cells[ROW_STRIDE * row + 2 * column]; }
    std::uint8_t attribute(int row, int column) const { return cells[ROW_STRIDE * row + 2 * column + 1]; }
    const std::uint8_t* rowCells(int row) const { return cells + ROW_STRIDE * row; }

    // Sets the current attribute and the blank cell's attribute with it; the
    // current cell flags go back to none.
    void setAttribute(std::uint8_t attribute);
    // Sets the cell flags given to written characters.
    void setFlags(std::uint8_t flags) {
        currentFlags = flags;
        if (flags) flagsInUse = true;
    }

    // Stores character and current attribute (and the attribute in the save array).
    void writeCell(int row, int column, std::uint8_t ch) {
        std::uint8_t* p = cells + ROW_STRIDE * row + 2 * column;
        p[0] = ch;
        p[1] = currentAttribute;
        savedAttributes[GRID_COLUMNS * row + column] = currentAttribute;
    }
    // writeCell with the current cell flags (the VT emulation; TTY and ANSI
    // have no rendition beyond the attribute byte and leave the flags alone).
    void writeFlaggedCell(int row, int column, std::uint8_t ch) {
        writeCell(row, column, ch);
        cellFlags[GRID_COLUMNS * row + column] = currentFlags;
    }
    std::uint8_t flags(int row, int column) const { return cellFlags[GRID_COLUMNS * row + column]; }
    void showRun(int row, int firstColumn, int count);
    void showView();

    // Rectangles are inclusive and clipped to the grid; `lines` = CLEAR_LINES
    // (or at least the rectangle's size) clears it. Fill: the blank cell, or a
    // space with `fillAttribute` when it is 0 … 255.
    void scrollUp(int top, int left, int bottom, int right, int lines, int fillAttribute = -1);
    void scrollDown(int top, int left, int bottom, int right, int lines, int fillAttribute = -1);
    void scrollLeft(int top, int left, int bottom, int right, int lines, int fillAttribute = -1);
    void scrollRight(int top, int left, int bottom, int right, int lines, int fillAttribute = -1);
    // Hands the top `lines` rows to the scroll-back sink before a scroll moves
    // them out of the grid or the screen.
    void reportScrolledOff(int lines);
    // Fills the rectangle with blanks (scroll up by CLEAR_LINES).
    void clearRect(int top, int left, int bottom, int right) { scrollUp(top, left, bottom, right, CLEAR_LINES); }

    // Sets the attribute of count cells from (row, column), continuing on the
    // following rows; stops at the end of the grid.
    void writeAttributes(int row, int column, int count, std::uint8_t attribute);
    void setCursor(int row, int column);
    void setViewOrigin(int row, int column);
    // Copies up to count characters of a row from firstColumn, stopping after
    // column 131; returns the number copied.
    int readText(int row, int firstColumn, int count, char* out) const;

    // Clear screen: attribute from setup.textAttribute, rows 0 … 240 cleared,
    // cursor and view at (0, 0), scroll bars at 0, WM_USER+9 with 0 posted to
    // the terminal window.
    void clearScreen();

    // Window arithmetic. The window reports its size in pixels; the grid keeps
    // visible rows/columns = size / cell size.
    void setWindowSize(int widthPixels, int heightPixels);
    void setCellSize(int width, int height);
    // Keeps the cursor in view: mode bit 0 vertical, bit 1 horizontal
    // (setup.autoVerticalScroll + 2 * setup.autoHorizontalScroll).
    void keepCursorInView(int mode);
    int maxViewOriginRow() const;     // 241 − visible rows (not below 0)
    int maxViewOriginColumn() const;  // display last column + 1 − visible columns (not below 0)
    ScrollBarState verticalScrollBar() const;
    ScrollBarState horizontalScrollBar() const;
    // Moves the view by whole rows / columns, clamped as the scroll bars are.
    void scrollViewBy(int rows, int columns);
    void setDisplayLastColumn(int lastColumn);
    // Flips the cursor blink value (the 500 ms window timer).
    void blinkCursor();

    // Fills columns left … right of a row with blanks of the attribute.
    void fillBlanks(int row, int left, int right, std::uint8_t attribute);

private:
    static constexpr int STORE_ROWS = 1024;
    void scrollWholeGridUp(int lines, std::uint8_t fill);
    std::uint8_t blankRow_[ROW_STRIDE] = {};
    int blankRowAttribute_ = -1;
    std::uint8_t cellStore_[STORE_ROWS * ROW_STRIDE];
    std::uint8_t attributeStore_[STORE_ROWS * GRID_COLUMNS];
    std::uint8_t flagStore_[STORE_ROWS * GRID_COLUMNS];
};

// The one grid of the program (touched only on the window thread).
extern ScreenBuffer screen;

}  // namespace kv
