// VT100/VT220 character writer, cursor addressing, margins, modes, character
// sets, tab stops, saved cursor and the terminal reset.
#include <algorithm>
#include <cstring>

#include "config/Setup.h"
#include "core/Port.h"
#include "term/ScreenBuffer.h"
#include "term/Sinks.h"
#include "term/Vt.h"
#include "term/VtOutput.h"

namespace kv {

// Holds the state of the VT emulation and carries out what its control sequences ask for: writing
// text, moving the cursor, switching modes and resetting. Text goes through the active character
// set, then to the printer controller or into the cells of the shared screen buffer and the output
// sinks. Cursor columns and rows in the buffer count from 0, while the margins, lastRow and the
// arguments of MoveTo and SetRegion count from 1, hence the many "- 1" terms. A character in the
// last column leaves the cursor there with wrapPending set, and the next character does the wrap.
// ResetTerminal sets the row limits and margins on which the other functions rely.
VtState vt;

namespace {

// The set for the next printable character: a single shift, else GL.
std::int16_t activeSet() { return vt.singleShift >= 0 ? vt.g[vt.singleShift] : vt.g[vt.gl]; }

// The last column, kept inside the grid whatever the setup file says.
int lastColumn() { return std::min<int>(setup.lastColumn, LAST_GRID_COLUMN); }

// The range test matches the table in DecGraphic, 0x5F to 0x7E; other bytes pass through
// unchanged. Under the UK set only '#' differs, and it becomes the same cell code the graphics
// table gives for '}'.
std::uint8_t translate(std::int16_t set, std::uint8_t c) {
    if (set == CHARSET_DEC_GRAPHICS) {
        if (c > 0x5E && c < 0x7F) return DecGraphic(c);
    } else if (set == CHARSET_UK && c == '#') {
        return 0x9C;
    }
    return c;
}

// Swaps the colours of an attribute (the intensity and blink bits stay).
std::uint8_t swapColours(std::uint8_t a) {
    // Example: 0x1F becomes 0x79. The 7 and the 1 trade places, while bit 3 stays set in the low
    // half. Applying the swap twice gives the old value back, which SetScreenReverse relies on.
    return static_cast<std::uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
}

// The current attribute and cell flags from the rendition.
void applyRendition() {
    const VtRendition& r = vt.rendition;
    std::uint8_t a = static_cast<std::uint8_t>(((r.background & 0x0F) << 4) | (r.foreground & 0x0F));
    // Bold only adds the intensity bit, so a foreground that already has bit 3 set stays bright
    // after bold is turned off.
    if (r.bold) a |= 0x08;
    if (r.blink) a |= 0x80;
    // A reversed character on a reversed screen comes out in normal colours, because the two swaps
    // cancel.
    if (r.reverse != vt.screenReverse) a = swapColours(a);
    screen.setAttribute(a);
    screen.setFlags(r.underline ? CELL_UNDERLINE : 0);
}

// textAttribute packs the foreground in its low four bits and the background in its high four.
// 0x1E, for example, gives foreground 14 and background 1.
void resetRendition() {
    vt.rendition = VtRendition{};
    vt.rendition.foreground = static_cast<std::uint8_t>(setup.textAttribute & 0x0F);
    vt.rendition.background = static_cast<std::uint8_t>(setup.textAttribute >> 4);
    applyRendition();
}

}  // namespace

// Bytes outside 0x5F to 0x7E come back unchanged, which also keeps the index within the 32
// entries. For 'q' (0x71) the index is 0x12 and the result 0xC4.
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

// The displayed position counts from 1. While the cursor is hidden it is neither limited to the
// page nor announced through cursorMoved, so SetDecMode calls this again when the cursor is shown.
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

// The line feed of a wrap or an index: the region scrolls up at its bottom
// margin, elsewhere the cursor moves down (never past the last row). Returns
// the new cursor row.
static int lineFeed(int row) {
    // Only the row passed in is used and the cursor itself is not touched; the caller stores the
    // result. With margins 1 to 20 and lastRow 24, row 19 scrolls the region, row 20 becomes 21,
    // and row 23 stays without scrolling.
    ScreenBuffer& g = screen;
    if (row == vt.bottomMargin - 1) {
        // Only rows leaving the top of the screen are reported, not those of a region that starts
        // lower. The report comes first, while the row is still in the grid.
        if (vt.topMargin == 1) g.reportScrolledOff(1);
        g.scrollUp(vt.topMargin - 1, 0, vt.bottomMargin - 1, lastColumn(), 1, VtBlankAttribute());
    } else if (row + 1 < vt.lastRow) {
        ++row;
    }
    return row;
}

// The attribute for cells that scrolling, inserting or clearing leaves blank. It takes the current
// colours but not bold, blink or the character's own reverse, and it follows the reversed screen.
std::uint8_t VtBlankAttribute() {
    const VtRendition& r = vt.rendition;
    std::uint8_t a = static_cast<std::uint8_t>(((r.background & 0x0F) << 4) | (r.foreground & 0x0F));
    return vt.screenReverse ? swapColours(a) : a;
}

void VtRenditionParameter(unsigned p) {
    // Maps the ANSI colour order to that of PC text attributes, where red and blue change places:
    // parameter 31 (red) gives 4 and 34 (blue) gives 1.
    static const std::uint8_t colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    VtRendition& r = vt.rendition;
    switch (p) {
        case 0: resetRendition(); return;
        case 1: r.bold = true; break;
        case 4: r.underline = true; break;
        case 5: r.blink = true; break;
        case 7: r.reverse = true; break;
        case 22: r.bold = false; break;
        case 24: r.underline = false; break;
        case 25: r.blink = false; break;
        case 27: r.reverse = false; break;
        case 39: r.foreground = static_cast<std::uint8_t>(setup.textAttribute & 0x0F); break;
        case 49: r.background = static_cast<std::uint8_t>(setup.textAttribute >> 4); break;
        default:
            // The intensity bit of the old foreground is kept: with foreground 15, parameter 34
            // gives 8 | 1 = 9. A new background replaces the old one whole. Unknown parameters
            // return without touching the rendition.
            if (p >= 30 && p <= 37) r.foreground = static_cast<std::uint8_t>((r.foreground & 0x08) | colour[p - 30]);
            else if (p >= 40 && p <= 47) r.background = colour[p - 40];
            else return;
            break;
    }
    applyRendition();
}

void SetScreenReverse(bool on) {
    // Setting the same mode twice must not swap again, since a second swap would undo the first.
    if (on == vt.screenReverse) return;
    vt.screenReverse = on;
    ScreenBuffer& g = screen;
    for (int r = 0; r < vt.lastRow; ++r) {
        for (int c = 0; c < GRID_COLUMNS; ++c) {
            std::uint8_t a = swapColours(g.attribute(r, c));
            // The attribute is the odd byte of each cell. The copy in savedAttributes has one byte
            // per cell and must change along with it.
            g.cells[ROW_STRIDE * r + 2 * c + 1] = a;
            g.savedAttributes[GRID_COLUMNS * r + c] = a;
        }
    }
    g.refreshPending = true;
    // The new screen state also changes the attribute for text still to come, so it is worked out
    // again after vt.screenReverse is set.
    applyRendition();
}

// The steps depend on their order: translate, divert to the printer, do a wrap left over from
// before, make room in insert mode, and only then write. A byte for the printer controller is
// translated too and uses up a single shift, but leaves the screen and the cursor alone.
void WriteCharacter(std::uint8_t c) {
    ScreenBuffer& g = screen;
    c = translate(activeSet(), c);
    // A single shift covers one character, so it is dropped as soon as the set has been used.
    vt.singleShift = -1;
    if (vt.printerController) {
        terminalSinks().writePrinterController(&c, 1);
        return;
    }
    const int last = lastColumn();
    if (vt.wrapPending) {
        vt.wrapPending = false;
        // Only while the cursor is still where the wrap was left (the window's
        // Clear Screen command homes it without the emulation).
        if (setup.lineWrap && g.cursorColumn == last) {
            g.cursorColumn = 0;
            g.cursorRow = static_cast<std::uint16_t>(lineFeed(g.cursorRow));
        }
    }
    // Runs after the wrap, so the gap opens on the line that receives the character. What is
    // pushed past the last column is lost.
    if (setup.insertMode) g.scrollRight(g.cursorRow, g.cursorColumn, g.cursorRow, last, 1, VtBlankAttribute());
    VtOutputScope out;
    out.shown(c);
    g.writeFlaggedCell(g.cursorRow, g.cursorColumn, c);
    // With wrap off the cursor just stays in the last column, and the next character overwrites
    // this one.
    if (g.cursorColumn < last) ++g.cursorColumn;
    else vt.wrapPending = setup.lineWrap != 0;
    UpdateDisplayedCursor();
}

// Does the work of WriteCharacter for a whole run, reading the set, attribute and flags once.
// Printer output, insert mode and a single shift need a decision for each character, so those
// cases take the slow path.
void WriteCharacters(const std::uint8_t* text, std::size_t n) {
    if (vt.printerController || setup.insertMode || vt.singleShift >= 0) {
        for (std::size_t i = 0; i < n; ++i) WriteCharacter(text[i]);
        return;
    }
    ScreenBuffer& g = screen;
    VtOutputScope out;
    // Must come after the scope is constructed: the outermost scope arms the sinks, and only then
    // does any() give the answer for this run.
    const bool sinks = VtOutputScope::any();
    const std::int16_t set = activeSet();
    const int last = lastColumn();
    const bool wrap = setup.lineWrap != 0;
    // The cursor is kept in locals during the loop and stored at the end; lineFeed works on the
    // row it is given.
    int row = g.cursorRow;
    int col = g.cursorColumn;
    bool pending = false;
    if (vt.wrapPending && n > 0) {
        vt.wrapPending = false;
        if (wrap && col == last) {
            col = 0;
            row = lineFeed(row);
        }
    }
    const std::uint8_t attribute = g.currentAttribute, flags = g.currentFlags;
    std::size_t i = 0;
    while (i < n) {
        // The part of the text that fits on the line, written as one segment.
        std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(last - col + 1), n - i);
        std::uint8_t* cell = g.cells + ROW_STRIDE * row + 2 * col;
        for (std::size_t j = 0; j < k; ++j) {
            std::uint8_t c = text[i + j];
            if (set != CHARSET_ASCII) c = translate(set, c);
            if (sinks) out.shown(c);
            cell[2 * j] = c;
            cell[2 * j + 1] = attribute;
        }
        // These two arrays hold one byte per cell, so their offset uses the column itself and not
        // twice the column as in cells.
        std::memset(g.savedAttributes + GRID_COLUMNS * row + col, attribute, k);
        std::memset(g.cellFlags + GRID_COLUMNS * row + col, flags, k);
        i += k;
        // Example with last = 79 and five characters from column 78: two fit and col reaches 80,
        // then the other three start the next line and leave col at 3. Had there been just two,
        // col would go back to 79 and the wrap would wait.
        col += static_cast<int>(k);
        if (col <= last) break;  // all written
        col = last;
        if (!wrap) {
            // Without wrap the rest overwrites the last column one by one.
            for (; i < n; ++i) {
                // Five characters from column 78 of 80 thus leave the first in column 78 and the
                // fifth in column 79, yet the sinks still receive all five.
                std::uint8_t c = text[i];
                if (set != CHARSET_ASCII) c = translate(set, c);
                if (sinks) out.shown(c);
                g.writeFlaggedCell(row, col, c);
            }
        } else if (i < n) {
            col = 0;
            row = lineFeed(row);
        } else {
            pending = true;  // done by the next character
        }
    }
    vt.wrapPending = pending;
    g.cursorColumn = static_cast<std::uint16_t>(col);
    g.cursorRow = static_cast<std::uint16_t>(row);
    UpdateDisplayedCursor();
}

