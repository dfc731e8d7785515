// The terminal window's logic without a window system: received chunks go to
// the emulator of the current emulation, the view follows the cursor, the mouse
// selects a rectangle of cells, a double click selects the word under the
// pointer (or sends its character, as the profile says). The desktop's terminal widget paints from it and forwards mouse,
// keyboard and size events to it; the headless shell drives it directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Messages.h"
#include "term/ScreenBuffer.h"

namespace kv {

constexpr int kGridRows = GRID_ROWS;
constexpr int kGridColumns = GRID_COLUMNS;
constexpr int TIMER_CURSOR_BLINK = 32764;
constexpr int TIMER_SELECT_SCROLL = 32766;
constexpr std::uint8_t kSelectionAttribute = 0x70;

// What the window hands on to the terminal engine; wired at start-up to term/
// (FeedReceived, the key translation). Empty entries do nothing.
struct TerminalEngine {
    std::function<void(const std::uint8_t* data, std::size_t n)> feed;  // the current emulation
    std::function<void(unsigned character, unsigned virtualKey, unsigned flags, unsigned scanCode)> key;
};
extern TerminalEngine terminalEngine;

// A rectangle of cells, inclusive.
struct CellRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool contains(int row, int column) const {
        return row >= top && row <= bottom && column >= left && column <= right;
    }
    bool operator==(const CellRect&) const = default;
};

// Scroll requests of the scroll bars.
enum class ScrollCommand { LineUp, LineDown, PageUp, PageDown, SliderPosition };

class TerminalWindow {
public:
    TerminalWindow();
    ~TerminalWindow();

    // Registers the window with mainQueue() (WM_USER+9, +20, +21, timers);
    // posts the display-done event at the end of creation.
    HWND create();
    void destroy();
    HWND hwnd() const { return hwnd_; }
    MRESULT windowProc(const Message& m);

    // Received chunk (WM_USER+9: mp1 = buffer, mp2 = length): feed, keep the
    // cursor in view, then post the display-done event. Without a buffer
    // (mp1 = 0, the refresh a clear screen posts) it only refreshes and posts
    // nothing: the receive thread waits for the consumer of its chunk alone.
    void received(const std::uint8_t* data, std::size_t n);

    // Size change in pixels with the cell size of the font in use. The view
    // (origin, visible rows and columns, scroll bars) is the grid's: `screen`.
    void resize(int widthPixels, int heightPixels, int cellWidth, int cellHeight);
    int widthPixels() const { return widthPixels_; }
    int heightPixels() const { return heightPixels_; }
    int visibleRows() const { return screen.visibleRows; }
    int visibleColumns() const { return screen.visibleColumns; }
    int originRow() const { return screen.viewOriginRow; }
    int originColumn() const { return screen.viewOriginColumn; }
    int displayLastColumn() const { return screen.displayLastColumn; }
    void setOrigin(int row, int column);
    // Keeps the cursor in view as Setup.autoVerticalScroll / autoHorizontalScroll say.
    void keepCursorInView();
    // The terminal geometry recomputation (font change).
    void recomputeGeometry();
    void scrollVertical(ScrollCommand cmd, int position = 0);
    void scrollHorizontal(ScrollCommand cmd, int position = 0);
    // The scroll bars as the grid computes them (term/ScreenBuffer.h:
    // position in 0 … maximum, thumb of total).
    ScrollBarState verticalScrollBar() const { return screen.verticalScrollBar(); }
    ScrollBarState horizontalScrollBar() const { return screen.horizontalScrollBar(); }

    // What a cell looks like now (the selection highlight included).
    std::uint8_t cellChar(int row, int column) const;
    std::uint8_t displayAttribute(int row, int column) const;

    // Mouse, in cells of the grid (the widget converts pixels with cellAt()).
    // x, y are pixels from the window's top-left corner.
    void cellAt(int x, int y, bool dragging, int& row, int& column) const;
    void buttonDown(int x, int y);
    void mouseMove(int x, int y);
    void buttonUp(int x, int y);
    void doubleClick(int x, int y);
    // A drag outside the window keeps scrolling (timer 32766).
    bool autoScrollPending() const { return autoScrollPending_; }
    void autoScrollTick();

    bool selecting() const { return selecting_; }
    bool hasSelection() const { return selectionPresent_; }
    CellRect selection() const { return selection_; }
    void clearSelection();
    // Selects a rectangle from any two corners (used by the mouse and by tests).
    void selectCells(int anchorRow, int anchorColumn, int currentRow, int currentColumn);

    // Keypad flag from Num Lock in VT100/VT220 when the window gains the focus.
    void focusGained(bool numLockOn);
    // A key press; WM_CHAR carries it as mp1 = character | scanCode << 16,
    // mp2 = virtualKey | flags << 16 (the keypad and VT220 editing keys need the scan code).
    void key(unsigned character, unsigned virtualKey, unsigned flags, unsigned scanCode = 0);

    // The desktop installs this to repaint the view; rows/columns of the grid.
    std::function<void()> invalidate;
    // The receive thread's hand-over event; posted after each chunk.
    std::function<void()> postDisplayDone;

private:
    void updateSelection(int x, int y);

    HWND hwnd_ = 0;
    int widthPixels_ = 640, heightPixels_ = 400;
    bool selecting_ = false, selectionPresent_ = false;
    bool spread_ = false;  // the drag has left the cell it started in
    int anchorRow_ = 0, anchorColumn_ = 0;
    CellRect selection_;
    bool autoScrollPending_ = false;
    int lastX_ = 0, lastY_ = 0;
};

// The title text shown before " - Offline" and the like; "Kavrix" at creation,
// changed by the dialer.
std::string& baseTitle();

// The one terminal window of the program (created by start-up).
TerminalWindow& terminalWindow();

}  // namespace kv
