// Code page 437 (the grid's character bytes) to Unicode for drawing. The
// control range 0x00 … 0x1F and 0x7F map to the glyphs the PC font shows for
// them (smileys, card suits, arrows, the house), so DEC graphics such as the
// diamond (0x04) draw as intended.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

char32_t cp437ToUnicode(std::uint8_t byte);
// The code page 437 byte that shows the code point, or -1 when none does
// (typed text goes to the line in the terminal's code page). ASCII maps to
// itself, control characters included.
int unicodeToCp437(char32_t cp);
// Appends the UTF-8 form of the code point to out.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace kv
