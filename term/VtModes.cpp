// VT100/VT220 character writer, cursor addressing, margins, modes, character
// sets, tab stops, saved cursor and the terminal reset.
#include <algorithm>

#include "config/Setup.h"
#include "core/Port.h"
#include "term/ScreenBuffer.h"
#include "term/Sinks.h"
#include "term/Vt.h"
#include "term/VtOutput.h"

namespace kv {

VtState vt;

namespace {

std::int16_t activeSet() { return vt.g1Active ? vt.g1 : vt.g0; }

// The last column, kept inside the grid whatever the setup file says.
int lastColumn() { return std::min<int>(setup.lastColumn, LAST_GRID_COLUMN); }

}  // namespace

std::uint8_t DecGraphic(std::uint8_t c) {
    static const std::uint8_t table[32] = {
        0x20,                                            // '_'
        0x04, 0xB0, 0x09, 0x0C, 0x0D, 0x0A, 0xF8, 0xF1,  // ` a b c d e f g
        0x12, 0x0B, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,  // h i j k l m n o
        0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2,  // p q r s t u v w
        0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0x07,        // x y z { | } ~
    };
    if (c < 0x5F || c > 0x7E) return c;
    return table[c - 0x5F];
}

void UpdateDisplayedCursor() {
    ScreenBuffer& g = screen;
    vt.displayedColumn = static_cast<std::int16_t>(g.cursorColumn + 1);
    vt.displayedRow = static_cast<std::int16_t>(g.cursorRow + 1);
    if (setup.cursorVisible) {
        vt.displayedColumn = std::min<std::int16_t>(vt.displayedColumn, lastColumn() + 1);
        vt.displayedRow = std::min<std::int16_t>(vt.displayedRow, static_cast<std::int16_t>(vt.screenRows));
        vt.cursorMoved = 1;
    }
}

// Scrolls the whole screen up one line (wrapping below the last usable row).
static void scrollScreenUp() {
    ScreenBuffer& g = screen;
    g.reportScrolledOff(1);
    g.scrollUp(0, 0, vt.lastRow - 1, LAST_GRID_COLUMN, 1);
}

void WriteCharacter(std::uint8_t c) {
    ScreenBuffer& g = screen;
    std::int16_t set = activeSet();
    if (set == CHARSET_DEC_GRAPHICS) {
        if (c > 0x5E && c < 0x7F) c = DecGraphic(c);
    } else if (set == CHARSET_UK && c == '#') {
        c = 0x9C;
    }
    if (vt.printerController) {
        terminalSinks().writePrinterController(&c, 1);
        return;
    }
    const int last = lastColumn();
    if (setup.insertMode) g.scrollRight(g.cursorRow, g.cursorColumn, g.cursorRow, last, 1);
    VtOutputScope out;
    out.shown(c);
    g.writeCell(g.cursorRow, g.cursorColumn, c);
    int col = g.cursorColumn + 1;
    int row = g.cursorRow;
    if (col > last) {
        if (setup.lineWrap) {
            col = 0;
            ++row;
            if (row + 1 > vt.lastRow) {
                scrollScreenUp();
                row = vt.lastRow - 1;
            }
        } else {
            col = last;
        }
    }
    if (row > vt.lastRow) {
        --row;
        g.reportScrolledOff(1);
        g.scrollUp(0, 0, row, LAST_GRID_COLUMN, 1);
    }
    g.cursorColumn = static_cast<std::uint16_t>(col);
    g.cursorRow = static_cast<std::uint16_t>(row);
    UpdateDisplayedCursor();
}

void WriteCharacters(const std::uint8_t* text, std::size_t n) {
    if (vt.printerController || setup.insertMode) {
        for (std::size_t i = 0; i < n; ++i) WriteCharacter(text[i]);
        return;
    }
    ScreenBuffer& g = screen;
    VtOutputScope out;
    const bool sinks = VtOutputScope::any();
    const std::int16_t set = activeSet();
    const int last = lastColumn();
    const bool wrap = setup.lineWrap != 0;
    int row = g.cursorRow;
    int col = g.cursorColumn;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = text[i];
        if (set == CHARSET_DEC_GRAPHICS) {
            if (c > 0x5E) c = DecGraphic(c);
        } else if (set == CHARSET_UK && c == '#') {
            c = 0x9C;
        }
        if (sinks) out.shown(c);
        g.writeCell(row, col, c);
        if (++col > last) {
            if (wrap) {
                col = 0;
                if (++row + 1 > vt.lastRow) {
                    scrollScreenUp();
                    row = vt.lastRow - 1;
                }
            } else {
                col = last;
            }
        }
    }
    g.cursorColumn = static_cast<std::uint16_t>(col);
    g.cursorRow = static_cast<std::uint16_t>(row);
    UpdateDisplayedCursor();
}

