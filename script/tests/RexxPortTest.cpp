// Real Regina sessions: a REXX script drives a scripted host on a
// pseudo-terminal with the library's port functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "config/Setup.h"
#include "script/tests/BridgeTestSupport.h"

namespace kv {
namespace {

using namespace bridgetest;

TEST(RexxPortTest, ScriptDrivesTheHostWithThePortFunctions) {
    if (!reginaPresent()) GTEST_SKIP() << "regina or the function library is missing";
    Pty pty;
    Windows windows;
    Dcb dcb{};
    ASSERT_TRUE(QueryDcb(dcb));
    dcb.readTimeout = 50;  // half a second
    ASSERT_TRUE(SetDcb(dcb));
    std::snprintf(setup.deviceName, sizeof setup.deviceName, "%s", "COM3");
    std::string dir = tempDir();
    std::string result = dir + "result.txt";
    ::setenv("KAVRIX_TEST_RESULT", result.c_str(), 1);

    std::thread host([&] {
        pty.expect("step1");
        pty.send("abc\x1b[1mlog");  // the text arrives split, after a sequence
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.send("in:");
        pty.expect("step2");
        pty.send("OKdone");
        pty.expect("step3");
        pty.send("\x1b[1mok");
        pty.expect("step4");
        pty.send("\x1b[1mXend");
        pty.expect("step4b");
        pty.send("x");
        pty.expect("step5");
        pty.send("Z");
        pty.expect("step6");
        pty.send("abc");
        pty.expect("bye");
    });
    EXPECT_EQ(runSession(sourceDir() + "/script/tests/rexx/port.cmd"), 0);
    pty.quit = true;
    host.join();

    auto r = readResults(result);
    EXPECT_EQ(r["args"].substr(0, 5), "COM3 ");
    EXPECT_NE(r["args"].find("KV"), std::string::npos);
    EXPECT_EQ(r["init"], "1");
    EXPECT_EQ(r["first"], "-1 0.5");        // the program's time-out of 50 hundredths
    EXPECT_EQ(r["wait_for"], "1");
    EXPECT_EQ(r["case"], "2");              // "ok" does not match "OK"
    EXPECT_EQ(r["fore_raw"], "1");          // raw: the sequence takes part in the search
    EXPECT_EQ(r["fore_filtered"], "2");     // filtered: ESC [ 1 m is dropped before the search
    EXPECT_EQ(r["fore_raw_texts"], "2");  // "raw", x, "raw": raw mode, the texts are raw and x
    EXPECT_EQ(r["get_ch"], "Z");
    EXPECT_EQ(r["char_avail"], "3");
    EXPECT_EQ(r["drain"], "abc");
    EXPECT_EQ(r["silent"], "-1 0.4");       // read_timeout holds for later calls
    EXPECT_EQ(r["wait_silent"], "0 0.4");
    // A pty keeps neither parity nor character size (RexxSetcomTest checks
    // those rules); rate and stop bits it keeps.
    EXPECT_EQ(r["parity"].substr(r["parity"].size() - 4), " 8 1");
    EXPECT_EQ(r["line"].substr(0, 5), "9600 ");
    EXPECT_EQ(r["line"].substr(r["line"].size() - 2), " 2");
    EXPECT_EQ(r["other"], "0");
    EXPECT_EQ(r["put_s"], "3");
    EXPECT_EQ(r["dcd"], "1 2");
    // Wait_fore showed every byte it read, sequences included.
    EXPECT_NE(windows.screenBytes.find("\x1b[1mok"), std::string::npos);
    EXPECT_NE(windows.screenBytes.find("\x1b[1mXend"), std::string::npos);
    // The time-out the script set did not outlive the session.
    Dcb after{};
    ASSERT_TRUE(QueryDcb(after));
    EXPECT_EQ(after.readTimeout, 50);
    EXPECT_EQ(bridgeActive.load(), 0);
    ::unsetenv("KAVRIX_TEST_RESULT");
}

TEST(RexxPortTest, ShellServesTheCallerUntilItExits) {
    if (!reginaPresent()) GTEST_SKIP() << "regina or the function library is missing";
    Pty pty;
    Windows windows;
    std::string result = tempDir() + "result.txt";
    ::setenv("KAVRIX_TEST_RESULT", result.c_str(), 1);
    std::string seen;
    std::thread host([&] {
        pty.expect("ready");
        pty.send("echo shell-$((40+2))\r");  // the caller ends lines with CR
        seen = pty.expect("shell-42\r\n");
        pty.send("exit\r");
    });
    EXPECT_EQ(runSession(sourceDir() + "/script/tests/rexx/shell.cmd"), 0);
    pty.quit = true;
    host.join();
    ::unsetenv("KAVRIX_TEST_RESULT");
    // The shell has a terminal of its own: its lines reach the caller ended by
    // CR LF, and it does not complain that it has no tty.
    EXPECT_NE(seen.find("shell-42\r\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("tty"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("job control"), std::string::npos) << seen;
    EXPECT_EQ(readResults(result)["shell"], "1");
}

TEST(RexxPortTest, LaunchWithoutADeviceReturnsOne) {
    AttachLine(nullptr);
    EXPECT_EQ(launchSession("/bin/true", 2), 1);
}

}  // namespace
}  // namespace kv