// A 0 keeps the current column or row, and a kept row is not shifted by origin mode. Values out of
// range are limited, not refused.
void MoveTo(int column, int row) {
    ScreenBuffer& g = screen;
    if (column == 0) column = g.cursorColumn + 1;
    if (row == 0) {
        row = g.cursorRow + 1;
    } else if (setup.originRelative) {
        // In origin mode rows count from the top margin and cannot leave the region: with margins
        // 5 to 20, row 3 becomes 7 and row 30 becomes 20.
        row = std::clamp(row + vt.topMargin - 1, static_cast<int>(vt.topMargin), static_cast<int>(vt.bottomMargin));
    }
    row = std::clamp(row, 1, static_cast<int>(vt.lastRow));
    column = std::clamp(column, 1, lastColumn() + 1);
    g.cursorRow = static_cast<std::uint16_t>(row - 1);
    g.cursorColumn = static_cast<std::uint16_t>(column - 1);
    vt.wrapPending = false;
    UpdateDisplayedCursor();
}

// Margins stop the cursor only when it starts on their inner side. With the top margin at 5, ten
// rows up from row 7 ends at 5, but from row 3 it ends at 1. The bottom margin works the same way
// downwards.
void MoveBy(int columnDelta, int rowDelta) {
    ScreenBuffer& g = screen;
    int column = std::clamp(g.cursorColumn + 1 + columnDelta, 1, lastColumn() + 1);
    int row = g.cursorRow + 1;
    if (rowDelta < 0) {
        int top = row >= vt.topMargin ? vt.topMargin : 1;
        row = std::max(row + rowDelta, top);
    } else if (rowDelta > 0) {
        int bottom = row <= vt.bottomMargin ? vt.bottomMargin : vt.lastRow;
        row = std::min(row + rowDelta, bottom);
    }
    g.cursorColumn = static_cast<std::uint16_t>(column - 1);
    g.cursorRow = static_cast<std::uint16_t>(row - 1);
    vt.wrapPending = false;
    UpdateDisplayedCursor();
}

