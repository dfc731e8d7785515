// Clipboard, printing, capture, the bridge's clipboard requests, the
// selection model and the small dialogs.
#include <fcntl.h>
#include <unistd.h>

#include "config/Profile.h"
#include "core/Receive.h"
#include "transfer/Transfer.h"
#include "ui/SmallDialogs.h"
#include "ui/Wiring.h"
#include "ui/tests/HubFixture.h"

namespace kv::test {
namespace {

// Gives the clipboard and printing tests twelve known rows, "row0-abcdefghij" to
// "row11-abcdefghij". Columns 0 to 2 are the same in each row and column 3 holds the first digit
// of its number.
class ClipboardTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        for (int r = 0; r < 12; ++r) putRow(r, "row" + std::to_string(r) + "-abcdefghij");
    }
};

TEST_F(ClipboardTest, CopyGivesRowsSeparatedByLfWithoutATrailingOne) {
    // The arguments are row, column, row, column, and both corners belong to the selection.
    terminalWindow().selectCells(0, 0, 9, 2);  // 3 columns, 10 rows
    command(CMD_COPY);
    std::string expected;
    for (int r = 0; r < 10; ++r) expected += (r ? "\n" : "") + std::string("row");
    EXPECT_EQ(host.clipboardText(), expected);
    EXPECT_FALSE(terminalWindow().hasSelection());  // the copy drops the selection
}

TEST_F(ClipboardTest, CopyKeepsTrailingBlanksOfTheSelectedColumns) {
    // The corners are given bottom row first and still mean rows 0 and 1. Columns 10 to 14 hold
    // "fghij", and 15 to 17 are blanks past the end of the text, which the copy keeps.
    terminalWindow().selectCells(1, 10, 0, 17);
    command(CMD_COPY);
    EXPECT_EQ(host.clipboardText(), "fghij   \nfghij   ");
}

TEST_F(ClipboardTest, AppendPutsTheOldTextFirstAndEqualsCopyOnAnEmptyClipboard) {
    // Column 3 of rows 2 and 3 is the digit. With an empty clipboard no line feed is put in front,
    // while the second append below joins "old" and "row4" with one.
    terminalWindow().selectCells(2, 3, 3, 3);
    command(CMD_APPEND);
    EXPECT_EQ(host.clipboardText(), "2\n3");
    host.setClipboardText("old");
    terminalWindow().selectCells(4, 0, 4, 3);
    command(CMD_APPEND);
    EXPECT_EQ(host.clipboardText(), "old\nrow4");
}

TEST_F(ClipboardTest, MenuRefreshFollowsSelectionAndClipboard) {
    // The items follow the selection and the clipboard when a menu is about to open, so each
    // change is followed by WM_INITMENU for the menu that holds the item.
    message(WM_INITMENU, MENU_EDIT);
    EXPECT_FALSE(enabled(CMD_COPY));
    EXPECT_FALSE(enabled(CMD_APPEND));
    EXPECT_FALSE(enabled(CMD_PASTE));
    // A single cell is a selection too.
    terminalWindow().selectCells(0, 0, 0, 0);
    host.setClipboardText("x");
    message(WM_INITMENU, MENU_EDIT);
    message(WM_INITMENU, MENU_FILE);
    EXPECT_TRUE(enabled(CMD_COPY));
    EXPECT_TRUE(enabled(CMD_APPEND));
    EXPECT_TRUE(enabled(CMD_PASTE));
    EXPECT_TRUE(enabled(CMD_PRINT_SELECTED));
}

