/*
 * Keeps the terminal's grid in three parallel arrays (character and attribute pairs, saved
 * attributes, cell flags) together with the cursor and the part of the grid the window shows. The
 * arrays are reached through pointers into larger stores, so scrolling the full grid can move the
 * pointers instead of the rows. Scrolls and attribute writes change the arrays and raise
 * refreshPending; showView clears it and asks the view, if one is attached, to draw. The writing
 * position (cursorRow, cursorColumn) is separate from the shown cursor, and keepCursorInView
 * copies the first to the second and moves the view origin after it.
 */
#include "term/ScreenBuffer.h"

#include <algorithm>
#include <cstring>

#include "config/Setup.h"
#include "platform/Messages.h"
#include "term/Sinks.h"

namespace kv {

class ScreenBuffer;
static void fillCells(ScreenBuffer& s, int row, int left, int right, std::uint8_t attribute);

ScreenBuffer screen;

// Indexed by PC colour number: bit 0 is blue, bit 1 green, bit 2 red and bit 3 the bright half. So
// 6 (red and green) is Brown and 14, the same with bit 3, is Yellow.
const char* const colourNames[16] = {
    "Black", "Blue", "Green", "Cyan", "Red", "Magenta", "Brown", "White",
    "Dark Grey", "Light Blue", "Light Green", "Light Cyan", "Light Red", "Pink", "Yellow", "Bright White",
};

namespace {

// Both edges are inclusive, so a single cell has top == bottom and left == right.
struct Rect {
    int top, left, bottom, right;
    bool empty() const { return top > bottom || left > right; }
};

// Cuts a rectangle to the grid. One that lies wholly outside comes back with crossed edges, for
// example top above LAST_GRID_ROW with bottom cut down to it, and empty() then reports it.
Rect clip(int top, int left, int bottom, int right) {
    return Rect{std::max(top, 0), std::max(left, 0), std::min(bottom, LAST_GRID_ROW),
                std::min(right, LAST_GRID_COLUMN)};
}

}  // namespace

ScreenBuffer::ScreenBuffer() : cells(cellStore_), savedAttributes(attributeStore_), cellFlags(flagStore_) {}

// Needs 0 < n < GRID_ROWS, which scrollUp ensures. With n = 1 the pointers advance one row, old
// row 1 becomes row 0 without being copied, and just the last row is blanked. Addresses taken from
// cells, savedAttributes or cellFlags before the call no longer match their rows afterwards.
void ScreenBuffer::scrollWholeGridUp(int n, std::uint8_t fill) {
    int keep = GRID_ROWS - n;
    std::uint8_t* storeEnd = cellStore_ + sizeof cellStore_;
    // The slid grid must still end inside the store. The three pointers move by the same number of
    // rows, or attributes and flags would belong to other cells.
    if (cells + ROW_STRIDE * (GRID_ROWS + n) <= storeEnd) {
        cells += ROW_STRIDE * n;
        savedAttributes += GRID_COLUMNS * n;
        cellFlags += GRID_COLUMNS * n;
    } else {
        // No room is left, so the surviving rows go back to the start of the store and sliding can
        // begin again. memmove is needed because source and target can overlap.
        std::memmove(cellStore_, cells + ROW_STRIDE * n, ROW_STRIDE * keep);
        std::memmove(attributeStore_, savedAttributes + GRID_COLUMNS * n, GRID_COLUMNS * keep);
        if (flagsInUse) std::memmove(flagStore_, cellFlags + GRID_COLUMNS * n, GRID_COLUMNS * keep);
        cells = cellStore_;
        savedAttributes = attributeStore_;
        cellFlags = flagStore_;
    }
    for (int row = keep; row < GRID_ROWS; ++row) fillCells(*this, row, 0, LAST_GRID_COLUMN, fill);
}

void ScreenBuffer::create() {
    displayLastColumn = 79;
    currentFlags = 0;
    setAttribute(setup.textAttribute);
    clearRect(0, 0, LAST_GRID_ROW, LAST_GRID_COLUMN);
    // Clears the whole flag store, not just the current grid, so rows that a later slide uncovers
    // start with zero flags while flagsInUse is false.
    std::memset(flagStore_, 0, sizeof flagStore_);
    flagsInUse = false;
    cursorRow = cursorColumn = 0;
    viewOriginRow = viewOriginColumn = 0;
    // The first page starts at row 0, so its bottom lies a page length below.
    pageBottom = static_cast<std::uint16_t>(std::clamp<int>(setup.ansiPageLength, 1, 240));
    cursorBlink = 1;
    setCursor(0, 0);
}

void ScreenBuffer::setAttribute(std::uint8_t a) {
    currentAttribute = a;
    currentFlags = 0;  // the VT rendition sets its flags after the attribute
    blankCell[0] = ' ';
    blankCell[1] = a;
}

// Counts the run even when no view is attached. Rows outside the grid are dropped here, but the
// columns are passed on unchecked.
void ScreenBuffer::showRun(int row, int firstColumn, int count) {
    if (count <= 0 || row < 0 || row > LAST_GRID_ROW) return;
    ++runsShown;
    if (view) view->showRun(row, firstColumn, count);
}

void ScreenBuffer::showView() {
    // Cleared before the view is called, so a change made during the drawing raises it again and
    // is not lost.
    refreshPending = false;
    ++viewsShown;
    if (view) view->showView();
}

static void fillCells(ScreenBuffer& s, int row, int left, int right, std::uint8_t attribute) {
    s.fillBlanks(row, left, right, attribute);
}

// Does no clipping: the caller passes a row in the grid and left <= right. One prepared blank row
// is kept and rebuilt when the attribute changes, so repeated fills in one colour are plain
// copies.
void ScreenBuffer::fillBlanks(int row, int left, int right, std::uint8_t attribute) {
    if (blankRowAttribute_ != attribute) {
        for (int c = 0; c < GRID_COLUMNS; ++c) {
            blankRow_[2 * c] = ' ';
            blankRow_[2 * c + 1] = attribute;
        }
        blankRowAttribute_ = attribute;
    }
    std::memcpy(cells + ROW_STRIDE * row + 2 * left, blankRow_, 2 * (right - left + 1));
    std::memset(savedAttributes + GRID_COLUMNS * row + left, attribute, right - left + 1);
    if (flagsInUse) std::memset(cellFlags + GRID_COLUMNS * row + left, 0, right - left + 1);
}

// Moves cells (two bytes each) and saved attributes (one byte each). Flags are left to
// copyRowFlags, which callers run only while flagsInUse is set.
static void copyRowSegment(ScreenBuffer& s, int toRow, int fromRow, int left, int right) {
    std::memmove(s.cells + ROW_STRIDE * toRow + 2 * left, s.cells + ROW_STRIDE * fromRow + 2 * left,
                 2 * (right - left + 1));
    std::memmove(s.savedAttributes + GRID_COLUMNS * toRow + left,
                 s.savedAttributes + GRID_COLUMNS * fromRow + left, right - left + 1);
}

// The cell flags of a row segment, moved as copyRowSegment moves the cells.
static void copyRowFlags(ScreenBuffer& s, int toRow, int fromRow, int left, int right) {
    std::memmove(s.cellFlags + GRID_COLUMNS * toRow + left, s.cellFlags + GRID_COLUMNS * fromRow + left,
                 right - left + 1);
}

// Blanks take fillAttribute, or the current blank attribute when it is negative. In rows 0 to 4
// with lines = 2, rows 2 to 4 move to 0 to 2 and rows 3 and 4 are blanked; lines at or above the
// height blank everything.
void ScreenBuffer::scrollUp(int top, int left, int bottom, int right, int lines, int fillAttribute) {
    Rect r = clip(top, left, bottom, right);
    if (r.empty() || lines <= 0) return;
    refreshPending = true;
    std::uint8_t fill = fillAttribute >= 0 ? static_cast<std::uint8_t>(fillAttribute) : blankCell[1];
    int height = r.bottom - r.top + 1;
    int n = std::min(lines, height);
    // Sliding the pointers shifts every column of every row, so it fits only a scroll of the full
    // grid that leaves some rows standing.
    if (n < height && r.top == 0 && r.bottom == LAST_GRID_ROW && r.left == 0 && r.right == LAST_GRID_COLUMN) {
        scrollWholeGridUp(n, fill);
        return;
    }
    // Goes from the top down so that each row is read before it is overwritten.
    for (int row = r.top; row + n <= r.bottom; ++row) copyRowSegment(*this, row, row + n, r.left, r.right);
    if (flagsInUse)
        for (int row = r.top; row + n <= r.bottom; ++row) copyRowFlags(*this, row, row + n, r.left, r.right);
    for (int row = r.bottom - n + 1; row <= r.bottom; ++row) fillCells(*this, row, r.left, r.right, fill);
}

// Reads the rows from the top of the grid as they stand, so it has to run before the scroll that
// removes them.
void ScreenBuffer::reportScrolledOff(int lines) {
    TerminalSinks& sinks = terminalSinks();
    for (int i = 0; i < std::min(lines, GRID_ROWS); ++i) sinks.lineScrolledOff(rowCells(i), GRID_COLUMNS);
}

void ScreenBuffer::scrollDown(int top, int left, int bottom, int right, int lines, int fillAttribute) {
    Rect r = clip(top, left, bottom, right);
    if (r.empty() || lines <= 0) return;
    refreshPending = true;
    std::uint8_t fill = fillAttribute >= 0 ? static_cast<std::uint8_t>(fillAttribute) : blankCell[1];
    int height = r.bottom - r.top + 1;
    int n = std::min(lines, height);
    // Goes from the bottom up, the reverse of scrollUp, so a source row is copied before it
    // becomes a target. In rows 0 to 4 with n = 2, row 4 takes row 2, row 3 takes row 1, row 2
    // takes row 0, and rows 0 and 1 are blanked.
    for (int row = r.bottom; row - n >= r.top; --row) copyRowSegment(*this, row, row - n, r.left, r.right);
    if (flagsInUse)
        for (int row = r.bottom; row - n >= r.top; --row) copyRowFlags(*this, row, row - n, r.left, r.right);
    for (int row = r.top; row < r.top + n; ++row) fillCells(*this, row, r.left, r.right, fill);
}

// Here lines counts columns. In columns 0 to 9 with lines = 3, cells 3 to 9 move to 0 to 6 and 7
// to 9 are blanked; each row's own ranges overlap, hence memmove.
void ScreenBuffer::scrollLeft(int top, int left, int bottom, int right, int lines, int fillAttribute) {
    Rect r = clip(top, left, bottom, right);
    if (r.empty() || lines <= 0) return;
    refreshPending = true;
    std::uint8_t fill = fillAttribute >= 0 ? static_cast<std::uint8_t>(fillAttribute) : blankCell[1];
    int width = r.right - r.left + 1;
    int n = std::min(lines, width);
    for (int row = r.top; row <= r.bottom; ++row) {
        if (n < width) {
            std::memmove(cells + ROW_STRIDE * row + 2 * r.left, cells + ROW_STRIDE * row + 2 * (r.left + n),
                         2 * (width - n));
            std::memmove(savedAttributes + GRID_COLUMNS * row + r.left,
                         savedAttributes + GRID_COLUMNS * row + r.left + n, width - n);
            if (flagsInUse)
                std::memmove(cellFlags + GRID_COLUMNS * row + r.left, cellFlags + GRID_COLUMNS * row + r.left + n,
                             width - n);
        }
        fillCells(*this, row, r.right - n + 1, r.right, fill);
    }
}

// Mirror of scrollLeft: in columns 0 to 9 with lines = 3, cells 0 to 6 move to 3 to 9 and 0 to 2
// are blanked.
void ScreenBuffer::scrollRight(int top, int left, int bottom, int right, int lines, int fillAttribute) {
    Rect r = clip(top, left, bottom, right);
    if (r.empty() || lines <= 0) return;
    refreshPending = true;
    std::uint8_t fill = fillAttribute >= 0 ? static_cast<std::uint8_t>(fillAttribute) : blankCell[1];
    int width = r.right - r.left + 1;
    int n = std::min(lines, width);
    for (int row = r.top; row <= r.bottom; ++row) {
        if (n < width) {
            std::memmove(cells + ROW_STRIDE * row + 2 * (r.left + n), cells + ROW_STRIDE * row + 2 * r.left,
                         2 * (width - n));
            std::memmove(savedAttributes + GRID_COLUMNS * row + r.left + n,
                         savedAttributes + GRID_COLUMNS * row + r.left, width - n);
            if (flagsInUse)
                std::memmove(cellFlags + GRID_COLUMNS * row + r.left + n, cellFlags + GRID_COLUMNS * row + r.left,
                             width - n);
        }
        fillCells(*this, row, r.left, r.left + n - 1, fill);
    }
}

// Treats the grid as one line of cells, so a count that passes the end of a row goes on in the
// next one and stops at the end of the grid. Characters and flags stay as they are.
void ScreenBuffer::writeAttributes(int row, int column, int count, std::uint8_t a) {
    if (row < 0 || column < 0 || column > LAST_GRID_COLUMN) return;
    long index = static_cast<long>(row) * GRID_COLUMNS + column;
    long end = std::min<long>(index + std::max(count, 0), static_cast<long>(GRID_ROWS) * GRID_COLUMNS);
    if (end > index) refreshPending = true;
    for (; index < end; ++index) {
        cells[2 * index + 1] = a;
        savedAttributes[index] = a;
    }
}

// Moves the shown cursor only; cursorRow and cursorColumn keep their values.
void ScreenBuffer::setCursor(int row, int column) {
    shownCursorRow = static_cast<std::uint16_t>(std::clamp(row, 0, LAST_GRID_ROW));
    shownCursorColumn = static_cast<std::uint16_t>(std::clamp(column, 0, LAST_GRID_COLUMN));
    if (view) view->cursorMoved(shownCursorRow, shownCursorColumn);
}

// Limits the origin to the grid, not to the largest useful origin; callers that need the tighter
// limit clamp first.
void ScreenBuffer::setViewOrigin(int row, int column) {
    viewOriginRow = static_cast<std::int16_t>(std::clamp(row, 0, LAST_GRID_ROW));
    viewOriginColumn = static_cast<std::int16_t>(std::clamp(column, 0, LAST_GRID_COLUMN));
    if (view) view->viewOriginMoved(viewOriginRow, viewOriginColumn);
}

// Returns the number of characters stored, cut at the end of the row. No terminating zero is
// written, so the caller must use the returned length.
int ScreenBuffer::readText(int row, int firstColumn, int count, char* out) const {
    if (row < 0 || row > LAST_GRID_ROW || firstColumn < 0 || firstColumn > LAST_GRID_COLUMN || count <= 0) return 0;
    int n = std::min(count, GRID_COLUMNS - firstColumn);
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(character(row, firstColumn + i));
    return n;
}

// Does not draw by itself: the posted message or refreshPending brings the redraw.
void ScreenBuffer::clearScreen() {
    setAttribute(setup.textAttribute);
    currentFlags = 0;
    clearRect(0, 0, 240, LAST_GRID_COLUMN);
    cursorRow = cursorColumn = 0;
    pageBottom = static_cast<std::uint16_t>(std::clamp<int>(setup.ansiPageLength, 1, 240));
    setViewOrigin(0, 0);
    setCursor(0, 0);
    TerminalSinks& sinks = terminalSinks();
    // The terminal window refreshes on an empty chunk; without one the next
    // chunk's end shows the cleared view.
    if (sinks.terminalWindow) mainQueue().post(sinks.terminalWindow, WM_USER + 9, 0);
    refreshPending = true;
}

// The minimum of 1 keeps the divisions in setWindowSize valid. Visible rows and columns are not
// recomputed here, so setWindowSize has to follow a change of cell size.
void ScreenBuffer::setCellSize(int width, int height) {
    cellWidth = static_cast<std::int16_t>(std::max(width, 1));
    cellHeight = static_cast<std::int16_t>(std::max(height, 1));
}

// Counts whole cells only: 410 pixels at a cell height of 16 give 25 rows.
void ScreenBuffer::setWindowSize(int widthPixels, int heightPixels) {
    visibleRows = static_cast<std::uint16_t>(std::clamp(heightPixels / cellHeight, 0, GRID_ROWS));
    visibleColumns = static_cast<std::uint16_t>(std::clamp(widthPixels / cellWidth, 0, GRID_COLUMNS));
}

int ScreenBuffer::maxViewOriginRow() const { return std::max(LAST_GRID_ROW - visibleRows, 0); }

// With last column 79 and 60 visible columns the result is 20, which puts column 79 at the right
// edge. A window wider than the display gives 0.
int ScreenBuffer::maxViewOriginColumn() const { return std::max(displayLastColumn + 1 - visibleColumns, 0); }

// Bit 0 of mode follows the cursor by rows, bit 1 by columns. With origin 0, 25 visible rows and
// the cursor on row 30, the origin becomes 6 and the cursor sits on the last visible row.
void ScreenBuffer::keepCursorInView(int mode) {
    int row = viewOriginRow;
    int column = viewOriginColumn;
    if (mode & 1) {
        if (cursorRow >= row + visibleRows) row = cursorRow - visibleRows + 1;
        if (cursorRow < row) row = cursorRow;
    }
    if (mode & 2) {
        // Jumps past the cursor so that typing does not move the view at each character: cursor
        // column 65 with 60 visible columns and last column 79 gives origin 13.
        if (cursorColumn > column + visibleColumns)
            column = std::min(cursorColumn - visibleColumns + 8, displayLastColumn - visibleColumns - 1);
        if (cursorColumn < column) column = cursorColumn;
        column = std::clamp(column, 0, maxViewOriginColumn());
    }
    setCursor(cursorRow, cursorColumn);
    row = std::clamp(row, 0, maxViewOriginRow());
    if (row != viewOriginRow || column != viewOriginColumn) setViewOrigin(row, column);
}

// The position is clamped because a window that grows lowers the maximum without moving the
// origin.
ScrollBarState ScreenBuffer::verticalScrollBar() const {
    return ScrollBarState{std::clamp<int>(viewOriginRow, 0, maxViewOriginRow()), maxViewOriginRow(), visibleRows,
                          GRID_ROWS};
}

ScrollBarState ScreenBuffer::horizontalScrollBar() const {
    return ScrollBarState{std::clamp<int>(viewOriginColumn, 0, maxViewOriginColumn()), maxViewOriginColumn(),
                          visibleColumns, displayLastColumn + 1};
}

// Draws only if the clamped origin really changed, so scrolling against an edge costs nothing.
void ScreenBuffer::scrollViewBy(int rows, int columns) {
    int row = std::clamp(viewOriginRow + rows, 0, maxViewOriginRow());
    int column = std::clamp(viewOriginColumn + columns, 0, maxViewOriginColumn());
    if (row != viewOriginRow || column != viewOriginColumn) {
        setViewOrigin(row, column);
        showView();
    }
}

void ScreenBuffer::setDisplayLastColumn(int lastColumn) {
    displayLastColumn = static_cast<std::uint16_t>(std::clamp(lastColumn, 0, LAST_GRID_COLUMN));
    // A narrower display lowers the largest origin: with 60 visible columns, going from last
    // column 131 to 79 pulls an origin of 72 back to 20.
    if (viewOriginColumn > maxViewOriginColumn()) setViewOrigin(viewOriginRow, maxViewOriginColumn());
    if (view) view->lastColumnChanged(displayLastColumn);
}

// The phase is held in the sign, so cursorBlink must never be 0; create starts it at 1.
void ScreenBuffer::blinkCursor() {
    cursorBlink = static_cast<std::int16_t>(-cursorBlink);
    if (view) view->cursorBlinked(cursorBlink);
}

}  // namespace kv
