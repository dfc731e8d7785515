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
    EXPECT_EQ(row(0), "ab      c");  // blank at the cursor, then six steps
    EXPECT_EQ(cursorColumn(), 9);
    EXPECT_EQ(sinks.scrollBack, "ab     c");  // HT feeds five blanks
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

TEST_F(AnsiTest, CursorPositionIsRelativeToThePageTop) {
    feed(ESC + "[2J");  // new page: rows 27 … 51
    ASSERT_EQ(cursorRow(), 27);
    screen.setViewOrigin(0, 0);
    struct Case { std::string seq; int row, column; } cases[] = {
        {"[5;5H", 31, 4}, {"[1;1H", 27, 0}, {"[1H", 27, 0}, {"[3;7f", 29, 6},
        {"[3;100H", 29, 6},   // column outside the line: unchanged
        {"[;5H", 27, 4}, {"[2;H", 28, 0}, {"[500;1H", 240, 0},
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

TEST_F(AnsiTest, RelativeMovesCountOnlyTheLastTwoDigitsAndClamp) {
    feed(std::string(100, '\n'));
    struct Case { std::string seq; int row, column; } cases[] = {
        {"[123A", 77, 0}, {"[A", 76, 0}, {"[5B", 81, 0}, {"[10C", 81, 10}, {"[3D", 81, 7},
        {"[99D", 81, 0}, {"[199C", 81, 79}, {"[99A", 0, 79},
    };
    for (const Case& c : cases) {
        feed(ESC + c.seq);
        EXPECT_EQ(cursorRow(), c.row) << c.seq;
        EXPECT_EQ(cursorColumn(), c.column) << c.seq;
    }
    sinks.scrolledOff.clear();
    feed(ESC + "[99B" + ESC + "[99B" + ESC + "[99B");  // 57 past row 240: the grid scrolls
    EXPECT_EQ(cursorRow(), 240);
    EXPECT_EQ(sinks.scrolledOff.size(), 57u);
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

TEST_F(AnsiTest, IncompleteSequencesBecomeText) {
    feed(ESC + "[123456789012");  // 14 characters, no final yet
    EXPECT_EQ(row(0), "");
    feed("3abc");  // one more fits, still no final: given up
    EXPECT_EQ(row(0), "\x1b[1234567890123abc");
    EXPECT_EQ(AnsiPendingLength(), 0);

    start(EMULATION_ANSI);
    feed(ESC + "[12345678901234567");  // longer than the pending buffer holds
    EXPECT_EQ(row(0), "\x1b[12345678901234567");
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
