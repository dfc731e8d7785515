/*
 * Tests what drops on the terminal and on the script and dial buttons do, using real files in the
 * fixture's folder. A last argument of false only asks whether a drop would be accepted, while
 * true carries it out. Results are read from shared globals, the message queue and the boxes
 * recorded by the test host. Since those globals outlive a test, set-up resets the ones the tests
 * depend on.
 */
#include <cstring>
#include <fstream>

#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "script/Interpreter.h"
#include "script/ScriptHooks.h"
#include "transfer/Transfer.h"
#include "ui/keys/Drop.h"
#include "ui/keys/tests/KeysFixture.h"

namespace kv {
namespace {

DialEntry entry(const char* name, std::uint16_t state, std::uint16_t protocol = 0) {
    // Zeroed first, so the name keeps its final NUL even when strncpy fills all the bytes it is
    // given.
    DialEntry e{};
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.selectState = state;
    e.protocol = protocol;
    return e;
}

// Supplies a window for posted messages, an empty dial directory with no call in progress, and a
// cleared transfer request.
class DropTest : public test::KeysTest {
protected:
    void SetUp() override {
        test::KeysTest::SetUp();
        hubHwnd = mainQueue().registerWindow([](const Message&) -> MRESULT { return 0; });
        transferClientWindow = hubHwnd;
        std::memset(&dialDirectory, 0, sizeof dialDirectory);
        connectedEntry = -1;
        transferRequest.fileCount = 0;
        transferRequest.presetProtocol = 0;
    }
    void TearDown() override {
        Message m;
        // Emptied before the window goes, so no message is left in the queue for the next test.
        while (mainQueue().peek(m)) {}
        mainQueue().unregisterWindow(hubHwnd);
        hubHwnd = 0;
        transferClientWindow = 0;
        // A test's hook may capture a local variable by reference, so it must not outlive that
        // test.
        scriptHooks.startRexxScript = nullptr;
        test::KeysTest::TearDown();
    }
    // Takes the messages out of the queue, so a second call returns only what was posted since the
    // first.
    std::vector<Message> posted() {
        std::vector<Message> out;
        Message m;
        while (mainQueue().peek(m)) out.push_back(m);
        return out;
    }
    // A directory file is the entries' raw bytes one after another, with no header.
    void writeDirectoryFile(const std::string& path, const std::vector<DialEntry>& entries) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const DialEntry& e : entries) out.write(reinterpret_cast<const char*>(&e), sizeof e);
    }
};

TEST_F(DropTest, TerminalUploadsAtMost800FilesWithTheStoredProtocol) {
    dialDirectory.entries[0] = entry("BBS", SELECT_NONE, 234);
    std::string folder = dir + "many";
    std::filesystem::create_directory(folder);
    // 200 files more than the limit, so the cut to 800 and its message box are both exercised.
    for (int i = 0; i < 1000; ++i) std::ofstream(folder + "/f" + std::to_string(i)) << "x";
    EXPECT_EQ(dropHelpText(DROP_TERMINAL, {}),
              "Dropping here would perform a file transfer using the Xmodem Checksum file transfer protocol.");
    // Only asks. The single box and single message checked below show that this call had no effect
    // of its own.
    ASSERT_TRUE(handleDesktopDrop(DROP_TERMINAL, {folder}, false));
    ASSERT_TRUE(handleDesktopDrop(DROP_TERMINAL, {folder}, true));
    EXPECT_EQ(transferRequest.fileCount, 800);
    EXPECT_EQ(transferRequest.presetProtocol, 1);  // XMODEM checksum
    EXPECT_STREQ(transferRequest.transferName, transferRequest.fileList[0].c_str());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Maximum Files!");
    EXPECT_EQ(host.boxes[0].text, "The maximum number of files that can be sent at one time is 800.");
    EXPECT_EQ(host.boxes[0].windowId, 389);
    std::vector<Message> m = posted();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].msg, WM_COMMAND);
    // 10021 is the Upload command, so the drop starts a transfer the same way the menu does.
    EXPECT_EQ(m[0].mp1, 10021u);
}

TEST_F(DropTest, DroppedTextOfNamesTakesOnlyTheFirstForASingleFileProtocol) {
    std::ofstream(dir + "one") << "1";
    std::ofstream(dir + "two") << "2";
    // One line ends in CR LF and the other in LF, so both endings are covered.
    const std::string text = dir + "one\r\n" + dir + "two\n";
    dialDirectory.entries[0] = entry("BBS", SELECT_NONE, 233);  // XMODEM CRC
    ASSERT_TRUE(handleDesktopTextDrop(text, true));
    EXPECT_EQ(transferRequest.fileCount, 1);
    EXPECT_EQ(transferRequest.fileList[0], dir + "one");
    dialDirectory.entries[0] = entry("BBS", SELECT_NONE, 231);  // ZMODEM takes both
    ASSERT_TRUE(handleDesktopTextDrop(text, true));
    EXPECT_EQ(transferRequest.fileCount, 2);
    // posted() was not called between the drops, so the two messages are one from each.
    EXPECT_EQ(posted().size(), 2u);
}

