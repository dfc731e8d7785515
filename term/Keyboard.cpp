#include "term/Keyboard.h"

#include <cstdio>
#include <cstring>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Transmit.h"
#include "term/Sinks.h"
#include "term/Vt.h"

namespace kv {

namespace {

bool isLetter(unsigned c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }

void sendKeys(const void* data, std::size_t n) {
    TerminalSinks& sinks = terminalSinks();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (sinks.recording()) sinks.recordSent(bytes, n);
    sinks.sendKeyBytes(bytes, n);
}

void sendByte(std::uint8_t b) { sendKeys(&b, 1); }

// A prefix ("%s" in the program's formats) followed by a suffix.
void sendPrefixed(const char* prefix, const char* suffix) {
    char text[16];
    int n = std::snprintf(text, sizeof text, "%s%s", prefix, suffix);
    if (n > 0) sendKeys(text, static_cast<std::size_t>(n));
}

// Control code of a letter: upper case − 64, lower case − 96.
std::uint8_t controlCode(unsigned letter) {
    return static_cast<std::uint8_t>(letter >= 'a' ? letter - 96 : letter - 64);
}

// A typed character: sent, and shown when local echo or chat mode asks.
void sendCharacter(std::uint8_t c) { SendTypedCharacter(c); }

void commandIfEnabled(int id) {
    TerminalSinks& sinks = terminalSinks();
    if (sinks.commandEnabled(id)) sinks.postCommand(id);
}

// The shortcuts the menu shows, the same in every emulation: Alt+D Dial, F3
// Exit, Ctrl+Ins Copy, Shift+Ins Paste, Alt+Ins Append. A key map may give
// these keys other meanings; its keys never reach the translators. True when
// the key was one of them.
bool menuShortcut(const KeyEvent& key) {
    const bool alt = key.flags & KC_ALT;
    if (alt && isLetter(key.character) && (key.character | 0x20) == 'd') {
        commandIfEnabled(CMD_DIAL);
        return true;
    }
    if (!(key.flags & KC_VIRTUALKEY)) return false;
    if (key.virtualKey == VK_F1 + 2) {
        if (alt && setup.emulation == EMULATION_VT220) return false;  // the host's F13
        terminalSinks().postCommand(CMD_EXIT);
        return true;
    }
    if (key.virtualKey == VK_INSERT) {
        const int id = key.flags & KC_CTRL ? CMD_COPY : key.flags & KC_SHIFT ? CMD_PASTE : alt ? CMD_APPEND : 0;
        if (id == 0) return false;
        commandIfEnabled(id);
        return true;
    }
    return false;
}

// Page Up / Page Down as the menu shows them: Upload / Download while that
// item is enabled, otherwise the view scrolls a page.
KeyResult transferPageKey(bool up) {
    TerminalSinks& sinks = terminalSinks();
    const int id = up ? CMD_UPLOAD : CMD_DOWNLOAD;
    if (!sinks.commandEnabled(id)) return up ? KeyResult::ScrollPageUp : KeyResult::ScrollPageDown;
    sinks.postCommand(id);
    return KeyResult::Handled;
}

bool applicationKeypad() { return setup.keypadApplication == 1; }

// A keypad key: SS3 + letter in application mode, the character otherwise.
void keypad(char applicationLetter, char numeric) {
    if (applicationKeypad()) {
        char suffix[2] = {applicationLetter, 0};
        sendPrefixed(ss3Prefix, suffix);
    } else if (numeric == '\r') {
        sendByte('\r');
    } else {
        sendByte(static_cast<std::uint8_t>(numeric));
    }
}

}  // namespace

void SetKeypadFromNumLock(bool numLockOn) { setup.keypadApplication = numLockOn ? 0 : 1; }

KeyResult TranslateKeyTtyAnsi(const KeyEvent& key) {
    // A release never sends: the press already did.
    if (key.flags & KC_KEYUP) return KeyResult::Ignored;
    TerminalSinks& sinks = terminalSinks();
    const unsigned ch = key.character;
    const bool alt = key.flags & KC_ALT;
    const bool ctrl = key.flags & KC_CTRL;

    if (menuShortcut(key)) return KeyResult::Handled;
    if (alt && isDigit(ch)) {
        sinks.runMacro(ch == '0' ? 10 : static_cast<int>(ch - '0'));
        return KeyResult::Handled;
    }
    if (alt && isLetter(ch)) {
        switch (ch | 0x20) {
            case 'h': commandIfEnabled(CMD_HANGUP); break;
            case 'q': commandIfEnabled(CMD_QUEUE_DIAL); break;
            case 'x': commandIfEnabled(CMD_EXIT); break;
            default: sendByte(controlCode(ch)); break;
        }
        return KeyResult::Handled;
    }
    if (ctrl && isLetter(ch)) {
        sendByte(controlCode(ch));
        return KeyResult::Handled;
    }
    if (ctrl && isDigit(ch)) return KeyResult::Handled;  // digits have no control code

    if ((key.flags & KC_CHAR) && ch != 0 && ch < 0x100) {
        sendCharacter(static_cast<std::uint8_t>(ch));
        return KeyResult::Handled;
    }
    if (!(key.flags & KC_VIRTUALKEY)) return KeyResult::Ignored;

    const bool ansiArrows = setup.emulation == EMULATION_ANSI && setup.arrowKeysAnsi;
    switch (key.virtualKey) {
        case VK_BREAK: sinks.sendBreak(); return KeyResult::Handled;
        case VK_ESC: sendByte(0x1B); return KeyResult::Handled;
        case VK_PAGEUP: return transferPageKey(true);
        case VK_PAGEDOWN: return transferPageKey(false);
        // The editing keys as terminfo's ansi entry reads them (Home, Insert),
        // End and Delete as its PC-console relatives send them.
        case VK_HOME:
            if (!ansiArrows) return KeyResult::Ignored;
            sendKeys("\033[H", 3);
            return KeyResult::Handled;
        case VK_INSERT:
            if (!ansiArrows) return KeyResult::Ignored;
            sendKeys("\033[L", 3);
            return KeyResult::Handled;
        case VK_END:
            if (!ansiArrows) return KeyResult::Ignored;
            sendKeys("\033[F", 3);
            return KeyResult::Handled;
        case VK_DELETE:
            if (!ansiArrows) return KeyResult::Ignored;
            sendByte(0x7F);
            return KeyResult::Handled;
        case VK_UP:
            if (!ansiArrows) return KeyResult::ScrollLineUp;
            sendKeys("\033[A", 3);
            return KeyResult::Handled;
        case VK_DOWN:
            if (!ansiArrows) return KeyResult::ScrollLineDown;
            sendKeys("\033[B", 3);
            return KeyResult::Handled;
        case VK_RIGHT:
            if (!ansiArrows) return KeyResult::ScrollLineRight;
            sendKeys("\033[C", 3);
            return KeyResult::Handled;
        case VK_LEFT:
            if (ansiArrows) sendKeys("\033[D", 3);
            return KeyResult::Handled;
        case VK_PRINTSCRN: sinks.postCommand(CMD_PRINT_SCREEN); return KeyResult::Handled;
        case VK_NUMLOCK: SetKeypadFromNumLock(key.flags & KC_TOGGLE); return KeyResult::Handled;
        default: return KeyResult::Ignored;
    }
}

KeyResult TranslateKeyVt(const KeyEvent& key) {
    if (key.flags & KC_KEYUP) return KeyResult::Ignored;
    TerminalSinks& sinks = terminalSinks();
    const unsigned ch = key.character;
    const bool alt = key.flags & KC_ALT;
    const bool ctrl = key.flags & KC_CTRL;
    const bool vt220 = setup.emulation == EMULATION_VT220;

    if (menuShortcut(key)) return KeyResult::Handled;
    // Modifier rules.
    if (alt && isDigit(ch)) {
        sinks.runMacro(ch == '0' ? 10 : static_cast<int>(ch - '0'));
        return KeyResult::Handled;
    }
    // Alt+letter is the meta form hosts expect (ESC, then the letter).
    if (alt && isLetter(ch)) {
        const std::uint8_t meta[2] = {0x1B, static_cast<std::uint8_t>(ch)};
        sendKeys(meta, 2);
        return KeyResult::Handled;
    }
    if (ctrl && !alt && isLetter(ch)) {
        sendByte(controlCode(ch));
        return KeyResult::Handled;
    }
    if (ctrl && !alt && ch == ']') {
        sendByte(0x1D);
        return KeyResult::Handled;
    }

    const std::uint8_t scan = key.scanCode;
    if (!(key.flags & KC_VIRTUALKEY)) {
        // The keypad keys that produce characters, told by their scan code.
        if (scan == SCAN_KP_MINUS) { keypad('m', '-'); return KeyResult::Handled; }
        if (scan == SCAN_KP_5) { keypad('u', '5'); return KeyResult::Handled; }
        if (scan == SCAN_KP_PLUS) { keypad('l', ','); return KeyResult::Handled; }
        // PF2 and PF3 also sit where a DEC keypad has them, above 8 and 9:
        // F3 is the menu's Exit.
        if (scan == SCAN_KP_SLASH) { sendPrefixed(ss3Prefix, "Q"); return KeyResult::Handled; }
        if (scan == SCAN_KP_STAR) { sendPrefixed(ss3Prefix, "R"); return KeyResult::Handled; }
        if ((key.flags & KC_CHAR) && ch != 0 && ch < 0x100) {
            sendCharacter(static_cast<std::uint8_t>(ch));
            return KeyResult::Handled;
        }
        return KeyResult::Ignored;
    }

    const char* csi = csiPrefix;
    auto arrow = [&](char letter) {
        char text[4] = {0x1B, static_cast<char>(vt.cursorKeyLetter), letter, 0};
        sendKeys(text, 3);
    };
    // The VT220 editing keys as terminfo's vt220 entry and today's hosts
    // read them: Home 1~, Insert 2~, Delete 3~, End 4~, PgUp 5~, PgDn 6~.
    auto editing = [&](const char* suffix) {
        if (vt220) sendPrefixed(csi, suffix);
    };
    switch (key.virtualKey) {
        case VK_BREAK: sinks.sendBreak(); break;
        case VK_BACKSPACE: sendByte(ctrl || setup.backspaceSendsBs ? 0x08 : 0x7F); break;
        case VK_TAB: sendByte(0x09); break;
        case VK_NEWLINE: sendCharacter('\r'); break;
        case VK_ESC: sendByte(0x1B); break;
        case VK_SPACE: sendCharacter(' '); break;
        case VK_UP:
            if (scan == SCAN_KP_8) keypad('x', '8'); else arrow('A');
            break;
        case VK_DOWN:
            if (scan == SCAN_KP_2) keypad('r', '2'); else arrow('B');
            break;
        case VK_RIGHT:
            if (scan == SCAN_KP_6) keypad('v', '6'); else arrow('C');
            break;
        case VK_LEFT:
            if (scan == SCAN_KP_4) keypad('t', '4'); else arrow('D');
            break;
        case VK_HOME:
            if (scan == SCAN_KP_7) keypad('w', '7'); else editing("1~");
            break;
        // Page Up / Page Down are the menu's Upload / Download where the
        // emulation has no such keys (VT100); a VT220 sends Prev / Next
        // Screen and keeps the menu's keys on Alt.
        case VK_PAGEUP:
            if (scan == SCAN_KP_9) keypad('y', '9');
            else if (!vt220 || alt) return transferPageKey(true);
            else editing("5~");
            break;
        case VK_END:
            if (scan == SCAN_KP_1) keypad('q', '1'); else editing("4~");
            break;
        case VK_PAGEDOWN:
            if (scan == SCAN_KP_3) keypad('s', '3');
            else if (!vt220 || alt) return transferPageKey(false);
            else editing("6~");
            break;
        case VK_INSERT:
            if (scan == SCAN_KP_0) keypad('p', '0'); else editing("2~");
            break;
        case VK_DELETE:
            if (scan == SCAN_KP_PERIOD) keypad('n', '.'); else editing("3~");
            break;
        case VK_ENTER: keypad('M', '\r'); break;
        case VK_NUMLOCK: SetKeypadFromNumLock(key.flags & KC_TOGGLE); break;
        default: {
            int f = key.virtualKey - VK_F1 + 1;
            if (f < 1 || f > 13) return KeyResult::Ignored;
            static const char* const pf[4] = {"P", "Q", "R", "S"};
            static const char* const plain[11] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  "17~", "18~", "19~", "20~", "21~", nullptr};
            static const char* const shifted[11] = {"23~", "24~", "25~", "26~", "28~",
                                                    "29~", "31~", "32~", "33~", "34~", nullptr};
            if (vt220 && alt && f <= 10) {
                sendPrefixed(csi, shifted[f - 1]);
            } else if (f <= 4) {
                sendPrefixed(ss3Prefix, pf[f - 1]);
            } else if (f == 5) {
                sinks.sendBreak();
            } else if (f <= 10) {
                sendPrefixed(csi, plain[f - 1]);
            } else if (vt220) {
                sendPrefixed(csi, f == 11 ? "23~" : f == 12 ? "24~" : "25~");
            } else {
                sendByte(f == 11 ? 0x1B : f == 12 ? 0x08 : 0x0A);
            }
            break;
        }
    }
    return KeyResult::Handled;
}

KeyResult TranslateKey(const KeyEvent& key) {
    if (setup.emulation == EMULATION_VT100 || setup.emulation == EMULATION_VT220) return TranslateKeyVt(key);
    return TranslateKeyTtyAnsi(key);
}

}  // namespace kv
