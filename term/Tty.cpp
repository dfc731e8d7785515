// The TTY writer, the new page of the tall page, the emulation switch and the
// chunk entry point.
#include <algorithm>
#include <climits>

#include "config/Setup.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/SinkBuffer.h"
#include "term/Sinks.h"
#include "term/Vt.h"

namespace kv {

namespace {

constexpr int LAST_PAGE_ROW = 240;

bool isVt(std::uint16_t emulation) { return emulation == EMULATION_VT100 || emulation == EMULATION_VT220; }

int pageLength() { return std::clamp<int>(setup.ansiPageLength, 1, LAST_PAGE_ROW); }

}  // namespace

int UmlautFilter(std::uint8_t c, std::uint8_t out[2]) {
    switch (c) {
        case '@': out[0] = '^'; out[1] = 'U'; return 2;
        case '[': out[0] = 0x8E; return 1;
        case '\\': out[0] = 0x99; return 1;
        case ']': out[0] = 0x9A; return 1;
        case '{': out[0] = 0x84; return 1;
        case '|': out[0] = 0x94; return 1;
        case '}': out[0] = 0x81; return 1;
        case '~': out[0] = 0xE1; return 1;
        default: out[0] = c; return 1;
    }
}

void RingBell() {
    TerminalSinks& sinks = terminalSinks();
    if (!sinks.playIncomingSound() && setup.soundOn) sinks.noteAlarm();
}

void NewPage(bool ansi) {
    ScreenBuffer& g = screen;
    int length = pageLength();
    int bottom = g.pageBottom;
    int row;
    if (bottom + length + 2 < LAST_PAGE_ROW) {
        row = bottom + 2;
        g.cursorRow = static_cast<std::uint16_t>(row);
        g.cursorColumn = 0;
        g.setViewOrigin(row, g.viewOriginColumn);
        if (ansi) g.writeAttributes(row, 0, length * GRID_COLUMNS, g.currentAttribute);
    } else {
        int lines = length - (LAST_PAGE_ROW - bottom) + (ansi ? 1 : 2);
        if (lines > 0) g.reportScrolledOff(std::min(lines, bottom + 1));
        g.scrollUp(0, 0, bottom, LAST_GRID_COLUMN, lines);
        row = LAST_PAGE_ROW - length;
        g.cursorRow = static_cast<std::uint16_t>(row);
        g.cursorColumn = 0;
        g.setViewOrigin(LAST_PAGE_ROW - std::max<int>(length, g.visibleRows), g.viewOriginColumn);
    }
    // The view cannot always start at the new page (the grid ends below it):
    // the rows it shows above the page are cleared with it, so nothing old
    // stays in sight. Scrolling up still reaches the older rows.
    const int shownTop = std::min<int>(g.viewOriginRow, g.maxViewOriginRow());
    if (shownTop < row) {
        g.clearRect(shownTop, 0, row - 1, LAST_GRID_COLUMN);
        if (ansi) g.writeAttributes(shownTop, 0, (row - shownTop) * GRID_COLUMNS, g.currentAttribute);
    }
    g.pageBottom = static_cast<std::uint16_t>(row + length);
    g.refreshPending = true;
}

void TtyWrite(const std::uint8_t* data, std::size_t n, bool ansi) {
    ScreenBuffer& g = screen;
    TerminalSinks& sinks = terminalSinks();
    if (n == 0) return;
    if (setup.stripAnsiCapture && sinks.captureActive()) sinks.capture(data, n);
    if (sinks.printingActive()) sinks.print(data, n);
    SinkBuffer scrollBack(SinkBuffer::ScrollBack);
    scrollBack.arm(sinks.scrollBackActive());

    const bool umlaut = setup.umlautFilter != 0;
    const int last = g.displayLastColumn;
    int row = std::min<int>(g.cursorRow, LAST_PAGE_ROW);
    int col = std::min<int>(g.cursorColumn, last);
    int runFirst = INT_MAX;
    int runLast = -1;
    bool viewMoved = false;

    auto show = [&] {
        if (runLast >= runFirst) g.showRun(row, runFirst, runLast - runFirst + 1);
        runFirst = INT_MAX;
        runLast = -1;
    };
    // TTY: the page bottom follows the cursor row. ANSI: the page is the rows
    // page top … page bottom − 1, so the page bottom stays one below the
    // cursor; a line feed on the page's last row slides the page down a row.
    const int pageSlack = ansi ? 1 : 0;
    auto raisePageBottom = [&] {
        if (row + pageSlack > g.pageBottom) g.pageBottom = static_cast<std::uint16_t>(row + pageSlack);
    };
    auto put = [&](std::uint8_t ch) {
        g.writeCell(row, col, ch);
        runFirst = std::min(runFirst, col);
        runLast = std::max(runLast, col);
    };
    // Wrapping at the display last column and scrolling the tall page.
    auto settle = [&] {
        if (col > last) {
            show();
            col = 0;
            ++row;
            raisePageBottom();
        }
        if (row > LAST_PAGE_ROW) {
            g.reportScrolledOff(1);
            g.scrollUp(0, 0, LAST_GRID_ROW, LAST_GRID_COLUMN, 1);
            row = LAST_PAGE_ROW;
            // The view keeps showing the same text; the window hears of it once.
            if (g.viewOriginRow > 0) {
                --g.viewOriginRow;
                viewMoved = true;
            }
            g.pageBottom = static_cast<std::uint16_t>(LAST_PAGE_ROW + pageSlack);
        }
    };

    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = data[i];
        switch (b) {
            case '\r':
                show();
                col = 0;
                break;
            case '\n':
                show();
                col = 0;
                ++row;
                raisePageBottom();
                scrollBack.put('\n');
                break;
            case 0x08:
                if (col > 0) --col;
                if (!ansi) {  // the ANSI back space only moves
                    put(' ');
                    show();
                }
                break;
            case 0x07:
                RingBell();
                break;
            case 0x0C:
                show();
                g.cursorRow = static_cast<std::uint16_t>(row);
                g.cursorColumn = static_cast<std::uint16_t>(col);
                NewPage(false);
                row = g.cursorRow;
                col = g.cursorColumn;
                for (int k = 0; k < 23; ++k) scrollBack.put('\r');
                break;
            case 0x09:
                // To the next multiple of 8, without writing; from column 72
                // on that is the start of the next row, as for a character
                // written in the last column.
                do {
                    ++col;
                    settle();
                } while (col % 8 != 0);
                scrollBack.put('\t');
                break;
            default:
                if (umlaut) {
                    std::uint8_t shown[2];
                    int count = UmlautFilter(b, shown);
                    put(shown[0]);
                    ++col;
                    if (count == 2) {
                        settle();
                        put(shown[1]);
                        ++col;
                    }
                } else {
                    put(b);
                    ++col;
                }
                scrollBack.put(b);
                break;
        }
        settle();
    }
    show();
    raisePageBottom();
    g.cursorRow = static_cast<std::uint16_t>(row);
    g.cursorColumn = static_cast<std::uint16_t>(col);
    if (viewMoved) g.setViewOrigin(g.viewOriginRow, g.viewOriginColumn);
}

void FeedReceived(const std::uint8_t* data, std::size_t n) {
    ScreenBuffer& g = screen;
    switch (setup.emulation) {
        case EMULATION_VT100:
        case EMULATION_VT220:
            VtFeed(data, n);
            return;
        case EMULATION_TTY:
            TtyWrite(data, n, false);
            break;
        default:
            AnsiInterpret(data, n);
            break;
    }
    g.flushRefresh();
    if (g.shownCursorRow != g.cursorRow || g.shownCursorColumn != g.cursorColumn)
        g.setCursor(g.cursorRow, g.cursorColumn);
}

void SwitchEmulation(std::uint16_t emulation) {
    bool wasVt = isVt(setup.emulation);
    setup.emulation = emulation;
    if (emulation == EMULATION_TTY) screen.setAttribute(setup.textAttribute);
    if (isVt(emulation)) {
        if (!wasVt) ResetTerminal();
        screen.setDisplayLastColumn(setup.lastColumn);
    } else {
        screen.setDisplayLastColumn(79);
    }
    ClearAnsiPending();
}

}  // namespace kv
