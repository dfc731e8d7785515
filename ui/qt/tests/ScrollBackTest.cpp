/*
 * Checks the scroll-back ring buffer, the files that keep its text and the terminal screen between
 * runs, the text search, and the window that shows, edits, saves and prints that text. The plain
 * tests call the free functions directly, while the window tests share a fixture that fills the
 * buffer before it opens the window. Nearly everything runs on program-wide objects (setup,
 * screen, scrollBack, scrollSearch, scrollFileDirectory), so a test that changes them has to put
 * them back for the next one. Questions and errors from the window land in a scripted host, where
 * the tests read them.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include <QAction>

#include <QPlainTextEdit>
#include <QTextCursor>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "config/Setup.h"
#include "platform/tests/StoredFileTestSupport.h"
#include "term/ScreenBuffer.h"
#include "ui/ScrollBack.h"
#include "ui/qt/ScrollBackWindow.h"
#include "ui/qt/TerminalView.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// Repeats the 23 letters 'A' to 'W'. A block of 3900 bytes is 169 periods and 13 letters more, so
// text that is off by one block never matches by accident.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char('A' + i % 23);
    return s;
}

// A missing file reads as "", so comparing the result with non-empty text also proves that the
// file exists.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces the whole file. The stream closes on return, so the data is on disk for a reader that
// opens the file next.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

struct RingCase {
    std::uint32_t blocks;
    std::size_t received;
    std::size_t firstShown;  // 0-based index of the oldest byte kept
};

// Each case creates the buffer anew without freeing the last one, so creation itself has to drop
// the earlier text.
TEST(ScrollBack, TheRingKeepsTheNewestBlocksInOrder) {
    // A block holds 3900 bytes, and filling the last one empties the oldest at once: one block
    // given exactly 3900 bytes shows nothing. In the last case 11700 of the 12000 bytes fill three
    // blocks and 300 go into block 0, so the text starts at 12000 - 7800 - 300 = 3900.
    const RingCase cases[] = {
        {1, 3900, 3900},        // one block: full, then reused from its start
        {1, 4000, 3900},        // only the text since the reuse
        {2, 9000, 3900},        // block 1 whole, then the 1200 bytes of block 0
        {2, 7799, 0},           // not wrapped yet: everything
        {3, 12000, 12000 - 3900 * 2 - 12000 % 3900},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, " << c.received << " bytes");
        ASSERT_TRUE(CreateScrollBack(c.blocks));
        // Pieces of 777 bytes don't line up with the blocks. The sixth one of a long text starts
        // at 3885, so 15 bytes end one block and the other 762 begin the next.
        std::string all = pattern(c.received);
        // Fed in uneven pieces as the emulators do.
        for (std::size_t i = 0; i < all.size(); i += 777) AppendScrollBack(all.data() + i, std::min<std::size_t>(777, all.size() - i));
        EXPECT_EQ(ScrollBackText(), all.substr(c.firstShown));
    }
    // A freed buffer gives empty text, and the refused sizes below must leave that state alone:
    // zero blocks as well as one more than the maximum.
    FreeScrollBack();
    EXPECT_EQ(ScrollBackText(), "");
    EXPECT_FALSE(CreateScrollBack(0));
    EXPECT_FALSE(CreateScrollBack(kMaxScrollBlocks + 1));  // unrepresentable: no buffer
    AppendScrollBack("x", 1);                              // and nothing stored
    EXPECT_EQ(scrollBack.blocks, 0u);
}

// Two blocks hold up to 7800 bytes, so the 5000 bytes come back whole, while the 20000 of the
// second file cannot fit.
TEST(ScrollBack, EscrollDatRoundTripsAndALongerFileLeavesItsNewestPart) {
    std::string dir = kvtest::tempDir();
    ASSERT_TRUE(CreateScrollBack(2));
    std::string text = pattern(5000);
    AppendScrollBack(text.data(), text.size());
    ASSERT_TRUE(SaveScrollText(dir + "escroll.dat"));
    EXPECT_EQ(readFile(dir + "escroll.dat"), text);

    std::string longer = pattern(20000);
    writeFile(dir + "long.dat", longer);
    // Starts from an empty buffer again, so that what is read back can only come from the file.
    ASSERT_TRUE(CreateScrollBack(2));
    ASSERT_TRUE(LoadScrollText(dir + "long.dat"));
    std::string kept = ScrollBackText();
    // How much is kept depends on where the ring wraps, so the check asks only for an exact tail
    // of the file, at least one full block long.
    EXPECT_EQ(kept, longer.substr(longer.size() - kept.size()));
    EXPECT_GE(kept.size(), 3900u);
    EXPECT_FALSE(LoadScrollText(dir + "missing.dat"));
    FreeScrollBack();
}

// The file holds a 4-byte head and then rows 0 up to and including the cursor row, 264 bytes each:
// with the cursor in row 3 that is 4 + 4 * 264 = 1060 bytes.
TEST(ScrollBack, ScrollDatRestoresRowsUpToTheCursorRowAndRejectsBadFiles) {
    std::string dir = kvtest::tempDir();
    std::vector<std::uint8_t> grid(kScreenRows * kScreenRowBytes);
    // The values step by 7 modulo 256, so neighbouring rows differ and a swapped or shifted row
    // would show.
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = std::uint8_t(i * 7);
    ASSERT_TRUE(WriteScreenFile(dir + "scroll.dat", 3, 17, grid.data()));
    EXPECT_EQ(readFile(dir + "scroll.dat").size(), 4u + 4 * 264);

    // The filler marks cells the reader never wrote. Byte 4 * 264 of the grid is 0xE0, so finding
    // 0xEE there shows that reading stopped after row 3.
    std::vector<std::uint8_t> restored(grid.size(), 0xEE);
    std::uint16_t row = 0, column = 0;
    ASSERT_TRUE(ReadScreenFile(dir + "scroll.dat", row, column, restored.data()));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 17);
    EXPECT_TRUE(std::equal(grid.begin(), grid.begin() + 4 * 264, restored.begin()));
    EXPECT_EQ(restored[4 * 264], 0xEE);  // row 4 untouched

    // A cursor row outside the grid, and a file shorter than it says: skipped, screen untouched.
    std::string bad = readFile(dir + "scroll.dat");
    // The cursor row is at the start of the head, so this one byte moves it out of the grid while
    // the length of the file stays right.
    bad[0] = char(242);
    writeFile(dir + "bad.dat", bad);
    writeFile(dir + "short.dat", readFile(dir + "scroll.dat").substr(0, 100));
    // Both bad files are read into the same buffer, which must still be all filler afterwards: a
    // file is rejected before any cell is copied.
    std::vector<std::uint8_t> untouched(grid.size(), 0xEE);
    EXPECT_FALSE(ReadScreenFile(dir + "bad.dat", row, column, untouched.data()));
    EXPECT_FALSE(ReadScreenFile(dir + "short.dat", row, column, untouched.data()));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(grid.size(), 0xEE));
}

// Plays an exit and a new start in one process: save, wipe the screen and the buffer in memory,
// then allocate with both save options on.
TEST(ScrollBack, AllocateLoadsTheSavedScreenAndTextAtTheNextStart) {
    std::string dir = kvtest::tempDir();
    kv::Setup saved = setup;
    scrollFileDirectory = dir;
    setup.extScrollBlocks = 2;
    setup.saveExtScroll = 1;
    setup.saveScreen = 1;
    screen.create();
    screen.setAttribute(0x1E);
    // Rows 0 to 5 get 'a' to 'f' in column 2. With the cursor in row 3, 'd' is the last letter
    // that reaches the file and 'f' is lost.
    for (int r = 0; r <= 5; ++r) screen.writeCell(r, 2, std::uint8_t('a' + r));
    screen.cursorRow = 3;
    screen.cursorColumn = 9;
    ASSERT_TRUE(CreateScrollBack(2));
    AppendScrollBack("line one\nline two\n", 18);
    SaveScrollFiles();

    // Wipes both copies in memory, so whatever the checks find below was loaded from the files.
    screen.create();
    FreeScrollBack();
    ASSERT_TRUE(AllocateScrollBack());
    EXPECT_EQ(ScrollBackText(), "line one\nline two\n");
    EXPECT_EQ(screen.cursorRow, 3);
    EXPECT_EQ(screen.cursorColumn, 9);
    EXPECT_EQ(screen.character(3, 2), 'd');
    EXPECT_EQ(screen.attribute(3, 2), 0x1E);
    // The saved attributes are a flat array of 132 columns a row, and loading has to fill them
    // along with the visible ones.
    EXPECT_EQ(screen.savedAttributes[3 * 132 + 2], 0x1E);
    EXPECT_EQ(screen.character(5, 2), ' ');  // below the cursor row nothing is restored
    // The directory and the setup are global, so later tests would otherwise go on using this
    // one's files and options.
    FreeScrollBack();
    scrollFileDirectory.clear();
    setup = saved;
}

// The matches start at offsets 0, 13 and 26, and the last argument turns on ignoring case. A match
// may begin at the start offset itself but not before it, so 14 gives 26 and 27 gives nothing. An
// empty search text never matches.
TEST(ScrollBack, SearchFindsFromStartOrCursorWithAndWithoutCase) {
    const std::string hay = "Login: guest\nlogin failed\nLOGIN:";
    EXPECT_EQ(FindScrollText(hay, "login", 0, false), 13u);
    EXPECT_EQ(FindScrollText(hay, "login", 0, true), 0u);
    EXPECT_EQ(FindScrollText(hay, "login", 1, true), 13u);
    EXPECT_EQ(FindScrollText(hay, "login", 14, true), 26u);
    EXPECT_EQ(FindScrollText(hay, "login", 27, true), std::string::npos);
    EXPECT_EQ(FindScrollText(hay, "", 0, true), std::string::npos);
}

// Opens a window on three known lines, with message boxes going to the scripted host.
class ScrollBackWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object has to exist before any widget is made, and the buffer has to be
        // filled before the window, which takes its text on opening.
        kvtest::app();
        saved = setup;
        setUi(&host);
        CreateScrollBack(4);
        const char text[] = "first line\r\nsecond Login\r\nthird login\r\n";
        // The size leaves out the terminating NUL, which would otherwise become part of the text.
        AppendScrollBack(text, sizeof text - 1);
        window = new ScrollBackWindow;
    }
    void TearDown() override {
        // The window goes first, while the buffer and the host it works with are still there.
        delete window;
        FreeScrollBack();
        setUi(nullptr);
        setup = saved;
        scrollSearch = {};
    }
    kv::Setup saved;
    kvtest::ScriptedHost host;
    ScrollBackWindow* window = nullptr;
};

// The stored CR LF pairs show as single line feeds, 36 characters in all. The file therefore has
// 36 bytes after the first save, 72 after appending, still 72 after Cancel and 36 again after
// overwriting.
TEST_F(ScrollBackWindowTest, OpensWithTheBufferTextAndSavesWithOverwriteAppendOrCancel) {
    EXPECT_EQ(window->text(), "first line\nsecond Login\nthird login\n");
    std::string dir = kvtest::tempDir(), file = dir + "out.txt";
    ASSERT_TRUE(window->saveTo(file));  // new file: no question
    EXPECT_TRUE(host.boxes.empty());
    // Each answer is used up by one box, so it is set again before every save that asks.
    host.answers = {MBID_NO};
    ASSERT_TRUE(window->saveTo(file));  // No appends
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Warning file exists!");
    EXPECT_EQ(host.boxes[0].text, "Overwrite current file? Press Yes to overwrite, No to append, and Cancel to abort.");
    EXPECT_EQ(host.boxes[0].style, unsigned(MB_YESNOCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(readFile(file), window->text() + window->text());
    host.answers = {MBID_CANCEL};
    EXPECT_FALSE(window->saveTo(file));
    EXPECT_EQ(readFile(file).size(), 2 * window->text().size());
    host.answers = {MBID_YES};
    ASSERT_TRUE(window->saveTo(file));
    EXPECT_EQ(readFile(file), window->text());
}

TEST_F(ScrollBackWindowTest, ShowsTheTerminalsMonospaceFontAndFindsWithCtrlFAndF3) {
    // Asks for the font really in use, since the family name alone would only repeat what was
    // requested.
    EXPECT_TRUE(QFontInfo(window->editor()->font()).fixedPitch()) << window->editor()->font().family().toStdString();
    EXPECT_EQ(window->editor()->font().family(), terminalBaseFont().family());
    // The window's actions are found by object name, "sbmenu" followed by the command id.
    auto keysOf = [&](int id) { return window->findChild<QAction*>(QString("sbmenu%1").arg(id))->shortcuts(); };
    EXPECT_TRUE(keysOf(CMD_SB_SEARCH).contains(QKeySequence("Ctrl+F")));
    EXPECT_TRUE(keysOf(CMD_SB_FIND_NEXT).contains(QKeySequence("F3")));
    EXPECT_FALSE(keysOf(CMD_SB_EXIT).contains(QKeySequence("F3")));
    // A font the user chose stays.
    delete window;
    QFont chosen("DejaVu Serif");
    chosen.setPointSize(15);
    storeScrollBackFont(chosen);
    // The font is read when a window is built, hence the second window. It goes into the fixture's
    // pointer so that TearDown deletes it.
    window = new ScrollBackWindow;
    EXPECT_EQ(window->editor()->font().family(), "DejaVu Serif");
}

// "Login" starts at 11 + 7 = 18 and "login" at 24 + 6 = 30. Passing true to search means find
// next, which goes on from the current match and doesn't wrap round to the start.
TEST_F(ScrollBackWindowTest, SearchFromCursorAndFindNextContinueAfterTheLastMatch) {
    QTextCursor c = window->editor()->textCursor();
    c.setPosition(0);
    // textCursor() returns a copy, so a move takes effect only once it is set back on the editor.
    window->editor()->setTextCursor(c);
    scrollSearch = {"login", true, false};
    ASSERT_TRUE(window->search(false));
    EXPECT_EQ(window->editor()->textCursor().selectionStart(), 18);
    EXPECT_EQ(window->editor()->textCursor().selectedText(), "Login");
    ASSERT_TRUE(window->search(true));
    EXPECT_EQ(window->editor()->textCursor().selectionStart(), 30);
    EXPECT_FALSE(window->search(true));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "No more matches found.");
    EXPECT_EQ(host.boxes[0].caption, "Search Information!");

    // From Cursor, case-sensitive: starts at the cursor.
    c.setPosition(20);
    window->editor()->setTextCursor(c);
    scrollSearch = {"login", false, true};
    ASSERT_TRUE(window->search(false));
    EXPECT_EQ(window->editor()->textCursor().selectionStart(), 30);
    // The only "Login" is at 18, behind the cursor, so a search from the top would have found it.
    // A first search that fails also has its own wording, unlike find next.
    scrollSearch = {"Login", false, true};
    EXPECT_FALSE(window->search(false));
    EXPECT_EQ(host.boxes.back().text, "No matches found.");
}

// Takes away the mark, the undo history and the clipboard text first, so that every command in the
// table has nothing to work on and must answer with exactly one error box.
TEST_F(ScrollBackWindowTest, EditCommandsWithoutAMarkReportTheirErrors) {
    QTextCursor c = window->editor()->textCursor();
    c.clearSelection();
    window->editor()->setTextCursor(c);
    window->editor()->document()->clearUndoRedoStacks();
    host.setClipboardText("");
    struct { int id; const char* caption; const char* text; } cases[] = {
        {CMD_SB_COPY, "Copy Error!", "Because no text was marked the copy failed."},
        {CMD_SB_CUT, "Cut Error!", "Because no text was marked the cut failed."},
        {CMD_SB_CLEAR_SELECTED, "Clear Error!", "Because no text was marked the clear failed."},
        {CMD_SB_PASTE, "Paste Error!", "No valid text was found in the clipboard."},
        {CMD_SB_UNDO, "Undo Error!", "No command was available to undo."},
    };
    for (auto& k : cases) {
        host.boxes.clear();
        window->command(k.id);
        ASSERT_EQ(host.boxes.size(), 1u) << k.id;
        EXPECT_EQ(host.boxes[0].caption, k.caption);
        EXPECT_EQ(host.boxes[0].text, k.text);
        EXPECT_EQ(host.boxes[0].style, unsigned(MB_OK | MB_CRITICAL));
    }
    // With a mark: cut, then undo brings it back.
    c.setPosition(0);
    // Marks the first five characters, "first", so the cut leaves " line" at the top.
    c.setPosition(5, QTextCursor::KeepAnchor);
    window->editor()->setTextCursor(c);
    host.boxes.clear();
    window->command(CMD_SB_CUT);
    EXPECT_EQ(window->text().substr(0, 6), " line\n");
    window->command(CMD_SB_UNDO);
    EXPECT_EQ(window->text().substr(0, 10), "first line");
    EXPECT_TRUE(host.boxes.empty());
}

// Printing to an ordinary file path makes the output readable: the 36 characters become 39 bytes,
// one CR behind each of the three line feeds.
TEST_F(ScrollBackWindowTest, ClearAllEmptiesTheTextAndPrintingAddsACrAfterEveryLf) {
    std::string dir = kvtest::tempDir();
    setText(setup.printDevice, dir + "printer.out");
    ASSERT_TRUE(window->printText(false));
    EXPECT_EQ(readFile(dir + "printer.out"), "first line\n\rsecond Login\n\rthird login\n\r");
    // The fixture made four blocks, so finding two after the clear shows that the buffer was built
    // anew from the setup.
    setup.extScrollBlocks = 2;
    setup.saveExtScroll = 0;
    setup.saveScreen = 0;
    window->command(CMD_SB_CLEAR_ALL);
    EXPECT_EQ(window->text(), "");
    EXPECT_EQ(scrollBack.blocks, 2u);
    EXPECT_EQ(ScrollBackText(), "");
}

// The files hold 'O', cursor row 0 and the fixture's three lines, and the live screen holds 'L'
// and row 2, so a reload would show in every check.
TEST_F(ScrollBackWindowTest, ClearAllLeavesTheLiveScreenAndDoesNotReloadTheSavedFiles) {
    // Files saved at the last exit are for the next start, not for a clear.
    std::string dir = kvtest::tempDir();
    scrollFileDirectory = dir;
    setup.saveExtScroll = 1;
    setup.saveScreen = 1;
    screen.create();
    screen.writeCell(0, 0, 'O');
    screen.cursorRow = 0;
    SaveScrollFiles();  // "old" screen and text on disk
    screen.create();
    screen.writeCell(0, 0, 'L');  // the live screen now
    screen.cursorRow = 2;
    window->command(CMD_SB_CLEAR_ALL);
    EXPECT_EQ(screen.character(0, 0), 'L');
    EXPECT_EQ(screen.cursorRow, 2);
    EXPECT_EQ(ScrollBackText(), "");
    EXPECT_EQ(window->text(), "");
    scrollFileDirectory.clear();
}

// List positions and stored numbers differ: entry 14 is stored as 6 and stored 9 is entry 1. No
// selection is stored as 0 for the background, and a new dialog has to turn each number back into
// the same entry.
TEST_F(ScrollBackWindowTest, ColourDialogStoresTheChoicesOrTheDefaults) {
    // The stored values are window-system colours: the defaults select nothing.
    setup.extScrollTextColor = -3;
    setup.extScrollBackColor = 9;  // dark blue
    // The dialog picks its selections from the setup while it is constructed, so the colours have
    // to be set before this.
    ScrollColorDialog d;
    EXPECT_EQ(d.ctl(ID_COLOR_FOREGROUND).selected, -1);
    EXPECT_EQ(d.ctl(ID_COLOR_BACKGROUND).selected, 1);
    EXPECT_EQ(d.ctl(ID_COLOR_BACKGROUND).items[13], "Pink");
    d.ctl(ID_COLOR_FOREGROUND).selected = 14;  // yellow
    d.ctl(ID_COLOR_BACKGROUND).selected = -1;
    d.onCommand(DID_OK);
    EXPECT_EQ(setup.extScrollTextColor, 6);
    EXPECT_EQ(setup.extScrollBackColor, 0);
    window->applyColours();
    EXPECT_EQ(window->editor()->palette().color(QPalette::Text), QColor(255, 255, 0));
    // With the default background stored, the editor must show the same base colour as the
    // application gives its kind of widget.
    EXPECT_EQ(window->editor()->palette().color(QPalette::Base), QApplication::palette(window->editor()).color(QPalette::Base));
    ScrollColorDialog again;
    EXPECT_EQ(again.ctl(ID_COLOR_FOREGROUND).selected, 14);
    EXPECT_EQ(again.ctl(ID_COLOR_BACKGROUND).selected, -1);  // 0: the default background
}

}  // namespace

namespace {

// The scroll files are private to the user, never read from a FIFO or a
// device, and a save that cannot complete leaves the old files whole.
TEST(ScrollBack, ScrollFilesArePrivateRegularFilesSavedWhole) {
    std::string dir = kvtest::tempDir();
    std::vector<std::uint8_t> grid(kScreenRows * kScreenRowBytes, 0x41);
    // With this mask an ordinary new file would get mode 0644, so 0600 below can only come from
    // the save code and not from a strict mask in the environment.
    mode_t mask = ::umask(022);
    ASSERT_TRUE(CreateScrollBack(2));
    AppendScrollBack("private text", 12);
    ASSERT_TRUE(SaveScrollText(dir + "escroll.dat"));
    ASSERT_TRUE(WriteScreenFile(dir + "scroll.dat", 0, 0, grid.data()));
    ::umask(mask);
    EXPECT_EQ(kvtest::fileMode(dir + "escroll.dat"), 0600u);
    EXPECT_EQ(kvtest::fileMode(dir + "scroll.dat"), 0600u);

    ::mkfifo((dir + "fifo.dat").c_str(), 0600);
    // Opening a FIFO that has no writer can block for good, so both reads run in a child process
    // instead of the test itself.
    auto result = kvtest::runInChild([&] {
        std::uint16_t row = 0, column = 0;
        std::vector<std::uint8_t> cells(grid.size());
        return !ReadScreenFile(dir + "fifo.dat", row, column, cells.data()) && !LoadScrollText(dir + "fifo.dat");
    });
    EXPECT_EQ(result, kvtest::ChildResult::Passed) << kvtest::childResultName(result);

    kvtest::SmallTmpfs fs;
    if (!fs.mounted()) {
        FreeScrollBack();
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    // One row is saved while there is room. After the disk is filled, the save of the whole grid
    // has to fail and leave those first bytes as they were.
    ASSERT_TRUE(WriteScreenFile(fs.path() + "scroll.dat", 0, 0, grid.data()));
    std::string before = readFile(fs.path() + "scroll.dat");
    fs.fill();
    EXPECT_FALSE(WriteScreenFile(fs.path() + "scroll.dat", kScreenRows - 1, 0, grid.data()));
    EXPECT_EQ(readFile(fs.path() + "scroll.dat"), before);
    FreeScrollBack();
}

}  // namespace