void SetRegion(int top, int bottom) {
    if (top == 0) top = 1;
    if (bottom == 0) bottom = vt.lastRow;
    // A bad pair changes nothing and leaves the cursor in place. Equal margins pass and give a
    // region of one row.
    if (top < 1 || top > bottom || bottom > vt.lastRow) return;
    vt.topMargin = static_cast<std::uint8_t>(top);
    vt.bottomMargin = static_cast<std::uint8_t>(bottom);
    MoveTo(1, 1);
}

// Keeps the position together with the character sets, origin mode, rendition and pending wrap.
// ResetTerminal ends its setup with this, so a restore without an earlier save returns to the
// reset state.
void SaveCursor() {
    vt.saved.column = screen.cursorColumn;
    vt.saved.row = screen.cursorRow;
    vt.saved.gl = vt.gl;
    std::copy(std::begin(vt.g), std::end(vt.g), std::begin(vt.saved.g));
    vt.saved.originRelative = setup.originRelative;
    vt.saved.rendition = vt.rendition;
    vt.saved.wrapPending = vt.wrapPending;
}

void RestoreCursor() {
    // The page may have become narrower or shorter since the save, so the position is limited to
    // the current one.
    screen.cursorColumn = static_cast<std::uint16_t>(std::min<int>(vt.saved.column, lastColumn()));
    screen.cursorRow = static_cast<std::uint16_t>(std::min<int>(vt.saved.row, vt.lastRow - 1));
    vt.gl = vt.saved.gl;
    std::copy(std::begin(vt.saved.g), std::end(vt.saved.g), std::begin(vt.g));
    setup.originRelative = vt.saved.originRelative;
    vt.rendition = vt.saved.rendition;
    applyRendition();
    // A wrap saved in column 131 must not fire after the cursor was pulled back to column 79, so
    // it survives only if the column is unchanged.
    vt.wrapPending = vt.saved.wrapPending && vt.saved.column == screen.cursorColumn;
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
        // The letter goes between ESC and the arrow key's final: cursor up is ESC [ A normally and
        // ESC O A in application mode.
        case 1: vt.cursorKeyLetter = on ? 'O' : '['; break;
        case 3: SetColumns(on ? 132 : 80); break;
        case 5: SetScreenReverse(on); break;
        case 6:
            setup.originRelative = value;
            // Homes under the new setting: to the top margin when origin mode goes on, to the
            // first row when it goes off.
            MoveTo(1, 1);
            break;
        // A wrap already pending is not cleared here; both writers test lineWrap again and drop it
        // if wrap has been turned off.
        case 7: setup.lineWrap = value; break;
        case 20: setup.crlfForLf = value; break;
        case 25:
            setup.cursorVisible = value;
            if (on) UpdateDisplayedCursor();
            break;
        default: break;  // 4, 8, 18, 19 and the rest change nothing
    }
}

