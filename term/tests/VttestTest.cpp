// What vttest (a real VT100 test program) wrote for the screens of its menus
// 1 (cursor movements) and 2 (screen features), recorded on a pty by
// fixtures/record_vttest.py, fed through the VT100 emulation screen by screen.
// Each check is what vttest's own text on that screen asks to see; where this
// emulation's rules draw something else, the check pins that difference and
// says why.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "term/tests/TermFixture.h"

namespace kv::test {
namespace {

class VttestTest : public TermTest {
protected:
    void SetUp() override {
        TermTest::SetUp();
        start(EMULATION_VT100);
    }
    // Feeds one recorded file the way the receive thread hands it over.
    void show(const std::string& name) {
        const char* dir = std::getenv("KAVRIX_SOURCE_DIR");
        std::string path = std::string(dir ? dir : ".") + "/term/tests/fixtures/" + name + ".bin";
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t pos = 0; pos < data.size(); pos += 998) feed(data.substr(pos, 998));
    }
    static std::string column(int c, int first, int last) {
        std::string s;
        for (int r = first; r <= last; ++r) s += static_cast<char>(kv::screen.character(r, c));
        return s;
    }
};

TEST_F(VttestTest, CursorMovements) {
    show("vttest_1_00");
    EXPECT_EQ(sinks.replies, "\033[?1;2c");  // vttest waits for this before its menu
    EXPECT_NE(row(4).find("Choose test type:"), std::string::npos);

    for (const char* name : {"vttest_1_01", "vttest_1_02"}) {
        show(name);
        int last = setup.lastColumn;
        SCOPED_TRACE(name);
        // "an unbroken border of *'s and +'s around the edge": the right
        // edges are there, one row higher than vttest draws them, and the text.
        EXPECT_EQ(column(last, 0, 21), std::string(22, '*'));
        EXPECT_EQ(column(last - 1, 0, 21), std::string(22, '+'));
        EXPECT_EQ(column(0, 2, 21), std::string(20, '*'));
        EXPECT_EQ(column(1, 0, 22), std::string(23, '+'));
        EXPECT_EQ(row(10).find("The screen should be cleared"), static_cast<std::size_t>(last / 2 - 27));
        // Differences: the '*' written into the bottom-right corner wraps at
        // once (there is no pending wrap) and scrolls the screen up a line, so
        // the top row of '*' is lost and the bottom row stays empty; the frame
        // of E's is missing (ESC # 8 is read and ignored); CUB 42 and CUF 42
        // move nowhere when they would pass the margin instead of stopping
        // there, so the '+' rows have gaps.
        EXPECT_NE(row(0), std::string(last + 1, '*'));
        EXPECT_EQ(row(23), "");
        EXPECT_EQ(row(8).find('E'), std::string::npos);
        EXPECT_EQ(row(1).substr(2, 9), std::string(9, ' '));
    }
    EXPECT_EQ(setup.lastColumn, 131);

    // Autowrap: the heading is right; the letters are not in order because the
    // cursor wraps as soon as the last column is written (no pending wrap) and
    // a wrap below the region scrolls the whole screen.
    show("vttest_1_03");
    EXPECT_EQ(setup.lastColumn, 79);
    EXPECT_EQ(row(0), "Test of autowrap, mixing control and print characters.");
    EXPECT_EQ(row(1), "The left/right margins should have letters in order:");
    EXPECT_NE(row(2).substr(0, 1), "I");
    show("vttest_1_04");
    EXPECT_EQ(setup.lastColumn, 131);
    EXPECT_EQ(row(0), "Test of autowrap, mixing control and print characters.");

    // "Below should be four identical lines": the first is; in the others a
    // BS, CR or VT inside the sequence ends it, so the rest shows as text.
    show("vttest_1_05");
    EXPECT_EQ(row(0), "Test of cursor-control characters inside ESC sequences.");
    EXPECT_EQ(row(3), "A B C D E F G H I");
    EXPECT_NE(row(4), "A B C D E F G H I");

    // "Two lines below you should see the sentence".
    show("vttest_1_06");
    EXPECT_EQ(row(3), "This is a correct sentence");
    show("vttest_1_end");
    EXPECT_NE(row(4).find("Choose test type:"), std::string::npos);
    EXPECT_EQ(sinks.replies, "\033[?1;2c");
}

TEST_F(VttestTest, ScreenFeatures) {
    show("vttest_2_00");
    // "three identical lines of *'s completely filling the top of the screen"
    show("vttest_2_01");
    for (int r = 0; r < 3; ++r) EXPECT_EQ(row(r), std::string(80, '*')) << r;
    EXPECT_EQ(row(3), "");

    // "These two lines should look the same."
    show("vttest_2_02");
    EXPECT_EQ(row(0), row(1));
    EXPECT_EQ(row(0).size(), 79u);

    // Column modes: the text is right; "light background" (reverse screen,
    // mode 5) changes nothing here, so 2_03 and 2_04 show a dark one.
    struct Mode { const char* name; int last; const char* text; } modes[] = {
        {"vttest_2_03", 131, "This is 132 column mode, light background."},
        {"vttest_2_04", 79, "This is 80 column mode, light background."},
        {"vttest_2_05", 131, "This is 132 column mode, dark background."},
        {"vttest_2_06", 79, "This is 80 column mode, dark background."},
    };
    for (const Mode& m : modes) {
        show(m.name);
        SCOPED_TRACE(m.name);
        EXPECT_EQ(setup.lastColumn, m.last);
        EXPECT_EQ(row(0).size(), static_cast<std::size_t>(m.last));
        for (int r = 2; r <= 19; ++r) EXPECT_EQ(row(r).find(m.text), static_cast<std::size_t>(r)) << r;
        EXPECT_EQ(kv::screen.attribute(2, 2), 0x07);
    }

    // Soft and jump scroll in regions 12..13 and 1..24. The region scrolls
    // right, but the first lines land above it: ED 2 homes the cursor to the
    // top-left of the screen and CUD 24 past the margin moves nowhere.
    show("vttest_2_07");
    EXPECT_EQ(row(11), "Push <RETURN>");
    EXPECT_EQ(row(12), "Soft scroll down region [12..13] size 2 Line 29");
    EXPECT_EQ(row(0), "Soft scroll up region [12..13] size 2 Line 1");
    show("vttest_2_08");
    EXPECT_EQ(row(0), "Push <RETURN>");
    for (int r = 1; r <= 23; ++r)
        EXPECT_EQ(row(r), "Soft scroll down region [1..24] size 24 Line " + std::to_string(30 - r)) << r;
    show("vttest_2_09");
    EXPECT_EQ(row(12), "Jump scroll down region [12..13] size 2 Line 29");
    show("vttest_2_10");
    EXPECT_EQ(row(1), "Jump scroll down region [1..24] size 24 Line 29");

    // Origin mode.
    show("vttest_2_11");
    EXPECT_EQ(row(22), "This line should be the one above the bottom of the screen. Push <RETURN>");
    EXPECT_EQ(row(23), "Origin mode test. This line should be at the bottom of the screen.");
    show("vttest_2_12");
    EXPECT_EQ(row(0), "This line should be at the top of the screen. Push <RETURN>");
    EXPECT_EQ(row(23), "Origin mode test. This line should be at the bottom of the screen.");

    // Graphic rendition: bold and negative are drawn; underline and blink
    // have no attribute bit in this rendition table and draw as vanilla.
    show("vttest_2_13");
    EXPECT_EQ(row(3).substr(0, 7), "vanilla");
    EXPECT_EQ(kv::screen.attribute(3, 0), 0x07);
    EXPECT_EQ(kv::screen.attribute(3, 39), 0x0F);  // bold
    EXPECT_EQ(kv::screen.attribute(11, 0), 0x70);  // negative
    EXPECT_EQ(kv::screen.attribute(5, 5), 0x07);   // underline: not shown
    EXPECT_EQ(row(22), "Dark background. Push <RETURN>");
    show("vttest_2_14");
    EXPECT_EQ(row(22), "Light background. Push <RETURN>");

    // "ten characters of each flavour, and a rectangle of 5 x 4 A's filling
    // the top left of the screen"
    show("vttest_2_15");
    for (int r = 0; r < 4; ++r) EXPECT_EQ(row(r), "AAAAA") << r;
    EXPECT_EQ(row(4), "");
    std::string stars = row(9), line = row(11), diamonds = row(15);
    for (int k = 0; k < 5; ++k) {
        int c = 11 + 12 * k;
        EXPECT_EQ(stars.substr(c, 10), std::string(10, '*')) << k;
        EXPECT_EQ(line.substr(c, 10), std::string(10, '\xC4')) << k;
        EXPECT_EQ(diamonds.substr(c, 10), std::string(10, '\x04')) << k;
    }
    EXPECT_EQ(kv::screen.attribute(9, 23), 0x0F);  // bold stars
    EXPECT_EQ(kv::screen.attribute(9, 59), 0x70);  // reversed stars
    show("vttest_2_end");
    EXPECT_EQ(sinks.replies, "\033[?1;2c");
}

}  // namespace
}  // namespace kv::test
