/*
 * Turns a Qt key event into the flags, character, virtual key and scan code that the terminal
 * engine takes, and turns the engine's answer into an outcome for the window. mapQtKey tries the
 * table of special keys first, then function keys, then Ctrl or Alt with a letter or digit, and
 * last the text of the event. Its result goes to translateKey. Num Lock is one flag shared by the
 * functions here: mapQtKey flips it and noteNumLockFromKeypad corrects it.
 */
#include "term/Cp437.h"
#include "ui/qt/KeyMapping.h"

#include <QKeyEvent>

#include "term/Keyboard.h"

namespace kv {
namespace {

// One row per Qt key. A zero vk means no virtual key is reported, and a zero scan code means none
// is sent for that place, keypad or grey block.
struct VkMap { int qt; std::uint16_t vk; std::uint8_t keypadScan; std::uint8_t greyScan; };
const VkMap kVirtualKeys[] = {
    {Qt::Key_Backspace, VK_BACKSPACE, 0, 0},  {Qt::Key_Tab, VK_TAB, 0, 0},
    {Qt::Key_Backtab, VK_BACKTAB, 0, 0},      {Qt::Key_Return, VK_NEWLINE, 0, 0},
    {Qt::Key_Enter, VK_ENTER, SCAN_KP_ENTER, 0}, {Qt::Key_Escape, VK_ESC, 0, 0},
    {Qt::Key_PageUp, VK_PAGEUP, SCAN_KP_9, SCAN_GREY_PAGEUP},
    {Qt::Key_PageDown, VK_PAGEDOWN, SCAN_KP_3, SCAN_GREY_PAGEDOWN},
    {Qt::Key_End, VK_END, SCAN_KP_1, SCAN_GREY_END},  {Qt::Key_Home, VK_HOME, SCAN_KP_7, SCAN_GREY_HOME},
    {Qt::Key_Left, VK_LEFT, SCAN_KP_4, SCAN_GREY_LEFT}, {Qt::Key_Up, VK_UP, SCAN_KP_8, SCAN_GREY_UP},
    {Qt::Key_Right, VK_RIGHT, SCAN_KP_6, SCAN_GREY_RIGHT}, {Qt::Key_Down, VK_DOWN, SCAN_KP_2, SCAN_GREY_DOWN},
    {Qt::Key_Print, VK_PRINTSCRN, 0, 0},      {Qt::Key_Insert, VK_INSERT, SCAN_KP_0, SCAN_GREY_INSERT},
    {Qt::Key_Delete, VK_DELETE, SCAN_KP_PERIOD, SCAN_GREY_DELETE},
    {Qt::Key_ScrollLock, VK_SCRLLOCK, 0, 0},  {Qt::Key_NumLock, VK_NUMLOCK, 0, 0},
    {Qt::Key_Pause, VK_BREAK, 0, 0},          {Qt::Key_Cancel, VK_BREAK, 0, 0},
    {Qt::Key_Clear, 0, SCAN_KP_5, 0},
};

// The main row has the same Qt codes as the keypad, so this may be asked only for events with
// KeypadModifier. 0 means the key has no keypad scan code.
std::uint8_t keypadScanOfChar(int key) {
    switch (key) {
    case Qt::Key_0: return SCAN_KP_0; case Qt::Key_1: return SCAN_KP_1; case Qt::Key_2: return SCAN_KP_2;
    case Qt::Key_3: return SCAN_KP_3; case Qt::Key_4: return SCAN_KP_4; case Qt::Key_5: return SCAN_KP_5;
    case Qt::Key_6: return SCAN_KP_6; case Qt::Key_7: return SCAN_KP_7; case Qt::Key_8: return SCAN_KP_8;
    case Qt::Key_9: return SCAN_KP_9; case Qt::Key_Minus: return SCAN_KP_MINUS; case Qt::Key_Plus: return SCAN_KP_PLUS;
    case Qt::Key_Period: case Qt::Key_Comma: return SCAN_KP_PERIOD;
    case Qt::Key_Slash: return SCAN_KP_SLASH; case Qt::Key_Asterisk: return SCAN_KP_STAR;
    default: return 0;
    }
}

}  // namespace

namespace {
bool numLockOn = true;
}  // namespace

bool numLockState() { return numLockOn; }
void setNumLockState(bool on) { numLockOn = on; }

bool noteNumLockFromKeypad(const QKeyEvent& e) {
    // The grey cursor keys share their key codes with the keypad, so without this test a grey Home
    // would wrongly turn the lock off.
    if (!(e.modifiers() & Qt::KeypadModifier)) return false;
    const int key = e.key();
    bool on;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) on = true;
    else if (key == Qt::Key_Home || key == Qt::Key_End || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
             key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
             key == Qt::Key_Insert || key == Qt::Key_Delete || key == Qt::Key_Clear)
        on = false;
    else
        return false;
    // Reports a change only when the flag really differs, so a run of keypad digits gives true at
    // most once.
    if (on == numLockOn) return false;
    numLockOn = on;
    return true;
}

