/*
 * Checks how the generator turns a session into a script. The first two tests compare the text of
 * single expressions and statements. The fixture tests record instead: helpers push received text
 * into the shared trigger window and raise the chunk counter, typed keys go to recordTyped, and
 * the finished file is compared. All of it runs on the test thread, so arrivals and keys have a
 * fixed order. A recording must be started before its input and stopped before its file is read.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/Receive.h"
#include "core/Transmit.h"
#include "dial/DemoHost.h"
#include "platform/VModem.h"
#include "script/Generator.h"
#include "script/ScriptHooks.h"
#include "script/tests/InterpreterTestSupport.h"

namespace kv {
namespace {

using scripttest::pumpUntil;

// The last byte takes no part in the shifting, so the zero set by the fixture stays behind the
// text.
constexpr std::size_t kWindow = kTriggerWindowSize - 1;

// What the receive thread does with a chunk: the trigger window moves on and
// the chunk counter counts it.
void arrives(const std::string& chunk) {
    // The newest text sits at the end of the window. Source and target overlap, hence memmove. A
    // chunk longer than kWindow would make the unsigned subtraction wrap.
    std::memmove(triggerWindow, triggerWindow + chunk.size(), kWindow - chunk.size());
    std::memcpy(triggerWindow + kWindow - chunk.size(), chunk.data(), chunk.size());
    chunkCounter.fetch_add(1);
}

void types(const std::string& text) {
    for (char c : text) recordTyped(&c, 1);
}

// Typing as a remote side that echoes sees it: each key comes back as a chunk.
void typesEchoed(const std::string& text) {
    // Enter comes back as CR LF in one chunk, so each key still causes exactly one arrival.
    for (char c : text) {
        recordTyped(&c, 1);
        arrives(c == '\r' ? std::string("\r\n") : std::string(1, c));
    }
}

TEST(GeneratorExpressions, RexxRunsAndControlParts) {
    struct Case { const char* text; bool wait; const char* expr; };
    // With wait set, control characters become hex literals, except LF CR, which becomes crlf
    // because the script prologue defines that as '0a0d'x. Without it, they become the names cr
    // and lf. An empty literal stands between two neighbouring control parts, and a quote inside
    // text is doubled.
    const Case cases[] = {
        {"guest\r", false, "\"guest\"||cr"},
        {"\r", false, "cr"},
        {"a\r\nb", false, "\"a\"||cr||\"\"||lf||\"b\""},
        {"\r\nlogin:", true, "'0d0a'x||\"login:\""},
        {"done\r\n", true, "\"done\"||'0d0a'x"},
        {"abc\r\r", true, "\"abc\"||'0d'x||\"\"||'0d'x"},
        {"\n\rx\n", true, "crlf||\"x\"||'0a'x"},
        {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(rexxExpression(c.text, c.wait), c.expr) << c.text;
}

TEST(GeneratorExpressions, ExchangeStatementsInBothForms) {
    // The internal form writes CR as \n and LF as \r, so the received CR LF appears as \n\r.
    EXPECT_EQ(exchangeText('I', "Demo BBS", "\r\nlogin: ", "guest\r\n"),
              "dial(\"Demo BBS\");\r\nwait_for(\"\\n\\rlogin: \");\r\nputs(\"guest\\n\\r\");\r\n");
    // An empty dial name or empty typed text yields no statement, and a quote becomes \q.
    EXPECT_EQ(exchangeText('I', "", "say \"x\"", ""), "wait_for(\"say \\qx\\q\");\r\n");
    EXPECT_EQ(exchangeText('R', "Demo BBS", "login: ", "guest\r"),
              "Call dial \"Demo BBS\",dde_output,dde_input\r\nif result = 0 then exit 0\r\n"
              "Call wait_fore \"login: \",\"raw\",port,screen_handle\r\n"
              "Call put_s \"guest\"||cr,port\r\n");
    EXPECT_EQ(companionScriptName("/s/BBS.CMD"), "/s/BBS.scr");
    // The dot belongs to the directory, so .scr is appended and nothing is cut off.
    EXPECT_EQ(companionScriptName("/s.d/bbs"), "/s.d/bbs.scr");
}

struct GeneratorTest : ::testing::Test {
    test::PortStateGuard guard;
    scripttest::TempDir dir;
    scripttest::ScriptUi ui;
    GeneratorTest() {
        // The window is global; text left by an earlier test would otherwise turn up in the first
        // wait.
        std::memset(triggerWindow, 0, sizeof triggerWindow);
        setup.waitForeChars = 10;
        setText(setup.scriptPath, dir.slashed());
    }
    ~GeneratorTest() override {
        // Ends a recording that a failed assertion left running, while the temporary directory
        // still exists.
        stopScriptGenerator();
        // A hook may hold references to a test's local variables, which are gone by now.
        scriptHooks = ScriptHooks{};
    }
};

TEST_F(GeneratorTest, PromptThenTypedWordGivesOneWaitAndOneSend) {
    arrives("old screen before recording\r\n");
    ASSERT_TRUE(startScriptGenerator(dir.file("a.scr"), "Sample Script", 'I'));
    arrives("Welcome to the system\r\n");
    arrives("login: ");
    typesEchoed("guest\r");
    arrives("Password: ");
    types("pw\r");  // a password is not echoed
    stopScriptGenerator();
    // Waits hold the last 10 characters: "m", CR, LF and the 7 of "login: " make 10, and
    // "Password: " is 10 by itself. The echoed keys do not split "guest".
    EXPECT_EQ(dir.read("a.scr"),
              "/* Sample Script */\r\n"
              "wait_for(\"m\\n\\rlogin: \");\r\n"
              "puts(\"guest\\n\");\r\n"
              "wait_for(\"Password: \");\r\n"
              "puts(\"pw\\n\");\r\n");
}

