/*
 * Drives the global screen directly, without feeding a byte stream, and checks cells, attributes,
 * scrolling and the view. The grid is 242 rows of 132 columns, and calls that reach past it are
 * cut off at its edges. Cell size and window size together set how many cells are visible, which
 * in turn sets the scroll bar ranges and how far the view can move. Separate checks cover the code
 * page 437 mapping in both directions.
 */
#include "term/ScreenBuffer.h"

#include "term/Cp437.h"
#include "term/tests/TermFixture.h"

namespace kv::test {
namespace {

class ScreenBufferTest : public TermTest {
protected:
    void SetUp() override {
        TermTest::SetUp();
        start(EMULATION_ANSI);
    }
    static void put(int r, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) screen.writeCell(r, static_cast<int>(i), text[i]);
    }
};

TEST_F(ScreenBufferTest, ReadTextStopsAtTheLastColumn) {
    screen.writeCell(0, 130, 'x');
    screen.writeCell(0, 131, 'y');
    char out[8] = {};
    // Only columns 130 and 131 remain, so two of the five characters asked for come back; a start
    // outside the grid gives 0.
    EXPECT_EQ(screen.readText(0, 130, 5, out), 2);
    EXPECT_EQ(std::string(out, 2), "xy");
    EXPECT_EQ(screen.readText(0, 132, 5, out), 0);
    EXPECT_EQ(screen.readText(242, 0, 5, out), 0);
}

TEST_F(ScreenBufferTest, ScrollsMoveTheRectangleAndFillWithTheBlankCell) {
    put(0, "abcdef");
    put(1, "ghijkl");
    put(2, "mnopqr");
    screen.setAttribute(0x1E);
    // The arguments are top, left, bottom, right and count. Only columns 1 to 3 move, so "a" and
    // "ef" stay in row 0 while "hij" comes up from row 1.
    screen.scrollUp(0, 1, 2, 3, 1);
    EXPECT_EQ(row(0), "ahijef");
    EXPECT_EQ(row(1), "gnopkl");
    EXPECT_EQ(row(2), "m   qr");
    EXPECT_EQ(screen.attribute(2, 1), 0x1E);
    // The blank cells' attribute must reach savedAttributes too, which is indexed by row times
    // GRID_COLUMNS plus column.
    EXPECT_EQ(screen.savedAttributes[GRID_COLUMNS * 2 + 1], 0x1E);
    screen.scrollDown(0, 0, 2, 0, 2);
    EXPECT_EQ(row(0), " hijef");
    EXPECT_EQ(row(2), "a   qr");
    // Row 1 is " nopkl" by now; shifting columns 1 to 5 by two pushes "kl" out at the right edge.
    screen.scrollRight(1, 1, 1, 5, 2);
    EXPECT_EQ(row(1), "   nop");
    screen.scrollLeft(1, 0, 1, 5, 3, 0x07);
    EXPECT_EQ(row(1), "nop");
    EXPECT_EQ(screen.attribute(1, 5), 0x07);
    screen.scrollUp(0, 0, 2, 131, CLEAR_LINES);
    EXPECT_EQ(row(0) + row(1) + row(2), "");
    screen.scrollUp(-5, -5, 500, 500, 3);  // clipped to the grid, no fault
}

TEST_F(ScreenBufferTest, WriteAttributesContinuesOnTheNextRows) {
    // Five cells from column 130 cover 130 and 131 of row 3, then 0 to 2 of row 4.
    screen.writeAttributes(3, 130, 5, 0x4E);
    EXPECT_EQ(screen.attribute(3, 130), 0x4E);
    EXPECT_EQ(screen.attribute(3, 131), 0x4E);
    EXPECT_EQ(screen.attribute(4, 2), 0x4E);
    EXPECT_EQ(screen.attribute(4, 3), 0x07);
    screen.writeAttributes(241, 131, 10, 0x4E);  // stops at the end of the grid
    EXPECT_EQ(screen.savedAttributes[GRID_ROWS * GRID_COLUMNS - 1], 0x4E);
}

TEST_F(ScreenBufferTest, ViewFollowsTheCursorAndScrollBarsFollowTheCellSize) {
    screen.setCellSize(8, 16);
    // The extra 5 and 3 pixels make no whole cell, so they do not count as a column or row.
    screen.setWindowSize(640 + 5, 400 + 3);
    EXPECT_EQ(screen.visibleRows, 25);
    EXPECT_EQ(screen.visibleColumns, 80);
    ScrollBarState v = screen.verticalScrollBar();
    EXPECT_EQ(v.maximum, 241 - 25);
    EXPECT_EQ(v.thumb, 25);
    EXPECT_EQ(v.total, 242);
    EXPECT_EQ(screen.horizontalScrollBar().maximum, 0);  // the line fits

    screen.setCellSize(10, 20);  // a larger font: fewer cells, longer ranges
    screen.setWindowSize(645, 403);
    EXPECT_EQ(screen.visibleRows, 20);
    EXPECT_EQ(screen.visibleColumns, 64);
    EXPECT_EQ(screen.verticalScrollBar().maximum, 241 - 20);
    EXPECT_EQ(screen.horizontalScrollBar().maximum, 80 - 64);

    screen.cursorRow = 100;
    screen.cursorColumn = 70;
    screen.keepCursorInView(3);
    // The cursor row becomes the last visible one: rows 81 to 100 are shown.
    EXPECT_EQ(screen.viewOriginRow, 100 - 20 + 1);
    EXPECT_EQ(screen.viewOriginColumn, 14);  // min(70 − 64 + 8, 79 − 64 − 1)
    EXPECT_EQ(screen.shownCursorRow, 100);
    screen.cursorRow = 10;
    screen.cursorColumn = 2;
    screen.keepCursorInView(1);
    EXPECT_EQ(screen.viewOriginRow, 10);
    EXPECT_EQ(screen.viewOriginColumn, 14);  // horizontal not asked for
    // Both moves are clamped: the row stops at 0, the column at the scroll bar maximum, 80 − 64 =
    // 16.
    screen.scrollViewBy(-100, 100);
    EXPECT_EQ(screen.viewOriginRow, 0);
    EXPECT_EQ(screen.viewOriginColumn, 16);
    screen.cursorRow = 240;
    screen.keepCursorInView(1);
    EXPECT_EQ(screen.viewOriginRow, 241 - 20);
}

TEST_F(ScreenBufferTest, ClearScreenResetsAttributeCursorAndView) {
    put(5, "text");
    screen.setAttribute(0x4F);
    screen.cursorRow = 5;
    screen.setViewOrigin(4, 2);
    sinks.terminalWindow = 0;
    screen.clearScreen();
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(screen.currentAttribute, setup.textAttribute);
    EXPECT_EQ(screen.cursorRow, 0);
    EXPECT_EQ(screen.viewOriginRow, 0);
    EXPECT_EQ(screen.viewOriginColumn, 0);
    EXPECT_TRUE(screen.refreshPending);
}

TEST(Cp437, MapsControlGlyphsBoxDrawingAndAccents) {
    EXPECT_EQ(cp437ToUnicode('A'), U'A');
    EXPECT_EQ(cp437ToUnicode(0x04), U'\u2666');
    EXPECT_EQ(cp437ToUnicode(0xC4), U'\u2500');
    EXPECT_EQ(cp437ToUnicode(0xDA), U'\u250C');
    EXPECT_EQ(cp437ToUnicode(0x8E), U'\u00C4');
    EXPECT_EQ(cp437ToUnicode(0xE1), U'\u00DF');
    EXPECT_EQ(cp437ToUnicode(0x9C), U'\u00A3');
    EXPECT_EQ(unicodeToCp437(U'\u00E9'), 0x82);  // typed é
    // Control codes map back to themselves, although 0x04 maps forward to a glyph; a character
    // outside the code page gives -1.
    EXPECT_EQ(unicodeToCp437(U'\x1b'), 0x1B);
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), -1);
    std::string s;
    appendUtf8(s, cp437ToUnicode(0xC4));
    EXPECT_EQ(s, "\xE2\x94\x80");
}

}  // namespace
}  // namespace kv::test