void MoveTo(int column, int row) {
    ScreenBuffer& g = screen;
    if (column == 0) column = g.cursorColumn + 1;
    if (row == 0) {
        row = g.cursorRow + 1;
    } else if (setup.originRelative) {
        row = row + vt.topMargin - 1;
        if (row < vt.topMargin || row > vt.bottomMargin) return;
    }
    if (column > lastColumn() + 1 || row > vt.lastRow) return;
    g.cursorRow = static_cast<std::uint16_t>(row - 1);
    g.cursorColumn = static_cast<std::uint16_t>(column - 1);
    UpdateDisplayedCursor();
}

void MoveBy(int columnDelta, int rowDelta) {
    ScreenBuffer& g = screen;
    int column = g.cursorColumn + 1 + columnDelta;
    int row = g.cursorRow + 1 + rowDelta;
    if (column < 1 || column > lastColumn() + 1) return;
    if (row < 1 || row > vt.lastRow) return;
    if (setup.originRelative && (row < vt.topMargin || row > vt.bottomMargin)) return;
    g.cursorColumn = static_cast<std::uint16_t>(column - 1);
    g.cursorRow = static_cast<std::uint16_t>(row - 1);
    UpdateDisplayedCursor();
}

void SetRegion(int top, int bottom) {
    if (top == 0) top = 1;
    if (bottom == 0) bottom = vt.lastRow;
    if (top < 1 || top > bottom || bottom > vt.lastRow) return;
    vt.topMargin = static_cast<std::uint8_t>(top);
    vt.bottomMargin = static_cast<std::uint8_t>(bottom);
    MoveTo(1, 1);
}

void SaveCursor() {
    vt.saved.column = screen.cursorColumn;
    vt.saved.row = screen.cursorRow;
    vt.saved.g1Active = vt.g1Active;
    vt.saved.g0 = vt.g0;
    vt.saved.g1 = vt.g1;
    vt.saved.originRelative = setup.originRelative;
}

void RestoreCursor() {
    screen.cursorColumn = vt.saved.column;
    screen.cursorRow = vt.saved.row;
    vt.g1Active = vt.saved.g1Active;
    vt.g0 = vt.saved.g0;
    vt.g1 = vt.saved.g1;
    setup.originRelative = vt.saved.originRelative;
    UpdateDisplayedCursor();
}

void SetAnsiMode(unsigned mode, bool on) {
    std::uint16_t value = on ? 1 : 0;
    switch (mode & 0xFF) {
        case 4: setup.insertMode = value; break;
        case 12: setup.localEcho = static_cast<std::uint8_t>(value); break;
        case 20: setup.crlfForLf = value; break;
        default: break;  // 2 (keyboard action) and the rest change nothing
    }
}

void SetDecMode(unsigned mode, bool on) {
    std::uint16_t value = on ? 1 : 0;
    switch (mode) {
        case 1: vt.cursorKeyLetter = on ? 'O' : '['; break;
        case 3: SetColumns(on ? 132 : 80); break;
        case 6: setup.originRelative = value; break;
        case 7: setup.lineWrap = value; break;
        case 20: setup.crlfForLf = value; break;
        case 25:
            setup.cursorVisible = value;
            if (on) UpdateDisplayedCursor();
            break;
        default: break;  // 4, 5, 8, 18, 19 and the rest change nothing
    }
}

