#include "term/tests/TermFixture.h"

namespace kv::test {
namespace {

const std::string ESC = "\x1b";

class TtyTest : public TermTest {
protected:
    void SetUp() override {
        TermTest::SetUp();
        start(EMULATION_TTY);
    }
};

TEST_F(TtyTest, ThreeHundredLinesScrollTheFirstOutOfTheGrid) {
    for (int i = 1; i <= 300; ++i) feed("line " + std::to_string(i) + (i < 300 ? "\r\n" : ""));
    EXPECT_EQ(cursorRow(), 240);
    EXPECT_EQ(row(240), "line 300");
    EXPECT_EQ(row(0), "line 60");
    ASSERT_EQ(sinks.scrolledOff.size(), 59u);
    EXPECT_EQ(sinks.scrolledOff.front(), "line 1");
    EXPECT_EQ(screen.pageBottom, 240);
    screen.keepCursorInView(1);
    EXPECT_EQ(screen.viewOriginRow, 240 - 25 + 1);
}

TEST_F(TtyTest, LongStreamsKeepTheNewestRowsInOrder) {
    // Far more lines than the grid holds, so whole-grid scrolls run through
    // the grid's store several times.
    std::string text;
    for (int i = 1; i <= 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
    for (std::size_t pos = 0; pos < text.size(); pos += 998) feed(text.substr(pos, 998));
    EXPECT_EQ(cursorRow(), 240);
    EXPECT_EQ(row(239), "line 3000");
    EXPECT_EQ(row(0), "line 2761");
    EXPECT_EQ(row(240), "");
    EXPECT_EQ(screen.attribute(120, 3), setup.textAttribute);
    EXPECT_EQ(screen.savedAttributes[GRID_COLUMNS * 241], setup.textAttribute);
}

TEST_F(TtyTest, WrapsAtColumn80AndShowsEachRunOnce) {
    unsigned long before = screen.runsShown;
    feed(std::string(85, 'a'));
    EXPECT_EQ(row(0), std::string(80, 'a'));
    EXPECT_EQ(row(1), std::string(5, 'a'));
    EXPECT_EQ(cursorRow(), 1);
    EXPECT_EQ(cursorColumn(), 5);
    EXPECT_EQ(screen.runsShown - before, 2u);  // one run per line, not per cell
}

TEST_F(TtyTest, ControlCharacters) {
    sinks.scrollBackOn = true;
    feed("ab\tc");
    EXPECT_EQ(row(0), "ab      c");
    EXPECT_EQ(cursorColumn(), 9);
    EXPECT_EQ(sinks.scrollBack, "ab\tc");
    feed("\b");
    EXPECT_EQ(row(0), "ab");
    EXPECT_EQ(cursorColumn(), 8);
    feed("\r\n\a");
    EXPECT_EQ(sinks.bells, 1);
    setup.soundOn = 0;
    feed("\a");
    EXPECT_EQ(sinks.bells, 1);
    EXPECT_EQ(cursorRow(), 1);
    EXPECT_EQ(cursorColumn(), 0);
}

TEST_F(TtyTest, FormFeedStartsANewPageBelowOrScrollsNearTheBottom) {
    sinks.scrollBackOn = true;
    feed("\f");
    EXPECT_EQ(cursorRow(), 27);
    EXPECT_EQ(screen.viewOriginRow, 27);
    EXPECT_EQ(screen.pageBottom, 52);
    EXPECT_EQ(sinks.scrollBack, std::string(23, '\r'));

    start(EMULATION_TTY);
    feed(std::string(230, '\n') + "X\f");
    // 25 − (240 − 230) + 2 = 17 lines scroll away.
    EXPECT_EQ(row(213), "X");
    EXPECT_EQ(cursorRow(), 215);
    EXPECT_EQ(screen.viewOriginRow, 215);
    EXPECT_EQ(screen.pageBottom, 240);
}

TEST_F(TtyTest, CaptureAndPrintingGetEveryByteAndTheUmlautFilterOnlyTheScreen) {
    sinks.captureOn = sinks.printingOn = sinks.scrollBackOn = true;
    setup.umlautFilter = 1;
    feed("@[\\]{|}~\r\n");
    EXPECT_EQ(row(0), "^U\x8E\x99\x9A\x84\x94\x81\xE1");
    EXPECT_EQ(sinks.captured, "@[\\]{|}~\r\n");
    EXPECT_EQ(sinks.printed, "@[\\]{|}~\r\n");
    EXPECT_EQ(sinks.scrollBack, "@[\\]{|}~\n");
    setup.stripAnsiCapture = 0;  // the raw stream is captured by the receive thread instead
    feed("x");
    EXPECT_EQ(sinks.captured, "@[\\]{|}~\r\n");
}

class AnsiTest : public TermTest {
protected:
    void SetUp() override {
        TermTest::SetUp();
        start(EMULATION_ANSI);
    }
};

// HT moves to the next multiple of 8 without writing, in both emulations; from
// column 72 on it wraps to the next row like a character in the last column.
TEST(TabTest, NextMultipleOfEight) {
    struct Case { int from, row, column; } cases[] = {
        {0, 0, 8}, {3, 0, 8}, {7, 0, 8}, {8, 0, 16}, {15, 0, 16}, {70, 0, 72}, {72, 1, 0}, {79, 1, 0},
    };
    for (std::uint16_t emulation : {EMULATION_TTY, EMULATION_ANSI}) {
        for (const Case& c : cases) {
            RecordingSinks sinks;
            setSetupDefaults(setup, "/tmp/");
            setTerminalSinks(&sinks);
            StartTerminal(emulation);
            std::string text = std::string(c.from, 'y') + "\t";
            FeedReceived(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            EXPECT_EQ(screen.cursorRow, c.row) << emulation << " from " << c.from;
            EXPECT_EQ(screen.cursorColumn, c.column) << emulation << " from " << c.from;
            text = "\rxxxxxxxxxxxxxxxxxxxx\r\t\t";
            FeedReceived(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            EXPECT_EQ(screen.character(c.row, 0), 'x') << emulation;  // the tab writes nothing
            EXPECT_EQ(screen.character(c.row, 8), 'x') << emulation;
            setTerminalSinks(nullptr);
        }
    }
}

TEST_F(AnsiTest, BackSpaceMovesWithoutErasing) {
    feed("abc\b\bX\b\b\b");
    EXPECT_EQ(row(0), "aXc");
    EXPECT_EQ(cursorColumn(), 0);
}

// The page is the last 25 rows: a line feed on its last row slides it down, and
// the cursor report and the cursor moves stay on it.
TEST_F(AnsiTest, LineFeedOnThePageBottomScrollsThePage) {
    sinks.scrollBackOn = true;
    for (int i = 1; i <= 30; ++i) feed("line " + std::to_string(i) + "\r\n");
    feed(ESC + "[6n");
    EXPECT_EQ(sinks.replies, "\033[25;1R");
    feed(ESC + "[H");  // the page top shows the seventh line now, as on a 25-line screen
    EXPECT_EQ(row(cursorRow()), "line 7");
    feed(ESC + "[24;1H");
    EXPECT_EQ(row(cursorRow()), "line 30");
    sinks.replies.clear();
    feed(ESC + "[99;99H" + ESC + "[6n");  // past the page: its last row
    EXPECT_EQ(sinks.replies, "\033[25;1R");
    // Wrapping on the last row slides the page as well.
    sinks.replies.clear();
    feed(ESC + "[25;1H" + std::string(81, 'w') + ESC + "[6n");
    EXPECT_EQ(sinks.replies, "\033[25;2R");
    feed(ESC + "[H");
    EXPECT_EQ(row(cursorRow()), "line 8");

    // At the foot of the grid the grid scrolls instead, and the page stays whole.
    start(EMULATION_ANSI);
    for (int i = 1; i <= 300; ++i) feed("line " + std::to_string(i) + "\r\n");
    sinks.replies.clear();
    feed(ESC + "[255B" + ESC + "[6n" + ESC + "[H");
    EXPECT_EQ(sinks.replies, "\033[25;1R");
    EXPECT_EQ(row(cursorRow()), "line 277");
    EXPECT_EQ(row(cursorRow() + 23), "line 300");
}

TEST_F(AnsiTest, CursorCountsAreReadWholeAndStopAtThePageEdges) {
    feed(std::string(40, '\n'));  // the page is rows 16 … 40
    struct Case { std::string seq, report; } cases[] = {
        {"[255B[255C", "25;80"}, {"[99A", "1;80"}, {"[12B", "13;80"}, {"[123D", "13;1"}, {"[B", "14;1"},
        {"[0B", "15;1"}, {"[10C", "15;11"}, {"[C", "15;12"}, {"[3D", "15;9"}, {"[123A", "1;9"},
    };
    for (const Case& c : cases) {
        sinks.replies.clear();
        std::string seq;
        for (std::size_t i = 0; i < c.seq.size(); ++i) seq += (c.seq[i] == '[' ? ESC : "") + c.seq.substr(i, 1);
        feed(seq + ESC + "[6n");
        EXPECT_EQ(sinks.replies, "\033[" + c.report + "R") << c.seq;
    }
    EXPECT_EQ(screen.pageBottom, 41);  // no move slid the page
    EXPECT_EQ(row(16), "");
}

TEST_F(AnsiTest, CursorPositionIsRelativeToThePageTop) {
    feed(ESC + "[2J");  // new page: rows 27 … 51
    ASSERT_EQ(cursorRow(), 27);
    screen.setViewOrigin(0, 0);
    struct Case { std::string seq; int row, column; } cases[] = {
        {"[5;5H", 31, 4}, {"[1;1H", 27, 0}, {"[1H", 27, 0}, {"[3;7f", 29, 6},
        {"[3;100H", 29, 6},   // column outside the line: unchanged
        {"[;5H", 27, 4}, {"[2;H", 28, 0}, {"[500;1H", 51, 0},  // past the page: its last row
    };
    for (const Case& c : cases) {
        feed(ESC + c.seq);
        EXPECT_EQ(cursorRow(), c.row) << c.seq;
        EXPECT_EQ(cursorColumn(), c.column) << c.seq;
    }
    EXPECT_EQ(screen.viewOriginRow, 0);
    feed(ESC + "[H");
    EXPECT_EQ(cursorRow(), 27);
    EXPECT_EQ(screen.viewOriginRow, 27);
}

TEST_F(AnsiTest, SequenceSplitAcrossChunks) {
    feed("ab" + ESC);
    EXPECT_EQ(AnsiPendingLength(), 1);
    feed("[2Jcd");
    EXPECT_EQ(AnsiPendingLength(), 0);
    EXPECT_EQ(row(0), "ab");
    EXPECT_EQ(cursorRow(), 27);  // one new page
    EXPECT_EQ(row(27), "cd");

    start(EMULATION_ANSI);
    feed(ESC + "[1");
    feed(";3");
    feed("1mX");
    EXPECT_EQ(row(0), "X");
    EXPECT_EQ(screen.attribute(0, 0), 0x0C);
}

// However a sequence is cut into chunks it is acted on once it ends; only an
// ESC that 255 more bytes do not end is shown as text.
TEST_F(AnsiTest, SequencesSplitAtAnyLengthAreKept) {
    const std::string sgr = ESC + "[0;1;33;44;5;7m";  // 16 bytes
    ASSERT_EQ(sgr.size(), 16u);
    for (std::size_t piece : {1u, 2u, 7u, 15u, 16u}) {
        start(EMULATION_ANSI);
        std::string text = "a" + sgr + "b";
        for (std::size_t pos = 0; pos < text.size(); pos += piece) feed(text.substr(pos, piece));
        EXPECT_EQ(row(0), "ab") << piece;
        EXPECT_EQ(screen.attribute(0, 1), 0x70) << piece;  // 7 after 1;33;44
        EXPECT_EQ(AnsiPendingLength(), 0) << piece;
    }
    start(EMULATION_ANSI);
    const std::string digits(200, '1');
    feed(ESC + "[" + digits.substr(0, 100));
    EXPECT_EQ(AnsiPendingLength(), 102);
    feed(digits.substr(100) + "H");  // a long parameter, still one sequence
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(AnsiPendingLength(), 0);

    // Garbage: the same in one chunk and cut up.
    const std::string garbage = ESC + std::string(300, '9') + "z";
    const std::string shown = "\x1b" + std::string(79, '9');
    start(EMULATION_ANSI);
    feed(garbage);
    EXPECT_EQ(row(0), shown);
    EXPECT_EQ(row(3), std::string(16 + 45, '9') + "z");  // 256 bytes as text, then the rest as text
    std::string whole = row(0) + row(1) + row(2) + row(3);
    start(EMULATION_ANSI);
    for (std::size_t pos = 0; pos < garbage.size(); pos += 7) feed(garbage.substr(pos, 7));
    EXPECT_EQ(row(0) + row(1) + row(2) + row(3), whole);
}

TEST_F(AnsiTest, GraphicRendition) {
    struct Case { std::string params; int attribute; } cases[] = {
        {"", 0x07}, {"1", 0x0F}, {"7", 0x70}, {"7;27", 0x07}, {"27", 0x07}, {"1;31;44", 0x1C},
        {"41;1;22", 0x07}, {"33;47", 0x76}, {"5", 0x07}, {"1;40", 0x0F}, {"7;0;27", 0x07},
        {"34;1;43", 0x69}, {"32;45", 0x52},
    };
    for (const Case& c : cases) {
        screen.setAttribute(7);
        feed(ESC + "[" + c.params + "m");
        EXPECT_EQ(screen.currentAttribute, c.attribute) << c.params;
    }
    feed(ESC + "[0;44m" + "ab" + ESC + "[K");
    EXPECT_EQ(screen.attribute(0, 0), 0x17);
    EXPECT_EQ(screen.attribute(0, 79), 0x17);  // the erase takes the current background

    setup.ignoreAnsiColor = 1;
    feed(ESC + "[31m" + ESC + "[0m");
    EXPECT_EQ(screen.currentAttribute, 0x17);
}

TEST_F(AnsiTest, Erasing) {
    auto fill = [&] {
        start(EMULATION_ANSI);
        feed("aaaa\r\nbbbb\r\ncccc" + ESC + "[2;3H");
    };
    struct Case { std::string seq, r0, r1, r2; } cases[] = {
        {"[J", "aaaa", "bb", ""}, {"[0J", "aaaa", "bb", ""}, {"[1J", "", "   b", "cccc"},
        {"[K", "aaaa", "bb", "cccc"}, {"[1K", "aaaa", "   b", "cccc"}, {"[2K", "aaaa", "", "cccc"},
    };
    for (const Case& c : cases) {
        fill();
        feed(ESC + c.seq);
        EXPECT_EQ(row(0), c.r0) << c.seq;
        EXPECT_EQ(row(1), c.r1) << c.seq;
        EXPECT_EQ(row(2), c.r2) << c.seq;
    }
}

// A clear leaves nothing old in sight: in a view taller than the page, the
// rows it shows above the new page are blank too, wherever in the grid the
// clear comes (a new page below the old one, the view held back by the grid's
// end, or the grid scrolled up near its end).
TEST_F(AnsiTest, AClearLeavesNoOldRowsInTheView) {
    const struct { std::uint16_t emulation; const char* clear; } clears[] = {
        {EMULATION_ANSI, "\x1b[2J"}, {EMULATION_ANSI, "\f"}, {EMULATION_TTY, "\f"}, {EMULATION_VT220, "\x1b[2J\x1b[H"},
    };
    screen.setWindowSize(640, 31 * 16 + 7);  // 31 whole rows and part of one more
    for (const auto& c : clears) {
        for (int lines : {0, 60, 208, 210, 212, 400}) {
            SCOPED_TRACE(std::string(c.clear == std::string("\f") ? "form feed" : "ESC[2J") + " in emulation " +
                         std::to_string(c.emulation) + " after " + std::to_string(lines) + " lines");
            start(c.emulation);
            std::string text;
            for (int i = 0; i < lines; ++i) text += "old line " + std::to_string(i) + "\r\n";
            feed(text + "old" + c.clear + "NEW");
            screen.keepCursorInView(1);
            const int top = screen.viewOriginRow;
            ASSERT_LE(top, screen.cursorRow);
            ASSERT_GT(top + screen.visibleRows, screen.cursorRow);
            for (int r = top; r < top + screen.visibleRows + 1 && r < GRID_ROWS; ++r)
                EXPECT_EQ(row(r), r == screen.cursorRow ? "NEW" : "") << "row " << r;
        }
    }
}

TEST_F(AnsiTest, RepliesAndSavedCursor) {
    sinks.recordingOn = true;
    feed("abc" + ESC + "[6n");
    EXPECT_EQ(sinks.replies, "\033[1;4R");
    EXPECT_EQ(sinks.recorded, sinks.replies);  // the script generator sees replies too
    sinks.replies.clear();
    feed(ESC + "[c" + ESC + "[0c" + ESC + "[>c");
    EXPECT_EQ(sinks.replies, "\033[?1;2c\033[?1;2c\033[18;22;000233;0000000000c");
    sinks.replies.clear();
    feed(ESC + "[3;9H" + ESC + "[s" + ESC + "[H" + ESC + "[u" + ESC + "[6n");
    EXPECT_EQ(sinks.replies, "\033[3;9R");
    sinks.replies.clear();
    feed(ESC + "[25;1H\n\n" + ESC + "[u" + ESC + "[6n");  // kept as a place on the page as it slides
    EXPECT_EQ(sinks.replies, "\033[3;9R");
    feed(ESC + "[5x!" + ESC + "!");  // unknown finals do nothing and show nothing
    EXPECT_EQ(row(0), "abc");
}

TEST_F(AnsiTest, StrippedCaptureGetsOnlyTheTextBetweenSequences) {
    sinks.captureOn = true;
    feed(ESC + "[31mHello" + ESC + "[0m\r\n");
    EXPECT_EQ(sinks.captured, "Hello\r\n");
}

}  // namespace
}  // namespace kv::test
