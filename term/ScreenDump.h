// A text dump of the screen as kavrix-render prints it (and the headless
// program's --dump-screen): the screen rows as UTF-8 with trailing blanks
// dropped, optionally each followed by its attributes as two hex digits per
// cell, then "cursor ROW COLUMN" (0-based grid position).
#pragma once
#include <string>

namespace kv {

class ScreenBuffer;

// Rows dumped: VT100/VT220 the usable rows of the fixed screen, columns 0 …
// setup.lastColumn; TTY/ANSI setup.ansiPageLength rows of 80 columns ending at
// the page (the page top … page bottom − 1, or one lower while the cursor
// stands on the page bottom row).
std::string DumpScreen(const ScreenBuffer& grid, bool attributes);
// First and last grid row DumpScreen prints.
void DumpRows(const ScreenBuffer& grid, int& first, int& last, int& columns);

}  // namespace kv