// An unknown final leaves the register as it was, and the mask keeps the index within 0 to 3.
void Designate(int reg, std::uint8_t final) {
    std::int16_t set;
    switch (final) {
        case '0': set = CHARSET_DEC_GRAPHICS; break;
        case 'A': set = CHARSET_UK; break;
        case 'B': set = CHARSET_ASCII; break;
        default: return;
    }
    vt.g[reg & 3] = set;
}

void SelectSet(int reg) { vt.gl = static_cast<std::uint8_t>(reg & 3); }

// The search starts one column after the cursor, so a cursor on a stop moves to the next one. With
// stops every 8 columns, column 0 goes to 8, and column 72 of 80 goes to 79.
void NextTab() {
    ScreenBuffer& g = screen;
    int last = lastColumn();
    int c = g.cursorColumn + 1;
    while (c < last && !vt.tabStops[c]) ++c;
    // No stop left: the last column.
    g.cursorColumn = static_cast<std::uint16_t>(std::min(c, last));
    UpdateDisplayedCursor();
}

// The column change steps shared by SetColumns and the reset.
static void applyColumns() {
    ScreenBuffer& g = screen;
    g.setDisplayLastColumn(g.displayLastColumn);  // the horizontal scroll bar is set again
    g.clearScreen();
    // The rendition and a light background outlast the clear.
    applyRendition();
    if (vt.screenReverse) g.scrollUp(0, 0, vt.lastRow - 1, LAST_GRID_COLUMN, CLEAR_LINES, VtBlankAttribute());
    // Origin mode and the margins are reset before the move, so that it lands on the first row of
    // the page.
    setup.originRelative = 0;
    vt.topMargin = 1;
    vt.bottomMargin = vt.lastRow;
    MoveTo(1, 1);
}

