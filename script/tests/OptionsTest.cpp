/*
 * Checks how option lines of the form "keyword = value", given as text to applyOption, change the
 * global setup, and which of them also act at once on the port, the trigger window, the client
 * window or the script hooks. A table test starts each row from the same values and asks a small
 * predicate about the globals afterwards. A second test applies options one after another and
 * watches their outside effects through hooks and pumped messages. The colour lookup is tested
 * alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "config/Profile.h"
#include "script/Options.h"
#include "script/ScriptHooks.h"
#include "script/tests/InterpreterTestSupport.h"

namespace kv {
namespace {

using scripttest::pumpUntil;

// Members are destroyed in reverse order after the destructor body, so the globals are cleared
// while the client window still exists, and the port guard goes last.
struct OptionsTest : ::testing::Test {
    test::PortStateGuard guard;
    scripttest::TempDir dir;
    scripttest::ScriptUi ui;
    scripttest::ClientWindow client;
    OptionsTest() {
        hwndClient = client.hwnd;
        // Relative file names in options can then be expected under the temporary directory, as
        // with "mine.map" below.
        scriptHooks.workingDirectory = [this] { return dir.slashed(); };
    }
    ~OptionsTest() override {
        // The hooks capture this fixture and locals of a test body by reference, so they are all
        // dropped before the next test.
        scriptHooks = ScriptHooks{};
        hwndClient = 0;
    }
};

// The predicate reads the globals when called, so its answer counts only between applyOption and
// the next row's reset.
struct Case {
    std::string text;
    std::function<bool()> holds;
};

// Numbers worth knowing: a redial delay of 3 gives 3000 ms but 100 gives 64000, not 100000; a dial
// timeout of -5 becomes 65531, which is 65536 - 5; and 60 characters of hangup string are cut to
// 39.
TEST_F(OptionsTest, KeywordsValuesAndTheirRules) {
    const kv::Setup base = setup;
    const Case cases[] = {
        {"dtr = on", [] { return setup.dtrHangup == 1; }},
        {"redial delay=100", [] { return setup.redialPauseMs == 64000; }},
        {"redial delay=3", [] { return setup.redialPauseMs == 3000; }},
        {"macro10=hello", [] { return !std::strcmp(setup.macroText[9], "hello") && !std::strcmp(setup.macroText[0], "m1"); }},
        {"macro1=hi", [] { return !std::strcmp(setup.macroText[0], "hi") && !std::strcmp(setup.macroText[9], "m10"); }},
        {"MACRO3=  padded  ", [] { return !std::strcmp(setup.macroText[2], "padded  "); }},  // trailing blanks kept
        {"download directory=/tmp/dl", [] { return !std::strcmp(setup.downloadPath, "/tmp/dl/"); }},
        {"download directory=/tmp/Dl/", [] { return !std::strcmp(setup.downloadPath, "/tmp/Dl/"); }},
        // An empty value leaves a directory as it was, as for the working directory.
        {"download directory=", [] { return !std::strcmp(setup.downloadPath, "/keep/dl/"); }},
        {"upload directory=", [] { return !std::strcmp(setup.uploadPath, "/keep/up/"); }},
        {"script directory=", [] { return !std::strcmp(setup.scriptPath, "/keep/scr/"); }},
        {"capture directory=", [] { return !std::strcmp(setup.capturePath, "/keep/cap/"); }},
        {"hardware=ONLY", [] { return setup.flowControl == 3; }},
        {"hardware=off", [] { return setup.flowControl == 1; }},
        {"XON/XOFF=ONLY", [] { return setup.flowControl == 1; }},
        {"xon/xoff=off", [] { return setup.flowControl == 0; }},
        {"foreground=Light Blue", [] { return setup.foregroundColor == 9; }},
        {"background=bright WHITE", [] { return setup.backgroundColor == 15; }},
        {"foreground=lightblue", [] { return setup.foregroundColor == 7; }},
        {"zmodem crc=33", [] { return setup.zmodemCrc32 == 1; }},
        {"zmodem crc=16", [] { return setup.zmodemCrc32 == 0; }},
        {"sound=OFF", [] { return setup.soundOn == 0; }},
        {"sound = OFF", [] { return setup.soundOn == 0; }},
        {"sound=maybe", [] { return setup.soundOn == 1; }},
        {"auto zmodem string=rz\\r", [] { return !std::strcmp(setup.autoZmodemString, "rz\\r") && setup.autoZmodem == 0; }},
        {"auto zmodem=on", [] { return setup.autoZmodem == 1 && !std::strcmp(setup.autoZmodemString, "rz\r"); }},
        {"hangup string=" + std::string(60, 'h'),
         [] { return std::strlen(setup.hangupString) == 39; }},
        {"parity=e", [] { return setup.parity == 'E' && portSettings.parity == 'E'; }},
        {"stop bits=2", [] { return setup.stopBits == 2 && portSettings.stopBits == 2; }},
        {"baud= 9600", [] { return setup.baudRate == 9600 && portSettings.baud == 9600; }},
        {"page length=x", [] { return setup.ansiPageLength == 0; }},  // no digits give 0
        {"dial timeout=-5", [] { return setup.carrierWaitSeconds == 65531; }},
        {"echo on", [] { return setup.localEcho == 0; }},           // no "="
        {"no such keyword=on", [] { return true; }},
        {" sound=off", [] { return setup.soundOn == 1; }},          // must begin with the keyword
        {"Device=SCRIPTLINE", [] { return !std::strcmp(setup.deviceName, "COM1") && !portOpen.load(); }},
    };
    for (const Case& c : cases) {
        // The full copy comes first, since it would overwrite the values set below. Only setup is
        // restored here; portSettings carries over from row to row.
        setup = base;
        setup.flowControl = 1;
        setup.zmodemCrc32 = 1;
        // Sound starts on and echo off, so a rejected line such as "sound=maybe" or "echo on"
        // shows as no change.
        setup.soundOn = 1;
        setup.localEcho = 0;
        setup.autoZmodem = 0;
        std::strcpy(setup.downloadPath, "/keep/dl/");
        std::strcpy(setup.uploadPath, "/keep/up/");
        std::strcpy(setup.scriptPath, "/keep/scr/");
        std::strcpy(setup.capturePath, "/keep/cap/");
        // With 7 as the start, an ignored "lightblue" differs from the 9 of "Light Blue".
        setup.foregroundColor = 7;
        // Nonzero, so the 0 expected from "page length=x" proves that the field was written.
        setup.ansiPageLength = 24;
        setText(setup.deviceName, "COM1");
        // Ends in a real carriage return, whereas the "auto zmodem string" row expects backslash
        // and r stored as two characters.
        setText(setup.autoZmodemString, "rz\r");
        // Different texts in the first and tenth macro reveal a "macro10" line taken for "macro1".
        setText(setup.macroText[0], "m1");
        setText(setup.macroText[9], "m10");
        applyOption(c.text.c_str());
        EXPECT_TRUE(c.holds()) << c.text;
    }
    // Nothing here saves or marks the setup.
    EXPECT_FALSE(setupModified);
}

TEST_F(OptionsTest, ImmediateEffects) {
    // Registers the device name, so it must exist before the option opens the port.
    scripttest::HostLine line;
    applyOption("device=SCRIPTLINE");
    EXPECT_STREQ(setup.deviceName, "SCRIPTLINE");
    EXPECT_TRUE(portOpen.load());

    // Switching automatic ZMODEM on empties the trigger window.
    setup.autoZmodem = 0;
    triggerWindow[100] = 'x';
    applyOption("auto zmodem=ON");
    EXPECT_EQ(triggerWindow[100], 0);

    std::string keyMapName, reloaded;
    std::uint32_t rebuilt = 0;
    scriptHooks.setKeyMapFileName = [&](const std::string& p) { keyMapName = p; };
    scriptHooks.reloadKeyMap = [&](const std::string& p) { reloaded = p; return true; };
    scriptHooks.rebuildScrollBack = [&](std::uint32_t b) { rebuilt = b; };
    setText(setup.keyMapVt100, "vt100.map");
    applyOption("terminal=vt100");
    applyOption("terminal=vt52");
    ASSERT_TRUE(pumpUntil([&] { return client.count(WM_USER + 28) >= 1; }, 2000));
    // The condition never holds, so this pumps for the full 50 ms and gives a second message, from
    // "vt52", time to show up.
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(client.count(WM_USER + 28), 1);
    EXPECT_EQ(client.count(WM_USER + 28, EMULATION_VT100), 1);
    EXPECT_EQ(keyMapName, dir.slashed() + "vt100.map");
    applyOption("keymap=mine.map");
    EXPECT_EQ(reloaded, dir.slashed() + "mine.map");
    applyOption("scroll size=40000");
    EXPECT_EQ(setup.extScrollBlocks, 9u);
    EXPECT_EQ(rebuilt, 9u);

    // The working directory goes to the profile for the next start.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old is only tested
    // for null.
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.slashed().c_str(), 1);
    std::string wd;
    scriptHooks.setWorkingDirectory = [&](const std::string& d) { wd = d; };
    applyOption("working directory=/srv/kavrix");
    std::string stored;
    // Read back before the environment is restored, and with EXPECT so that a failure still
    // reaches the restoring lines.
    EXPECT_TRUE(queryProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, stored));
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(wd, "/srv/kavrix/");
    EXPECT_EQ(stored, "/srv/kavrix/");
}

TEST(OptionColours, EveryNameAndNothingElse) {
    const char* names[] = {"black", "blue", "green", "cyan", "red", "magenta", "brown", "white",
                           "dark grey", "light blue", "light green", "light cyan", "light red", "pink",
                           "yellow", "bright white"};
    // The position in the list is the expected index: "light blue" is 9 and "bright white" 15, as
    // in the option table.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(colourIndex(names[i]), i) << names[i];
    EXPECT_EQ(colourIndex("grey"), -1);
    // Two blanks between the words are not folded into one.
    EXPECT_EQ(colourIndex("light  blue"), -1);
}

}  // namespace
}  // namespace kv
