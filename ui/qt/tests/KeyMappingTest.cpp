/*
 * Checks how a Qt key press becomes the terminal's key event. Key events are built by hand and
 * given straight to mapQtKey, so no window or focus is involved. The flags of the result tell
 * which of character, virtual key and scan code are filled in, and a key with nothing to send
 * comes back as not valid.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "term/Keyboard.h"
#include "ui/qt/KeyMapping.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// A key press and the event expected from it. The text is UTF-8 as written here, while the
// character is a code page 437 byte: C3 A4 becomes 84.
struct KeyCase {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    std::uint16_t flags;
    // With Ctrl or Alt the character is set but KC_CHAR is not. Ctrl+C carries the text 03, yet
    // 'c' is expected, so the letter cannot be taken from the text as it stands.
    std::uint16_t character;
    std::uint16_t virtualKey;
    // Separates keys that otherwise look alike: both Up keys give VK_UP, and only the scan code
    // tells the grey one from keypad 8. Likewise the keypad slash has one and the main slash has
    // none.
    std::uint8_t scan;
};

TEST(KeyMapping, QtKeysBecomeTheTerminalsKeyEvents) {
    kvtest::app();
    const KeyCase cases[] = {
        {"letter", Qt::Key_A, Qt::NoModifier, "a", KC_CHAR, 'a', 0, 0},
        {"shifted", Qt::Key_A, Qt::ShiftModifier, "A", KC_CHAR | KC_SHIFT, 'A', 0, 0},
        {"code page 437", Qt::Key_Adiaeresis, Qt::NoModifier, "\xc3\xa4", KC_CHAR, 0x84, 0, 0},
        {"pound sign", Qt::Key_sterling, Qt::NoModifier, "\xc2\xa3", KC_CHAR, 0x9C, 0, 0},
        {"ctrl letter", Qt::Key_C, Qt::ControlModifier, "\x03", KC_CTRL, 'c', 0, 0},
        {"alt digit", Qt::Key_1, Qt::AltModifier, "1", KC_ALT, '1', 0, 0},
        {"enter", Qt::Key_Return, Qt::NoModifier, "\r", KC_CHAR | KC_VIRTUALKEY, 0x0D, VK_NEWLINE, 0},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", KC_CHAR | KC_VIRTUALKEY, 0x08, VK_BACKSPACE, 0},
        {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", KC_CHAR | KC_VIRTUALKEY, 0x1B, VK_ESC, 0},
        {"grey up", Qt::Key_Up, Qt::NoModifier, "", KC_VIRTUALKEY | KC_SCANCODE, 0, VK_UP, SCAN_GREY_UP},
        {"keypad up", Qt::Key_Up, Qt::KeypadModifier, "", KC_VIRTUALKEY | KC_SCANCODE, 0, VK_UP, SCAN_KP_8},
        {"keypad digit", Qt::Key_5, Qt::KeypadModifier, "5", KC_CHAR | KC_SCANCODE, '5', 0, SCAN_KP_5},
        {"keypad minus", Qt::Key_Minus, Qt::KeypadModifier, "-", KC_CHAR | KC_SCANCODE, '-', 0, SCAN_KP_MINUS},
        {"keypad slash", Qt::Key_Slash, Qt::KeypadModifier, "/", KC_CHAR | KC_SCANCODE, '/', 0, SCAN_KP_SLASH},
        {"keypad star", Qt::Key_Asterisk, Qt::KeypadModifier, "*", KC_CHAR | KC_SCANCODE, '*', 0, SCAN_KP_STAR},
        {"main slash", Qt::Key_Slash, Qt::NoModifier, "/", KC_CHAR, '/', 0, 0},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x0D, VK_ENTER, SCAN_KP_ENTER},
        {"F4", Qt::Key_F4, Qt::NoModifier, "", KC_VIRTUALKEY, 0, VK_F1 + 3, 0},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, "", KC_VIRTUALKEY | KC_SCANCODE, 0, VK_PAGEDOWN, SCAN_GREY_PAGEDOWN},
        {"ctrl break", Qt::Key_Pause, Qt::ControlModifier, "", KC_VIRTUALKEY | KC_CTRL, 0, VK_BREAK, 0},
        {"shift tab", Qt::Key_Backtab, Qt::ShiftModifier, "", KC_VIRTUALKEY | KC_SHIFT, 0, VK_BACKTAB, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.text));
        QtKey k = mapQtKey(e);
        ASSERT_TRUE(k.valid);
        EXPECT_EQ(k.flags, c.flags);
        EXPECT_EQ(k.character, c.character);
        EXPECT_EQ(k.virtualKey, c.virtualKey);
        EXPECT_EQ(k.scanCode, c.scan);
    }
    // The key code is unknown too, so the text is all the mapping has to go by.
    QKeyEvent euro(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xe2\x82\xac"));
    EXPECT_FALSE(mapQtKey(euro).valid);  // no code page 437 form: nothing is sent
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(mapQtKey(shift).valid);  // a modifier alone sends nothing
}

}  // namespace
