// The request server answering a real Regina script: screen, cursor, capture,
// options, dial, clipboard, and transfers that cannot start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/Setup.h"
#include "core/Capture.h"
#include "platform/Ui.h"
#include "script/tests/BridgeTestSupport.h"
#include "term/ScreenBuffer.h"
#include "transfer/TransferStart.h"

namespace kv {
namespace {

using namespace bridgetest;

void putText(int row, int column, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) screen.cells[ROW_STRIDE * row + 2 * (column + static_cast<int>(i))] = static_cast<std::uint8_t>(text[i]);
}

TEST(BridgeRequestTest, ScriptRequestsAreAnswered) {
    if (!reginaPresent()) GTEST_SKIP() << "regina or the function library is missing";
    Pty pty;
    Windows windows;
    std::string clip;
    windows.onClient[10036] = [](const Message&) { StopCapture(); };
    auto clipboardReply = [&](const Message& m, bool append) {
        char* text = reinterpret_cast<char*>(m.mp2);
        clip = (append ? clip : std::string()) + text;
        std::free(text);
        (void)!::write(static_cast<int>(m.mp1), "", 1);
    };
    windows.onClient[WM_USER + 30] = [&](const Message& m) { clipboardReply(m, false); };
    windows.onClient[WM_USER + 31] = [&](const Message& m) { clipboardReply(m, true); };
    windows.onClient[WM_USER + 29] = [&](const Message& m) {
        (void)!::write(static_cast<int>(m.mp1), clip.c_str(), clip.size() + 1);
    };
    std::string dir = tempDir();
    std::snprintf(setup.capturePath, sizeof setup.capturePath, "%s", dir.c_str());
    setup.emulation = 162;  // TTY: the display's last column is 79
    setup.localEcho = 0;
    screen.cursorRow = 17;
    screen.cursorColumn = 42;
    std::string row0;
    for (int c = 0; c < 132; ++c) row0 += static_cast<char>('A' + c % 26);
    putText(0, 0, row0);
    putText(1, 0, row0);
    ui().setMenuItemEnabled(kDownloadCommand, false);  // a transfer is running
    std::string result = dir + "result.txt";
    ::setenv("KAVRIX_TEST_RESULT", result.c_str(), 1);

    EXPECT_EQ(runSession(sourceDir() + "/script/tests/rexx/requests.cmd"), 0);
    ui().setMenuItemEnabled(kDownloadCommand, true);
    ::unsetenv("KAVRIX_TEST_RESULT");

    auto r = readResults(result);
    EXPECT_EQ(r["row"], "17");
    EXPECT_EQ(r["column"], "42");
    EXPECT_EQ(r["line"], "[]");
    EXPECT_EQ(r["chars"], "[" + row0.substr(70, 20) + "]");  // columns 70 to 89 of the grid row
    EXPECT_EQ(r["row240"], "[]");
    EXPECT_EQ(r["lastcol"], "[]");
    EXPECT_EQ(r["row242"], "[]");
    EXPECT_EQ(r["count200"], "[132]");  // 200 is sent; the read stops at the row's end
    EXPECT_EQ(r["dlpath"], "1");
    EXPECT_STREQ(setup.downloadPath, "/tmp/kv-dl/");
    EXPECT_EQ(r["capture"], "1 0");     // a running capture answers 0 and stays
    EXPECT_TRUE(windows.got(WM_USER + 25));
    EXPECT_EQ(r["capoff"], "1");
    EXPECT_EQ(r["capoff2"], "0");
    EXPECT_EQ(::access((dir + "cap.txt").c_str(), F_OK), 0);
    EXPECT_NE(::access((dir + "cap2.txt").c_str(), F_OK), 0);
    EXPECT_EQ(r["option"], "[]");
    EXPECT_EQ(setup.localEcho, 1);
    EXPECT_EQ(r["dial"], "0");
    EXPECT_EQ(r["copy"], "[]");
    EXPECT_EQ(r["append"], "[]");
    EXPECT_EQ(r["paste"], "[hello world]");
    EXPECT_EQ(r["memo"], "[]");
    EXPECT_EQ(r["zrecv"], "0");         // Download disabled: answered at once
    EXPECT_FALSE(windows.got(kDownloadCommand));
    EXPECT_EQ(r["few"], "0");           // too few arguments: nothing sent
    EXPECT_EQ(r.count("big"), 0u);      // count 201 is an incorrect call ...
    EXPECT_EQ(r["syntax"], "40");
    EXPECT_EQ(r["after"], "17");        // ... and nothing reached the program
    EXPECT_EQ(portSettings.baud, 2400u);  // a dial that found nothing leaves the rate
}

}  // namespace
}  // namespace kv