QtKey mapQtKey(const QKeyEvent& e, bool release) {
    QtKey k;
    Qt::KeyboardModifiers mods = e.modifiers();
    if (mods & Qt::ShiftModifier) k.flags |= KC_SHIFT;
    if (mods & Qt::ControlModifier) k.flags |= KC_CTRL;
    if (mods & Qt::AltModifier) k.flags |= KC_ALT;
    if (release) k.flags |= KC_KEYUP;
    if (e.isAutoRepeat()) k.flags |= KC_PREVDOWN;
    bool keypad = mods & Qt::KeypadModifier;
    int key = e.key();
    // A modifier alone returns with its flags filled in but valid still false.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
        key == Qt::Key_AltGr || key == Qt::Key_CapsLock)
        return k;

    // Ctrl+Break arrives as Ctrl+Pause (or Cancel).
    for (const VkMap& m : kVirtualKeys) {
        if (m.qt != key) continue;
        // Key_Clear, the keypad 5 without Num Lock, has vk 0: it is still valid but is known by
        // its scan code alone.
        k.virtualKey = m.vk;
        if (m.vk) k.flags |= KC_VIRTUALKEY;
        // Only the first press flips the lock. Counting repeats or the release as well would flip
        // it back.
        if (m.vk == VK_NUMLOCK && !release && !e.isAutoRepeat()) {
            numLockOn = !numLockOn;
            if (numLockOn) k.flags |= KC_TOGGLE;
        }
        // The same Qt key gives different scan codes by place: Home on the keypad gives SCAN_KP_7,
        // on the grey block SCAN_GREY_HOME.
        std::uint8_t scan = keypad ? m.keypadScan : m.greyScan;
        if (scan) {
            k.scanCode = scan;
            k.flags |= KC_SCANCODE;
        }
        // Keys that also produce a character carry it, as the character message does.
        switch (m.vk) {
        case VK_BACKSPACE: k.character = 0x08; break;
        case VK_TAB: k.character = 0x09; break;
        case VK_NEWLINE: case VK_ENTER: k.character = 0x0D; break;
        case VK_ESC: k.character = 0x1B; break;
        default: break;
        }
        // With Ctrl or Alt held the character is still filled in, but KC_CHAR stays off.
        if (k.character && !(k.flags & (KC_CTRL | KC_ALT))) k.flags |= KC_CHAR;
        k.valid = true;
        return k;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        // Relies on both sets of codes running without gaps: F5 gives VK_F1 + 4.
        k.virtualKey = std::uint16_t(VK_F1 + (key - Qt::Key_F1));
        k.flags |= KC_VIRTUALKEY;
        k.valid = true;
        return k;
    }
    // Space does not return here: the text step below adds its character and makes it valid.
    if (key == Qt::Key_Space) {
        k.virtualKey = VK_SPACE;
        k.flags |= KC_VIRTUALKEY;
    }
    // Ctrl or Alt with a letter or digit: the unshifted character.
    if ((k.flags & (KC_CTRL | KC_ALT)) && ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))) {
        // Built from the key code because the event's text may be a control character: Ctrl+C
        // gives 'c', with or without Shift. KC_CHAR is left off.
        k.character = std::uint16_t(key >= Qt::Key_A && key <= Qt::Key_Z ? 'a' + (key - Qt::Key_A) : '0' + (key - Qt::Key_0));
        k.valid = true;
        return k;
    }
    QString text = e.text();
    if (!text.isEmpty()) {
        // The line carries what the screen shows: code page 437. A character
        // it cannot show sends nothing.
        int b = unicodeToCp437(text.toUcs4().value(0));
        if (b >= 0) {
            k.character = std::uint16_t(b);
            k.flags |= KC_CHAR;
            // With Num Lock on, keypad 7 arrives as Key_7, misses the table and ends here with the
            // character '7' and SCAN_KP_7, the same scan code its Home form gets from the table.
            if (keypad) {
                if (std::uint8_t s = keypadScanOfChar(key)) {
                    k.scanCode = s;
                    k.flags |= KC_SCANCODE;
                }
            }
            k.valid = true;
        }
    }
    return k;
}

// Copies the fields unchanged and maps the engine's result one to one. key.valid is not looked at
// here.
KeyOutcome translateKey(const QtKey& key) {
    KeyEvent e;
    e.flags = key.flags;
    e.character = key.character;
    e.virtualKey = key.virtualKey;
    e.scanCode = key.scanCode;
    switch (TranslateKey(e)) {
    case KeyResult::Handled: return KeyOutcome::Handled;
    case KeyResult::Ignored: return KeyOutcome::Ignored;
    case KeyResult::ScrollLineUp: return KeyOutcome::LineUp;
    case KeyResult::ScrollLineDown: return KeyOutcome::LineDown;
    case KeyResult::ScrollPageUp: return KeyOutcome::PageUp;
    case KeyResult::ScrollPageDown: return KeyOutcome::PageDown;
    case KeyResult::ScrollLineRight: return KeyOutcome::LineRight;
    }
    return KeyOutcome::Ignored;
}

}  // namespace kv
