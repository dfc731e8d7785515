/*
 * Connects the global terminal grid to the desktop's drawing code. The grid calls one static view
 * object, which passes changes on to whichever callbacks are installed; other functions read the
 * cursor, translate bytes to glyphs through a table filled on first use, and write to the grid
 * directly.
 */
#include "ui/qt/ScreenBridge.h"

#include "term/Cp437.h"
#include "term/ScreenBuffer.h"

namespace kv {
namespace {

class DesktopScreenView : public ScreenView {
public:
    ScreenNotifications n;
    void showRun(int row, int firstColumn, int count) override { if (n.run) n.run(row, firstColumn, count); }
    void showView() override { if (n.view) n.view(); }
    void cursorMoved(int, int) override { if (n.cursor) n.cursor(); }
    void viewOriginMoved(int, int) override { if (n.origin) n.origin(); }
    void cursorBlinked(int) override { if (n.cursor) n.cursor(); }
};
DesktopScreenView desktopView;

QChar glyphs[256];
bool glyphsReady = false;

}  // namespace

void installScreenNotifications(ScreenNotifications n) {
    bool any = n.run || n.view || n.cursor || n.origin;
    desktopView.n = std::move(n);
    // One callback is enough to attach the view. With none, it is detached only if it is still the
    // installed one, so another view stays in place.
    if (any) screen.view = &desktopView;
    else if (screen.view == &desktopView) screen.view = nullptr;
}

void screenCursor(int& row, int& column, bool& visible) {
    row = screen.shownCursorRow;
    column = screen.shownCursorColumn;
    visible = screen.cursorBlink > 0;
}

QChar glyphFor(std::uint8_t byte) {
    if (!glyphsReady) {
        for (int i = 0; i < 256; ++i) {
            char32_t cp = cp437ToUnicode(std::uint8_t(i));
            // A single QChar holds no code point above U+FFFF.
            glyphs[i] = cp <= 0xFFFF ? QChar(char16_t(cp)) : QChar('?');
        }
        glyphsReady = true;
    }
    return glyphs[byte];
}

void screenWrite(int row, int column, const char* text, std::uint8_t attribute) {
    std::uint8_t old = screen.currentAttribute;
    screen.currentAttribute = attribute;
    int c = column;
    // Text past the right edge is dropped, not wrapped.
    for (const char* p = text; *p && c < GRID_COLUMNS; ++p, ++c) screen.writeCell(row, c, std::uint8_t(*p));
    screen.currentAttribute = old;
    screen.showRun(row, column, c - column);
}

void screenClear(std::uint8_t attribute) {
    screen.setAttribute(attribute);
    screen.clearRect(0, 0, LAST_GRID_ROW, LAST_GRID_COLUMN);
    screen.showView();
}

}  // namespace kv
