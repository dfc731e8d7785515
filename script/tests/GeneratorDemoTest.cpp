// A login at the demo host behind the built-in modem, recorded by the script
// generator in both forms; the internal script then replays it and the host
// sees the same input again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/Transmit.h"
#include "dial/DemoSetup.h"
#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "platform/VModem.h"
#include "script/Generator.h"
#include "script/tests/InterpreterTestSupport.h"

namespace kv {
namespace {

using scripttest::pumpUntil;

// The built-in modem with a tap: what the program sends once the call is up
// (the host's input) and everything it receives.
struct Tap {
    std::mutex m;
    std::string fromHost;
    std::string toHost;  // after CONNECT
    bool online = false;
    std::string input() {
        std::lock_guard<std::mutex> g(m);
        return toHost;
    }
    bool heard(const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        return fromHost.find(text) != std::string::npos;
    }
};

class TappedModem : public Line {
public:
    explicit TappedModem(Tap* tap) : tap_(tap) {}
    int read(std::uint8_t* buf, std::size_t n, int timeoutMs) override {
        int r = modem_.read(buf, n, timeoutMs);
        if (r > 0) {
            std::lock_guard<std::mutex> g(tap_->m);
            tap_->fromHost.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(r));
            if (tap_->fromHost.find("CONNECT") != std::string::npos) tap_->online = true;
        }
        return r;
    }
    int write(const std::uint8_t* buf, std::size_t n) override {
        {
            std::lock_guard<std::mutex> g(tap_->m);
            if (tap_->online) tap_->toHost.append(reinterpret_cast<const char*>(buf), n);
        }
        return modem_.write(buf, n);
    }
    void flushInput() override { modem_.flushInput(); }
    void flushOutput() override { modem_.flushOutput(); }
    void setBreak(bool on) override { modem_.setBreak(on); }
    void setDtr(bool on) override { modem_.setDtr(on); }
    bool carrierDetect() override { return modem_.carrierDetect(); }
    int receiveQueueCount() override { return modem_.receiveQueueCount(); }

private:
    Tap* tap_;
    VModem modem_;
};

struct GeneratorDemoTest : scripttest::ScriptFixture, ::testing::WithParamInterface<char> {
    Tap tap;
    GeneratorDemoTest() {
        setSetupDefaults(setup, dir.slashed());
        setText(setup.scriptPath, dir.slashed());
        setup.waitForeChars = 10;
        setup.showScriptDialog = 1;
        setup.soundOn = 0;
        setup.callLogging = 0;
        setup.initString[0] = 0;
        setDialWorkingDirectory(dir.slashed());
        prepareDemoWorkingDirectory(dir.slashed(), false);
        writeDemoFiles(dir.slashed());
        setVModemDirectory(dir.slashed());
        setText(setup.deviceName, "TAPMODEM");
        registerInProcessDevice("TAPMODEM", [this]() -> std::unique_ptr<Line> {
            return std::make_unique<TappedModem>(&tap);
        });
        receiveHooks.recordTyped = [](const std::uint8_t* p, std::size_t n) {
            recordTyped(reinterpret_cast<const char*>(p), n);
        };
    }
    ~GeneratorDemoTest() override {
        stopScriptGenerator();
        dialerHooks.mainWindow = 0;
        ClosePort();
        registerInProcessDevice("TAPMODEM", nullptr);
        setVModemDirectory("");
        connectedEntry = -1;
    }
    // The trigger window holds the text (the receive thread has handled it).
    static bool windowHas(const std::string& text) {
        return ::memmem(triggerWindow, kTriggerWindowSize - 1, text.data(), text.size()) != nullptr;
    }
    void typeKey(char c, const std::string& thenWaitFor) {
        SendTypedCharacter(static_cast<std::uint8_t>(c));
        ASSERT_TRUE(pumpUntil([&] { return windowHas(thenWaitFor); }, 5000)) << thenWaitFor;
    }
};

// Runs the program headless on a first run (no profile, no setup: it makes
// its demo directory on the built-in modem) with the script to start, until
// the host has said goodbye or a time limit; gives its screen and log.
bool runProgram(const scripttest::TempDir& home, const std::string& args, std::string& screenText, std::string& log,
                const std::string& env = std::string()) {
    std::string dump = home.file("screen.txt"), err = home.file("stderr.txt");
    std::string cmd = "cd " + home.slashed() + " && env -i PATH=/usr/bin:/bin HOME=" + home.slashed() +
                      " XDG_RUNTIME_DIR=" + home.slashed() + " " + env + " timeout -s KILL 60 " KAVRIX_PROGRAM +
                      " --headless --quit-after 10 --dump-screen " + dump + " " + args + " </dev/null 2>" + err;
    int rc = std::system(cmd.c_str());
    screenText = home.read("screen.txt");
    log = home.read("stderr.txt");
    return rc == 0;
}

bool replayInProgram(const std::string& script, std::string& screenText, std::string& log,
                     const std::string& env = std::string()) {
    scripttest::TempDir home;
    return runProgram(home, script, screenText, log, env);
}

TEST_P(GeneratorDemoTest, RecordTheLoginAndReplayIt) {
    const char type = GetParam();
    const std::string script = type == 'I' ? "demo.scr" : "demo.cmd";
    ASSERT_TRUE(startScriptGenerator(dir.file(script), "Demo BBS login", type));
    // What the dialer does when a dial from the directory connects while recording.
    recordDialName("Demo BBS");
    ASSERT_EQ(OpenPort(setup.deviceName, 1, 0), 1);
    std::string dial = std::string("ATE0DT") + DEMO_NUMBER + "\r";
    PortWrite(reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size());
    ASSERT_TRUE(pumpUntil([&] { return windowHas("login: "); }, 5000));
    std::string typed = "login: ";
    for (char c : std::string("alice")) typeKey(c, typed += c);
    typeKey('\r', "Your choice: ");
    typeKey('G', "Goodbye, alice.");
    stopScriptGenerator();
    const std::string recordedInput = tap.input();
    EXPECT_EQ(recordedInput, "alice\rG");

    const std::string text = dir.read(script);
    if (type == 'I') {
        EXPECT_EQ(text,
                  "/* Demo BBS login */\r\n"
                  "dial(\"Demo BBS\");\r\n"
                  "wait_for(\"\\r\\n\\rlogin: \");\r\n"
                  "puts(\"alice\\n\");\r\n"
                  "wait_for(\"r choice: \");\r\n"
                  "puts(\"G\");\r\n");
    } else {
        EXPECT_NE(text.find("Call read_timeout \"600000\",port\r\n\r\n"
                            "Call dial \"Demo BBS\",dde_output,dde_input\r\nif result = 0 then exit 0\r\n"
                            "Call wait_fore crlf||\"\"||'0a'x||\"login: \",\"raw\",port,screen_handle\r\n"
                            "Call put_s \"alice\"||cr,port\r\n"
                            "Call wait_fore \"r choice: \",\"raw\",port,screen_handle\r\n"
                            "Call put_s \"G\",port\r\n"
                            "Exit 0\r\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(dir.read("demo.scr"), "shell(\"" + dir.file("demo.cmd") + "\");\r\n");
        // Replayed by the program itself on its first run: its dial request
        // calls the demo entry over the built-in modem and the script logs in.
        std::string screenText, log;
        ASSERT_TRUE(replayInProgram(dir.file("demo.cmd"), screenText, log));
        EXPECT_NE(screenText.find("login: alice"), std::string::npos) << screenText << log;
        EXPECT_NE(screenText.find("Goodbye, alice."), std::string::npos) << screenText << log << text;
        return;
    }

    // Replay on a fresh call. The call is placed as during recording: the
    // dialer hands the rest of a read that held CONNECT to its response lines,
    // so a host that answers at once would lose its first text to them. With
    // the directory gone the dial statement returns at once.
    ClosePort();
    {
        std::lock_guard<std::mutex> g(tap.m);
        tap.fromHost.clear();
        tap.toHost.clear();
        tap.online = false;
    }
    ASSERT_EQ(std::remove(directoryFileName().c_str()), 0);
    ASSERT_EQ(OpenPort(setup.deviceName, 1, 0), 1);
    PortWrite(reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size());
    ASSERT_TRUE(run(script, 30000));
    EXPECT_TRUE(pumpUntil([&] { return tap.heard("Goodbye, alice."); }, 5000));
    EXPECT_EQ(tap.input(), recordedInput);
}

INSTANTIATE_TEST_SUITE_P(BothForms, GeneratorDemoTest, ::testing::Values('I', 'R'),
                         [](const ::testing::TestParamInfo<char>& i) {
                             return std::string(i.param == 'I' ? "Internal" : "Rexx");
                         });

// A script's dial request calls the demo entry over the built-in modem and is
// answered with the connect speed; a name the directory lacks gets "0".
TEST(RexxDialInProgram, DialAnswersTheConnectSpeedOfTheEntry) {
    scripttest::TempDir dir;
    dir.write("dial.cmd",
              "parse arg port portname screen_handle dde_output dde_input semaphore\r\n"
              "call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'\r\n"
              "call init_32dll\r\n"
              "out = value('KAVRIX_TEST_RESULT', , 'ENVIRONMENT')\r\n"
              "call lineout out, 'missing' dial('No Such Entry', dde_output, dde_input)\r\n"
              "call lineout out, 'demo' dial('demo bbs', dde_output, dde_input)\r\n"
              "call lineout out, 'dcd' dcd(port)\r\n"
              "call lineout out\r\n"
              "exit 0\r\n");
    std::string screenText, log;
    ASSERT_TRUE(replayInProgram(dir.file("dial.cmd"), screenText, log, "KAVRIX_TEST_RESULT=" + dir.file("result")));
    std::size_t at = log.find("dialing: CONNECT ");
    ASSERT_NE(at, std::string::npos) << log;
    std::string speed = log.substr(at + 17, log.find('\n', at) - at - 17);
    EXPECT_EQ(dir.read("result"), "missing 0\ndemo " + speed + "\ndcd 1\n") << log;
}

// The REXX script named in the entry starts once the call is up and logs in.
TEST(RexxDialInProgram, EntryScriptRunsAfterTheConnection) {
    scripttest::TempDir home;
    std::string screenText, log;
    ASSERT_TRUE(runProgram(home, "--quit-after 0", screenText, log)) << log;  // makes the demo directory
    const std::string demo = home.file(".local/share/kavrix/demo/");
    std::ofstream(demo + "login.cmd") << "parse arg port portname screen_handle dde_output dde_input semaphore\r\n"
                                         "call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'\r\n"
                                         "call init_32dll\r\n"
                                         "call read_timeout 1000, port\r\n"
                                         "if Wait_fore('login: ', 'raw', port, screen_handle) <> 1 then exit 1\r\n"
                                         "call Put_s 'bob'||'0d'x, port\r\n"
                                         "if Wait_fore('choice: ', 'raw', port, screen_handle) <> 1 then exit 1\r\n"
                                         "call Put_s 'G', port\r\n"
                                         "exit 0\r\n";
    setSetupDefaults(setup, demo);
    setDialWorkingDirectory(demo);
    ASSERT_EQ(loadDirectory(), 1);
    int entry = findEntry("Demo BBS");
    ASSERT_GE(entry, 0);
    std::snprintf(dialDirectory[entry].script, sizeof dialDirectory[entry].script, "%s", "login.cmd");
    writeEntry(entry);
    setDialWorkingDirectory("");

    ASSERT_TRUE(runProgram(home, "'Demo BBS'", screenText, log)) << log;
    EXPECT_NE(screenText.find("login: bob"), std::string::npos) << screenText << log;
    EXPECT_NE(screenText.find("Goodbye, bob."), std::string::npos) << screenText << log;
}

}  // namespace
}  // namespace kv
