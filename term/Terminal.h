// Starting the terminal engine as the terminal window's creation does: the
// grid created, the emulation chosen, the VT state reset. Used at window
// creation, by kavrix-render, the headless program, the benchmark and tests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kv {

// Creates the grid (cleared, attribute from setup.textAttribute), selects the
// emulation (setup.emulation) with its display last column, resets the VT
// state and empties the ANSI pending sequence.
void StartTerminal(std::uint16_t emulation);

// "tty", "ansi", "vt100", "vt220" (any case) → emulation code.
std::optional<std::uint16_t> EmulationFromName(const std::string& name);

}  // namespace kv
