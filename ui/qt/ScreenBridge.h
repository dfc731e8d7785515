// The desktop's link to the terminal grid (term/), kept apart from the
// terminal-window headers: grid change notifications, the cursor's blink
// state, and code page 437 glyphs for drawing.
#pragma once
#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>

namespace kv {

struct ScreenNotifications {
    std::function<void(int row, int firstColumn, int count)> run;  // cells changed
    std::function<void()> view;                                     // whole view changed
    std::function<void()> cursor;                                   // cursor moved or blinked
    std::function<void()> origin;                                   // the view origin was set
};
// Installs (or with empty functions removes) the desktop's view of the grid.
void installScreenNotifications(ScreenNotifications n);
// Where the visible cursor is, and whether it is shown at this blink phase.
void screenCursor(int& row, int& column, bool& visible);
// The glyph for a grid byte.
QChar glyphFor(std::uint8_t byte);
// Direct grid access for tests and the screenshot tool: writes text with an attribute.
void screenWrite(int row, int column, const char* text, std::uint8_t attribute);
void screenClear(std::uint8_t attribute);

}  // namespace kv
