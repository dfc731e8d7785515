// The VT100/VT220 emulation: a byte-driven state machine over a fixed screen
// in rows 0 … setup.vtPageLength − 2 of the grid, its modes (several of them
// Setup fields the host switches), character sets, tab stops, margins, saved
// cursor and printer-controller mode.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

enum class VtParserState : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,   // ESC and 0x20 … 0x2F: up to the final byte 0x30 … 0x7E
    Csi,                  // parameters, a private marker, intermediates, then the final
    CsiIgnore,            // a malformed or overlong CSI: swallowed up to its final
    ControlString,        // OSC, DCS, SOS, PM, APC: swallowed up to ST (OSC also BEL)
    ControlStringEscape,  // ESC inside a control string: '\\' ends it, anything else starts a sequence
};

// Character sets held by G0 … G3.
constexpr std::int16_t CHARSET_ASCII = 711;
constexpr std::int16_t CHARSET_UK = 1;
constexpr std::int16_t CHARSET_DEC_GRAPHICS = 2;

constexpr int VT_MAX_PARAMETERS = 11;  // indexes 0 … 10; the eleventh ';' abandons the sequence

// The graphic rendition the host selected; the cell attribute is made from it.
struct VtRendition {
    std::uint8_t foreground = 7;  // CGA colour with its intensity bit (0 … 15)
    std::uint8_t background = 0;  // CGA colour with bit 3 for the blink/intensity bit
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
};

struct VtSavedCursor {
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    std::uint8_t gl = 0;  // the set invoked into GL (0 … 3)
    std::int16_t g[4] = {CHARSET_ASCII, CHARSET_ASCII, CHARSET_ASCII, CHARSET_ASCII};
    std::uint16_t originRelative = 0;
    VtRendition rendition;
    bool wrapPending = false;
};

struct VtState {
    VtParserState state = VtParserState::Ground;
    std::uint16_t parameters[VT_MAX_PARAMETERS] = {};
    std::int16_t parameterIndex = 0;
    std::uint8_t privateMarker = 0;  // '?', '>', '=' or '<' right after CSI, else 0
    std::uint8_t intermediate = 0;   // first intermediate byte of the sequence, 0 none
    bool sequenceStarted = false;    // a byte followed the CSI (a private marker comes only first)
    bool stringEndsAtBel = false;    // the control string is an OSC
    bool printerController = false;

    std::uint32_t screenRows = 25;
    std::uint8_t lastRow = 24;       // highest valid 1-based row
    std::uint8_t topMargin = 1;      // 1-based scrolling region
    std::uint8_t bottomMargin = 24;
    std::uint8_t firstErasableRow = 1;
    std::uint8_t cursorKeyLetter = '[';
    std::int16_t g[4] = {CHARSET_ASCII, CHARSET_ASCII, CHARSET_ASCII, CHARSET_ASCII};
    std::uint8_t gl = 0;             // G0 … G3 invoked by SI, SO, LS2, LS3
    std::int8_t singleShift = -1;    // G2 or G3 for the next character only (SS2, SS3)
    // The last column was written with wrap on: the next printable character
    // goes to the start of the next line first (the cursor stays meanwhile).
    bool wrapPending = false;
    bool screenReverse = false;      // DECSCNM: light background
    VtRendition rendition;
    std::uint8_t tabStops[132] = {};
    VtSavedCursor saved;
    std::int16_t displayedColumn = 1;  // 1-based visible cursor position
    std::int16_t displayedRow = 1;
    std::uint16_t cursorMoved = 0;
};

extern VtState vt;

// The feeder: every byte through the state machine; after the chunk, when the
// receive queue is empty (or the device closed), shows the view and places the
// visible cursor if it moved.
void VtFeed(const std::uint8_t* data, std::size_t n);

// The character writer every printable byte goes through.
void WriteCharacter(std::uint8_t c);
// WriteCharacter for each of n printable bytes (0x20 … 0x7E), in one pass.
void WriteCharacters(const std::uint8_t* text, std::size_t n);
// Absolute move, 1-based, 0 = unchanged; clamped to the screen (to the region
// in origin mode, where rows count from the top margin).
void MoveTo(int column, int row);
// Relative move; stops at the margins of the region when the cursor is inside
// it, else at the screen edges.
void MoveBy(int columnDelta, int rowDelta);
void SetRegion(int top, int bottom);
void SaveCursor();
void RestoreCursor();
void SetAnsiMode(unsigned mode, bool on);
void SetDecMode(unsigned mode, bool on);
// register 0 … 3 = G0 … G3; final '0' DEC graphics, 'A' United Kingdom, 'B' ASCII.
void Designate(int reg, std::uint8_t final);
// Invokes G0 … G3 into GL (SI, SO, LS2, LS3).
void SelectSet(int reg);
// Graphic rendition parameter p (CSI m); sets the current attribute.
void VtRenditionParameter(unsigned p);
// The attribute of erased and scrolled-in cells: the rendition's colours
// without bold, blink, underline or reverse.
std::uint8_t VtBlankAttribute();
// DECSCNM: the whole screen with light (on) or dark background.
void SetScreenReverse(bool on);
void NextTab();
void SetColumns(int columns);
void ResetTerminal();
// Index and reverse index (scrolling the region at its margins).
void VtIndex();
void VtReverseIndex();
// Updates the displayed cursor after a cursor change.
void UpdateDisplayedCursor();

// DEC special graphics: the code-page character shown for c (0x5F … 0x7E).
std::uint8_t DecGraphic(std::uint8_t c);

}  // namespace kv
