// The VT state machine: one handler per state, called once per received byte;
// the feeder shows the view once per chunk.
//
// As on a DEC terminal, C0 controls inside a sequence are executed without
// ending it, ESC inside one starts a new sequence, CAN and SUB abandon it, and
// every sequence and control string is read to its end and never shown.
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

// Turns received bytes into screen changes, printer output and replies to the host. VtFeed passes
// them to the handler of the current parser state, except for printable runs and control string
// bodies, which it takes in one pass. The sequence handlers collect parameters and intermediates
// in the shared vt state, and the final byte selects the action. Actions work on the shared screen
// and on setup fields, so order matters: a handler must leave vt.state correct for the next byte,
// since a sequence may be split between two chunks. Cursor rows and columns in screen count from
// 0, margins and vt.lastRow from 1.
VtOutput vtOutput;

namespace {

constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t DEL = 0x7F;

bool isVt220() { return setup.emulation == EMULATION_VT220; }
int lastColumn() { return std::min<int>(setup.lastColumn, LAST_GRID_COLUMN); }
unsigned p1() { return vt.parameters[0]; }
// For finals where a missing or zero count means one: CSI A and CSI 0 A both move up a single row.
unsigned p1or1() { return vt.parameters[0] ? vt.parameters[0] : 1; }
// Never less than 1, so CSI m without parameters still hands one 0 to the rendition. CSI 1;31m
// leaves the index at 1 and gives 2.
int parameterCount() { return std::min<int>(vt.parameterIndex, VT_MAX_PARAMETERS - 1) + 1; }

// Clears what the last sequence left behind: omitted parameters must read as 0, and an old marker
// or intermediate would send the new final byte to the wrong handler.
void startCsi() {
    std::fill(std::begin(vt.parameters), std::end(vt.parameters), 0);
    vt.parameterIndex = 0;
    vt.privateMarker = 0;
    vt.intermediate = 0;
    vt.sequenceStarted = false;
    vt.state = VtParserState::Csi;
}

void startControlString(bool endsAtBel) {
    vt.stringEndsAtBel = endsAtBel;
    vt.state = VtParserState::ControlString;
}

// Takes a digit or ';' only. Digits build the value from the left: "12" gives 1, then 1 * 10 + 2 =
// 12.
void accumulate(std::uint8_t b) {
    if (b == ';') {
        ++vt.parameterIndex;
        if (vt.parameterIndex > VT_MAX_PARAMETERS - 1) vt.state = VtParserState::CsiIgnore;  // abandoned
        return;
    }
    std::uint16_t& p = vt.parameters[vt.parameterIndex];
    // Computed in unsigned and capped at 65535, so an overlong number stays large instead of
    // wrapping round to a small, valid-looking one.
    p = static_cast<std::uint16_t>(std::min<unsigned>(p * 10u + (b - '0'), 0xFFFFu));
}

// Blanks a rectangle given by 0-based corners, both included, in the colours of the current
// rendition.
void clearCells(int top, int left, int bottom, int right) {
    screen.scrollUp(top, left, bottom, right, CLEAR_LINES, VtBlankAttribute());
}

// 0 clears from the cursor to the end of the line, 1 from the start to the cursor, 2 the whole
// line; the cursor's own cell is included each time. Other values only drop the pending wrap.
void eraseLine(unsigned how) {
    ScreenBuffer& g = screen;
    int row = g.cursorRow;
    vt.wrapPending = false;
    if (how == 0) clearCells(row, g.cursorColumn, row, lastColumn());
    else if (how == 1) clearCells(row, 0, row, g.cursorColumn);
    else if (how == 2) clearCells(row, 0, row, lastColumn());
}

void eraseDisplay(unsigned how) {
    ScreenBuffer& g = screen;
    int row = g.cursorRow;
    if (how == 0) {
        eraseLine(0);
        // With lastRow 24 and the cursor on row 10, rows 11 to 23 are cleared. On row 23 there is
        // nothing below, and the test keeps an upside-down rectangle from being passed on.
        if (row + 1 < vt.lastRow) clearCells(row + 1, 0, vt.lastRow - 1, lastColumn());
    } else if (how == 1) {
        eraseLine(1);
        if (row > 0) clearCells(vt.firstErasableRow - 1, 0, row - 1, lastColumn());
    } else if (how == 2) {
        // The whole screen; the cursor stays where it is.
        vt.wrapPending = false;
        clearCells(0, 0, vt.lastRow - 1, lastColumn());
    }
}

void deviceAttributes() {
    // The VT220 answer starts with csiPrefix, which the host sets to the 7-bit or 8-bit form (see
    // escapeFinal); the VT100 answer is always 7-bit.
    if (isVt220()) SendReply("%s?62;1;2;6c", csiPrefix);
    else SendReply("\033[?1;2c");
}

// DECREQTPARM: the line's parity, character size and speed as a VT100 reports
// them (solicited report 3 for CSI 1 x, unsolicited-allowed report 2 for CSI 0 x).
void reportTerminalParameters(unsigned request) {
    if (request > 1) return;
    int parity = portSettings.parity == 'O' ? 4 : portSettings.parity == 'E' ? 5 : 1;
    int bits = portSettings.dataBits == 7 ? 2 : 1;
    static const std::uint32_t speeds[] = {50,   75,   110,  134,  150,  200,  300,  600,
                                           1200, 1800, 2000, 2400, 3600, 4800, 9600, 19200};
    int speed = 0;
    // The last match wins, so the table must stay in ascending order. 9600 is index 14 and gives
    // 112; a rate between two entries reports the lower one, anything above 19200 reports 120, and
    // below 50 it stays 0.
    for (int i = 0; i < 16; ++i)
        if (portSettings.baud >= speeds[i]) speed = 8 * i;
    // At 9600 baud, 8 data bits and no parity, CSI 1 x is answered with ESC [3;1;1;112;112;1;0x.
    SendReply("\033[%u;%d;%d;%d;%d;1;0x", request + 2, parity, bits, speed, speed);
}

void carriageReturn() {
    // In printer-controller mode a CR writes the whole line end and leaves the screen cursor
    // alone. control() drops LF in that mode, so CR LF from the host gives one line end, not two.
    if (vt.printerController) {
        static const std::uint8_t crlf[2] = {'\r', '\n'};
        terminalSinks().writePrinterController(crlf, 2);
        return;
    }
    VtOutputScope out;
    out.carriageReturn();
    screen.cursorColumn = 0;
    // A wrap left pending would push the next character to the following line, although the cursor
    // is now back in column 0.
    vt.wrapPending = false;
    UpdateDisplayedCursor();
}

// VT220 erase characters: blanks of attribute 7 from the cursor, shown and
// captured like written characters, in replace mode; the cursor and the
// attribute stay. Never past the end of the line: more blanks would wrap onto
// the next lines and scroll the screen under the cursor.
void eraseCharacters(unsigned n) {
    ScreenBuffer& g = screen;
    // With 80 columns and the cursor in column 75, a request for 10 is cut to 79 + 1 - 75 = 5.
    n = std::min(n, static_cast<unsigned>(lastColumn() + 1 - g.cursorColumn));
    vt.wrapPending = false;
    if (vt.printerController) {
        for (unsigned i = 0; i < n; ++i) WriteCharacter(' ');
        return;
    }
    VtOutputScope out;
    // The attribute and flags are swapped only for the blanks and put back below, so text after
    // the erase keeps the rendition the host selected.
    std::uint8_t attribute = g.currentAttribute;
    std::uint8_t flags = g.currentFlags;
    g.setAttribute(7);
    g.setFlags(0);
    for (unsigned i = 0; i < n; ++i) {
        out.shown(' ');
        g.writeFlaggedCell(g.cursorRow, g.cursorColumn + static_cast<int>(i), ' ');
    }
    g.setAttribute(attribute);
    g.setFlags(flags);
}

// Prints the characters of the cursor's row without their attributes, over the full current width,
// blanks at the end included.
void printCursorLine() {
    ScreenBuffer& g = screen;
    std::uint8_t line[GRID_COLUMNS];
    int n = lastColumn() + 1;
    for (int c = 0; c < n; ++c) line[c] = g.character(g.cursorRow, c);
    terminalSinks().printScreenLine(setup.printDevice, line, static_cast<std::size_t>(n));
}

void cursorPositionReport() {
    ScreenBuffer& g = screen;
    int row = g.cursorRow + 1;
    // In origin mode rows count from the top margin: with the margin at 5 and the cursor on
    // 0-based row 9, the reported row is 10 - 4 = 6.
    if (setup.originRelative) row -= vt.topMargin - 1;
    SendReply("\033[%d;%dR", row, g.cursorColumn + 1);
}

// Final bytes of sequences without a private marker. Unknown finals change nothing, as the parser
// is already back in the ground state.
void csiFinal(std::uint8_t b) {
    ScreenBuffer& g = screen;
    switch (b) {
        case 'A': MoveBy(0, -static_cast<int>(p1or1())); break;
        case 'B': MoveBy(0, static_cast<int>(p1or1())); break;
        case 'C': MoveBy(static_cast<int>(p1or1()), 0); break;
        case 'D': MoveBy(-static_cast<int>(p1or1()), 0); break;
        case 'H':
        case 'f':
            // The host sends the row first, while MoveTo takes the column first. MoveTo reads 0 as
            // "unchanged", so missing values must become 1 here for CSI H to home the cursor.
            MoveTo(vt.parameters[1] ? vt.parameters[1] : 1, p1or1());
            break;
        case 'J': eraseDisplay(p1()); break;
        case 'K': eraseLine(p1()); break;
        case 'L':
        case 'M':
            // Only inside the region.
            if (g.cursorRow + 1 < vt.topMargin || g.cursorRow + 1 > vt.bottomMargin) break;
            // Only the rows from the cursor to the bottom margin shift. In region 5 to 20 with the
            // cursor on 0-based row 9, L with 2 moves rows 9 to 19 down by two, and the last two
            // of them are lost.
            if (b == 'L')
                g.scrollDown(g.cursorRow, 0, vt.bottomMargin - 1, lastColumn(), static_cast<int>(p1or1()),
                             VtBlankAttribute());
            else
                g.scrollUp(g.cursorRow, 0, vt.bottomMargin - 1, lastColumn(), static_cast<int>(p1or1()),
                           VtBlankAttribute());
            vt.wrapPending = false;
            break;
        case '@':
            if (isVt220()) {
                // Shifts the rest of the cursor's line only. Attribute 7 is passed for the new
                // blanks, as in eraseCharacters, and not the rendition's colours used by the line
                // operations.
                g.scrollRight(g.cursorRow, g.cursorColumn, g.cursorRow, lastColumn(), p1or1(), 7);
                vt.wrapPending = false;
            }
            break;
        case 'P':
            if (isVt220()) {
                g.scrollLeft(g.cursorRow, g.cursorColumn, g.cursorRow, lastColumn(), p1or1(), 7);
                vt.wrapPending = false;
            }
            break;
        case 'X':
            if (isVt220()) eraseCharacters(p1or1());
            break;
        case 'c':
            if (p1() == 0) deviceAttributes();
            break;
        case 'g':
            if (p1() == 0) vt.tabStops[std::min<int>(g.cursorColumn, GRID_COLUMNS - 1)] = 0;
            else if (p1() == 3) std::fill(std::begin(vt.tabStops), std::end(vt.tabStops), 0);
            break;
        case 'h':
        case 'l':
            // Each parameter is a mode of its own, so one sequence can switch several.
            for (int i = 0; i < parameterCount(); ++i) SetAnsiMode(vt.parameters[i], b == 'h');
            break;
        case 'i':
            if (p1() == 5) {
                // The mode is entered only if the printer opens; otherwise text keeps going to the
                // screen.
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
            for (int i = 0; i < parameterCount(); ++i) VtRenditionParameter(vt.parameters[i]);
            break;
        case 'n':
            // Only 6 looks at the terminal's state; 5, 15 and 26 get fixed answers, and other
            // requests get none.
            if (p1() == 6) cursorPositionReport();
            else if (p1() == 5) SendReply("\033[0n");
            else if (p1() == 15) SendReply("\033[?10n");
            else if (p1() == 26) SendReply("\033[?27;1n");
            break;
        case 'r': SetRegion(p1(), vt.parameters[1]); break;
        case 'x': reportTerminalParameters(p1()); break;
        default: break;  // 'p' and the rest: ignored
    }
}

void csiPrivateFinal(std::uint8_t b) {
    switch (b) {
        // The private forms of J and K erase like the plain ones: DECSCA is ignored in
        // dispatchCsi, so there are no protected cells to spare.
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

void dispatchCsi(std::uint8_t b) {
    // Set before any return below, so an ignored sequence also ends here and the next byte is read
    // as ordinary input.
    vt.state = VtParserState::Ground;
    if (vt.intermediate) return;  // DECSTR, DECSCL, DECSCA and the like: read and ignored
    if (vt.privateMarker == 0) csiFinal(b);
    else if (vt.privateMarker == '?') csiPrivateFinal(b);
    else if (vt.privateMarker == '>' && b == 'c' && p1() == 0 && isVt220()) SendReply("%s>1;10;0c", csiPrefix);
}

// The filter can turn one byte into two characters: '@' becomes '^' and 'U' and is written with
// two calls. VtFeed therefore sends filtered text here byte by byte instead of using its fast
// pass.
void printable(std::uint8_t b) {
    if (setup.umlautFilter) {
        std::uint8_t shown[2];
        int n = UmlautFilter(b, shown);
        for (int i = 0; i < n; ++i) WriteCharacter(shown[i]);
        return;
    }
    WriteCharacter(b);
}

// C0 controls: the same in ground and inside a sequence (which they do not end).
void control(std::uint8_t b) {
    ScreenBuffer& g = screen;
    switch (b) {
        case 0x05: break;  // ENQ: the answerback message is empty
        case 0x07: RingBell(); break;
        case 0x08:
            if (vt.wrapPending) vt.wrapPending = false;
            // In column 0 a back space does not go up to the line before.
            if (g.cursorColumn > 0) {
                --g.cursorColumn;
                UpdateDisplayedCursor();
            }
            break;
        case 0x09:
            if (vt.printerController) {
                static const std::uint8_t blanks[4] = {' ', ' ', ' ', ' '};
                // Tab stops belong to the screen, so the printer gets a fixed four blanks for a
                // tab.
                terminalSinks().writePrinterController(blanks, 4);
            } else {
                VtOutputScope out;
                out.tab();
                NextTab();
            }
            break;
        case 0x0A:
            if (vt.printerController) break;
            // With this setting a lone LF also returns to column 0. VT and FF below only index,
            // whatever the setting.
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
        default: break;  // NUL and the other C0 codes: ignored
    }
}

// The 8-bit controls; false for a byte that is a character.
bool c1Control(std::uint8_t b) {
    ScreenBuffer& g = screen;
    switch (b) {
        // This group works in both emulations; the one after the isVt220 test does not. In VT100
        // mode a byte such as 0x90 returns false there and is shown as a character instead of
        // starting a control string.
        case 0x84: VtIndex(); return true;
        case 0x85:
            g.cursorColumn = 0;
            vt.wrapPending = false;
            VtIndex();
            return true;
        case 0x88: vt.tabStops[std::min<int>(g.cursorColumn, GRID_COLUMNS - 1)] = 1; return true;
        case 0x8D: VtReverseIndex(); return true;
        case 0x9B: startCsi(); return true;
        default: break;
    }
    if (!isVt220()) return false;
    switch (b) {
        case 0x8E: vt.singleShift = 2; return true;
        case 0x8F: vt.singleShift = 3; return true;
        case 0x90:  // DCS
        case 0x98:  // SOS
        case 0x9E:  // PM
        case 0x9F:  // APC
            startControlString(false);
            return true;
        case 0x9D: startControlString(true); return true;  // OSC
        case 0x9C: return true;                            // ST outside a string
        default: return false;
    }
}

void ground(std::uint8_t b) {
    if (b >= 0x20 && b != DEL) {
        // Only 0x80 to 0x9F can be 8-bit controls; the bytes from 0xA0 up go straight to the
        // writer.
        if (b < 0x80 || b >= 0xA0 || !c1Control(b)) printable(b);
    } else if (b == ESC) {
        vt.state = VtParserState::Escape;
    } else if (b < 0x20) {
        control(b);
    }
    // DEL: ignored in every character set
}

void escape(std::uint8_t b) {
    ScreenBuffer& g = screen;
    if (b < 0x20) {
        if (b == CAN || b == SUB) vt.state = VtParserState::Ground;
        else if (b != ESC) control(b);  // ESC: a new sequence starts here
        return;
    }
    // Ground is the default for what follows and must be set before the switch: startCsi and
    // startControlString replace it with their own state.
    vt.state = VtParserState::Ground;
    if (b <= 0x2F) {
        vt.intermediate = b;
        // No CSI is being read now, so the field is free to serve as a flag; startCsi sets it to 0
        // again before it counts parameters.
        vt.parameterIndex = 0;  // counts further intermediates
        vt.state = VtParserState::EscapeIntermediate;
        return;
    }
    switch (b) {
        case '7': SaveCursor(); break;
        case '8': RestoreCursor(); break;
        case '=': setup.keypadApplication = 1; break;
        case '>': setup.keypadApplication = 0; break;
        case 'D': VtIndex(); break;
        case 'E':
            g.cursorColumn = 0;
            vt.wrapPending = false;
            VtIndex();
            break;
        case 'H': vt.tabStops[std::min<int>(g.cursorColumn, GRID_COLUMNS - 1)] = 1; break;
        case 'M': VtReverseIndex(); break;
        case 'N':
            if (isVt220()) vt.singleShift = 2;
            break;
        case 'O':
            if (isVt220()) vt.singleShift = 3;
            break;
        case 'n':
            if (isVt220()) SelectSet(2);
            break;
        case 'o':
            if (isVt220()) SelectSet(3);
            break;
        case 'Z': deviceAttributes(); break;
        case '[': startCsi(); break;
        case ']': startControlString(true); break;
        case 'P':
        case 'X':
        case '^':
        case '_':
            startControlString(false);
            break;
        case 'c': ResetTerminal(); break;
        default: break;  // ST ('\\') outside a string and the rest: nothing
    }
}

// Fills the screen with E (DECALN), the margins reset and the cursor homed.
void screenAlignment() {
    ScreenBuffer& g = screen;
    std::uint8_t attribute = g.currentAttribute, flags = g.currentFlags;
    g.setAttribute(VtBlankAttribute());
    g.setFlags(0);
    // The fill covers the full width and all rows, not just the scrolling region.
    for (int r = 0; r < vt.lastRow; ++r)
        for (int c = 0; c <= lastColumn(); ++c) g.writeFlaggedCell(r, c, 'E');
    g.setAttribute(attribute);
    g.setFlags(flags);
    g.refreshPending = true;
    vt.topMargin = 1;
    vt.bottomMargin = vt.lastRow;
    // Comes after the margins are reset, because in origin mode MoveTo counts rows from the top
    // margin.
    MoveTo(1, 1);
}

void escapeFinal(std::uint8_t intermediate, std::uint8_t b) {
    switch (intermediate) {
        case ' ':
            if (b == 'F') {
                // Selects how later replies begin: ESC F restores two-byte prefixes after a space
                // intermediate, G selects the single bytes 0x9B and 0x8F.
                csiPrefix[0] = ESC; csiPrefix[1] = '['; csiPrefix[2] = 0;
                ss3Prefix[0] = ESC; ss3Prefix[1] = 'O'; ss3Prefix[2] = 0;
            } else if (b == 'G') {
                csiPrefix[0] = static_cast<char>(0x9B); csiPrefix[1] = 0;
                ss3Prefix[0] = static_cast<char>(0x8F); ss3Prefix[1] = 0;
            }
            break;
        case '#':
            if (b == '8') screenAlignment();
            break;  // the double-size line sequences: nothing
        case '(': Designate(0, b); break;
        case ')': Designate(1, b); break;
        case '*':
            if (isVt220()) Designate(2, b);
            break;
        case '+':
            if (isVt220()) Designate(3, b);
            break;
        default: break;  // ESC % G and the other intermediates: read and ignored
    }
}

void escapeIntermediate(std::uint8_t b) {
    if (b < 0x20) {
        if (b == CAN || b == SUB) vt.state = VtParserState::Ground;
        else if (b == ESC) vt.state = VtParserState::Escape;
        else control(b);
    } else if (b <= 0x2F) {
        vt.parameterIndex = 1;  // a second intermediate: a set this terminal does not have
    } else if (b < DEL) {
        vt.state = VtParserState::Ground;
        // ESC ( 0 arrives with index 0 and designates G0. With a second intermediate the index is
        // 1, and the final byte is swallowed without effect.
        if (vt.parameterIndex == 0) escapeFinal(vt.intermediate, b);
    } else if (b != DEL) {
        vt.state = VtParserState::Ground;
    }
}

// Collects a sequence up to its final byte. C0 controls return before sequenceStarted is set, so a
// private marker may still follow them.
void csi(std::uint8_t b) {
    if (b >= '0' && b <= ';' && b != ':') {  // digits and ';', the bulk of every sequence
        vt.sequenceStarted = true;
        if (vt.intermediate) vt.state = VtParserState::CsiIgnore;  // a parameter after an intermediate
        else accumulate(b);
        return;
    }
    if (b < 0x20) {
        if (b == CAN || b == SUB) vt.state = VtParserState::Ground;
        else if (b == ESC) vt.state = VtParserState::Escape;
        else control(b);
        return;
    }
    // Read before the flag is set: a marker counts only as the first byte, so CSI ?25h is private,
    // while CSI 2?h is ignored up to its final.
    bool first = !vt.sequenceStarted;
    vt.sequenceStarted = true;
    if (b >= 0x40 && b < DEL) {
        dispatchCsi(b);
    } else if (b >= '<' && b <= '?') {
        if (first) vt.privateMarker = b;
        else vt.state = VtParserState::CsiIgnore;
    } else if (b >= 0x20 && b <= 0x2F) {
        // Keeping the first intermediate is enough, since dispatchCsi drops any sequence that has
        // one.
        if (!vt.intermediate) vt.intermediate = b;
    } else if (b == ':') {
        vt.state = VtParserState::CsiIgnore;
    } else if (b != DEL) {
        vt.state = VtParserState::Ground;
    }
}

// Waits for the final byte without dispatching it; parameters and bytes from 0x80 up are
// swallowed, while C0 controls still take effect.
void csiIgnore(std::uint8_t b) {
    if (b < 0x20) {
        if (b == CAN || b == SUB) vt.state = VtParserState::Ground;
        else if (b == ESC) vt.state = VtParserState::Escape;
        else control(b);
    } else if (b >= 0x40 && b < DEL) {
        vt.state = VtParserState::Ground;
    }
}

// Controls inside a string are not executed, unlike those inside a CSI. BEL ends an OSC only; in
// the other strings it is skipped without ringing.
void controlString(std::uint8_t b) {
    if (b == ESC) vt.state = VtParserState::ControlStringEscape;
    else if (b == 0x9C || b == CAN || b == SUB || (b == 0x07 && vt.stringEndsAtBel)) vt.state = VtParserState::Ground;
}

void controlStringEscape(std::uint8_t b) {
    if (b == '\\') {
        vt.state = VtParserState::Ground;
    } else {
        // Not a string terminator: the string ends and a new sequence begins.
        vt.state = VtParserState::Escape;
        // The byte has to be handled now, or it would be lost: in ESC ] ... ESC [ the '[' that
        // ends up here opens the new CSI.
        escape(b);
    }
}

inline void handle(std::uint8_t b) {
    switch (vt.state) {
        case VtParserState::Ground: ground(b); break;
        case VtParserState::Escape: escape(b); break;
        case VtParserState::EscapeIntermediate: escapeIntermediate(b); break;
        case VtParserState::Csi: csi(b); break;
        case VtParserState::CsiIgnore: csiIgnore(b); break;
        case VtParserState::ControlString: controlString(b); break;
        case VtParserState::ControlStringEscape: controlStringEscape(b); break;
    }
}

}  // namespace

void VtFeed(const std::uint8_t* data, std::size_t n) {
    ScreenBuffer& g = screen;
    // A cursor placed from outside (a restored screen) is brought onto the screen.
    if (g.cursorRow >= vt.lastRow) g.cursorRow = static_cast<std::uint16_t>(vt.lastRow - 1);
    // Escape actions subtract the cursor column from the line width, so it must start within the
    // line.
    if (g.cursorColumn > lastColumn()) g.cursorColumn = static_cast<std::uint16_t>(lastColumn());
    {
        VtOutputScope out;
        const bool umlaut = setup.umlautFilter != 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = data[i];
            // Only in the ground state do these bytes stand for themselves; inside a sequence the
            // same values are parameters or finals.
            if (vt.state == VtParserState::Ground && b >= 0x20 && b < DEL && !umlaut) {
                // A run of printable bytes in one pass.
                std::size_t j = i + 1;
                while (j < n && data[j] >= 0x20 && data[j] < DEL) ++j;
                WriteCharacters(data + i, j - i);
                // The loop adds one more: for a run from 3 up to 8, five characters are written, i
                // becomes 7, and the next byte read is 8.
                i = j - 1;
                continue;
            }
            // Bytes from 0x80 up are left to controlString, because 0x9C ends the string.
            if (vt.state == VtParserState::ControlString && b != ESC && b >= 0x20 && b < 0x80) {
                // The body of a control string, skipped in one pass.
                std::size_t j = i + 1;
                while (j < n && data[j] >= 0x20 && data[j] < 0x80 && data[j] != ESC) ++j;
                i = j - 1;
                continue;
            }
            handle(b);
        }
    }
    // While more received data is waiting, drawing is left to a later chunk. cursorMoved stays set
    // meanwhile, so the cursor is still placed then.
    if (!portOpen.load() || ReceiveQueueCount() == 0) {
        g.showView();
        if (vt.cursorMoved) {
            vt.cursorMoved = 0;
            g.setCursor(vt.displayedRow - 1, vt.displayedColumn - 1);
        }
    }
}

}  // namespace kv