TEST_F(ClipboardTest, PasteWritesTheTextInPiecesAndGivesTheItemsBack) {
    std::string written;
    // The mutex guards the string against a hook that runs on another thread while the test pumps
    // messages.
    std::mutex m;
    hubHooks.portIsOpen = [] { return true; };
    hubHooks.writeBytes = [&](const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        EXPECT_LE(s.size(), 80u);
        written += s;
    };
    setup.importDelayMs = 1;
    std::string text(200, 'p');
    host.setClipboardText(text);
    command(CMD_PASTE);
    EXPECT_FALSE(enabled(CMD_PASTE));
    // The paste runs on after the command returns, and the item comes back only while messages are
    // pumped. The loop waits about two seconds at most, so a paste that never ends fails instead
    // of hanging.
    for (int i = 0; i < 200 && !enabled(CMD_PASTE); ++i) host.pump(10);
    EXPECT_TRUE(enabled(CMD_PASTE));
    EXPECT_EQ(written, text);
    // With nothing on the clipboard nothing starts.
    host.setClipboardText("");
    command(CMD_PASTE);
    EXPECT_TRUE(enabled(CMD_PASTE));
}

// CR LF, a lone LF and a lone CR each become one CR, and a blank line is a piece of its own. A
// last line without an end gets no CR. The 100 characters split into 79 and 21, with the CR on the
// second piece only.
TEST(PastePieces, LineEndsBecomeEnterAndEachLineIsAPieceOfAtMost79Bytes) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"ls -l\nexit\n", {"ls -l\r", "exit\r"}},
        {"ls -l\r\nexit", {"ls -l\r", "exit"}},
        {"a\r\rb", {"a\r", "\r", "b"}},
        {"\n\n", {"\r", "\r"}},
        {std::string(100, 'x') + "\n", {std::string(79, 'x'), std::string(21, 'x') + "\r"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(pastePieces(c.text), c.pieces) << c.text;
}

TEST_F(ClipboardTest, PasteSendsLinesWithEnterAndWaitsTheImportDelayBetweenThem) {
    std::vector<std::string> written;
    // The time of each write is kept beside its text, so at[i] belongs to written[i].
    std::vector<std::chrono::steady_clock::time_point> at;
    std::mutex m;
    hubHooks.portIsOpen = [] { return true; };
    hubHooks.writeBytes = [&](const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        written.push_back(s);
        at.push_back(std::chrono::steady_clock::now());
    };
    setup.importDelayMs = 30;
    host.setClipboardText("echo one\r\necho two\n");
    command(CMD_PASTE);
    for (int i = 0; i < 200 && !enabled(CMD_PASTE); ++i) host.pump(10);
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(written, (std::vector<std::string>{"echo one\r", "echo two\r"}));
    // The delay is 30 ms; asking for 25 leaves some room for the clock and the scheduler.
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(25));
}

// Unlike a paste, the import leaves the line feeds as they are: what is written equals the file
// byte for byte, including the line of 100 characters.
TEST_F(HubTest, FileImportWritesTheFileLineByLine) {
    std::string written;
    std::mutex m;
    hubHooks.portIsOpen = [] { return true; };
    hubHooks.writeBytes = [&](const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        written += s;
    };
    std::string text = "first line\nsecond\n" + std::string(100, 'x') + "\n";
    { std::ofstream(dir + "import.txt") << text; }
    // The hook answers the file dialog with the prepared file. It captures this, so it is removed
    // again before the fixture goes away.
    setFileDialogHook([this](const FileDialogRequest&) { return std::vector<std::string>{dir + "import.txt"}; });
    setup.importDelayMs = 1;
    command(CMD_FILE_IMPORT);
    EXPECT_FALSE(enabled(CMD_FILE_IMPORT));
    for (int i = 0; i < 200 && !enabled(CMD_FILE_IMPORT); ++i) host.pump(10);
    setFileDialogHook(nullptr);
    EXPECT_TRUE(enabled(CMD_FILE_IMPORT));
    EXPECT_EQ(written, text);
}

// The print device is a plain file here, so the output can be read back. Columns 0 to 3 of rows 1
// and 2 come out as one line each, ended by CR LF, the last one as well.
TEST_F(ClipboardTest, PrintSelectedWritesTheRectangleToTheDeviceFile) {
    std::string device = dir + "printer.txt";
    setText(setup.printDevice, device);
    terminalWindow().selectCells(1, 0, 2, 3);
    command(CMD_PRINT_SELECTED);
    EXPECT_FALSE(enabled(CMD_PRINT_SCREEN));
    WaitForPrintJob();
    // The end of the job and the return of the menu items are separate steps; the items may need
    // messages pumped after the wait is over.
    for (int i = 0; i < 100 && !enabled(CMD_PRINT_SCREEN); ++i) host.pump(10);
    EXPECT_EQ(readFile(device), "row1\r\nrow2\r\n");
    EXPECT_TRUE(enabled(CMD_PRINT_SCREEN));
    EXPECT_TRUE(enabled(CMD_PRINT_BUFFER));
}

