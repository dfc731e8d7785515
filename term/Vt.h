// The VT100/VT220 emulation: a byte-driven state machine over a fixed screen
// in rows 0 … setup.vtPageLength − 2 of the grid, its modes (several of them
// Setup fields the host switches), character sets, tab stops, margins, saved
// cursor and printer-controller mode.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

enum class VtParserState : std::uint8_t {
    Ground, Escape, EscapeSpace, Csi, CsiPrivate, DesignateG0, DesignateG1, EscapeHash,
    CsiIgnore,  // an unlisted parameter or intermediate byte: swallow up to the final
};

// Character sets held by G0/G1.
constexpr std::int16_t CHARSET_ASCII = 711;
constexpr std::int16_t CHARSET_UK = 1;
constexpr std::int16_t CHARSET_DEC_GRAPHICS = 2;

constexpr int VT_MAX_PARAMETERS = 11;  // indexes 0 … 10; the eleventh ';' abandons the sequence

struct VtSavedCursor {
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    bool g1Active = false;
    std::int16_t g0 = CHARSET_ASCII;
    std::int16_t g1 = CHARSET_ASCII;
    std::uint16_t originRelative = 0;
};

struct VtState {
    VtParserState state = VtParserState::Ground;
    std::uint16_t parameters[VT_MAX_PARAMETERS] = {};
    std::int16_t parameterIndex = 0;
    std::uint8_t previousByte = 0;
    bool printerController = false;

    std::uint32_t screenRows = 25;
    std::uint8_t lastRow = 24;       // highest valid 1-based row
    std::uint8_t topMargin = 1;      // 1-based scrolling region
    std::uint8_t bottomMargin = 24;
    std::uint8_t firstErasableRow = 1;
    std::uint8_t cursorKeyLetter = '[';
    std::int16_t g0 = CHARSET_ASCII;
    std::int16_t g1 = CHARSET_ASCII;
    bool g1Active = false;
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
// Absolute move, 1-based, 0 = unchanged; ignored when outside the screen (or
// the region in origin mode).
void MoveTo(int column, int row);
// Relative move; ignored when the target lies outside.
void MoveBy(int columnDelta, int rowDelta);
void SetRegion(int top, int bottom);
void SaveCursor();
void RestoreCursor();
void SetAnsiMode(unsigned mode, bool on);
void SetDecMode(unsigned mode, bool on);
// register 0 = G0, 1 = G1; final '0' DEC graphics, 'A' United Kingdom, 'B' ASCII.
void Designate(int reg, std::uint8_t final);
void SelectSet(int reg);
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