// Any value but 132 selects 80 columns. Through applyColumns the screen is cleared, the margins
// open up and the cursor goes home, even if the width stays the same.
void SetColumns(int columns) {
    setup.lastColumn = columns == 132 ? 131 : 79;
    // The window can scroll to columns 81 … 132 while they are in use.
    screen.setDisplayLastColumn(lastColumn());
    applyColumns();
}

void VtIndex() {
    vt.wrapPending = false;
    screen.cursorRow = static_cast<std::uint16_t>(lineFeed(screen.cursorRow));
    UpdateDisplayedCursor();
}

// The mirror of VtIndex: at the top margin the region scrolls down and its bottom row is lost,
// elsewhere the cursor moves up as far as row 0.
void VtReverseIndex() {
    ScreenBuffer& g = screen;
    if (g.cursorRow == vt.topMargin - 1) {
        g.scrollDown(vt.topMargin - 1, 0, vt.bottomMargin - 1, lastColumn(), 1, VtBlankAttribute());
    } else if (g.cursorRow > 0) {
        --g.cursorRow;
    }
    vt.wrapPending = false;
    UpdateDisplayedCursor();
}

void ResetTerminal() {
    vt.state = VtParserState::Ground;
    vt.screenRows = std::clamp<std::uint32_t>(setup.vtPageLength, 2, LAST_GRID_ROW);
    // One row less than the page length: 25 gives lastRow 24. It is set first because the margins
    // and MoveTo are limited by it.
    vt.lastRow = static_cast<std::uint8_t>(vt.screenRows - 1);
    vt.firstErasableRow = 1;
    vt.topMargin = 1;
    vt.bottomMargin = vt.lastRow;
    SetRegion(0, 0);
    screen.clearScreen();
    applyColumns();
    MoveTo(1, 1);
    std::fill(std::begin(vt.g), std::end(vt.g), CHARSET_ASCII);
    vt.gl = 0;
    vt.singleShift = -1;
    vt.wrapPending = false;
    vt.screenReverse = false;
    // Has to follow the clearing of screenReverse, which decides whether the colours are swapped.
    resetRendition();
    std::fill(std::begin(vt.tabStops), std::end(vt.tabStops), 0);
    // Stops at columns 8, 16, 24 and so on, counted from 0, across the full grid so that they also
    // serve 132 columns.
    for (int c = 8; c < GRID_COLUMNS; c += 8) vt.tabStops[c] = 1;
    SetDecMode(25, setup.cursorVisible != 0);
    SaveCursor();
    // 7-bit controls, as a VT220 powers up: hosts reading UTF-8 or 7-bit text
    // take a bare 0x9B for a broken character. Only ESC SP G selects 8-bit ones.
    csiPrefix[0] = 0x1B; csiPrefix[1] = '['; csiPrefix[2] = 0;
    ss3Prefix[0] = 0x1B; ss3Prefix[1] = 'O'; ss3Prefix[2] = 0;
    vt.displayedColumn = static_cast<std::int16_t>(screen.cursorColumn + 1);
    vt.displayedRow = static_cast<std::int16_t>(screen.cursorRow + 1);
}

}  // namespace kv