// A device in a directory that does not exist makes the start fail with one message box, and Start
// must stay available. The second half uses a path that can be opened and goes through a whole
// start and cancel.
TEST_F(ClipboardTest, ContinuousPrintingFailureLeavesTheItemsAsTheyWere) {
    setText(setup.printDevice, dir + "no/such/dir/printer");
    command(CMD_START_CONT_PRINT);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0], "box: Printer Error!: Error opening Printer! -> OK");
    EXPECT_TRUE(enabled(CMD_START_CONT_PRINT));
    EXPECT_FALSE(enabled(CMD_CANCEL_CONT_PRINT));
    setText(setup.printDevice, dir + "cont.txt");
    command(CMD_START_CONT_PRINT);
    EXPECT_TRUE(ContinuousPrintActive());
    EXPECT_FALSE(enabled(CMD_PRINT_BUFFER));
    command(CMD_CANCEL_CONT_PRINT);
    EXPECT_FALSE(ContinuousPrintActive());
    EXPECT_TRUE(enabled(CMD_PRINT_BUFFER));
    EXPECT_TRUE(enabled(CMD_START_CONT_PRINT));
}

// Each request carries the write end of a pipe for its answer. The NUL marks the end of an answer,
// so even a request with nothing to return sends one.
TEST_F(HubTest, BridgeClipboardRequestsAlwaysEndWithANul) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto readAll = [&] {
        std::string got;
        char buf[256];
        // The write end stays open in this process, so a blocking read would wait for ever once
        // the pipe is empty.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        return got;
    };
    message(WMU_CLIPBOARD_READ, static_cast<MPARAM>(fds[1]));
    EXPECT_EQ(readAll(), std::string(1, '\0'));
    // The text goes over as a heap copy from strdup, which the test does not free after sending.
    message(WMU_CLIPBOARD_SET, static_cast<MPARAM>(fds[1]), reinterpret_cast<MPARAM>(strdup("one")));
    message(WMU_CLIPBOARD_APPEND, static_cast<MPARAM>(fds[1]), reinterpret_cast<MPARAM>(strdup("two")));
    // This append joins the texts directly, without the line feed that the menu's Append puts
    // between them.
    EXPECT_EQ(host.clipboardText(), "onetwo");
    message(WMU_CLIPBOARD_READ, static_cast<MPARAM>(fds[1]));
    // One NUL each for the set and the append, then the six characters and their own NUL: 2 + 6 +
    // 1 = 9. The length is given because the string starts with NULs.
    EXPECT_EQ(readAll(), std::string("\0\0onetwo\0", 9));
    close(fds[0]);
    close(fds[1]);
}

TEST_F(HubTest, CaptureOfAnAnsiSessionWithStripping) {
    wireSubsystems();  // the program's sinks: the emulators write the capture
    setup.emulation = EMULATION_ANSI;
    setup.stripAnsiCapture = 1;
    setText(setup.capturePath, dir);
    // Set before the command, as the name dialog opens inside it and the filler types the name and
    // presses OK.
    host.dialogFiller = [](Dialog& d) {
        d.ctl(ID_FILE_NAME_FIELD).text = "session.cap";
        d.onCommand(DID_OK);
    };
    command(CMD_START_CAPTURE);
    ASSERT_TRUE(CaptureActive());
    EXPECT_FALSE(enabled(CMD_START_CAPTURE));
    const char session[] = "\x1b[31mHello\x1b[0m\r\n";
    // The size leaves out the literal's closing NUL. The text is sent, not posted, so it has been
    // handled before the capture is cancelled.
    mainQueue().send(terminal, WMU_RECEIVED, reinterpret_cast<MPARAM>(session), sizeof session - 1);
    command(CMD_CANCEL_CAPTURE);
    unwireSubsystems();
    // The colour sequences are gone. The first CR LF was received, and the second is added when
    // the capture ends.
    EXPECT_EQ(readFile(dir + "session.cap"), "Hello\r\n\r\n");
    EXPECT_TRUE(enabled(CMD_START_CAPTURE));
    EXPECT_FALSE(enabled(CMD_CANCEL_CAPTURE));
}

