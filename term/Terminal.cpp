/*
 * Puts the grid, the VT state and the pending ANSI input into their starting state for a chosen
 * emulation, and maps emulation names to codes.
 */
#include "term/Terminal.h"

#include <cctype>

#include "config/Setup.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/Vt.h"

namespace kv {

void StartTerminal(std::uint16_t emulation) {
    setup.emulation = emulation;
    vt = VtState{};
    screen.create();
    ResetTerminal();
    ApplyRendition(0);
    // Follows the reset and rendition calls so that the setup attribute is the one in force, with
    // cell flags cleared.
    screen.setAttribute(setup.textAttribute);
    if (emulation == EMULATION_VT100 || emulation == EMULATION_VT220) screen.setDisplayLastColumn(setup.lastColumn);
    else screen.setDisplayLastColumn(79);
    screen.cursorRow = screen.cursorColumn = 0;
    // Clamped to 1 … 240: 0 gives 1 and 300 gives 240, a row still inside the grid.
    screen.pageBottom = static_cast<std::uint16_t>(setup.ansiPageLength < 1 ? 1 : setup.ansiPageLength > 240 ? 240 : setup.ansiPageLength);
    ClearAnsiPending();
}

std::optional<std::uint16_t> EmulationFromName(const std::string& name) {
    std::string lower;
    // The cast matters because tolower is undefined for negative char values.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "tty") return EMULATION_TTY;
    if (lower == "ansi") return EMULATION_ANSI;
    if (lower == "vt100") return EMULATION_VT100;
    if (lower == "vt220") return EMULATION_VT220;
    return std::nullopt;
}

}  // namespace kv
