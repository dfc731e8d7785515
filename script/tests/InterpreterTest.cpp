#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/Capture.h"
#include "dial/Dialer.h"
#include "dial/tests/DialTestSupport.h"
#include "script/Interpreter.h"
#include "script/ScriptHooks.h"
#include "script/tests/InterpreterTestSupport.h"

namespace kv {
namespace {

using scripttest::HostLine;
using scripttest::pumpUntil;
using Clock = std::chrono::steady_clock;

struct InterpreterTest : scripttest::ScriptFixture {
    HostLine line;
    void SetUp() override { ASSERT_TRUE(line.open()); }
};

TEST(InterpreterNames, RexxByTheLastThreeLettersAndPathsByTheScriptDirectory) {
    EXPECT_TRUE(isRexxScriptName("login.cmd"));
    EXPECT_TRUE(isRexxScriptName("LOGIN.CMD"));
    EXPECT_TRUE(isRexxScriptName("tool.Exe"));
    EXPECT_TRUE(isRexxScriptName("xcmd"));  // the name's end, not an extension
    EXPECT_FALSE(isRexxScriptName("login.scr"));
    EXPECT_FALSE(isRexxScriptName("md"));
    kv::Setup saved = setup;
    setText(setup.scriptPath, "/s/");
    EXPECT_EQ(scriptFilePath("a.scr"), "/s/a.scr");
    EXPECT_EQ(scriptFilePath("/abs/a.scr"), "/abs/a.scr");
    setup = saved;
}

TEST(InterpreterEscapes, EveryOccurrenceAndOnlyTheKnownLetters) {
    EXPECT_EQ(scriptEscapes("a\\tb\\tc"), "a\tb\tc");
    EXPECT_EQ(scriptEscapes("\\n\\r\\a\\b"), "\r\n\a\b");  // \n is CR, \r is LF
    EXPECT_EQ(scriptEscapes("say \\qhi\\q"), "say \"hi\"");
    EXPECT_EQ(scriptEscapes("c:\\dir\\x\\"), "c:\\dir\\x\\");
}

// Statements are recognised in the first column with exact case, by prefix;
// arguments by position; everything else is skipped.
TEST_F(InterpreterTest, StatementsByPositionAndCase) {
    dir.write("s.scr",
              "/* puts(\"comment\") */\n"
              "puts(\"a\\tb\\tc\");\n"
              " puts(\"indented\");\n"
              "Puts(\"capital\");\n"
              "putsxyz \"prefix\" anything\n"
              "puts no argument\n"
              "if(\"x\") puts(\"if\")\n"
              "send_zmodem(\"f\")\n"
              "hello \"unknown\"\n"
              "puts(\"^M~\\n\")\n"
              "puts(\"last\")\n"
              "wait_for(\"go\")");  // no line end
    setCurrentScriptName("s.scr");
    startScriptThread();
    ASSERT_TRUE(pumpUntil([] { return scriptWaitFlag.load() != 0; }, 5000));
    // ^M is CR LF and ~ a pause in the control notation; \n a CR.
    EXPECT_EQ(line.receive(500), "a\tb\tcprefix\r\n\rlast");
    // The last line is executed; only its display lacks the last character.
    EXPECT_EQ(currentScriptLine(), "wait_for(\"go\"");
    line.send("go");
    ASSERT_TRUE(pumpUntil([&] { return client.count(WMU_SCRIPT_DONE) == 1; }, 3000));
    EXPECT_EQ(titles.front(), "s.scr");
}

TEST_F(InterpreterTest, WaitForMatchesTextSplitAcrossReads) {
    dir.write("w.scr", "wait_for(\"login:\")\nputs(\"guest\\n\")\n");
    setCurrentScriptName("w.scr");
    startScriptThread();
    ASSERT_TRUE(pumpUntil([] { return scriptWaitFlag.load() != 0; }, 3000));
    line.send("Welcome\r\nlog");
    EXPECT_EQ(line.receive(300), "");  // still waiting
    line.send("in: ");
    EXPECT_EQ(line.receive(3000, "guest\r"), "guest\r");
    EXPECT_TRUE(pumpUntil([] { return scriptDepth.load() == 0; }, 3000));
}

// A prompt that arrived before the wait began (as after a dial) still counts;
// one that was matched once does not count again.
TEST_F(InterpreterTest, WaitForSeesTextThatCameBeforeItButMatchesEachArrivalOnce) {
    line.send("$ ");
    ASSERT_TRUE(pumpUntil([] { return ::memmem(triggerWindow, kTriggerWindowSize - 1, "$ ", 2) != nullptr; }, 3000));
    dir.write("p.scr", "wait_for(\"$ \")\nputs(\"a\")\nwait_for(\"$ \")\nputs(\"b\")\n");
    setCurrentScriptName("p.scr");
    startScriptThread();
    EXPECT_EQ(line.receive(3000, "a"), "a");
    EXPECT_EQ(line.receive(300), "a");  // waits for the next prompt
    line.send("$ ");
    EXPECT_EQ(line.receive(3000, "ab"), "ab");
    EXPECT_TRUE(pumpUntil([] { return scriptDepth.load() == 0; }, 3000));
}

TEST_F(InterpreterTest, SleepRoundsUpToWholeStepsAndSkipEndsIt) {
    struct Case { int ms; long atLeast; long below; };
    for (Case c : {Case{100, 200, 800}, Case{1000, 1000, 1200}, Case{1100, 1200, 1900}}) {
        dir.write("z.scr", "sleep(" + std::to_string(c.ms) + ")\n");
        auto start = Clock::now();
        ASSERT_TRUE(run("z.scr"));
        long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        EXPECT_GE(took, c.atLeast) << c.ms;
        EXPECT_LT(took, c.below) << c.ms;
    }
    // Skip in the dialog clears the sleep flag: the pause ends at the next step.
    dir.write("long.scr", "sleep(60000)\nputs(\"after\")\n");
    setCurrentScriptName("long.scr");
    ui.whilePumping = [](Dialog& d) {
        if (scriptSleepFlag.load()) d.onCommand(SD_SKIP);
    };
    auto start = Clock::now();
    EXPECT_EQ(runScriptDialog(), SCRIPT_DIALOG_FINISHED);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(line.receive(500, "after"), "after");
}

TEST_F(InterpreterTest, CallRunsTheSecondScriptThenTheRestAndShowsItsName) {
    dir.write("a.scr", "puts(\"A1 \")\ncall(\"b.scr\")\nputs(\"A2\")\n");
    dir.write("b.scr", "puts(\"B \")\n");
    ASSERT_TRUE(run("a.scr"));
    EXPECT_EQ(line.receive(500), "A1 B A2");
    EXPECT_EQ(currentScriptName(), "b.scr");
    EXPECT_EQ(titles.back(), "b.scr");
    EXPECT_EQ(client.count(WMU_SCRIPT_DONE), 1);  // only when the outermost one ends
}

TEST_F(InterpreterTest, ASelfCallingScriptIsBoundedAndStillEnds) {
    dir.write("r.scr", "call(\"r.scr\")\nputs(\"x\")\n");
    ASSERT_TRUE(run("r.scr", 15000));
    EXPECT_EQ(line.receive(500), std::string(kMaxScriptDepth, 'x'));
    bool refused = false;
    for (const std::string& s : shownLines) refused |= s == "Scripts nested too deeply!";
    EXPECT_TRUE(refused);
    EXPECT_EQ(scriptDepth.load(), 0);
}

TEST_F(InterpreterTest, CaptureOnLeavesARunningCaptureAloneAndCaptureOffAsksTheMainWindow) {
    ASSERT_EQ(StartCapture(dir.file("first.txt"), false), 1);
    dir.write("c.scr", "capture_on(\"second.txt\")\ncapture_off\n");
    ASSERT_TRUE(run("c.scr"));
    EXPECT_FALSE(dir.exists("second.txt"));
    EXPECT_TRUE(CaptureActive());
    EXPECT_EQ(client.count(WMU_SCRIPT_CAPTURE), 0);
    EXPECT_EQ(client.count(WM_COMMAND, SCRIPT_CMD_STOP_CAPTURE), 1);
    StopCapture();

    dir.write("second.txt", "old contents");
    dir.write("c2.scr", "capture_on(\"second.txt\")\n");
    ASSERT_TRUE(run("c2.scr"));
    EXPECT_TRUE(CaptureActive());
    EXPECT_EQ(client.count(WMU_SCRIPT_CAPTURE), 1);
    StopCapture();
    EXPECT_EQ(dir.read("second.txt").find("old"), std::string::npos);  // truncated
}

TEST_F(InterpreterTest, ExitEndsTheProgramAndChangeOptionApplies) {
    setup.localEcho = 0;
    dir.write("e.scr", "change_option(\"echo = on\")\nexit\nputs(\"still runs\")\n");
    ASSERT_TRUE(run("e.scr"));
    EXPECT_EQ(setup.localEcho, 1);
    EXPECT_EQ(client.quits, 1);
    EXPECT_EQ(line.receive(300), "still runs");
}

// The dial statement dials the entry through the dialer and goes on once the
// dialing is over; the test plays the modem and the host behind it.
TEST_F(InterpreterTest, DialWaitsForTheDialerThenTheScriptGoesOn) {
    test::resetSetup(dir.slashed());
    setText(setup.deviceName, "SCRIPTLINE");
    test::setDirectory({test::makeEntry("Test BBS", "5551234")});
    dialerHooks.mainWindow = client.hwnd;
    client.onMessage = [](const Message& m) {
        if (m.msg == WM_COMMAND && m.mp1 == QUEUE_DIAL_COMMAND) dialSelectedEntries();
    };
    std::string heard;
    std::thread modem([&] {
        auto until = Clock::now() + std::chrono::seconds(15);
        bool connected = false;
        while (Clock::now() < until && heard.find("guest\r") == std::string::npos) {
            std::uint8_t buf[256];
            int n = line.host->read(buf, sizeof buf, 20);
            if (n > 0) heard.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
            if (!connected && heard.find("5551234") != std::string::npos) {
                connected = true;
                line.send("\r\nCONNECT 9600\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                line.send("Welcome\r\nlogin: ");
            }
        }
    });
    dir.write("d.scr", "dial(\"Test BBS\")\nwait_for(\"login: \")\nputs(\"guest\\n\")\n");
    bool ended = run("d.scr", 20000);
    modem.join();
    dialerHooks.mainWindow = 0;
    EXPECT_TRUE(ended);
    EXPECT_NE(heard.find("5551234"), std::string::npos) << heard;
    EXPECT_NE(heard.find("guest\r"), std::string::npos) << heard;
    EXPECT_EQ(connectedEntry, 0);
    EXPECT_EQ(scriptDialing.load(), 0);
    connectedEntry = -1;
}

TEST_F(InterpreterTest, AMissingScriptIsShownAndCountsAsEnded) {
    ASSERT_TRUE(run("nothere.scr"));
    ASSERT_FALSE(shownLines.empty());
    EXPECT_EQ(shownLines.back(), "Cannot open script!");
    EXPECT_EQ(currentScriptLine(), "");
}

TEST_F(InterpreterTest, ShellHandsTheTextToTheBridgeWithTheDeviceHeld) {
    std::string command;
    std::vector<int> owners;
    scriptHooks.setPortOwner = [&](std::uint16_t o) { owners.push_back(o); };
    scriptHooks.launchSession = [&](const char* c, int mode) -> std::uint16_t {
        command = c;
        EXPECT_EQ(mode, 2);
        return 0;
    };
    dir.write("sh.scr", "shell(\"tool.cmd \\n x\")\nputs(\"back\")\n");
    ASSERT_TRUE(run("sh.scr"));
    scriptHooks = ScriptHooks{};
    EXPECT_EQ(command, "tool.cmd \\n x");  // no escapes for shell
    EXPECT_EQ(owners, (std::vector<int>{2, 0}));
    EXPECT_EQ(line.receive(500, "back"), "back");  // the receive thread runs again
}

// The dialog: Abort wakes a waiting wait_for and stops the script before its
// next line; the main window hears that the script ended.
TEST_F(InterpreterTest, AbortInTheDialogStopsAWaitingScript) {
    dir.write("ab.scr", "wait_for(\"never\")\nputs(\"not sent\")\n");
    setCurrentScriptName("ab.scr");
    std::string titleSeen;
    ui.whilePumping = [&](Dialog& d) {
        if (scriptWaitFlag.load()) {
            titleSeen = d.title;
            d.onCommand(SD_ABORT);
        }
    };
    EXPECT_EQ(runScriptDialog(), SCRIPT_DIALOG_ABORTED);
    EXPECT_EQ(titleSeen, "Kavrix - ab.scr");
    EXPECT_TRUE(pumpUntil([&] { return scriptDepth.load() == 0 && client.count(WMU_SCRIPT_DONE) >= 1; }, 3000));
    EXPECT_EQ(line.receive(300), "");
}

TEST_F(InterpreterTest, SkipInTheDialogEndsAWaitAndTheScriptGoesOn) {
    dir.write("sk.scr", "wait_for(\"never\")\nputs(\"after\")\n");
    setCurrentScriptName("sk.scr");
    ui.whilePumping = [](Dialog& d) {
        if (scriptWaitFlag.load()) d.onCommand(SD_SKIP);
    };
    EXPECT_EQ(runScriptDialog(), SCRIPT_DIALOG_FINISHED);
    EXPECT_EQ(line.receive(1000, "after"), "after");
}

// A dialog opened the moment the last script ended runs its own script to
// the end: the old script's "finished" does not close it.
TEST_F(InterpreterTest, AScriptThatHasJustEndedDoesNotCloseTheNextScriptsDialog) {
    dir.write("quick.scr", "puts(\"q\")\n");
    dir.write("next.scr", "wait_for(\"go\")\nputs(\"n\")\n");
    // The host answers a little after the script began to wait, so that a
    // dialog closed by a stale message closes while its script still runs.
    bool sent = false;
    Clock::time_point waitSeen{};
    ui.whilePumping = [&](Dialog&) {
        if (!scriptWaitFlag.load() || sent) return;
        if (waitSeen == Clock::time_point{}) waitSeen = Clock::now();
        if (Clock::now() - waitSeen < std::chrono::milliseconds(20)) return;
        sent = true;
        line.send("go");
    };
    int closedEarly = 0;
    for (int i = 0; i < 50 && closedEarly == 0; ++i) {
        setCurrentScriptName("quick.scr");
        startScriptThread();
        std::uint8_t q = 0;
        while (line.host->read(&q, 1, 10) != 1) {  // its text is out
        }
        while (scriptDepth.load() != 0) std::this_thread::yield();  // it has just ended
        setCurrentScriptName("next.scr");
        sent = false;
        waitSeen = {};
        EXPECT_EQ(runScriptDialog(), SCRIPT_DIALOG_FINISHED);
        std::uint8_t n = 0;
        if (line.host->read(&n, 1, 0) != 1 || n != 'n') {  // its script had not ended
            ++closedEarly;
            if (!sent) line.send("go");
            ASSERT_TRUE(pumpUntil([] { return scriptDepth.load() == 0; }, 3000));
            line.host->read(&n, 1, 1000);
        }
    }
    EXPECT_EQ(closedEarly, 0);
}

TEST_F(InterpreterTest, HiddenDialogLeavesTheScriptRunningAndCancelScriptStopsIt) {
    setup.showScriptDialog = 0;
    dir.write("h.scr", "wait_for(\"never\")\nputs(\"not sent\")\n");
    setCurrentScriptName("h.scr");
    EXPECT_EQ(runScriptDialog(), SCRIPT_DIALOG_HIDDEN);  // closes at once
    ASSERT_TRUE(pumpUntil([] { return scriptWaitFlag.load() != 0; }, 3000));
    int groupOff = 0;
    scriptHooks.setButtonGroup = [&](int group, bool on) { groupOff += group == kScriptButtonGroup && !on; };
    cancelScript();
    EXPECT_TRUE(pumpUntil([] { return scriptDepth.load() == 0; }, 3000));
    scriptHooks = ScriptHooks{};
    EXPECT_EQ(line.receive(300), "");
    EXPECT_EQ(groupOff, 1);
    EXPECT_FALSE(ui.isMenuItemEnabled(SCRIPT_MENU_CANCEL));
    EXPECT_TRUE(ui.isMenuItemEnabled(SCRIPT_MENU_START));
}

TEST_F(InterpreterTest, MacroCommands) {
    std::string played, started;
    scriptHooks.playSound = [&](const char* f) { played = f; };
    scriptHooks.startRexxScript = [&] { started = currentScriptName(); };
    runMacroCommand(0, "play_wave \"ring.wav\"");
    runMacroCommand(0, "shell \"host.cmd\"");
    runMacroCommand(0, "shell no quotes");
    runMacroCommand(0, "memo");  // no connected entry: nothing
    runMacroCommand(0, "Shell \"x\"^M");
    runMacroCommand(0, "^A^M", true);  // key-map form: the script notation
    scriptHooks = ScriptHooks{};
    EXPECT_EQ(played, "ring.wav");
    EXPECT_EQ(started, "host.cmd");
    EXPECT_EQ(line.receive(500, "\x01\r\n"), "Shell \"x\"\r\n\x01\r\n");
}

}  // namespace
}  // namespace kv