// The refresh a clear screen posts (an empty WM_USER+9) must not tell the
// receive thread that its chunk was shown: a chunk may be queued behind it.
TEST_F(HubTest, ClearScreenRefreshDoesNotReleaseTheReceiveThread) {
    setup.saveScreen = 0;
    wireSubsystems();
    wireTerminalWindow(terminal, hub);
    // Reset just before the command, so the check below speaks only of what the clear screen does.
    displayDoneEvent.reset();
    command(CMD_CLEAR_SCREEN);
    // The refresh is posted, so it has to be handled before the check; without this the event
    // would be clear in any case.
    drain();
    EXPECT_FALSE(displayDoneEvent.isPosted());
    const char chunk[] = "x";
    // The counter-check: a real chunk, even of one byte, does post the event.
    mainQueue().send(terminal, WMU_RECEIVED, reinterpret_cast<MPARAM>(chunk), 1);
    EXPECT_TRUE(displayDoneEvent.isPosted());
    unwireSubsystems();
}

// Goes through the overwrite question twice. Cancel starts no capture, and No keeps the old text
// and adds to it; the CR LF after "before" comes from ending a capture that received nothing.
TEST_F(HubTest, CaptureOfAnExistingFileAsksAndAppendsOnNo) {
    setText(setup.capturePath, dir);
    setup.promptOverwriteCapture = 1;
    { std::ofstream(dir + "old.cap") << "before"; }
    host.dialogFiller = [](Dialog& d) {
        d.ctl(ID_FILE_NAME_FIELD).text = "old.cap";
        d.onCommand(DID_OK);
    };
    host.scriptedAnswers = {MBID_CANCEL};
    command(CMD_START_CAPTURE);
    EXPECT_FALSE(CaptureActive());
    host.scriptedAnswers = {MBID_NO};
    command(CMD_START_CAPTURE);
    ASSERT_TRUE(CaptureActive());
    command(CMD_CANCEL_CAPTURE);
    EXPECT_EQ(readFile(dir + "old.cap"), "before\r\n");
    EXPECT_EQ(host.reports[1], "box: Warning file exists!: Overwrite current file? -> Cancel");
    // A cancelled name dialog starts nothing.
    host.dialogFiller = nullptr;
    command(CMD_START_CAPTURE);
    EXPECT_FALSE(CaptureActive());
}

TEST_F(HubTest, SelectionIsTheSameRectangleFromAnyTwoCorners) {
    TerminalWindow& tw = terminalWindow();
    // Each corner is row, column, while CellRect holds left, top, right, bottom.
    const int corners[4][2] = {{2, 3}, {7, 20}, {7, 3}, {2, 20}};
    const CellRect expected{3, 2, 20, 7};
    for (int a = 0; a < 4; ++a) {
        // Flipping the lowest bit pairs 0 with 1 and 2 with 3, so both diagonals are dragged in
        // both directions.
        int b = a ^ 1;  // the opposite corner
        // A cell is 8 pixels wide and 16 high, so column times 8 and row times 16 give the cell's
        // top left pixel.
        tw.buttonDown(corners[a][1] * 8, corners[a][0] * 16);
        tw.mouseMove(corners[b][1] * 8, corners[b][0] * 16);
        tw.buttonUp(corners[b][1] * 8, corners[b][0] * 16);
        ASSERT_TRUE(tw.hasSelection());
        EXPECT_EQ(tw.selection(), expected) << a;
        EXPECT_EQ(tw.displayAttribute(5, 10), kSelectionAttribute);
        tw.buttonDown(0, 0);  // a click while a selection is present only clears it
        EXPECT_FALSE(tw.hasSelection());
        EXPECT_FALSE(tw.selecting());
    }
}