TEST_F(GeneratorTest, NoWaitsWithZeroCharactersAndNoneForTextBeforeRecording) {
    arrives("login: ");
    setup.waitForeChars = 10;
    ASSERT_TRUE(startScriptGenerator(dir.file("b.scr"), "d", 'I'));
    types("me\r");  // nothing arrived since the start
    stopScriptGenerator();
    EXPECT_EQ(dir.read("b.scr"), "/* d */\r\nputs(\"me\\n\");\r\n");

    setup.waitForeChars = 0;
    ASSERT_TRUE(startScriptGenerator(dir.file("c.scr"), "d", 'I'));
    arrives("login: ");
    typesEchoed("me\r");
    arrives("ok> ");
    types("x");
    stopScriptGenerator();
    // No waits are written, yet the arrival of "ok> " still separates the two sends.
    EXPECT_EQ(dir.read("c.scr"), "/* d */\r\nputs(\"me\\n\");\r\nputs(\"x\");\r\n");
}

TEST_F(GeneratorTest, WithLocalEchoEveryChunkAfterTypingStartsANewExchange) {
    setup.localEcho = 1;
    ASSERT_TRUE(startScriptGenerator(dir.file("e.scr"), "d", 'I'));
    arrives("A> ");
    types("ab");
    arrives("B> ");
    types("c");
    stopScriptGenerator();
    // Typed keys never entered the window, so the second wait reaches back to "A> ". Its 6
    // characters are all there is; the zero bytes before them are left out.
    EXPECT_EQ(dir.read("e.scr"), "/* d */\r\nwait_for(\"A> \");\r\nputs(\"ab\");\r\nwait_for(\"A> B> \");\r\nputs(\"c\");\r\n");
}

TEST_F(GeneratorTest, TypedTextKeepsItsLast254Characters) {
    ASSERT_TRUE(startScriptGenerator(dir.file("l.scr"), "d", 'I'));
    types(std::string(300, 'a') + "END");
    stopScriptGenerator();
    std::string s = dir.read("l.scr");
    // 303 characters are typed and 254 kept: 251 times "a" plus "END". The next check rules out a
    // longer run.
    EXPECT_NE(s.find("puts(\"" + std::string(251, 'a') + "END\");"), std::string::npos);
    EXPECT_EQ(s.find(std::string(252, 'a')), std::string::npos);
}

