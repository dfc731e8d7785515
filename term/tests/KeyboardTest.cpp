#include "term/Keyboard.h"

#include "term/tests/TermFixture.h"

namespace kv::test {
namespace {

KeyEvent character(std::uint16_t ch, std::uint16_t flags = 0, std::uint8_t scan = 0) {
    return KeyEvent{static_cast<std::uint16_t>(KC_CHAR | flags | (scan ? KC_SCANCODE : 0)), ch, 0, scan};
}
KeyEvent virtualKey(std::uint16_t vk, std::uint16_t flags = 0, std::uint8_t scan = 0) {
    return KeyEvent{static_cast<std::uint16_t>(KC_VIRTUALKEY | flags | (scan ? KC_SCANCODE : 0)), 0, vk, scan};
}
KeyEvent modified(std::uint16_t flags, std::uint16_t ch) { return KeyEvent{flags, ch, 0, 0}; }
KeyEvent released(KeyEvent k) {
    k.flags |= KC_KEYUP;
    return k;
}

class KeyboardTest : public TermTest {
protected:
    KeyResult press(const KeyEvent& k) {
        KeyResult r = TranslateKey(k);
        TranslateKey(released(k));  // a release never sends again
        return r;
    }
};

TEST_F(KeyboardTest, TtyControlCodesMacrosAndCommandsFireOncePerPress) {
    start(EMULATION_TTY);
    press(modified(KC_CTRL, 'c'));
    press(modified(KC_ALT, 'C'));
    press(modified(KC_ALT, 'b'));
    EXPECT_EQ(sinks.keys, "\x03\x03\x02");
    press(modified(KC_ALT, '1'));
    press(modified(KC_ALT, '0'));
    EXPECT_EQ(sinks.macros, (std::vector<int>{1, 10}));
    press(modified(KC_ALT, 'x'));
    press(modified(KC_ALT, 'D'));
    press(virtualKey(VK_F1 + 2));
    EXPECT_EQ(sinks.commands, (std::vector<int>{169, 10008, 169}));
    sinks.enabled = false;
    press(modified(KC_ALT, 'h'));
    EXPECT_EQ(sinks.commands.size(), 3u);
    EXPECT_EQ(press(virtualKey(VK_PAGEUP)), KeyResult::ScrollPageUp);
    sinks.enabled = true;
    EXPECT_EQ(press(virtualKey(VK_PAGEDOWN)), KeyResult::Handled);
    EXPECT_EQ(sinks.commands.back(), 10020);
    EXPECT_EQ(sinks.keys, "\x03\x03\x02");
}

TEST_F(KeyboardTest, TtyAnsiArrowsAndCharacters) {
    start(EMULATION_ANSI);
    setup.arrowKeysAnsi = 0;  // a stored setup that keeps the arrows for the view
    EXPECT_EQ(press(virtualKey(VK_UP)), KeyResult::ScrollLineUp);
    EXPECT_EQ(press(virtualKey(VK_RIGHT)), KeyResult::ScrollLineRight);
    EXPECT_EQ(press(virtualKey(VK_LEFT)), KeyResult::Handled);
    EXPECT_EQ(sinks.keys, "");
    setup.arrowKeysAnsi = 1;
    press(virtualKey(VK_UP));
    press(virtualKey(VK_LEFT));
    EXPECT_EQ(sinks.keys, "\033[A\033[D");
    start(EMULATION_TTY);
    sinks.keys.clear();
    EXPECT_EQ(press(virtualKey(VK_DOWN)), KeyResult::ScrollLineDown);  // TTY never sends arrows
    press(character('a'));
    EXPECT_EQ(sinks.keys, "a");
    EXPECT_EQ(sinks.echoed, "");
    setup.localEcho = 1;
    press(character('b'));
    EXPECT_EQ(sinks.echoed, "b");
}

TEST_F(KeyboardTest, ChatModeSendsAndShowsCrLfForEnter) {
    start(EMULATION_ANSI);
    setup.chatMode = 1;
    sinks.recordingOn = true;
    press(character('\r', KC_VIRTUALKEY));
    press(character('x'));
    EXPECT_EQ(sinks.keys, "\r\nx");
    EXPECT_EQ(sinks.echoed, "\r\nx");
    EXPECT_EQ(sinks.recorded, "\r\nx");
}

TEST_F(KeyboardTest, VtCursorKeysFollowTheCursorKeyMode) {
    start(EMULATION_VT100);
    press(virtualKey(VK_UP, 0, SCAN_GREY_UP));
    feed("\x1b[?1h");
    press(virtualKey(VK_UP, 0, SCAN_GREY_UP));
    press(virtualKey(VK_LEFT));
    feed("\x1b[?1l");
    press(virtualKey(VK_DOWN, 0, SCAN_GREY_DOWN));
    EXPECT_EQ(sinks.keys, "\033[A\033OA\033OD\033[B");
}

TEST_F(KeyboardTest, Vt220EightBitPrefixes) {
    start(EMULATION_VT220);
    feed("\x1b G");
    press(virtualKey(VK_F1 + 5));
    press(virtualKey(VK_F1));
    press(virtualKey(VK_F1, KC_ALT));
    press(virtualKey(VK_INSERT, 0, SCAN_GREY_INSERT));
    EXPECT_EQ(sinks.keys, "\x9b" "17~" "\x8fP" "\x9b" "23~" "\x9b" "2~");
}

TEST_F(KeyboardTest, KeypadFollowsNumLockAndApplicationMode) {
    portSettings.dataBits = 7;  // ESC O for SS3
    start(EMULATION_VT100);
    SetKeypadFromNumLock(true);
    press(character('7', 0, SCAN_KP_7));
    feed("\x1b=");
    EXPECT_EQ(setup.keypadApplication, 1);
    press(character('7', 0, SCAN_KP_7));  // Num Lock on: still the digit
    press(character('-', 0, SCAN_KP_MINUS));
    press(character('+', 0, SCAN_KP_PLUS));
    EXPECT_EQ(sinks.keys, "77\033Om\033Ol");
    sinks.keys.clear();
    press(virtualKey(VK_UP, 0, SCAN_KP_8));
    press(virtualKey(VK_ENTER, 0, SCAN_KP_ENTER));
    press(virtualKey(VK_INSERT, 0, SCAN_KP_0));  // VT100: keypad 0, not an editing key
    feed("\x1b>");
    press(virtualKey(VK_UP, 0, SCAN_KP_8));
    press(virtualKey(VK_ENTER, 0, SCAN_KP_ENTER));
    press(character('+', 0, SCAN_KP_PLUS));
    EXPECT_EQ(sinks.keys, "\033Ox\033OM\033Op8\r,");
    press(virtualKey(VK_NUMLOCK, 0));
    EXPECT_EQ(setup.keypadApplication, 1);
    press(virtualKey(VK_NUMLOCK, KC_TOGGLE));
    EXPECT_EQ(setup.keypadApplication, 0);
}

TEST_F(KeyboardTest, Vt220EditingKeysAndAltLettersAsHostsReadThem) {
    portSettings.dataBits = 7;
    start(EMULATION_VT220);
    for (std::uint16_t vk : {VK_HOME, VK_INSERT, VK_DELETE, VK_END, VK_PAGEUP, VK_PAGEDOWN})
        press(virtualKey(vk, 0, 0));
    EXPECT_EQ(sinks.keys, "\033[1~\033[2~\033[3~\033[4~\033[5~\033[6~");
    sinks.keys.clear();
    // Alt+letter is meta (ESC + letter), never a control code that would log
    // a shell out; Alt+D stays the menu's Dial.
    press(modified(KC_ALT, 'x'));
    press(modified(KC_ALT, 'B'));
    EXPECT_EQ(sinks.keys, "\033x\033B");
    press(modified(KC_ALT, 'd'));
    EXPECT_EQ(sinks.commands, (std::vector<int>{CMD_DIAL}));
    EXPECT_EQ(sinks.keys, "\033x\033B");
}

TEST_F(KeyboardTest, VtEditingAndFunctionKeys) {
    start(EMULATION_VT100);
    press(virtualKey(VK_BACKSPACE));
    setup.backspaceSendsBs = 1;
    press(virtualKey(VK_BACKSPACE));
    setup.backspaceSendsBs = 0;
    press(virtualKey(VK_BACKSPACE, KC_CTRL));
    press(virtualKey(VK_HOME, 0, SCAN_GREY_HOME));  // VT100: the grey keys send nothing
    press(virtualKey(VK_F1 + 10));
    press(virtualKey(VK_F1 + 11));
    press(virtualKey(VK_F1 + 12));
    press(modified(KC_CTRL, ']'));
    press(modified(KC_CTRL, 'z'));
    EXPECT_EQ(sinks.keys, std::string("\x7f\x08\x08\x1b\x08\x0a\x1d\x1a"));
    press(virtualKey(VK_F1 + 4));
    EXPECT_EQ(sinks.breaks, 1);
    start(EMULATION_VT220);
    sinks.keys.clear();
    press(virtualKey(VK_F1 + 10));
    press(virtualKey(VK_F1 + 9, KC_ALT));
    press(virtualKey(VK_PAGEDOWN, 0, SCAN_GREY_PAGEDOWN));
    EXPECT_EQ(sinks.keys, "\033[23~\033[34~\033[6~");  // 7-bit until the host asks for 8-bit controls
}

// The shortcuts the menu shows do what the menu says in every emulation and
// send nothing to the host.
TEST_F(KeyboardTest, MenuShortcutsWorkInEveryEmulation) {
    struct Case { const char* what; KeyEvent key; int command; };
    const Case common[] = {
        {"F3 Exit", virtualKey(VK_F1 + 2), CMD_EXIT},
        {"Alt+D Dial", modified(KC_ALT, 'd'), CMD_DIAL},
        {"Ctrl+Ins Copy", virtualKey(VK_INSERT, KC_CTRL, SCAN_GREY_INSERT), CMD_COPY},
        {"Shift+Ins Paste", virtualKey(VK_INSERT, KC_SHIFT, SCAN_GREY_INSERT), CMD_PASTE},
        {"Alt+Ins Append", virtualKey(VK_INSERT, KC_ALT, SCAN_GREY_INSERT), CMD_APPEND},
    };
    for (std::uint16_t emulation : {EMULATION_TTY, EMULATION_ANSI, EMULATION_VT100, EMULATION_VT220}) {
        start(emulation);
        const bool vt220 = emulation == EMULATION_VT220;
        for (const Case& c : common) {
            SCOPED_TRACE(std::string(c.what) + " in emulation " + std::to_string(emulation));
            sinks.commands.clear();
            EXPECT_EQ(press(c.key), KeyResult::Handled);
            EXPECT_EQ(sinks.commands, std::vector<int>{c.command});
        }
        // Page Up / Page Down: Upload / Download; a VT220 keeps them for the
        // host and has the menu's on Alt.
        sinks.commands.clear();
        const std::uint16_t menuFlags = vt220 ? KC_ALT : 0;
        press(virtualKey(VK_PAGEUP, menuFlags, SCAN_GREY_PAGEUP));
        press(virtualKey(VK_PAGEDOWN, menuFlags, SCAN_GREY_PAGEDOWN));
        EXPECT_EQ(sinks.commands, (std::vector<int>{CMD_UPLOAD, CMD_DOWNLOAD})) << emulation;
        EXPECT_EQ(sinks.keys, "") << emulation;
    }
}

// PF1-PF4 in 7-bit form until the host selects 8-bit controls; F3 being the
// menu's Exit, PF2 and PF3 are also on the keypad's / and * (a DEC keypad's
// places for them), in both keypad modes.
TEST_F(KeyboardTest, VtPfKeysFromFunctionKeysAndKeypad) {
    for (std::uint16_t emulation : {EMULATION_VT100, EMULATION_VT220}) {
        start(emulation);
        press(virtualKey(VK_F1));
        press(virtualKey(VK_F1 + 1));
        press(virtualKey(VK_F1 + 3));
        press(character('/', 0, SCAN_KP_SLASH));
        press(character('*', 0, SCAN_KP_STAR));
        feed("\x1b=");
        press(character('*', 0, SCAN_KP_STAR));
        EXPECT_EQ(sinks.keys, "\033OP\033OQ\033OS\033OQ\033OR\033OR") << emulation;
        sinks.keys.clear();
        press(character('/'));  // the main keyboard's slash stays a slash
        EXPECT_EQ(sinks.keys, "/");
        sinks.keys.clear();
    }
    feed("\x1b G");
    press(character('*', 0, SCAN_KP_STAR));
    press(virtualKey(VK_F1 + 2, KC_ALT));  // Alt+F3: the host's F13
    EXPECT_EQ(sinks.keys, "\x8fR\x9b" "25~");
}

// ANSI with "Arrow keys send ANSI commands": the editing keys as terminfo's
// ansi entry (Home, Insert) and its PC-console relatives (End, Delete) read
// them; with the setting off and in TTY they send nothing.
TEST_F(KeyboardTest, AnsiEditingKeysSendAnsiSequences) {
    const struct { std::uint16_t vk; const char* sent; } keys[] = {
        {VK_HOME, "\033[H"}, {VK_INSERT, "\033[L"}, {VK_END, "\033[F"}, {VK_DELETE, "\x7f"},
    };
    start(EMULATION_ANSI);
    ASSERT_EQ(setup.arrowKeysAnsi, 1);  // a new setup's default
    for (const auto& k : keys) {
        sinks.keys.clear();
        EXPECT_EQ(press(virtualKey(k.vk, 0, 0)), KeyResult::Handled);
        EXPECT_EQ(sinks.keys, k.sent) << k.sent;
    }
    for (std::uint16_t emulation : {EMULATION_ANSI, EMULATION_TTY}) {
        start(emulation);
        setup.arrowKeysAnsi = emulation == EMULATION_ANSI ? 0 : 1;
        sinks.keys.clear();
        for (const auto& k : keys) EXPECT_EQ(press(virtualKey(k.vk, 0, 0)), KeyResult::Ignored);
        EXPECT_EQ(sinks.keys, "");
    }
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST(DefaultSinks, CommandsGoToTheMainWindowThroughTheQueueAndRepliesNowhereWhileClosed) {
    setSetupDefaults(setup, "/tmp/");
    setTerminalSinks(nullptr);
    std::vector<Message> got;
    HWND hwnd = mainQueue().registerWindow([&](const Message& m) {
        got.push_back(m);
        return MRESULT{0};
    });
    terminalSinks().mainWindow = hwnd;
    StartTerminal(EMULATION_TTY);
    TranslateKey(KeyEvent{KC_VIRTUALKEY, 0, VK_F1 + 2, 0});       // F3: Exit
    TranslateKey(KeyEvent{KC_VIRTUALKEY, 0, VK_PRINTSCRN, 0});
    // Alt+1 ... Alt+0 go to the main window's macro runner (memo, shell and
    // play_wave macros are commands, not text for the host), as the macro
    // buttons do.
    setText(setup.macroText[0], "memo");
    TranslateKey(KeyEvent{KC_CHAR | KC_ALT, '1', 0, 0});
    StartTerminal(EMULATION_VT220);
    TranslateKey(KeyEvent{KC_CHAR | KC_ALT, '0', 0, 0});
    StartTerminal(EMULATION_TTY);
    Message m;
    while (mainQueue().peek(m)) mainQueue().dispatch(m);
    terminalSinks().mainWindow = 0;
    mainQueue().unregisterWindow(hwnd);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].msg, WM_COMMAND);
    EXPECT_EQ(got[0].mp1, 169u);
    EXPECT_EQ(got[1].mp1, 10038u);
    EXPECT_EQ(got[2].mp1, 9027u);
    EXPECT_EQ(got[3].mp1, 9036u);
    StartTerminal(EMULATION_VT100);
    FeedReceived(reinterpret_cast<const std::uint8_t*>("\x1b[c\x1b[6n"), 7);  // the port is closed: dropped
    EXPECT_EQ(screen.character(0, 0), ' ');
}

}  // namespace
}  // namespace kv::test
