// The VT state machine: one handler per state, called once per received byte;
// the feeder shows the view once per chunk.
#include <algorithm>

#include "config/Setup.h"
#include "core/Port.h"
#include "term/Emulator.h"
#include "term/Keyboard.h"
#include "term/ScreenBuffer.h"
#include "term/Sinks.h"
#include "term/Vt.h"
#include "term/VtOutput.h"

namespace kv {

VtOutput vtOutput;

namespace {

constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
constexpr std::uint8_t ESC = 0x1B;

bool isVt220() { return setup.emulation == EMULATION_VT220; }
int lastColumn() { return std::min<int>(setup.lastColumn, LAST_GRID_COLUMN); }
unsigned p1() { return vt.parameters[0]; }
unsigned p1or1() { return vt.parameters[0] ? vt.parameters[0] : 1; }
int parameterCount() { return std::min<int>(vt.parameterIndex, VT_MAX_PARAMETERS - 1) + 1; }

void startCsi() {
    std::fill(std::begin(vt.parameters), std::end(vt.parameters), 0);
    vt.parameterIndex = 0;
    vt.state = VtParserState::Csi;
}

void accumulate(std::uint8_t b) {
    if (b == ';') {
        ++vt.parameterIndex;
        if (vt.parameterIndex > VT_MAX_PARAMETERS - 1) vt.state = VtParserState::Ground;  // abandoned
        return;
    }
    std::uint16_t& p = vt.parameters[vt.parameterIndex];
    p = static_cast<std::uint16_t>(std::min<unsigned>(p * 10u + (b - '0'), 0xFFFFu));
}

// Parameter and intermediate bytes the tables do not list: the sequence is
// read to its final byte and ignored, so its final never shows as text.
bool isUnlistedSequenceByte(std::uint8_t b) {
    return (b >= 0x20 && b <= 0x2F && b != '"') || b == ':' || (b >= '<' && b <= '>');
}

void eraseLine(unsigned how) {
    ScreenBuffer& g = screen;
    int row = g.cursorRow;
    if (how == 0) g.clearRect(row, g.cursorColumn, row, lastColumn());
    else if (how == 1) g.clearRect(row, 0, row, g.cursorColumn);
    else if (how == 2) g.clearRect(row, 0, row, lastColumn());
}

void eraseDisplay(unsigned how) {
    ScreenBuffer& g = screen;
    int row = g.cursorRow;
    if (how == 0) {
        eraseLine(0);
        if (row + 1 < vt.lastRow) g.clearRect(row + 1, 0, vt.lastRow - 1, lastColumn());
    } else if (how == 1) {
        eraseLine(1);
        if (row > 0) g.clearRect(vt.firstErasableRow - 1, 0, row - 1, lastColumn());
    } else if (how == 2) {
        g.clearScreen();
        UpdateDisplayedCursor();
    }
}

void deviceAttributes() {
    if (isVt220()) SendReply("%s?62;1;2;6c", csiPrefix);
    else SendReply("\033[?1;2c");
}

void carriageReturn() {
    if (vt.printerController) {
        static const std::uint8_t crlf[2] = {'\r', '\n'};
        terminalSinks().writePrinterController(crlf, 2);
        return;
    }
    VtOutputScope out;
    out.carriageReturn();
    screen.cursorColumn = 0;
    UpdateDisplayedCursor();
}

// VT220 erase characters: blanks of attribute 7 from the cursor, shown and
// captured like written characters, in replace mode; the cursor and the
// attribute stay. Never past the end of the line: more blanks would wrap onto
// the next lines and scroll the screen under the cursor.
void eraseCharacters(unsigned n) {
    ScreenBuffer& g = screen;
    n = std::min(n, static_cast<unsigned>(lastColumn() + 1 - g.cursorColumn));
    if (vt.printerController) {
        for (unsigned i = 0; i < n; ++i) WriteCharacter(' ');
        return;
    }
    VtOutputScope out;
    std::uint8_t attribute = g.currentAttribute;
    g.setAttribute(7);
    for (unsigned i = 0; i < n; ++i) {
        out.shown(' ');
        g.writeCell(g.cursorRow, g.cursorColumn + static_cast<int>(i), ' ');
    }
    g.setAttribute(attribute);
}

void printCursorLine() {
    ScreenBuffer& g = screen;
    std::uint8_t line[GRID_COLUMNS];
    int n = lastColumn() + 1;
    for (int c = 0; c < n; ++c) line[c] = g.character(g.cursorRow, c);
    terminalSinks().printScreenLine(setup.printDevice, line, static_cast<std::size_t>(n));
}

void csiFinal(std::uint8_t b) {
    ScreenBuffer& g = screen;
    vt.state = VtParserState::Ground;
    switch (b) {
        case 'A': MoveBy(0, -static_cast<int>(p1or1())); break;
        case 'B': MoveBy(0, static_cast<int>(p1or1())); break;
        case 'C': MoveBy(static_cast<int>(p1or1()), 0); break;
        case 'D': MoveBy(-static_cast<int>(p1or1()), 0); break;
        case 'H':
        case 'f':
            MoveTo(vt.parameters[1] ? vt.parameters[1] : 1, p1or1());
            break;
        case 'J': eraseDisplay(p1()); break;
        case 'K': eraseLine(p1()); break;
        case 'L':
            g.scrollDown(g.cursorRow, 0, vt.bottomMargin - 1, lastColumn(), static_cast<int>(p1or1()));
            break;
        case 'M':
            g.scrollUp(g.cursorRow, 0, vt.bottomMargin - 1, lastColumn(), static_cast<int>(p1or1()));
            break;
        case '@':
            if (isVt220()) g.scrollRight(g.cursorRow, g.cursorColumn, g.cursorRow, lastColumn(), p1or1(), 7);
            break;
        case 'P':
            if (isVt220()) g.scrollLeft(g.cursorRow, g.cursorColumn, g.cursorRow, lastColumn(), p1or1(), 7);
            break;
        case 'X':
            if (isVt220()) eraseCharacters(p1or1());
            break;
        case 'c': deviceAttributes(); break;
        case 'g':
            if (p1() == 0) vt.tabStops[std::min<int>(g.cursorColumn, GRID_COLUMNS - 1)] = 0;
            else if (p1() == 3) std::fill(std::begin(vt.tabStops), std::end(vt.tabStops), 0);
            break;
        case 'h':
        case 'l':
            for (int i = 0; i < parameterCount(); ++i) SetAnsiMode(vt.parameters[i], b == 'h');
            break;
        case 'i':
            if (p1() == 5) {
                if (terminalSinks().openPrinterController(setup.printDevice)) vt.printerController = true;
            } else if (p1() == 4) {
                if (vt.printerController) {
                    terminalSinks().closePrinterController();
                    vt.printerController = false;
                }
            } else if (p1() == 0) {
                terminalSinks().postCommand(CMD_PRINT_SCREEN);
            }
            break;
        case 'm':
            for (int i = 0; i < parameterCount(); ++i) ApplyRendition(vt.parameters[i]);
            break;
        case 'n':
            if (p1() == 6) SendReply("\033[%d;%dR", g.cursorRow + 1, g.cursorColumn + 1);
            else if (p1() == 5) SendReply("\033[0n");
            else if (p1() == 15) SendReply("\033[?10n");
            else if (p1() == 26) SendReply("\033[?27;1n");
            break;
        case 'r': SetRegion(p1(), vt.parameters[1]); break;
        default: break;  // 'p' and the rest: ignored
    }
}

void csiPrivateFinal(std::uint8_t b) {
    vt.state = VtParserState::Ground;
    switch (b) {
        case 'J':
            if (isVt220()) eraseDisplay(p1());
            break;
        case 'K':
            if (isVt220()) eraseLine(p1());
            break;
        case 'h':
        case 'l':
            for (int i = 0; i < parameterCount(); ++i) SetDecMode(vt.parameters[i], b == 'h');
            break;
        case 'i':
            if (!isVt220()) break;
            if (p1() == 5) terminalSinks().postCommand(CMD_START_CONTINUOUS_PRINT);
            else if (p1() == 4) terminalSinks().postCommand(CMD_CANCEL_CONTINUOUS_PRINT);
            else if (p1() == 1) printCursorLine();
            break;
        default: break;
    }
}

void printable(std::uint8_t b) {
    if (setup.umlautFilter) {
        std::uint8_t shown[2];
        int n = UmlautFilter(b, shown);
        for (int i = 0; i < n; ++i) WriteCharacter(shown[i]);
        return;
    }
    // DEL has no glyph in the graphics set: it is dropped there.
    if (b == 0x7F && (vt.g1Active ? vt.g1 : vt.g0) == CHARSET_DEC_GRAPHICS) return;
    WriteCharacter(b);
}

void ground(std::uint8_t b) {
    ScreenBuffer& g = screen;
    switch (b) {
        case 0x05: break;
        case 0x07: RingBell(); break;
        case 0x08:
            if (g.cursorColumn > 0) {
                --g.cursorColumn;
                UpdateDisplayedCursor();
            }
            break;
        case 0x09:
            if (vt.printerController) {
                static const std::uint8_t blanks[4] = {' ', ' ', ' ', ' '};
                terminalSinks().writePrinterController(blanks, 4);
            } else {
                VtOutputScope out;
                out.tab();
                NextTab();
            }
            break;
        case 0x0A:
            if (vt.printerController) break;
            if (setup.crlfForLf) carriageReturn();
            VtIndex();
            break;
        case 0x0B:
        case 0x0C:
            if (!vt.printerController) VtIndex();
            break;
        case 0x0D: carriageReturn(); break;
        case 0x0E: SelectSet(1); break;
        case 0x0F: SelectSet(0); break;
        case ESC: vt.state = VtParserState::Escape; break;
        case 0x84: VtIndex(); break;
        case 0x85:
            g.cursorColumn = 0;
            VtIndex();
            break;
        case 0x88: vt.tabStops[std::min<int>(g.cursorColumn, GRID_COLUMNS - 1)] = 1; break;
        case 0x8D: VtReverseIndex(); break;
        case 0x9B: startCsi(); break;
        default:
            if (b >= 0x20) printable(b);
            break;
    }
}

void escape(std::uint8_t b) {
    ScreenBuffer& g = screen;
    vt.state = VtParserState::Ground;
    switch (b) {
        case ' ': vt.state = VtParserState::EscapeSpace; break;
        case '#': vt.state = VtParserState::EscapeHash; break;
        case '(': vt.state = VtParserState::DesignateG0; break;
        case ')': vt.state = VtParserState::DesignateG1; break;
        case '7': SaveCursor(); break;
        case '8': RestoreCursor(); break;
        case '=': setup.keypadApplication = 1; break;
        case '>': setup.keypadApplication = 0; break;
        case 'D': VtIndex(); break;
        case 'E':
            g.cursorColumn = 0;
            VtIndex();
            break;
        case 'H': vt.tabStops[std::min<int>(g.cursorColumn, GRID_COLUMNS - 1)] = 1; break;
        case 'M': VtReverseIndex(); break;
        case 'Z': deviceAttributes(); break;
        case '[': startCsi(); break;
        case 'c': ResetTerminal(); break;
        default: break;  // CAN, SUB and everything else: back to ground
    }
}

void escapeSpace(std::uint8_t b) {
    vt.state = VtParserState::Ground;
    if (b == 'F') {
        csiPrefix[0] = ESC; csiPrefix[1] = '['; csiPrefix[2] = 0;
        ss3Prefix[0] = ESC; ss3Prefix[1] = 'O'; ss3Prefix[2] = 0;
    } else if (b == 'G') {
        csiPrefix[0] = static_cast<char>(0x9B); csiPrefix[1] = 0;
        ss3Prefix[0] = static_cast<char>(0x8F); ss3Prefix[1] = 0;
    }
}

void csi(std::uint8_t b) {
    if ((b >= '0' && b <= '9') || b == ';') {
        accumulate(b);
    } else if (b == '"') {
        // ignored inside the sequence
    } else if (b == '?') {
        vt.state = (vt.previousByte == '[' || vt.previousByte == 0x9B) ? VtParserState::CsiPrivate
                                                                      : VtParserState::Ground;
    } else if (b == CAN || b == SUB) {
        vt.state = VtParserState::Ground;
    } else if (isUnlistedSequenceByte(b)) {
        vt.state = VtParserState::CsiIgnore;
    } else if (b >= 0x40 && b <= 0x7E) {
        csiFinal(b);
    } else {
        vt.state = VtParserState::Ground;
    }
}

void csiPrivate(std::uint8_t b) {
    if ((b >= '0' && b <= '9') || b == ';') {
        accumulate(b);
    } else if (b == CAN || b == SUB) {
        vt.state = VtParserState::Ground;
    } else if (isUnlistedSequenceByte(b)) {
        vt.state = VtParserState::CsiIgnore;
    } else if (b >= 0x40 && b <= 0x7E) {
        csiPrivateFinal(b);
    } else {
        vt.state = VtParserState::Ground;
    }
}

void csiIgnore(std::uint8_t b) {
    if (b == CAN || b == SUB || (b >= 0x40 && b <= 0x7E)) vt.state = VtParserState::Ground;
    else if (b == ESC) vt.state = VtParserState::Escape;
}

inline void handle(std::uint8_t b) {
    switch (vt.state) {
        case VtParserState::Ground: ground(b); break;
        case VtParserState::Escape: escape(b); break;
        case VtParserState::EscapeSpace: escapeSpace(b); break;
        case VtParserState::Csi: csi(b); break;
        case VtParserState::CsiPrivate: csiPrivate(b); break;
        case VtParserState::DesignateG0:
            Designate(0, b);
            vt.state = VtParserState::Ground;
            break;
        case VtParserState::DesignateG1:
            Designate(1, b);
            vt.state = VtParserState::Ground;
            break;
        case VtParserState::EscapeHash: vt.state = VtParserState::Ground; break;
        case VtParserState::CsiIgnore: csiIgnore(b); break;
    }
}

}  // namespace

void VtFeed(const std::uint8_t* data, std::size_t n) {
    ScreenBuffer& g = screen;
    // A cursor placed from outside (a restored screen) is brought onto the screen.
    if (g.cursorRow >= vt.lastRow) g.cursorRow = static_cast<std::uint16_t>(vt.lastRow - 1);
    if (g.cursorColumn > lastColumn()) g.cursorColumn = static_cast<std::uint16_t>(lastColumn());
    {
        VtOutputScope out;
        const bool umlaut = setup.umlautFilter != 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = data[i];
            if (vt.state == VtParserState::Ground && b >= 0x20 && b < 0x7F && !umlaut) {
                // A run of printable bytes in one pass.
                std::size_t j = i + 1;
                while (j < n && data[j] >= 0x20 && data[j] < 0x7F) ++j;
                WriteCharacters(data + i, j - i);
                i = j - 1;
                vt.previousByte = data[i];
                continue;
            }
            handle(b);
            vt.previousByte = b;
        }
    }
    if (!portOpen.load() || ReceiveQueueCount() == 0) {
        g.showView();
        if (vt.cursorMoved) {
            vt.cursorMoved = 0;
            g.setCursor(vt.displayedRow - 1, vt.displayedColumn - 1);
        }
    }
}

}  // namespace kv
