// Terminal keyboard translation: a key event carrying what the window
// system's character message carries (flags, character, virtual key, scan
// code) becomes bytes for the line, a macro, or a command for the main window.
// Two translators: TTY/ANSI and VT100/VT220.
//
// How a platform fills a KeyEvent:
// - A key that produces text: KC_CHAR with the character (keypad digits with
//   Num Lock on arrive so, with their keypad scan code).
// - Ctrl or Alt with a letter or digit: KC_CTRL / KC_ALT and the unshifted
//   character ('a', '1'), KC_CHAR not required.
// - Keys without text: KC_VIRTUALKEY and a VK_ code; keypad keys also carry
//   KC_SCANCODE and their keypad scan code (SCAN_KP_...), the grey keys theirs.
// - Releases carry KC_KEYUP; they never send anything.
#pragma once
#include <cstdint>

namespace kv {

// Key flags.
constexpr std::uint16_t KC_CHAR = 0x0001;
constexpr std::uint16_t KC_VIRTUALKEY = 0x0002;
constexpr std::uint16_t KC_SCANCODE = 0x0004;
constexpr std::uint16_t KC_SHIFT = 0x0008;
constexpr std::uint16_t KC_CTRL = 0x0010;
constexpr std::uint16_t KC_ALT = 0x0020;
constexpr std::uint16_t KC_KEYUP = 0x0040;
constexpr std::uint16_t KC_PREVDOWN = 0x0080;
constexpr std::uint16_t KC_TOGGLE = 0x1000;  // on a lock key: the lock is now on

// Virtual keys.
constexpr std::uint16_t VK_BREAK = 0x04;
constexpr std::uint16_t VK_BACKSPACE = 0x05;
constexpr std::uint16_t VK_TAB = 0x06;
constexpr std::uint16_t VK_BACKTAB = 0x07;
constexpr std::uint16_t VK_NEWLINE = 0x08;  // main Enter
constexpr std::uint16_t VK_SHIFT = 0x09;
constexpr std::uint16_t VK_CTRL = 0x0A;
constexpr std::uint16_t VK_ALT = 0x0B;
constexpr std::uint16_t VK_ESC = 0x0F;
constexpr std::uint16_t VK_SPACE = 0x10;
constexpr std::uint16_t VK_PAGEUP = 0x11;
constexpr std::uint16_t VK_PAGEDOWN = 0x12;
constexpr std::uint16_t VK_END = 0x13;
constexpr std::uint16_t VK_HOME = 0x14;
constexpr std::uint16_t VK_LEFT = 0x15;
constexpr std::uint16_t VK_UP = 0x16;
constexpr std::uint16_t VK_RIGHT = 0x17;
constexpr std::uint16_t VK_DOWN = 0x18;
constexpr std::uint16_t VK_PRINTSCRN = 0x19;
constexpr std::uint16_t VK_INSERT = 0x1A;
constexpr std::uint16_t VK_DELETE = 0x1B;
constexpr std::uint16_t VK_SCRLLOCK = 0x1C;
constexpr std::uint16_t VK_NUMLOCK = 0x1D;
constexpr std::uint16_t VK_ENTER = 0x1E;    // keypad Enter
constexpr std::uint16_t VK_F1 = 0x20;       // VK_F1 + n − 1 for Fn, n = 1 … 24
constexpr std::uint16_t VK_F13 = VK_F1 + 12;

// Scan codes of the numeric keypad and the grey keys.
constexpr std::uint8_t SCAN_KP_7 = 0x47, SCAN_KP_8 = 0x48, SCAN_KP_9 = 0x49, SCAN_KP_MINUS = 0x4A;
constexpr std::uint8_t SCAN_KP_4 = 0x4B, SCAN_KP_5 = 0x4C, SCAN_KP_6 = 0x4D, SCAN_KP_PLUS = 0x4E;
constexpr std::uint8_t SCAN_KP_1 = 0x4F, SCAN_KP_2 = 0x50, SCAN_KP_3 = 0x51, SCAN_KP_0 = 0x52;
constexpr std::uint8_t SCAN_KP_PERIOD = 0x53, SCAN_KP_ENTER = 0x5A;
constexpr std::uint8_t SCAN_KP_SLASH = 0x5C, SCAN_KP_STAR = 0x37;
constexpr std::uint8_t SCAN_GREY_HOME = 0x60, SCAN_GREY_UP = 0x61, SCAN_GREY_PAGEUP = 0x62;
constexpr std::uint8_t SCAN_GREY_LEFT = 0x63, SCAN_GREY_RIGHT = 0x64, SCAN_GREY_END = 0x65;
constexpr std::uint8_t SCAN_GREY_DOWN = 0x66, SCAN_GREY_PAGEDOWN = 0x67, SCAN_GREY_INSERT = 0x68;
constexpr std::uint8_t SCAN_GREY_DELETE = 0x69;

// Command ids the keys post to the main window.
constexpr int CMD_EXIT = 169;
constexpr int CMD_QUEUE_DIAL = 985;
constexpr int CMD_START_CONTINUOUS_PRINT = 987;
constexpr int CMD_CANCEL_CONTINUOUS_PRINT = 988;
constexpr int CMD_DIAL = 10008;
constexpr int CMD_DOWNLOAD = 10020;
constexpr int CMD_UPLOAD = 10021;
constexpr int CMD_HANGUP = 10022;
constexpr int CMD_PRINT_SCREEN = 10038;
constexpr int CMD_COPY = 10047;
constexpr int CMD_PASTE = 10049;
constexpr int CMD_APPEND = 10490;
constexpr int CMD_MACRO_1 = 9027;  // ... 9036 for macro 10

struct KeyEvent {
    std::uint16_t flags = 0;
    std::uint16_t character = 0;
    std::uint16_t virtualKey = 0;
    std::uint8_t scanCode = 0;
};

// What the window does with a key the translator did not consume: pass it to
// a scroll bar.
enum class KeyResult {
    Handled,         // sent, ran a macro or posted a command (or deliberately nothing)
    Ignored,         // not a terminal key
    ScrollLineUp,    // vertical scroll bar: line up
    ScrollLineDown,  // vertical scroll bar: line down
    ScrollPageUp,
    ScrollPageDown,
    ScrollLineRight, // horizontal scroll bar: line right
};

KeyResult TranslateKeyTtyAnsi(const KeyEvent& key);
KeyResult TranslateKeyVt(const KeyEvent& key);
// The translator of setup.emulation.
KeyResult TranslateKey(const KeyEvent& key);
// Keypad flag from Num Lock (focus gained in VT, the Num Lock key): 0 when
// Num Lock is on, 1 when off.
void SetKeypadFromNumLock(bool numLockOn);

}  // namespace kv
