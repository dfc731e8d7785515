/*
 * Renders a range of grid rows as text, reading the grid without changing it. DumpRows picks the
 * rows and column count from the emulation in setup, and DumpScreen walks that range and closes
 * with the cursor position.
 */
#include "term/ScreenDump.h"

#include <algorithm>
#include <cstdio>

#include "config/Setup.h"
#include "term/Cp437.h"
#include "term/ScreenBuffer.h"
#include "term/Vt.h"

namespace kv {

void DumpRows(const ScreenBuffer& grid, int& first, int& last, int& columns) {
    if (setup.emulation == EMULATION_VT100 || setup.emulation == EMULATION_VT220) {
        first = 0;
        last = vt.lastRow - 1;
        columns = std::min<int>(setup.lastColumn, LAST_GRID_COLUMN) + 1;
        return;
    }
    int length = std::clamp<int>(setup.ansiPageLength, 1, 240);
    // The page is page top … page bottom − 1; a line feed on its last line
    // leaves the cursor on the page bottom row, and the dump follows it.
    int bottom = grid.cursorRow >= grid.pageBottom ? grid.pageBottom : grid.pageBottom - 1;
    // With length and pageBottom both 25, a cursor on row 10 gives rows 0 … 24, and a cursor on
    // row 25 gives rows 1 … 25.
    first = std::max(bottom - length + 1, 0);
    last = std::min(first + length - 1, LAST_GRID_ROW);
    columns = grid.displayLastColumn + 1;
}

std::string DumpScreen(const ScreenBuffer& grid, bool attributes) {
    int first, last, columns;
    DumpRows(grid, first, last, columns);
    std::string out;
    // A code page character needs at most 3 UTF-8 bytes, and its attribute adds 2 digits; the rest
    // covers line ends and the cursor line.
    out.reserve(static_cast<std::size_t>(last - first + 1) * (columns * (attributes ? 5 : 3) + 2) + 32);
    for (int row = first; row <= last; ++row) {
        int used = columns;
        while (used > 0 && grid.character(row, used - 1) == ' ') --used;
        for (int c = 0; c < used; ++c) appendUtf8(out, cp437ToUnicode(grid.character(row, c)));
        out += '\n';
        if (attributes) {
            static const char digits[] = "0123456789abcdef";
            // Runs over the full width, not `used`, so the colours of dropped trailing blanks
            // still appear.
            for (int c = 0; c < columns; ++c) {
                std::uint8_t a = grid.attribute(row, c);
                out += digits[a >> 4];
                out += digits[a & 15];
            }
            out += '\n';
        }
    }
    char cursor[48];
    std::snprintf(cursor, sizeof cursor, "cursor %d %d\n", grid.cursorRow, grid.cursorColumn);
    out += cursor;
    return out;
}

}  // namespace kv
