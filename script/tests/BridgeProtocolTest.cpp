// The request server against a client that speaks the pipe protocol byte by
// byte: unknown codes, over-long texts, batch limits, the command line rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/Setup.h"
#include "platform/Ui.h"
#include "script/tests/BridgeTestSupport.h"
#include "tests/support/Files.h"
#include "term/ScreenBuffer.h"
#include "transfer/Transfer.h"
#include "transfer/TransferStart.h"

namespace kv {
namespace {

using namespace bridgetest;
using test::TempDir;
using test::writeFile;

class BridgeProtocolTest : public ::testing::Test {
protected:
    Pty pty;
    Windows windows;
    std::string dir = tempDir();
    std::string result = dir + "result.txt";

    std::map<std::string, std::string> run(const std::string& mode) {
        ::setenv("KAVRIX_TEST_RESULT", result.c_str(), 1);
        EXPECT_EQ(runSession("python3 " + sourceDir() + "/script/tests/rexx/client.py " + mode + " \"$@\""), 0);
        ::unsetenv("KAVRIX_TEST_RESULT");
        return readResults(result);
    }
    void SetUp() override {
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is missing";
        screen.cursorRow = 3;
        screen.cursorColumn = 9;
    }
};

TEST_F(BridgeProtocolTest, UnknownCodePostsTheSemaphoreAndGetsNoReply) {
    auto r = run("unknown");
    EXPECT_EQ(r["reply"], "[3]");  // the first reply belongs to the request after code 14
    EXPECT_EQ(r["sem"], "2");      // created posted, posted once more
}

TEST_F(BridgeProtocolTest, OverlongTextIsCutAndItsRestDropped) {
    auto r = run("long");
    EXPECT_EQ(r["first"], "[]");   // 8191 a's are neither "row" nor "column"
    EXPECT_EQ(r["second"], "[9]");
    EXPECT_EQ(r["sem"], "1");      // no byte of the rest was taken for a request
}

TEST_F(BridgeProtocolTest, YmodemBatchKeepsEightNames) {
    transferRequest.fileCount = 0;
    auto r = run("batch");
    EXPECT_EQ(transferRequest.fileCount, 8);
    EXPECT_EQ(transferRequest.fileList[7], "f7");
    EXPECT_EQ(transferRequest.presetProtocol, YmodemBatch);
    EXPECT_TRUE(windows.got(kUploadCommand));
    transferRequest.presetProtocol = 0;
}

TEST(BridgeCommandLineTest, CommandsRunByTheirFirstWord) {
    std::vector<std::string> v = {"7", "COM1", "8", "9", "10", "/kavrix.KV0.SEM"};
    auto a = sessionArgv("/x/host.CMD a b", v);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[0], "/usr/bin/regina");
    EXPECT_EQ(a[1], "/x/host.CMD");
    EXPECT_EQ(a[2], "a");
    EXPECT_EQ(a.back(), "/kavrix.KV0.SEM");
    EXPECT_EQ(a.size(), 10u);
    // Anything else runs through the shell; the values never enter its text.
    auto s = sessionArgv("ls -l; echo", v);
    ASSERT_EQ(s.size(), 10u);
    EXPECT_EQ(s[0], "/bin/sh");
    EXPECT_EQ(s[2], "ls -l; echo");
    EXPECT_EQ(s[4], "7");
    EXPECT_EQ(s[5], "COM1");
}

TEST(BridgeCommandLineTest, ShellCommandGetsTheDescriptorsByNumber) {
    Pty pty;
    Windows windows;
    std::string dir = tempDir();
    // The device descriptor is usable by number in the child: it writes to the host.
    std::string cmd = "printf 'via-%s' \"$2\" >/dev/fd/$1; echo \"$@\" >" + dir + "args";
    std::snprintf(setup.deviceName, sizeof setup.deviceName, "%s", "COM2");
    EXPECT_EQ(runSession(cmd), 0);
    EXPECT_NE(pty.expect("via-COM2", 2000).find("via-COM2"), std::string::npos);
    std::ifstream in(dir + "args");
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find(" COM2 "), std::string::npos);
    EXPECT_NE(line.find("/kavrix.KV"), std::string::npos);
}

// A session that writes to the screen pipe and ends at once, while the
// terminal window is slow: every byte is shown, in order, the last chunks
// after the session has gone.
TEST(BridgeScreenPipeTest, WhatASessionWroteJustBeforeItEndedIsAllShown) {
    Pty pty;
    Windows windows;
    windows.displayMs = 50;
    std::string text;
    for (int i = 0; i < 600; ++i) text += "line " + std::to_string(i) + "\r\n";
    text += "THE END";
    TempDir dir;
    writeFile(dir.file("text"), text);
    EXPECT_EQ(runSession("cat " + dir.file("text") + " >/dev/fd/$3"), 0);
    EXPECT_EQ(windows.screenBytes.size(), text.size());
    EXPECT_TRUE(windows.screenBytes == text);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(BridgeLibraryLookup, AnInstalledProgramNeverLooksInTheBuildTree) {
    std::string saved = std::getenv("KAVRIX_REXXLIB_DIR") ? std::getenv("KAVRIX_REXXLIB_DIR") : "";
    ::unsetenv("KAVRIX_REXXLIB_DIR");
    EXPECT_EQ(rexxLibraryCandidates("/opt/kv/bin/"),
              (std::vector<std::string>{"/opt/kv/bin/../lib/kavrix", "/opt/kv/bin/../rexxlib", "/opt/kv/bin"}));
    // A program of the build tree finds the libraries built beside it.
    std::string here = rexxLibraryDirectory();
    if (!here.empty()) {
        EXPECT_EQ(access((here + "/librxkvx32.so").c_str(), R_OK), 0);
    }
    if (!saved.empty()) ::setenv("KAVRIX_REXXLIB_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace kv