TEST_F(DropTest, TerminalRefusesWhileATransferRunsAndReportsNoFiles) {
    // The disabled Upload item stands in for a running transfer; both the question and the drop
    // itself must then be refused.
    host.enabled[10021] = false;
    EXPECT_FALSE(handleDesktopDrop(DROP_TERMINAL, {dir}, false));
    EXPECT_FALSE(handleDesktopDrop(DROP_TERMINAL, {dir}, true));
    host.enabled[10021] = true;
    dialDirectory.entries[0] = entry("BBS", SELECT_NONE, 231);
    // The drop counts as handled although nothing is sent: the user gets a box, no protocol is
    // preset and no command is posted.
    EXPECT_TRUE(handleDesktopDrop(DROP_TERMINAL, {dir + "nothing-here"}, true));
    EXPECT_EQ(transferRequest.presetProtocol, 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "File Open Error!");
    EXPECT_EQ(host.boxes[0].text, "No Valid File Names were passed.");
    EXPECT_TRUE(posted().empty());
}

TEST_F(DropTest, ButtonsTakeExactlyOneFile) {
    std::string a = dir + "a.fon", b = dir + "b.fon";
    // Empty files are enough, as these checks look at how many items there are and whether they
    // are files, not at contents.
    std::ofstream(a) << "";
    std::ofstream(b) << "";
    EXPECT_FALSE(handleDesktopDrop(DROP_SCRIPT_BUTTON, {a, b}, false));
    EXPECT_FALSE(handleDesktopDrop(DROP_SCRIPT_BUTTON, {dir}, false));   // a folder
    EXPECT_TRUE(handleDesktopDrop(DROP_SCRIPT_BUTTON, {a}, false));
    EXPECT_FALSE(handleDesktopDrop(DROP_DIAL_BUTTON, {a, b}, false));
    EXPECT_FALSE(handleDesktopDrop(2063, {a}, false));                   // other buttons refuse
    std::vector<DroppedItem> two = droppedItemsOf({a, b});
    EXPECT_EQ(dropHelpText(DROP_DIAL_BUTTON, two), "Only one phone directory can be used at one time!");
    EXPECT_EQ(dropHelpText(DROP_SCRIPT_BUTTON, two), "Only one script can be executed at one time!");
    EXPECT_EQ(dropHelpText(DROP_DIAL_BUTTON, droppedItemsOf({a})),
              "If a file is dropped here it will be used as a phone directory.");
    EXPECT_EQ(dropHelpText(DROP_SCRIPT_BUTTON, droppedItemsOf({a})),
              "If a file is dropped here it will be executed as a script.");
    // A call in progress: its statistics would go to an entry of the new directory.
    connectedEntry = 0;
    EXPECT_FALSE(handleDesktopDrop(DROP_DIAL_BUTTON, {a}, false));
}

TEST_F(DropTest, ScriptDropStartsTheRexxThreadUnlessAScriptRuns) {
    int started = 0;
    // Only counts the starts and never reports an end, so the script still counts as running for
    // the second drop.
    scriptHooks.startRexxScript = [&started] { ++started; };
    std::string script = dir + "LOGON.CMD";
    std::ofstream(script) << "/* */";
    ASSERT_TRUE(handleDesktopDrop(DROP_SCRIPT_BUTTON, {script}, true));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(currentScriptName(), script);
    // Start Script and Start Script Gen go off and Cancel Script goes on.
    EXPECT_FALSE(host.isMenuItemEnabled(10032));
    EXPECT_TRUE(host.isMenuItemEnabled(10031));
    EXPECT_FALSE(host.isMenuItemEnabled(993));
    // Start Script is now disabled: a second script is refused.
    EXPECT_FALSE(handleDesktopDrop(DROP_SCRIPT_BUTTON, {script}, false));
    EXPECT_FALSE(handleDesktopDrop(DROP_SCRIPT_BUTTON, {script}, true));
    EXPECT_EQ(started, 1);
}

TEST_F(DropTest, DroppedDirectoryResetsSelectionsInItsFileAndDialsAutomaticEntries) {
    std::string fon = dir + "drop.fon";
    // One entry for each case: A goes from done back to automatic, B loses its one-time selection,
    // and C and D stay as they are. Only A and C are then queued, as entries 0 and 2.
    writeDirectoryFile(fon, {entry("A", SELECT_AUTO_DONE), entry("B", SELECT_ONCE), entry("C", SELECT_AUTO),
                             entry("D", SELECT_NONE)});
    setup.dialAutoSelectedAtStart = 1;
    ASSERT_TRUE(loadDroppedDirectory(fon));
    EXPECT_EQ(directoryCount(), 4);
    // The unary plus makes a temporary int, so the macro does not bind a reference to the struct's
    // field.
    EXPECT_EQ(+dialDirectory.entries[0].selectState, SELECT_AUTO);
    EXPECT_EQ(+dialDirectory.entries[1].selectState, SELECT_NONE);
    std::string bytes = fileBytes(fon);
    // Must stop the test on a mismatch, because the copy below uses this size and the array holds
    // four entries.
    ASSERT_EQ(bytes.size(), 4 * sizeof(DialEntry));
    DialEntry onDisk[4];
    std::memcpy(onDisk, bytes.data(), bytes.size());
    EXPECT_EQ(+onDisk[0].selectState, SELECT_AUTO);
    EXPECT_EQ(+onDisk[1].selectState, SELECT_NONE);
    ASSERT_EQ(dialQueueCount, 2);
    EXPECT_EQ(dialQueue[0], 0);
    EXPECT_EQ(dialQueue[1], 2);
    std::vector<Message> m = posted();
    // Two entries are queued but only one message is posted.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].msg, WM_USER + 24);

    // A file that cannot be opened leaves the directory empty.
    EXPECT_FALSE(loadDroppedDirectory(dir + "missing.fon"));
    // The four entries loaded before are gone too, not kept as a fallback.
    EXPECT_EQ(directoryCount(), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "File Open Error!");
    EXPECT_EQ(host.boxes[0].text, "A Valid File Name was not passed.");
}

}  // namespace
}  // namespace kv
