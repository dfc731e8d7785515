// The terminal window's keys go through the key translation of the current
// emulation; keys it leaves to the window move the view.
#include "term/Keyboard.h"
#include "ui/TerminalWindow.h"
#include "ui/Wiring.h"

namespace kv {

void wireKeyTranslation() {
    // The hook passes plain unsigned values, which are narrowed here to the field widths of
    // KeyEvent. Results other than the five scroll requests need nothing from the window and end
    // in the default case.
    terminalEngine.key = [](unsigned character, unsigned virtualKey, unsigned flags, unsigned scanCode) {
        KeyEvent e;
        e.scanCode = static_cast<std::uint8_t>(scanCode);
        e.character = static_cast<std::uint16_t>(character);
        e.virtualKey = static_cast<std::uint16_t>(virtualKey);
        e.flags = static_cast<std::uint16_t>(flags);
        TerminalWindow& tw = terminalWindow();
        switch (TranslateKey(e)) {
        case KeyResult::ScrollLineUp: tw.scrollVertical(ScrollCommand::LineUp); break;
        case KeyResult::ScrollLineDown: tw.scrollVertical(ScrollCommand::LineDown); break;
        case KeyResult::ScrollPageUp: tw.scrollVertical(ScrollCommand::PageUp); break;
        case KeyResult::ScrollPageDown: tw.scrollVertical(ScrollCommand::PageDown); break;
        // Horizontal scrolling shares the ScrollCommand values, so a step to the right is
        // LineDown.
        case KeyResult::ScrollLineRight: tw.scrollHorizontal(ScrollCommand::LineDown); break;
        default: break;
        }
    };
}

// Both outputs are overwritten. KC_CHAR is set for every byte; CR, LF, Esc, Backspace and Tab add
// KC_VIRTUALKEY and a key code. So 0x0D gives both flags with VK_NEWLINE, while 'a' gives KC_CHAR
// and key 0.
void typedKeyEvent(unsigned char byte, unsigned& flags, unsigned& virtualKey) {
    flags = KC_CHAR;
    virtualKey = 0;
    if (byte == '\r' || byte == '\n') {
        flags |= KC_VIRTUALKEY;
        virtualKey = VK_NEWLINE;
    } else if (byte == 0x1B) {
        flags |= KC_VIRTUALKEY;
        virtualKey = VK_ESC;
    } else if (byte == 0x08) {
        flags |= KC_VIRTUALKEY;
        virtualKey = VK_BACKSPACE;
    } else if (byte == '\t') {
        flags |= KC_VIRTUALKEY;
        virtualKey = VK_TAB;
    }
}

}  // namespace kv