void Designate(int reg, std::uint8_t final) {
    std::int16_t set;
    switch (final) {
        case '0': set = CHARSET_DEC_GRAPHICS; break;
        case 'A': set = CHARSET_UK; break;
        case 'B': set = CHARSET_ASCII; break;
        default: return;
    }
    (reg == 0 ? vt.g0 : vt.g1) = set;
}

void SelectSet(int reg) { vt.g1Active = reg == 1; }

void NextTab() {
    ScreenBuffer& g = screen;
    int limit = lastColumn() - 1;
    for (int c = g.cursorColumn + 1; c <= limit; ++c) {
        if (vt.tabStops[c]) {
            g.cursorColumn = static_cast<std::uint16_t>(c);
            UpdateDisplayedCursor();
            return;
        }
    }
}

// The column change steps shared by SetColumns and the reset.
static void applyColumns() {
    ScreenBuffer& g = screen;
    g.setDisplayLastColumn(g.displayLastColumn);  // the horizontal scroll bar is set again
    g.clearScreen();
    setup.originRelative = 0;
    vt.topMargin = 1;
    vt.bottomMargin = vt.lastRow;
    MoveTo(1, 1);
}

void SetColumns(int columns) {
    setup.lastColumn = columns == 132 ? 131 : 79;
    applyColumns();
}

void VtIndex() {
    ScreenBuffer& g = screen;
    const int last = lastColumn();
    if (g.cursorRow == vt.bottomMargin - 1) {
        if (vt.topMargin == 1) g.reportScrolledOff(1);
        g.scrollUp(vt.topMargin - 1, 0, vt.bottomMargin - 1, last, 1);
    } else if (g.cursorRow + 1 < vt.lastRow) {
        ++g.cursorRow;
    }
    UpdateDisplayedCursor();
}

void VtReverseIndex() {
    ScreenBuffer& g = screen;
    const int last = lastColumn();
    if (g.cursorRow == vt.topMargin - 1) {
        g.scrollDown(vt.topMargin - 1, 0, vt.bottomMargin - 1, last, 1);
    } else if (g.cursorRow > 0) {
        --g.cursorRow;
    }
    UpdateDisplayedCursor();
}

void ResetTerminal() {
    vt.state = VtParserState::Ground;
    vt.screenRows = std::clamp<std::uint32_t>(setup.vtPageLength, 2, LAST_GRID_ROW);
    vt.lastRow = static_cast<std::uint8_t>(vt.screenRows - 1);
    vt.firstErasableRow = 1;
    vt.topMargin = 1;
    vt.bottomMargin = vt.lastRow;
    SetRegion(0, 0);
    screen.clearScreen();
    applyColumns();
    MoveTo(1, 1);
    vt.g0 = vt.g1 = CHARSET_ASCII;
    vt.g1Active = false;
    std::fill(std::begin(vt.tabStops), std::end(vt.tabStops), 0);
    for (int c = 8; c < GRID_COLUMNS; c += 8) vt.tabStops[c] = 1;
    SetDecMode(25, setup.cursorVisible != 0);
    SaveCursor();
    vt.previousByte = 0;
    if (portSettings.dataBits == 7) {
        csiPrefix[0] = 0x1B; csiPrefix[1] = '['; csiPrefix[2] = 0;
        ss3Prefix[0] = 0x1B; ss3Prefix[1] = 'O'; ss3Prefix[2] = 0;
    } else {
        csiPrefix[0] = static_cast<char>(0x9B); csiPrefix[1] = 0;
        ss3Prefix[0] = static_cast<char>(0x8F); ss3Prefix[1] = 0;
    }
    vt.displayedColumn = static_cast<std::int16_t>(screen.cursorColumn + 1);
    vt.displayedRow = static_cast<std::int16_t>(screen.cursorRow + 1);
}

}  // namespace kv
