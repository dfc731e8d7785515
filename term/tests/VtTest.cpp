/*
 * Feeds byte streams to the VT100 and VT220 emulations and checks the cells, attributes, cursor
 * and setup they leave, along with the replies, captured text and printer output that reach the
 * sinks. The tests work on shared global state (screen, setup, vt, portSettings and the current
 * sinks), and one feed carries on where the last one stopped, so the order of the steps within a
 * test matters. SetUp starts a VT100; a test that needs a VT220 or a fresh screen calls start()
 * again. Sequences count rows and columns from 1, while the cursor and cell checks count from 0.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "term/tests/TermFixture.h"

#include "term/ScreenDump.h"

namespace kv::test {
namespace {

const std::string CSI = "\x1b[";
// Kept apart from the text that follows: in a single literal such as "\x1bc" the hex escape would
// take the c as well.
const std::string ESC = "\x1b";

class VtTest : public TermTest {
protected:
    void SetUp() override {
        TermTest::SetUp();
        start(EMULATION_VT100);
    }
    // Moves with CUP, so origin mode and the clamping apply to it as to received data; at(3, 7)
    // leaves cursorRow() at 2 and cursorColumn() at 6.
    void at(int row1, int column1) { feed(CSI + std::to_string(row1) + ";" + std::to_string(column1) + "H"); }
};

TEST_F(VtTest, CursorMovesClampAtTheScreenEdges) {
    // Each move starts where the one before ended, so the order counts: "12;40f" gives row 11,
    // "5A" row 6, and "7A" would give -1 but stops at 0.
    struct Case { std::string seq; int row, column; } cases[] = {
        {"24;1H", 23, 0}, {"25;1H", 23, 0}, {"1;80H", 0, 79}, {"1;81H", 0, 79}, {"H", 0, 0},
        {"12;40f", 11, 39}, {"5A", 6, 39}, {"7A", 0, 39}, {"3B", 3, 39}, {"40C", 3, 79},
        {"C", 3, 79}, {"79D", 3, 0}, {"D", 3, 0}, {"0;0H", 0, 0}, {"30B", 23, 0}, {"999;999H", 23, 79},
    };
    for (const Case& c : cases) {
        feed(CSI + c.seq);
        EXPECT_EQ(cursorRow(), c.row) << c.seq;
        EXPECT_EQ(cursorColumn(), c.column) << c.seq;
    }
    // The size probe of serial-console login scripts.
    at(3, 7);
    // Saves the cursor, moves as far as the screen allows, asks for the position and restores. The
    // clamped position in the reply is the screen size.
    feed(ESC + "7" + CSI + "999;999H" + CSI + "6n" + ESC + "8");
    EXPECT_EQ(sinks.replies, "\033[24;80R");
    EXPECT_EQ(cursorRow(), 2);
    EXPECT_EQ(cursorColumn(), 6);
}

TEST_F(VtTest, CursorMovesStopAtTheRegionMarginsFromInside) {
    feed(CSI + "5;10r");
    // A margin stops a move that starts inside the region or runs into it, not one that leads away
    // from it: 20 down from row 2 ends at row 10, but 20 up from row 2 reaches the top of the
    // screen.
    struct Case { std::string start, move; int row; } cases[] = {
        {"7;1H", "20A", 4}, {"7;1H", "20B", 9}, {"2;1H", "20B", 9}, {"12;1H", "20A", 4},
        {"2;1H", "20A", 0}, {"12;1H", "20B", 23}, {"5;1H", "A", 4}, {"10;1H", "B", 9},
    };
    for (const Case& c : cases) {
        feed(CSI + c.start + CSI + c.move);
        EXPECT_EQ(cursorRow(), c.row) << c.start << " " << c.move;
    }
}

TEST_F(VtTest, OriginModeCountsFromTheTopMarginAndKeepsTheCursorInside) {
    feed(CSI + "5;10r");
    EXPECT_EQ(cursorRow(), 0);  // the region's MoveTo(1, 1) homes the cursor
    feed(CSI + "?6h");
    EXPECT_EQ(cursorRow(), 4);  // the mode homes it to the region
    feed(CSI + "1;1H");
    EXPECT_EQ(cursorRow(), 4);
    feed(CSI + "11;1H");
    EXPECT_EQ(cursorRow(), 9);  // clamped to the bottom margin
    // The cursor is on screen row 10, and 10 - 5 + 1 gives 6.
    feed(CSI + "6n");
    EXPECT_EQ(sinks.replies, "\033[6;1R");  // relative to the region
    feed(CSI + "3;1H" + CSI + "20B");
    EXPECT_EQ(cursorRow(), 9);
    feed(CSI + "20A");
    EXPECT_EQ(cursorRow(), 4);
    feed(CSI + "?6l" + CSI + "11;1H");
    EXPECT_EQ(cursorRow(), 10);
    feed(CSI + "30;10r" + CSI + "8;4r");  // outside the screen, or top below bottom: ignored
    // The margins are kept counted from 1, as they were sent.
    EXPECT_EQ(vt.topMargin, 5);
    EXPECT_EQ(vt.bottomMargin, 10);
}

TEST_F(VtTest, IndexAndReverseIndexScrollOnlyTheRegion) {
    // Rows 2 to 4 form the region; "top" and "six" stand outside it to show that the scrolling
    // leaves them alone.
    feed("top" + CSI + "2;4r" + CSI + "2;1Hb2\r\nb3\r\nb4" + CSI + "6;1Hsix");
    // On the bottom margin a line feed scrolls the region up: b2 is lost and an empty row comes in
    // at row 4.
    at(4, 1);
    feed("\n");
    EXPECT_EQ(row(0), "top");
    EXPECT_EQ(row(1), "b3");
    EXPECT_EQ(row(2), "b4");
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(5), "six");
    EXPECT_EQ(cursorRow(), 3);
    // On the top margin a reverse index does the opposite: the rows move down and the empty one at
    // the bottom falls out.
    at(2, 1);
    feed(ESC + "M");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "b3");
    EXPECT_EQ(row(3), "b4");
    at(24, 1);
    feed("\n\n");  // below the region: down, never past the last row
    EXPECT_EQ(cursorRow(), 23);
    // Row 1 lies above the region, so a reverse index there neither scrolls nor moves the cursor.
    at(1, 1);
    feed(ESC + "M");
    EXPECT_EQ(row(0), "top");
    EXPECT_EQ(cursorRow(), 0);
}

TEST_F(VtTest, WrapOffOverwritesTheLastCellWrapOnScrollsAtTheBottom) {
    EXPECT_EQ(setup.lineWrap, 1);  // a new setup wraps
    // Changed without a restart: the emulation takes the setting into account for the text that
    // follows.
    setup.lineWrap = 0;
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
    feed(hundred);
    EXPECT_EQ(cursorRow(), 0);
    EXPECT_EQ(cursorColumn(), 79);
    // The first 79 characters keep their cells and the other 21 are written one over the other in
    // the last one, which ends with the hundredth, 'v'.
    EXPECT_EQ(screen.character(0, 79), 'a' + 99 % 26);
    EXPECT_EQ(row(1), "");

    // Wrap on: the last column leaves a wrap pending; the bottom-right cell
    // never scrolls by itself, the next character does.
    feed(ESC + "c" + CSI + "?7h" + "first" + CSI + "24;1H" + std::string(80, 'X'));
    EXPECT_EQ(setup.lineWrap, 1);
    EXPECT_EQ(row(0), "first");
    EXPECT_EQ(cursorRow(), 23);
    EXPECT_EQ(cursorColumn(), 79);
    EXPECT_TRUE(vt.wrapPending);
    // The pending wrap is carried out before the Y is drawn: the screen scrolls, the row of X
    // moves up to row 22 and Y starts the last row.
    feed("Y");
    EXPECT_EQ(row(22), std::string(80, 'X'));
    EXPECT_EQ(row(23), "Y");
    EXPECT_EQ(row(0), "");  // "first" scrolled off the whole screen
    EXPECT_EQ(cursorRow(), 23);
    EXPECT_EQ(cursorColumn(), 1);

    // CR and cursor moves end the pending wrap; the new line of a scroll is
    // the background, not the reverse video being written.
    feed(CSI + "1;1H" + std::string(80, 'a') + "\rb");
    EXPECT_EQ(row(0), "b" + std::string(79, 'a'));
    EXPECT_EQ(row(1), "");
    feed(CSI + "2;1H" + std::string(80, 'c'));
    // Has to drop the pending wrap as well as home the cursor, or the d would land on the second
    // row.
    screen.clearScreen();  // the window's Clear Screen command, with a wrap pending
    feed("d");
    EXPECT_EQ(row(0), "d");
    // The r is written in reverse in the last cell, then the line feed moves it up to row 22 and
    // brings in row 23 with the normal attribute.
    feed(CSI + "7m" + CSI + "24;80Hr\n" + CSI + "m");
    EXPECT_EQ(screen.attribute(23, 0), 0x07);
    EXPECT_EQ(screen.attribute(22, 79), 0x70);
}

TEST_F(VtTest, CharacterSets) {
    // ESC ( sets G0 and ESC ) sets G1; SO (0x0E) and SI (0x0F) choose between them. The same x is
    // thus a line in the graphics set and a letter in ASCII, and # becomes the pound sign in the
    // UK set.
    feed(ESC + "(0lqk\r\nx" + ESC + "(Bx" + ESC + ")0\x0Ex\x0Fx" + ESC + ")A\x0E#");
    EXPECT_EQ(row(0), "\xDA\xC4\xBF");
    EXPECT_EQ(row(1), "\xB3x\xB3x\x9C");
    // SI comes first because G1 is still active, and ESC ( 0 changes G0.
    feed("\x0F\r\n" + ESC + "(0" + "`afgjmnotuvwy{|}~_\x7F" + ESC + "(B");
    EXPECT_EQ(row(2), "\x04\xB0\xF8\xF1\xD9\xC0\xC5\xC4\xC3\xB4\xC1\xC2\xF3\xE3\xD8\x9C\x07");  // DEL dropped
    // Save and restore carry the sets and the choice of the active one.
    feed(ESC + "(0" + ESC + "7" + ESC + "(B" + ESC + "8q");
    // Column 18 because 18 characters went before: the 17 glyphs above and the blank for "_",
    // which row() leaves off at the end. The DEL took no cell.
    EXPECT_EQ(screen.character(2, 18), 0xC4);
}

TEST_F(VtTest, ColumnModeClearsTheScreenAndEndsOriginMode) {
    feed("text" + CSI + "?6h" + CSI + "?3h");
    EXPECT_EQ(setup.lastColumn, 131);
    EXPECT_EQ(setup.originRelative, 0);
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(cursorRow(), 0);
    // Column 132 can be written now, and 133 is clamped to it.
    feed(CSI + "1;132Hz" + CSI + "1;133H");
    EXPECT_EQ(screen.character(0, 131), 'z');
    EXPECT_EQ(cursorColumn(), 131);
    feed(CSI + "?3l");
    EXPECT_EQ(setup.lastColumn, 79);
    EXPECT_EQ(row(0), "");
}

TEST_F(VtTest, TabStops) {
    // The default stops are 8 columns apart, so the last one is at column 72 and none follows
    // column 75.
    at(1, 76);
    feed("\t");
    EXPECT_EQ(cursorColumn(), 79);  // no stop left: the last column
    at(1, 1);
    feed("\t");
    EXPECT_EQ(cursorColumn(), 8);
    // ESC H sets a stop at the cursor, here column 3, which then comes before the default one at
    // 8.
    feed(CSI + "1;4H" + ESC + "H" + CSI + "1;1H\t");
    EXPECT_EQ(cursorColumn(), 3);
    // CSI g clears the stop under the cursor, so it relies on the tab before it having stopped at
    // column 3.
    feed(CSI + "g" + CSI + "1;1H\t");
    EXPECT_EQ(cursorColumn(), 8);
    feed(CSI + "3g" + CSI + "1;1H\t");
    EXPECT_EQ(cursorColumn(), 79);
    // The reset homes the cursor and brings back the default stops.
    feed(ESC + "c\t");
    EXPECT_EQ(cursorColumn(), 8);
}

TEST_F(VtTest, ParameterLimitAndRendition) {
    feed(CSI + "0;0;0;0;0;0;0;0;0;0;1m");  // eleven parameters: all used
    EXPECT_EQ(screen.currentAttribute, 0x0F);
    // Neither the eleven 1s nor the 31 take effect: bold alone would have given 0x0F.
    feed(CSI + "0m" + CSI + "1;1;1;1;1;1;1;1;1;1;1;31m");  // the eleventh ';' abandons it
    EXPECT_EQ(screen.currentAttribute, 0x07);
    // Reverse swaps 0x07 to 0x70 and bold adds 0x08.
    feed(CSI + "m" + CSI + "7;1m");
    EXPECT_EQ(screen.currentAttribute, 0x78);
}

TEST_F(VtTest, StatusReports) {
    struct Case { std::string seq, reply; } cases[] = {
        {"15n", "\033[?10n"}, {"?15n", ""}, {"5n", "\033[0n"}, {"26n", "\033[?27;1n"},
        {"6n", "\033[5;10R"}, {"c", "\033[?1;2c"}, {"0c", "\033[?1;2c"}, {">c", ""}, {"7n", ""},
    };
    // Set once for the "6n" case; none of the requests before it moves the cursor.
    at(5, 10);
    for (const Case& c : cases) {
        // Replies pile up in the sink, so the last one has to go before the next request.
        sinks.replies.clear();
        feed(CSI + c.seq);
        EXPECT_EQ(sinks.replies, c.reply) << c.seq;
    }
    sinks.replies.clear();
    feed(ESC + "Z");
    EXPECT_EQ(sinks.replies, "\033[?1;2c");
    EXPECT_EQ(row(4), "");  // nothing of the sequences shows
}

TEST_F(VtTest, Vt220DeviceAttributesFollowTheControlPrefix) {
    start(EMULATION_VT220);
    // ESC SP G makes replies open with the single byte 0x9B, and ESC SP F goes back to ESC [. CSI
    // c and ESC Z ask for the same report.
    feed(ESC + " G" + CSI + "c");
    EXPECT_EQ(sinks.replies, "\x9b?62;1;2;6c");
    sinks.replies.clear();
    feed(ESC + " F" + ESC + "Z");
    EXPECT_EQ(sinks.replies, "\x1b[?62;1;2;6c");
    // A reset goes back to 7-bit controls whatever the line's data bits.
    feed(ESC + " G");
    portSettings.dataBits = 8;
    feed(ESC + "c");
    EXPECT_STREQ(csiPrefix, "\x1b[");
    EXPECT_STREQ(ss3Prefix, "\x1bO");
}

TEST_F(VtTest, Vt220EditingSequences) {
    // The VT100 rows expect unchanged text, as it ignores these sequences. "9P" asks for more than
    // the four characters left from the cursor on and removes just those.
    struct Case { std::uint16_t emulation; std::string seq, text; } cases[] = {
        {EMULATION_VT100, "@", "abcdef"}, {EMULATION_VT220, "@", "ab cdef"}, {EMULATION_VT220, "3@", "ab   cdef"},
        {EMULATION_VT100, "P", "abcdef"}, {EMULATION_VT220, "P", "abdef"}, {EMULATION_VT220, "9P", "ab"},
        {EMULATION_VT100, "X", "abcdef"}, {EMULATION_VT220, "2X", "ab  ef"},
    };
    for (const Case& c : cases) {
        start(c.emulation);
        feed(CSI + "44mabcdef" + CSI + "1;3H" + CSI + c.seq);
        EXPECT_EQ(row(0), c.text) << c.seq;
        EXPECT_EQ(cursorColumn(), 2) << c.seq;
        EXPECT_EQ(screen.currentAttribute, 0x17) << c.seq;
        // Inserted and erased cells take the normal attribute, not the blue background in force. P
        // is left out because it draws other text into that cell.
        if (c.emulation == EMULATION_VT220 && c.seq.find('P') == std::string::npos) {
            EXPECT_EQ(screen.attribute(0, 2), 0x07) << c.seq;
        }
    }
}

TEST_F(VtTest, EraseCharactersStopsAtTheEndOfTheLine) {
    start(EMULATION_VT220);
    sinks.captureOn = true;
    // Wrap is on, so 100 blanks written without a limit would run on and scroll. From column 77
    // three cells are left, which gives the three blanks captured.
    feed("top" + CSI + "?7h" + CSI + "24;75Habcde" + CSI + "24;78H" + CSI + "100X");
    EXPECT_EQ(row(0), "top");  // nothing scrolled
    EXPECT_EQ(row(23), std::string(74, ' ') + "abc");
    EXPECT_EQ(cursorRow(), 23);
    EXPECT_EQ(cursorColumn(), 77);
    EXPECT_EQ(sinks.captured, "topabcde   ");  // the erasing blanks are captured
}

TEST_F(VtTest, Erasing) {
    // Restarts and refills the screen for each case, then puts the cursor on the "w" of "row12".
    // Erasing to the end leaves "ro"; erasing from the start takes the "w" too and leaves "12"
    // after three blanks.
    auto fill = [&] {
        start(EMULATION_VT100);
        for (int r = 1; r <= 24; ++r) {
            at(r, 1);
            feed("row" + std::to_string(r));
        }
        at(12, 3);
    };
    struct Case { std::string seq, r0, r11, r23; int cursor; } cases[] = {
        {"J", "row1", "ro", "", 11}, {"1J", "", "   12", "row24", 11}, {"2J", "", "", "", 11},
        {"K", "row1", "ro", "row24", 11}, {"1K", "row1", "   12", "row24", 11}, {"2K", "row1", "", "row24", 11},
    };
    for (const Case& c : cases) {
        fill();
        feed(CSI + c.seq);
        EXPECT_EQ(row(0), c.r0) << c.seq;
        EXPECT_EQ(row(11), c.r11) << c.seq;
        EXPECT_EQ(row(23), c.r23) << c.seq;
        EXPECT_EQ(cursorRow(), c.cursor) << c.seq;
    }
}

TEST_F(VtTest, InsertDeleteLinesAndInsertMode) {
    // The inserted line pushes "2" down to row 3 and "3" out of the region.
    feed("1\r\n2\r\n3\r\n4" + CSI + "1;3r" + CSI + "2;1H" + CSI + "L");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "2");
    EXPECT_EQ(row(3), "4");  // below the region: untouched
    // The cursor is still on row 2, so the empty line and the "2" go, and empty lines fill up from
    // the bottom margin.
    feed(CSI + "2M");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "");
    feed(CSI + "r" + CSI + "1;1H" + CSI + "4hab" + CSI + "4l" + "c");
    EXPECT_EQ(row(0), "abc");  // "1" shifted right, then overwritten by c
    EXPECT_EQ(setup.insertMode, 0);
    // With insert mode left on, the X moves "abc" to the right instead of replacing the a.
    feed(CSI + "1;1H" + CSI + "4hX");
    EXPECT_EQ(row(0), "Xabc");
}

TEST_F(VtTest, LineEndsReachCaptureScrollBackAndPrinting) {
    sinks.captureOn = sinks.scrollBackOn = sinks.printingOn = true;
    // Backspace, bell, the rendition sequence and SO stay out of all three sinks; the tab is left
    // out of the printed text alone.
    feed("ab\r\n\tc\b\a" + CSI + "1m" + "\x0e");
    EXPECT_EQ(sinks.captured, "ab\r\n\tc");
    EXPECT_EQ(sinks.scrollBack, "ab\r\n\tc");
    EXPECT_EQ(sinks.printed, "ab\r\nc");
    // A line feed now returns to the first column too, and the capture gets CR LF for it. Without
    // this the d would stand in column 8, where the backspace left the cursor.
    setup.crlfForLf = 1;
    feed("\nd");
    EXPECT_EQ(row(2), "d");
    EXPECT_EQ(sinks.captured, "ab\r\n\tc\r\nd");
}

TEST_F(VtTest, PrinterControllerTakesTheTextUntilCsi4i) {
    // Text between CSI 5 i and CSI 4 i goes to the printer and not to the screen, the tab as four
    // blanks. The Z then goes on where "on screen" ended.
    feed("on screen" + CSI + "5iab\r\n\tc" + CSI + "1mX" + CSI + "4i" + "Z");
    EXPECT_EQ(sinks.printer, "ab\r\n    cX");
    EXPECT_EQ(row(0), "on screenZ");
    EXPECT_EQ(screen.currentAttribute, 0x0F);  // sequences are still interpreted
    feed(CSI + "0i");
    ASSERT_EQ(sinks.commands.size(), 1u);
    EXPECT_EQ(sinks.commands[0], 10038);
    // When the printer can't be opened, the text has to stay on the screen rather than be lost.
    sinks.printerOpens = false;
    feed(CSI + "5iW");
    EXPECT_EQ(row(0), "on screenZW");
}

TEST_F(VtTest, Vt220PrintingRequests) {
    start(EMULATION_VT220);
    // The first two requests each post a command, in the order sent; CSI ? 1 i hands over the
    // cursor line at its full width, padded with blanks to 80.
    feed("line" + CSI + "?5i" + CSI + "?4i" + CSI + "?1i");
    EXPECT_EQ(sinks.commands, (std::vector<int>{987, 988}));
    EXPECT_EQ(sinks.screenLine, "line" + std::string(76, ' '));
}

// The program's own sinks keep the printer defaults: the cursor line goes
// through the print layer to the spooler for "PRN" (a stand-in `lp` first on
// PATH records it) and no file of that name appears in the working directory.
class PrintLayerSinks : public RecordingSinks {
public:
    // The qualified calls go past RecordingSinks, whose overrides would record the data instead of
    // printing it.
    bool openPrinterController(const char* d) override { return TerminalSinks::openPrinterController(d); }
    void writePrinterController(const std::uint8_t* p, std::size_t n) override {
        TerminalSinks::writePrinterController(p, n);
    }
    void closePrinterController() override { TerminalSinks::closePrinterController(); }
    void printScreenLine(const char* d, const std::uint8_t* p, std::size_t n) override {
        TerminalSinks::printScreenLine(d, p, n);
    }
};

TEST_F(VtTest, PrintRequestsGoToThePrintDeviceNeverToAFileNamedPrn) {
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time apart, and remove_all clears what an earlier run
    // with the same id left.
    fs::path dir = fs::temp_directory_path() / ("kv_vtprint_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    {
        // The inner block closes the script, so that its text is written out before anything runs
        // it.
        std::ofstream lp(dir / "bin" / "lp");
        // Appends its input, so the line and the controller text add up in one file even when they
        // come as separate jobs.
        lp << "#!/bin/sh\ncat >> \"$(dirname \"$0\")/../printed\"\n";
    }
    fs::permissions(dir / "bin" / "lp", fs::perms::owner_all);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
    fs::path oldDir = fs::current_path();
    // A file wrongly created as "PRN" would be relative to the working directory, and so turn up
    // here.
    fs::current_path(dir);

    PrintLayerSinks printing;
    setTerminalSinks(&printing);
    start(EMULATION_VT220);
    std::snprintf(setup.printDevice, sizeof setup.printDevice, "PRN");
    feed("line" + CSI + "?1i" + CSI + "5iab" + CSI + "4i");
    // The test's own sinks go back in place before the local object ends, as the emulation is
    // given just a pointer to it.
    setTerminalSinks(&sinks);

    std::string printed;
    // The print command runs on its own, so its output is polled for up to 200 times 10 ms. The 82
    // bytes are the 80 cells of the line and "ab".
    for (int i = 0; i < 200 && printed.size() < 82; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir / "printed");
        printed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Directory and PATH belong to the whole process, so both are put back before the checks,
    // which don't end the test when they fail, so the cleanup still runs.
    fs::current_path(oldDir);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(fs::exists(dir / "PRN"));
    EXPECT_EQ(printed.size(), 82u);
    EXPECT_NE(printed.find("line" + std::string(76, ' ')), std::string::npos);
    EXPECT_NE(printed.find("ab"), std::string::npos);
    EXPECT_EQ(row(0), "line");
    fs::remove_all(dir);
}

TEST_F(VtTest, SequencesAndControlStringsNeverShow) {
    // Chunks split anywhere: every piece boundary of the stream is tried.
    const std::string stream = CSI + ">c" + CSI + "!p" + CSI + "?25$p" + CSI + "\x18" + ESC + "]0;title\x07" +
                               ESC + "]2;t" + ESC + "\\" + ESC + "Pq#0;2;0;0;0" + ESC + "\\" + ESC + "_apc" +
                               ESC + "\\" + ESC + "^pm" + ESC + "\\" + ESC + "Xsos\x9c" + ESC + "%G" + ESC + "(%5" +
                               ESC + "#3" + CSI + "1;2;3;4;5;6;7;8;9;10;11;12;13m" + "ok";
    // Both pieces hold at least one byte. The restart keeps one split from affecting the next, and
    // the assertion stops at the first that fails and names it.
    for (std::size_t split = 1; split < stream.size(); ++split) {
        start(EMULATION_VT220);
        feed(stream.substr(0, split));
        feed(stream.substr(split));
        ASSERT_EQ(row(0), "ok") << split;
    }
    // CSI > c may be answered with ESC [ >, but a reply that begins with ESC [ ? would mean that
    // the mode request ?25$p was answered.
    EXPECT_EQ(sinks.replies.find("\033[?"), std::string::npos);
}

TEST_F(VtTest, ControlsInsideSequences) {
    struct Case { std::string bytes, row0, row1; } cases[] = {
        {CSI + "2\b;5Hx", "", "    x"},             // BS executed, CUP 2;5 still acted on
        {"ab" + CSI + "1\r;1Hx", "xb", ""},        // CR inside
        {CSI + "2;\n5Hx", "", "    x"},            // LF inside
        {"a" + CSI + "12" + ESC + "[2;3Hb", "a", "  b"},  // ESC restarts
        {"a" + CSI + "12\x18" "b" + ESC + "\x1a" "c", "abc", ""},  // CAN, SUB abandon
        {"a\x7f" "b" + ESC + "(0q\x7fq" + ESC + "(B", "ab\xC4\xC4", ""},  // DEL ignored
    };
    for (const Case& c : cases) {
        start(EMULATION_VT100);
        feed(c.bytes);
        EXPECT_EQ(row(0), c.row0) << c.bytes;
        EXPECT_EQ(row(1), c.row1) << c.bytes;
    }
}

TEST_F(VtTest, Vt220CharacterSetsAndShifts) {
    start(EMULATION_VT220);
    // G2 gets the graphics set and G3 the UK set. ESC N and ESC O shift one character, so the q
    // and # after them are plain again; ESC n and ESC o hold until SI returns to G0.
    feed(ESC + "*0" + ESC + "+A" + "q" + ESC + "Nq" + "q" + ESC + "O#" + "#" + ESC + "nq" + ESC + "o#\x0fq");
    EXPECT_EQ(row(0), "q\xC4q\x9c#\xC4\x9cq");
    start(EMULATION_VT100);  // no G2/G3 on a VT100
    feed(ESC + "*0" + ESC + "Nq" + ESC + "nq");
    EXPECT_EQ(row(0), "qq");
}

TEST_F(VtTest, AlignmentSaveRestoreAndReports) {
    feed(ESC + "#8");
    EXPECT_EQ(row(0), std::string(80, 'E'));
    EXPECT_EQ(row(23), std::string(80, 'E'));
    EXPECT_EQ(cursorRow(), 0);
    // DECSC/DECRC carry the rendition, the sets and origin mode.
    feed(CSI + "1;4m" + ESC + "(0" + CSI + "5;10r" + CSI + "?6h" + ESC + "7" + CSI + "m" + ESC + "(B" + CSI +
         "?6l" + CSI + "20;1H" + ESC + "8q");
    // The q lands on the region's first row, not on row 20 where the cursor was left: the restore
    // brings back the saved position as well.
    EXPECT_EQ(screen.character(4, 0), 0xC4);
    EXPECT_EQ(screen.attribute(4, 0), 0x0F);
    EXPECT_EQ(screen.flags(4, 0), CELL_UNDERLINE);
    EXPECT_EQ(setup.originRelative, 1);
    // SGR 39 and 49 go back to the setup's colours; 5 blinks.
    feed(CSI + "0;31;44m" + CSI + "39m");
    // The sequence first gives 0x14, red on blue; 39 resets the foreground to 7 and keeps the
    // blue.
    EXPECT_EQ(screen.currentAttribute, 0x17);
    feed(CSI + "49;5m");
    // 49 brings the background back to 0, and blink sets the top bit: 0x07 becomes 0x87.
    EXPECT_EQ(screen.currentAttribute, 0x87);
    // Reports: DECREQTPARM as a VT100 sends it, secondary DA on the VT220 only.
    portSettings.baud = 9600;
    struct Case { std::uint16_t emulation; std::string seq, reply; } cases[] = {
        {EMULATION_VT100, "x", "\033[2;1;1;112;112;1;0x"}, {EMULATION_VT100, "1x", "\033[3;1;1;112;112;1;0x"},
        {EMULATION_VT100, ">c", ""}, {EMULATION_VT220, ">c", "\033[>1;10;0c"}, {EMULATION_VT220, "\x05", ""},
    };
    for (const Case& c : cases) {
        start(c.emulation);
        sinks.replies.clear();
        // ENQ is a control character of its own and goes out without the CSI prefix.
        feed(c.seq == "\x05" ? c.seq : CSI + c.seq);
        EXPECT_EQ(sinks.replies, c.reply) << c.seq;
    }
}

TEST_F(VtTest, LightBackgroundReversesTheWholeScreen) {
    // Colours are swapped in cells already on the screen, so "rev", written in reverse, now shows
    // as 0x07.
    feed("dark" + CSI + "7mrev" + CSI + "m" + CSI + "?5h");
    EXPECT_EQ(screen.attribute(0, 0), 0x70);
    EXPECT_EQ(screen.attribute(0, 4), 0x07);
    EXPECT_EQ(screen.attribute(10, 10), 0x70);  // blank cells too
    // Cells cleared while the mode is on take the swapped attribute as well.
    feed("new" + CSI + "2J");
    EXPECT_EQ(screen.attribute(0, 0), 0x70);
    feed(CSI + "?5l");
    EXPECT_EQ(screen.attribute(0, 0), 0x07);
}

TEST_F(VtTest, OneViewRefreshPerChunkAndTheDump) {
    // The counter keeps running, so the test compares it before and after. A chunk with text, a
    // line end and a cursor move still shows the view once, with the final cursor.
    unsigned long before = screen.viewsShown;
    feed("a\r\nb" + CSI + "2;5H");
    EXPECT_EQ(screen.viewsShown - before, 1u);
    EXPECT_EQ(screen.shownCursorRow, 1);
    EXPECT_EQ(screen.shownCursorColumn, 4);
    std::string dump = DumpScreen(screen, false);
    EXPECT_EQ(dump.substr(0, 4), "a\nb\n");
    EXPECT_NE(dump.find("\ncursor 1 4\n"), std::string::npos);
    int lines = 0;
    for (char c : dump) lines += c == '\n';
    // One line for each of the 24 rows and one for the cursor.
    EXPECT_EQ(lines, 24 + 1);
}

}  // namespace
}  // namespace kv::test
