// The terminal window: received chunks, the view over the 242 x 132 grid, the
// scroll bars, the mouse selection and the double click.
#include "ui/TerminalWindow.h"

#include <algorithm>

#include "config/Profile.h"
#include "config/Setup.h"
#include "platform/Ui.h"
#include "term/Emulator.h"
#include "term/Keyboard.h"
#include "ui/Hub.h"

namespace kv {

TerminalEngine terminalEngine;

// The title is built at the first call, and callers change it through the reference.
std::string& baseTitle() {
    static std::string title = "Kavrix";
    return title;
}

TerminalWindow& terminalWindow() {
    static TerminalWindow window;
    return window;
}

TerminalWindow::TerminalWindow() = default;
TerminalWindow::~TerminalWindow() = default;

HWND TerminalWindow::create() {
    // A second call must not register another handler or start the blink timer again.
    if (hwnd_) return hwnd_;
    // The handler keeps this, so destroy has to end the registration before the object goes away.
    hwnd_ = mainQueue().registerWindow([this](const Message& m) { return windowProc(m); });
    ui().startTimer(hwnd_, TIMER_CURSOR_BLINK, 500);
    return hwnd_;
}

void TerminalWindow::destroy() {
    if (!hwnd_) return;
    ui().stopTimer(hwnd_, TIMER_SELECT_SCROLL);
    ui().stopTimer(hwnd_, TIMER_CURSOR_BLINK);
    mainQueue().unregisterWindow(hwnd_);
    // Makes a second destroy do nothing and lets create register the window anew.
    hwnd_ = 0;
}

MRESULT TerminalWindow::windowProc(const Message& m) {
    switch (m.msg) {
    case WMU_RECEIVED:
        received(reinterpret_cast<const std::uint8_t*>(m.mp1), static_cast<std::size_t>(m.mp2));
        return 0;
    case WMU_SELECT_UPDATE: {
        // The casts to 16 bits bring back the sign: a pointer one pixel left of the window arrives
        // as 0xFFFF and must become -1, or the drag would scroll the wrong way.
        int x = static_cast<std::int16_t>(m.mp1 & 0xFFFF);
        int y = static_cast<std::int16_t>((m.mp1 >> 16) & 0xFFFF);
        updateSelection(x, y);
        return 0;
    }
    case WMU_SELECT_CLEAR: clearSelection(); return 0;
    case WM_TIMER:
        if (m.mp1 == TIMER_SELECT_SCROLL) autoScrollTick();
        else if (m.mp1 == TIMER_CURSOR_BLINK) screen.blinkCursor();
        return 0;
    case WM_COMMAND:
        // Commands given while the terminal has the focus act on the main window.
        if (hubHwnd) mainQueue().post(hubHwnd, WM_COMMAND, m.mp1, m.mp2);
        return 0;
    // Unpacks the two parameters: mp1 = 0x001C000D gives character 0x0D and scan code 0x1C.
    case WM_CHAR: key(static_cast<unsigned>(m.mp1 & 0xFFFF), static_cast<unsigned>(m.mp2 & 0xFFFF),
                      static_cast<unsigned>((m.mp2 >> 16) & 0xFFFF), static_cast<unsigned>((m.mp1 >> 16) & 0xFF));
        return 0;
    default: return 0;
    }
}

void TerminalWindow::received(const std::uint8_t* data, std::size_t n) {
    // Only a chunk (a buffer handed over by the receive thread or the screen
    // pipe) is answered. The empty message a clear screen posts is a refresh
    // alone: answering it would let the receive thread overwrite a chunk that
    // is still queued behind it.
    const bool chunk = data != nullptr;
    if (chunk && n) {
        if (terminalEngine.feed) terminalEngine.feed(data, n);
        else FeedReceived(data, n);
    }
    // The view can follow only after the feed, which may have moved the cursor.
    keepCursorInView();
    if (invalidate) invalidate();
    // Comes last, since the sender may reuse the buffer from here on. A chunk of length 0 is
    // answered as well, or its sender would go on waiting.
    if (chunk && postDisplayDone) postDisplayDone();
}

// Moves the view to the given origin, pulled into the range the grid allows. The scroll methods
// rely on this and pass positions unchecked: a line up from row 0 asks for -1 and stays at 0.
void TerminalWindow::setOrigin(int row, int column) {
    row = std::clamp(row, 0, screen.maxViewOriginRow());
    column = std::clamp(column, 0, screen.maxViewOriginColumn());
    screen.setViewOrigin(row, column);
    screen.showView();
    if (invalidate) invalidate();
}

void TerminalWindow::resize(int widthPixels, int heightPixels, int cellWidth, int cellHeight) {
    // Negative sizes count as 0. The cell size is set before the geometry is worked out, since the
    // visible rows and columns depend on it.
    widthPixels_ = std::max(0, widthPixels);
    heightPixels_ = std::max(0, heightPixels);
    screen.setCellSize(cellWidth, cellHeight);
    recomputeGeometry();
}

// Fits the view to the stored pixel size. With the cursor on row 100 and 25 visible rows the
// origin becomes 100 - 25 + 1 = 76, so rows 76 to 100 show; with the cursor on row 10 it is held
// at 0.
void TerminalWindow::recomputeGeometry() {
    screen.setWindowSize(widthPixels_, heightPixels_);
    // Read after setWindowSize, so that the counts belong to the new size.
    int rows = screen.visibleRows, columns = screen.visibleColumns;
    // The cursor's row becomes the last whole row of the view (one row lower
    // and it would sit in the part of a row below the last whole one).
    int row = std::clamp(static_cast<int>(screen.cursorRow) - rows + 1, 0, std::max(0, 239 - rows));
    // The column stays where it was unless the wider view no longer needs it: with last column 79
    // and 80 visible columns the limit is -1, which the outer max lifts to 0.
    int column = std::max(0, std::min<int>(screen.viewOriginColumn, screen.displayLastColumn - columns));
    screen.setViewOrigin(row, column);
    keepCursorInView();
    screen.showView();
    if (invalidate) invalidate();
}

void TerminalWindow::keepCursorInView() {
    // Bit 1 follows the cursor vertically, bit 2 horizontally, and 3 does both. With both settings
    // off the view stays where the user left it.
    int mode = (setup.autoVerticalScroll ? 1 : 0) + (setup.autoHorizontalScroll ? 2 : 0);
    if (mode) screen.keepCursorInView(mode);
}

// A page is the number of visible rows. The position argument counts only for SliderPosition.
void TerminalWindow::scrollVertical(ScrollCommand cmd, int position) {
    int row = screen.viewOriginRow;
    switch (cmd) {
    case ScrollCommand::LineUp: row -= 1; break;
    case ScrollCommand::LineDown: row += 1; break;
    case ScrollCommand::PageUp: row -= screen.visibleRows; break;
    case ScrollCommand::PageDown: row += screen.visibleRows; break;
    case ScrollCommand::SliderPosition: row = position; break;
    }
    setOrigin(row, screen.viewOriginColumn);
}

void TerminalWindow::scrollHorizontal(ScrollCommand cmd, int position) {
    int column = screen.viewOriginColumn;
    switch (cmd) {
    case ScrollCommand::LineUp: column -= 1; break;
    case ScrollCommand::LineDown: column += 1; break;
    // A page sideways is a fixed 8 columns, whatever the width of the view.
    case ScrollCommand::PageUp: column -= 8; break;
    case ScrollCommand::PageDown: column += 8; break;
    case ScrollCommand::SliderPosition: column = position; break;
    }
    setOrigin(screen.viewOriginRow, column);
}

std::uint8_t TerminalWindow::cellChar(int row, int column) const {
    // Cells off the grid read as blanks, so callers may ask for a position they have not clamped.
    if (row < 0 || row >= kGridRows || column < 0 || column >= kGridColumns) return ' ';
    return screen.character(row, column);
}

// The selection comes before the grid check. During a drag it shows only once the pointer has left
// its first cell, so a plain click does not flash a highlighted cell.
std::uint8_t TerminalWindow::displayAttribute(int row, int column) const {
    // The highlight is drawn over the cells, so text received meanwhile keeps
    // its own attribute when the selection goes away.
    if (((selecting_ && spread_) || selectionPresent_) && selection_.contains(row, column)) return kSelectionAttribute;
    if (row < 0 || row >= kGridRows || column < 0 || column >= kGridColumns) return setup.textAttribute;
    return screen.attribute(row, column);
}

void TerminalWindow::cellAt(int x, int y, bool /*dragging*/, int& row, int& column) const {
    // Rounds down where plain division rounds toward zero. With cells 8 pixels wide, x = -1 gives
    // -1 and x = -9 gives -2; plain division would put x = -1 in the first visible column. The
    // result is not clamped, which is left to the callers.
    auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // The max guards against division by zero while the cell size is still 0.
    column = floorDiv(x, std::max<int>(1, screen.cellWidth)) + screen.viewOriginColumn;
    row = floorDiv(y, std::max<int>(1, screen.cellHeight)) + screen.viewOriginRow;
}

void TerminalWindow::selectCells(int anchorRow, int anchorColumn, int currentRow, int currentColumn) {
    selection_.left = std::min(anchorColumn, currentColumn);
    selection_.right = std::max(anchorColumn, currentColumn);
    selection_.top = std::min(anchorRow, currentRow);
    selection_.bottom = std::max(anchorRow, currentRow);
    selectionPresent_ = true;
    if (invalidate) invalidate();
}

void TerminalWindow::buttonDown(int x, int y) {
    // A press while something is selected only removes the selection; a new drag needs another
    // press.
    if (selectionPresent_) {
        clearSelection();
        return;
    }
    int row, column;
    cellAt(x, y, false, row, column);
    row = std::clamp(row, 0, kGridRows - 2);
    column = std::clamp(column, 0, displayLastColumn());
    selecting_ = true;
    selectionPresent_ = false;
    spread_ = false;
    anchorRow_ = row;
    anchorColumn_ = column;
    // The order is left, top, right, bottom: a rectangle of one cell at the anchor.
    selection_ = {column, row, column, row};
    updateSelection(x, y);
}

void TerminalWindow::mouseMove(int x, int y) {
    if (selecting_) updateSelection(x, y);
}

// One step of a drag: scrolls the view if the pointer is outside, then finds the cell under it
// with the new origin and stretches the rectangle from the anchor to that cell. It runs for moves,
// for the release and for timer ticks.
void TerminalWindow::updateSelection(int x, int y) {
    if (!selecting_) return;
    autoScrollPending_ = false;
    // There is no limit test on this side; setOrigin stops the view at its last column.
    if (x >= widthPixels_) {
        setOrigin(originRow(), originColumn() + 1);
        autoScrollPending_ = true;
    } else if (x < 0 && originColumn() > 0) {
        setOrigin(originRow(), originColumn() - 1);
        autoScrollPending_ = true;
    }
    // Tested apart from the sideways case, so that a pointer beyond a corner scrolls both ways in
    // one step. With 242 grid rows and 25 visible ones, the last step down is from origin 214 to
    // 215.
    if (y < 0 && originRow() > 0) {
        setOrigin(originRow() - 1, originColumn());
        autoScrollPending_ = true;
    } else if (y >= heightPixels_ && originRow() + visibleRows() < kGridRows - 2) {
        setOrigin(originRow() + 1, originColumn());
        autoScrollPending_ = true;
    }
    // Kept for autoScrollTick, because a mouse held still outside the window sends no moves.
    lastX_ = x;
    lastY_ = y;
    int row, column;
    // Outside the window the cell lies beyond the view; the clamps below
    // keep it on the grid (row 240 at most).
    cellAt(x, y, true, row, column);
    column = std::clamp(column, 0, displayLastColumn());
    row = std::clamp(row, 0, kGridRows - 2);
    // Works for a drag in either direction: anchor row 5, column 10 and pointer row 3, column 20
    // give columns 10 to 20 and rows 3 to 5.
    selection_.left = std::min(anchorColumn_, column);
    selection_.right = std::max(anchorColumn_, column);
    selection_.top = std::min(anchorRow_, row);
    selection_.bottom = std::max(anchorRow_, row);
    // Stays set for the rest of the drag, so going back to the first cell selects that one cell
    // instead of counting as a click.
    if (row != anchorRow_ || column != anchorColumn_) spread_ = true;
    if (autoScrollPending_) ui().startTimer(hwnd_, TIMER_SELECT_SCROLL, 50);
    else ui().stopTimer(hwnd_, TIMER_SELECT_SCROLL);
    if (invalidate) invalidate();
}

void TerminalWindow::buttonUp(int x, int y) {
    if (!selecting_) return;
    updateSelection(x, y);
    if (!spread_) {
        // A click without a drag selects nothing.
        clearSelection();
        return;
    }
    selecting_ = false;
    selectionPresent_ = true;
    autoScrollPending_ = false;
    // The updateSelection call above may just have started the timer again.
    ui().stopTimer(hwnd_, TIMER_SELECT_SCROLL);
    if (invalidate) invalidate();
}

void TerminalWindow::autoScrollTick() {
    // A tick still queued when the drag ends finds the flag cleared and does nothing.
    if (!autoScrollPending_) return;
    // Each tick ends its timer; the replayed move starts it again if the view still has to scroll.
    ui().stopTimer(hwnd_, TIMER_SELECT_SCROLL);
    mouseMove(lastX_, lastY_);
}

void TerminalWindow::doubleClick(int x, int y) {
    int row, column;
    cellAt(x, y, false, row, column);
    if (doubleClickSendsCharacter()) {
        // The position is not clamped here, so a double click off the grid sends a blank.
        std::uint8_t c = cellChar(row, column);
        if (hubHooks.writeBytes && hubHooks.portIsOpen && hubHooks.portIsOpen())
            hubHooks.writeBytes(std::string(1, static_cast<char>(c)));
        clearSelection();
        return;
    }
    // The word: the run of non-blank cells of the row around the pointer.
    row = std::clamp(row, 0, kGridRows - 2);
    column = std::clamp(column, 0, displayLastColumn());
    auto blank = [&](int c) { std::uint8_t ch = cellChar(row, c); return ch == ' ' || ch == 0; };
    if (blank(column)) {
        clearSelection();
        return;
    }
    // Both ends are inclusive and stay on this row. In "ls foo.txt" a double click on column 5
    // selects columns 3 to 9, since only blanks and zero cells end a word.
    int left = column, right = column;
    while (left > 0 && !blank(left - 1)) --left;
    while (right < displayLastColumn() && !blank(right + 1)) ++right;
    selectCells(row, left, row, right);
}

// Ends a drag as well as a finished selection. The rectangle keeps its old values, so selection()
// means something only while selecting() or hasSelection() is true.
void TerminalWindow::clearSelection() {
    selecting_ = false;
    selectionPresent_ = false;
    autoScrollPending_ = false;
    if (hwnd_) ui().stopTimer(hwnd_, TIMER_SELECT_SCROLL);
    if (invalidate) invalidate();
}

void TerminalWindow::focusGained(bool numLockOn) {
    if (setup.emulation == EMULATION_VT100 || setup.emulation == EMULATION_VT220) SetKeypadFromNumLock(numLockOn);
}

void TerminalWindow::key(unsigned character, unsigned virtualKey, unsigned flags, unsigned scanCode) {
    // Without an installed key function the key is dropped, whereas received falls back to
    // FeedReceived.
    if (terminalEngine.key) terminalEngine.key(character, virtualKey, flags, scanCode);
}

}  // namespace kv