TEST_F(GeneratorTest, RexxStoppedBeforeTypingHasPrologueDialAndEpilogueAndACompanion) {
    std::vector<std::string> linked;
    scriptHooks.linkScript = [&](const std::string& p) { linked.push_back(p); };
    ASSERT_TRUE(startScriptGenerator(dir.file("BBS.CMD"), "My BBS", 'R'));
    recordDialName("Demo BBS");
    stopScriptGenerator();
    std::string s = dir.read("BBS.CMD");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(s.rfind("/* My BBS */\r\n\r\nSignal ON SYNTAX NAME SYNTAX_ERROR\r\n\r\n"
                      "Parse arg port portname screen_handle dde_output dde_input semaphore\r\n"
                      "Parse source . . fn .\r\n\r\n", 0), 0u);
    // The dial name is written although nothing was typed, and "Exit 0" follows it directly
    // because there was no exchange.
    for (const char* piece : {"Call RxFuncAdd \"init_32dll\",\"RxKvX32\",\"init_32dll\"\r\n\r\n",
                              "and RcKvX32 to RxKavrix", "crlf = '0a0d'x\r\n",
                              "Call read_timeout \"600000\",port\r\n\r\n"
                              "Call dial \"Demo BBS\",dde_output,dde_input\r\nif result = 0 then exit 0\r\n"
                              "Exit 0\r\n\r\n/* Standard handler",
                              "errorfile = fd||fp||\"SCRIPT.ERR\"\r\n"})
        EXPECT_NE(s.find(piece), std::string::npos) << piece;
    EXPECT_EQ(s.substr(s.size() - 6), "Exit\r\n");
    EXPECT_EQ(dir.read("BBS.scr"), "shell(\"" + dir.file("BBS.CMD") + "\");\r\n");
    // The hook gets the companion's path, once, and not that of the REXX file.
    EXPECT_EQ(linked, std::vector<std::string>{dir.file("BBS.scr")});

    // An existing companion is left as it is.
    dir.write("BBS.scr", "mine\n");
    ASSERT_TRUE(startScriptGenerator(dir.file("BBS.CMD"), "again", 'R'));
    stopScriptGenerator();
    EXPECT_EQ(dir.read("BBS.scr"), "mine\n");
}

TEST_F(GeneratorTest, DialogAsksBeforeOverwritingAndReportsAFileItCannotOpen) {
    dir.write("old.scr", "keep");
    ui.filler = [](Dialog& d) {
        d.ctl(GD_FILE).text = "old.scr";
        d.ctl(GD_INTERNAL).checked = true;
        d.ctl(GD_REXX).checked = false;
        d.ctl(GD_WAIT_CHARS).text = "20";
        d.onCommand(DID_OK);
    };
    // Declining the overwrite makes the dialog return false before the old file is touched.
    ui.answers = {MBID_NO};
    EXPECT_FALSE(runGeneratorDialog());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Warning file exists!");
    EXPECT_EQ(dir.read("old.scr"), "keep");

    ui.answers = {MBID_YES};
    EXPECT_TRUE(runGeneratorDialog());
    EXPECT_TRUE(generatorActive.load());
    EXPECT_EQ(setup.waitForeChars, 20);
    // The two menu items are opposites: 993 is disabled and 994 enabled while recording, and
    // cancelling swaps them back.
    EXPECT_FALSE(ui.isMenuItemEnabled(993));
    EXPECT_TRUE(ui.isMenuItemEnabled(994));
    cancelScriptGenerator();
    // Cancelling does not bring back "keep"; the file was replaced at the start and holds just the
    // heading.
    EXPECT_EQ(dir.read("old.scr"), "/* Sample Script */\r\n");
    EXPECT_TRUE(ui.isMenuItemEnabled(993));
    EXPECT_FALSE(ui.isMenuItemEnabled(994));

    ui.filler = [](Dialog& d) {
        d.ctl(GD_FILE).text = "no/such/dir/x.cmd";
        d.onCommand(DID_OK);
    };
    EXPECT_FALSE(runGeneratorDialog());
    // Boxes accumulate over the whole test, so the latest one is examined.
    EXPECT_EQ(ui.boxes.back().caption, "File open error!");
    EXPECT_EQ(ui.boxes.back().text, "Could not open script file. Check script path.");
    EXPECT_FALSE(generatorActive.load());
}

}  // namespace
}  // namespace kv
