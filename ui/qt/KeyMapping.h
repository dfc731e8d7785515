// Qt key events as the terminal's key events (flags, character, virtual key,
// scan code), and their translation by the terminal engine.
#pragma once
#include <cstdint>

class QKeyEvent;

namespace kv {

struct QtKey {
    std::uint16_t flags = 0;
    std::uint16_t character = 0;
    std::uint16_t virtualKey = 0;
    std::uint8_t scanCode = 0;
    bool valid = false;  // false: nothing the terminal takes (modifier alone ...)
};
QtKey mapQtKey(const QKeyEvent& e, bool release = false);

// What the window does after the translation.
enum class KeyOutcome { Handled, Ignored, LineUp, LineDown, PageUp, PageDown, LineRight };
KeyOutcome translateKey(const QtKey& key);

}  // namespace kv
