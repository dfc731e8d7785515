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

// Num Lock as far as the keys show it (Qt cannot ask the keyboard): taken as
// on when the terminal gets the focus, flipped by each Num Lock press (which
// then carries KC_TOGGLE when the lock is on), and corrected by keypad keys:
// a keypad digit means on, a keypad cursor or editing key means off.
bool numLockState();
void setNumLockState(bool on);
// Takes what a key press shows of Num Lock; true when the state changed.
bool noteNumLockFromKeypad(const QKeyEvent& e);

// What the window does after the translation.
enum class KeyOutcome { Handled, Ignored, LineUp, LineDown, PageUp, PageDown, LineRight };
KeyOutcome translateKey(const QtKey& key);

}  // namespace kv