// The highlight is laid over the screen's attributes when they are asked for. Text that arrives
// under a selection keeps its own attribute, 0x1E here, and shows it once the selection is
// cleared.
TEST_F(HubTest, HighlightDoesNotOverwriteTextReceivedMeanwhile) {
    terminalWindow().selectCells(0, 0, 0, 4);
    screen.setAttribute(0x1E);
    putRow(0, "Fresh");
    EXPECT_EQ(terminalWindow().displayAttribute(0, 0), kSelectionAttribute);
    terminalWindow().clearSelection();
    EXPECT_EQ(terminalWindow().displayAttribute(0, 0), 0x1E);
}

TEST_F(HubTest, DoubleClickSelectsTheWordOrSendsTheCharacterWhenTheProfileSaysSo) {
    std::string sent;
    hubHooks.portIsOpen = [] { return true; };
    hubHooks.writeBytes = [&](const std::string& s) { sent += s; };
    std::string config = dir + "config";
    std::string savedXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    // The double-click choice is stored in the profile, so the configuration directory is moved
    // into the test's own. The old value is put back at the end.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    putRow(3, "ls xxAyy.txt end");
    TerminalWindow& tw = terminalWindow();
    // Pixel 43, 53 falls in column 5, row 3. The word "xxAyy.txt" runs from column 3 to column 11,
    // so the dot belongs to it.
    tw.doubleClick(5 * 8 + 3, 3 * 16 + 5);  // on the 'A'
    EXPECT_EQ(sent, "");
    ASSERT_TRUE(tw.hasSelection());
    EXPECT_EQ(tw.selection(), (CellRect{3, 3, 11, 3}));
    tw.doubleClick(2 * 8 + 3, 3 * 16 + 5);  // on a blank: nothing
    EXPECT_FALSE(tw.hasSelection());
    ASSERT_TRUE(setDoubleClickSendsCharacter(true));
    tw.doubleClick(5 * 8 + 3, 3 * 16 + 5);
    EXPECT_EQ(sent, "A");
    EXPECT_FALSE(tw.hasSelection());
    if (savedXdg.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

// Pressing the button marks only the starting cell; the highlight begins when the mouse moves to
// another cell. The drag from column 4 to column 6 takes in both ends.
TEST_F(HubTest, AClickWithoutADragHighlightsNothing) {
    TerminalWindow& tw = terminalWindow();
    tw.buttonDown(4 * 8 + 3, 2 * 16 + 5);
    EXPECT_NE(tw.displayAttribute(2, 4), kSelectionAttribute);
    tw.buttonUp(4 * 8 + 3, 2 * 16 + 5);
    EXPECT_FALSE(tw.hasSelection());
    EXPECT_NE(tw.displayAttribute(2, 4), kSelectionAttribute);
    tw.buttonDown(4 * 8 + 3, 2 * 16 + 5);
    tw.mouseMove(6 * 8 + 3, 2 * 16 + 5);
    EXPECT_EQ(tw.displayAttribute(2, 5), kSelectionAttribute);
    tw.buttonUp(6 * 8 + 3, 2 * 16 + 5);
    EXPECT_EQ(tw.selection(), (CellRect{4, 2, 6, 2}));
}

TEST_F(HubTest, DragBelowTheWindowKeepsScrolling) {
    TerminalWindow& tw = terminalWindow();
    tw.buttonDown(8, 8);
    // A position below the window scrolls one row at once and starts the timer that goes on
    // scrolling while the mouse rests there.
    tw.mouseMove(8, tw.heightPixels() + 20);
    EXPECT_EQ(tw.originRow(), 1);
    EXPECT_TRUE(host.timerRunning(terminal, TIMER_SELECT_SCROLL));
    // The ticks are called by hand instead of waiting for the timer. Scrolling has to stop the
    // timer itself at the last row; the limit of 300 ends the loop if it does not.
    for (int i = 0; i < 300 && host.timerRunning(terminal, TIMER_SELECT_SCROLL); ++i) tw.autoScrollTick();
    EXPECT_EQ(tw.originRow() + tw.visibleRows(), 240);
    tw.buttonUp(8, tw.heightPixels() + 20);
    EXPECT_EQ(tw.selection().bottom, 240);
}

// A cancelled dialog must leave the transfer request alone. An accepted one fills it, and marks
// the setup as modified only when an option really changed.
TEST(SmallDialogs, EnterFileNameAndIndFileNames) {
    EnterFileNameDialog name;
    name.onInit();
    name.ctl(ID_FILE_NAME_FIELD).text = "typed.txt";
    name.onCommand(DID_CANCEL);
    EXPECT_EQ(name.result, DID_CANCEL);
    EXPECT_STREQ(transferRequest.transferName, "");

    setup.indFileBinary = 1;
    setup.indFileAscii = 0;
    setup.indFileCrlf = 0;
    setupModified = false;
    IndFileNamesDialog unchanged;
    unchanged.onInit();
    unchanged.ctl(ID_PC_FILE_NAME).text = "report.txt";
    unchanged.onCommand(DID_OK);
    EXPECT_EQ(unchanged.result, DID_OK);
    EXPECT_STREQ(transferRequest.hostFileName, "report.txt");
    // A host name left empty takes the PC file name, both in the request and in the field.
    EXPECT_EQ(unchanged.ctl(ID_HOST_FILE_NAME).text, "report.txt");
    EXPECT_FALSE(setupModified);

    IndFileNamesDialog crlf;
    crlf.onInit();
    crlf.ctl(ID_PC_FILE_NAME).text = "a";
    crlf.ctl(ID_HOST_FILE_NAME).text = "HOST A";
    crlf.ctl(ID_INDFILE_CRLF).checked = true;
    crlf.onCommand(DID_OK);
    EXPECT_STREQ(transferRequest.transferName, "a");
    EXPECT_STREQ(transferRequest.hostFileName, "HOST A");
    // The unary plus makes an int of the field, so the check compares and prints a number and
    // takes no reference to the field itself.
    EXPECT_EQ(+setup.indFileCrlf, 1);
    EXPECT_TRUE(setupModified);
}

TEST(HeadlessHost, ReportsBoxesAndCancelsInputDialogs) {
    HeadlessHost host(nullptr);
    // The second button of Yes, No, Cancel is the default, so the answer is No. The line break
    // becomes a blank, which keeps each report on one line.
    EXPECT_EQ(host.messageBox("Cap", "line one\nline two", MB_YESNOCANCEL | MB_DEFBUTTON2, 1), MBID_NO);
    EnterFileNameDialog d;
    EXPECT_EQ(host.runDialog(d), DID_CANCEL);
    ProductInfoDialog info;  // no Cancel button: its default button
    EXPECT_EQ(host.runDialog(info), 1);
    EXPECT_EQ(host.reports, (std::vector<std::string>{"box: Cap: line one line two -> No",
                                                       "dialog: Enter File Name -> 2",
                                                       "dialog: Kavrix Product Information -> 1"}));
}

TEST(HeadlessHost, ActivityDialogRunsWithItsTimersUntilItEnds) {
    // The timer fires every 5 ms, and the third tick ends the dialog with 42, a result that only
    // the timer can have given.
    struct Counter : Dialog {
        int ticks = 0;
        void onInit() override { ui().startTimer(hwnd, 7, 5); }
        void onTimer(int id) override {
            if (id == 7 && ++ticks == 3) dismiss(42);
        }
    } d;
    // Without this mark the headless host would answer the dialog at once instead of running it
    // until it ends by itself.
    d.activity = true;
    d.title = "Counting";
    HeadlessHost host(nullptr);
    // onInit reaches the host through ui(), so the host is installed before the dialog runs, and
    // taken out again before this local object is destroyed.
    setUi(&host);
    EXPECT_EQ(host.runDialog(d), 42);
    setUi(nullptr);
    EXPECT_EQ(d.ticks, 3);
    EXPECT_EQ(host.reports.back(), "dialog: Counting -> 42");
}

}  // namespace
}  // namespace kv::test
