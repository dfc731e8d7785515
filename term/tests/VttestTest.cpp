// What vttest (a real VT100 test program) wrote for the screens of its menus
// 1 (cursor movements), 2 (screen features) and 8 (VT102 features), recorded
// on a pty by fixtures/record_vttest.py, fed through the emulation screen by
// screen. Every screen is compared with the libvterm reference; the checks of
// each menu are what vttest's own text on the screen asks to see.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "term/tests/TermFixture.h"
#include "term/tests/VtermReference.h"

namespace kv::test {
namespace {

class VttestTest : public TermTest {
protected:
    std::unique_ptr<VtermScreen> ref;

    void begin(std::uint16_t emulation) {
        start(emulation);
        ref = std::make_unique<VtermScreen>(24, 80);
    }
    // Feeds one recorded file the way the receive thread hands it over, and to
    // the reference.
    void show(const std::string& name) {
        const char* dir = std::getenv("KAVRIX_SOURCE_DIR");
        std::string path = std::string(dir ? dir : ".") + "/term/tests/fixtures/" + name + ".bin";
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t pos = 0; pos < data.size(); pos += 998) feed(data.substr(pos, 998));
        ref->feed(data);
    }
    // Shows the screen and expects it to match the reference.
    void same(const std::string& name) {
        show(name);
        EXPECT_EQ(CompareWithReference(*ref), "") << name;
    }
    static std::string column(int c, int first, int last) {
        std::string s;
        for (int r = first; r <= last; ++r) s += static_cast<char>(kv::screen.character(r, c));
        return s;
    }
};

TEST_F(VttestTest, CursorMovements) {
    begin(EMULATION_VT100);
    same("vttest_1_00");
    EXPECT_EQ(sinks.replies, "\033[?1;2c");  // vttest waits for this before its menu
    EXPECT_NE(row(4).find("Choose test type:"), std::string::npos);

    for (const char* name : {"vttest_1_01", "vttest_1_02"}) {
        same(name);
        SCOPED_TRACE(name);
        // "an unbroken border of *'s and +'s around the edge" and "a frame of
        // E's around this text with one (1) free position around it"
        int last = setup.lastColumn;
        EXPECT_EQ(row(0), std::string(last + 1, '*'));
        EXPECT_EQ(row(23), std::string(last + 1, '*'));
        EXPECT_EQ(row(1), "*" + std::string(last - 1, '+') + "*");
        EXPECT_EQ(column(last, 0, 23), std::string(24, '*'));
        EXPECT_EQ(column(last - 1, 1, 22), std::string(22, '+'));
        EXPECT_EQ(column(0, 0, 23), std::string(24, '*'));
        EXPECT_EQ(row(8).substr(last / 2 - 5, 10), std::string(10, 'E'));
        EXPECT_NE(row(10).find("The screen should be cleared"), std::string::npos);
    }
    EXPECT_EQ(setup.lastColumn, 131);

    // "The left/right margins should have letters in order"
    for (const char* name : {"vttest_1_03", "vttest_1_04"}) {
        same(name);
        SCOPED_TRACE(name);
        int last = setup.lastColumn;
        for (int r = 2; r <= 19; ++r) {
            EXPECT_EQ(screen.character(r, 0), 'I' + r - 2) << r;
            EXPECT_EQ(screen.character(r, last), 'i' + r - 2) << r;
        }
    }

    // "Below should be four identical lines"
    same("vttest_1_05");
    for (int r = 3; r <= 6; ++r) EXPECT_EQ(row(r), "A B C D E F G H I") << r;

    // "Two lines below you should see the sentence"
    same("vttest_1_06");
    EXPECT_EQ(row(3), "This is a correct sentence");
    same("vttest_1_end");
    EXPECT_EQ(sinks.replies, "\033[?1;2c");
}

TEST_F(VttestTest, ScreenFeatures) {
    begin(EMULATION_VT100);
    same("vttest_2_00");
    // "three identical lines of *'s completely filling the top of the screen"
    same("vttest_2_01");
    for (int r = 0; r < 3; ++r) EXPECT_EQ(row(r), std::string(80, '*')) << r;
    same("vttest_2_02");  // "These two lines should look the same."
    EXPECT_EQ(row(0), row(1));

    // Column modes with light and dark background.
    struct Mode { const char* name; int last; const char* text; std::uint8_t attribute; } modes[] = {
        {"vttest_2_03", 131, "This is 132 column mode, light background.", 0x70},
        {"vttest_2_04", 79, "This is 80 column mode, light background.", 0x70},
        {"vttest_2_05", 131, "This is 132 column mode, dark background.", 0x07},
        {"vttest_2_06", 79, "This is 80 column mode, dark background.", 0x07},
    };
    for (const Mode& m : modes) {
        same(m.name);
        SCOPED_TRACE(m.name);
        EXPECT_EQ(setup.lastColumn, m.last);
        for (int r = 2; r <= 19; ++r) EXPECT_EQ(row(r).find(m.text), static_cast<std::size_t>(r)) << r;
        EXPECT_EQ(kv::screen.attribute(2, 2), m.attribute);
    }

    // Soft and jump scroll in regions 12..13 and 1..24, origin mode.
    for (const char* name : {"vttest_2_07", "vttest_2_08", "vttest_2_09", "vttest_2_10"}) same(name);
    same("vttest_2_11");
    EXPECT_EQ(row(22), "This line should be the one above the bottom of the screen. Push <RETURN>");
    EXPECT_EQ(row(23), "Origin mode test. This line should be at the bottom of the screen.");
    same("vttest_2_12");
    EXPECT_EQ(row(0), "This line should be at the top of the screen. Push <RETURN>");

    // Graphic rendition: bold, underline, blink and negative each take effect.
    same("vttest_2_13");
    EXPECT_EQ(kv::screen.attribute(3, 0), 0x07);   // vanilla
    EXPECT_EQ(kv::screen.attribute(3, 39), 0x0F);  // bold
    EXPECT_EQ(kv::screen.flags(5, 5), CELL_UNDERLINE);
    EXPECT_EQ(kv::screen.attribute(7, 0), 0x87);   // blink
    EXPECT_EQ(kv::screen.attribute(11, 0), 0x70);  // negative
    EXPECT_EQ(kv::screen.attribute(11, 39), 0x78); // bold negative
    // "Light background": the whole screen, text drawn before included.
    same("vttest_2_14");
    EXPECT_EQ(kv::screen.attribute(3, 0), 0x70);
    EXPECT_EQ(kv::screen.attribute(11, 0), 0x07);

    // "ten characters of each flavour, and a rectangle of 5 x 4 A's filling
    // the top left of the screen": DECSC/DECRC keep the rendition and the
    // character sets (libvterm restores neither the G0 designation here, so
    // the second five diamonds show as '`' there).
    show("vttest_2_15");
    for (int r = 0; r < 4; ++r) EXPECT_EQ(row(r), "AAAAA") << r;
    std::string stars = row(9), line = row(11), diamonds = row(15);
    for (int k = 0; k < 5; ++k) {
        int c = 11 + 12 * k;
        EXPECT_EQ(stars.substr(c, 10), std::string(10, '*')) << k;
        EXPECT_EQ(line.substr(c, 10), std::string(10, '\xC4')) << k;
        EXPECT_EQ(diamonds.substr(c, 10), std::string(10, '\x04')) << k;
    }
    EXPECT_EQ(kv::screen.attribute(9, 23), 0x0F);  // bold stars
    EXPECT_EQ(kv::screen.attribute(9, 59), 0x70);  // reversed stars
    EXPECT_EQ(kv::screen.attribute(9, 64), 0x70);  // after DECRC too
    show("vttest_2_end");
    EXPECT_EQ(sinks.replies, "\033[?1;2c");
}

// "These are the installed character sets": ASCII, British and DEC special
// graphics in G0 and G1; the alternate ROM sets are not installed and show
// as ASCII.
TEST_F(VttestTest, CharacterSets) {
    begin(EMULATION_VT100);
    same("vttest_3_00");
    // libvterm leaves '_' of the graphics set as it is; the DEC set has a blank there.
    show("vttest_3_01");
    int british = -1, graphics = -1;
    for (int r = 0; r < 24; ++r) {
        if (row(r) == "Character set A (British)") british = r;
        if (row(r).rfind("Character set 0", 0) == 0) graphics = r;
    }
    ASSERT_GE(british, 0);
    ASSERT_GE(graphics, 0);
    EXPECT_NE(row(british + 1).find("!\"\x9c$%&"), std::string::npos);
    EXPECT_EQ(row(graphics + 3).substr(9, 5), "\x04\xB0\x09\x0C\x0D");
    EXPECT_EQ(row(graphics + 3).substr(9 + 30, 1), "\x07");  // '~'
    EXPECT_EQ(row(graphics + 2).substr(9 + 30, 2), "^ ");    // '_' is a blank
    same("vttest_3_end");
}

// Insert and delete characters and lines, insert mode: the VT220 has them.
TEST_F(VttestTest, Vt102FeaturesOnTheVt220) {
    begin(EMULATION_VT220);
    for (int n = 0; n <= 14; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "vttest_8_%02d", n);
        same(name);
    }
    same("vttest_8_end");
}

}  // namespace
}  // namespace kv::test
