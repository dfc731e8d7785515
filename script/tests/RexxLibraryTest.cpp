// The two function libraries loaded by Regina outside a session, and the
// launch paths around a session: the script thread, stopping a session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "script/Interpreter.h"
#include "script/tests/BridgeTestSupport.h"

namespace kv {
namespace {

using namespace bridgetest;

TEST(RexxLibraryTest, BothLibrariesRegisterTheirTables) {
    if (!reginaPresent()) GTEST_SKIP() << "regina or the function library is missing";
    std::string dir = tempDir();
    std::string result = dir + "result.txt";
    // Descriptor 7 is a file here, so Put_s on handle 7 can be counted.
    std::string cmd = "cd " + dir + " && KAVRIX_TEST_RESULT=" + result + " LD_LIBRARY_PATH=" + rexxLibraryDirectory() +
                      " timeout 20 /usr/bin/regina " + sourceDir() + "/script/tests/rexx/libraries.cmd 7>" + dir +
                      "seven </dev/null >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto r = readResults(result);
    EXPECT_EQ(r["init16"], "1");
    EXPECT_EQ(r["memo16"], "1 1 0");  // the 16-bit table has no memo and no clipboard
    EXPECT_EQ(r["init32"], "1 1");    // a second registration still answers 1
    EXPECT_EQ(r["memo32"], "0 0");
    EXPECT_EQ(r["missing"], "2 2 0 0 0 0 0");
    EXPECT_EQ(r["handles"], "0 2 0");
    std::ifstream seven(dir + "seven");
    std::string written;
    std::getline(seven, written);
    EXPECT_EQ(written, "ab");
}

TEST(RexxLibraryTest, ScriptThreadHandsThePortBackAndReportsTheEnd) {
    Pty pty;
    Windows windows;
    std::string dir = tempDir();
    std::string script = dir + "quick.cmd";
    std::ofstream(script) << "/* nothing */\nexit 0\n";
    setCurrentScriptName(script);
    std::uint16_t depth = scriptDepth.load();
    startRexxScriptThread();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!windows.got(WM_USER + 12) && std::chrono::steady_clock::now() < end) {
        Message m;
        if (mainQueue().getFor(m, 20)) mainQueue().dispatch(m);
    }
    EXPECT_TRUE(windows.got(WM_USER + 12));
    while (rexxScriptRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(portOwner.load(), 0);
    EXPECT_EQ(scriptDepth.load(), depth);
}

TEST(RexxLibraryTest, StoppedSessionEndsAndRestoresTheControlBlock) {
    Pty pty;
    Windows windows;
    Dcb dcb{};
    ASSERT_TRUE(QueryDcb(dcb));
    dcb.readTimeout = 321;
    ASSERT_TRUE(SetDcb(dcb));
    auto start = std::chrono::steady_clock::now();
    std::uint16_t second = 0xFFFF;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second = launchSession("true", 2);  // while the first one runs
    });
    EXPECT_EQ(runSession("sleep 30", 300), 0);  // stopped by stopChildProcess after 300 ms
    other.join();
    EXPECT_EQ(second, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(bridgeActive.load(), 0);
    EXPECT_EQ(childProcessId.load(), 0);
    Dcb after{};
    ASSERT_TRUE(QueryDcb(after));
    EXPECT_EQ(after.readTimeout, 321);
}

}  // namespace
}  // namespace kv
