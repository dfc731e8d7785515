// The VT emulations beside a reference screen on libvterm: short streams that
// exercise one rule each, and recordings of real full-screen programs
// (fixtures/record_programs.py) compared at every point where the program
// waited for a key.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "term/tests/TermFixture.h"
#include "term/tests/VtermReference.h"

namespace kv::test {
namespace {

// Keeps two screens in step: the emulation's global one, restarted by start(), and a VtermScreen
// that the test builds itself and passes to feedBoth().
class VtReferenceTest : public TermTest {
protected:
    // Reads a recording whole and in binary from below KAVRIX_SOURCE_DIR or, when that is unset,
    // the current directory. A file that doesn't open fails the test without stopping it and reads
    // as an empty string.
    static std::string fixture(const std::string& name) {
        const char* dir = std::getenv("KAVRIX_SOURCE_DIR");
        std::ifstream in(std::string(dir ? dir : ".") + "/term/tests/fixtures/" + name, std::ios::binary);
        EXPECT_TRUE(in) << name;
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Feeds the bytes in the receive thread's chunks to both screens.
    void feedBoth(VtermScreen& ref, const std::string& bytes) {
        // A sequence can straddle two chunks, so the emulation has to carry its parser state over:
        // 2000 bytes arrive as 998, 998 and 4. The reference takes them in one call.
        for (std::size_t pos = 0; pos < bytes.size(); pos += 998) feed(bytes.substr(pos, 998));
        ref.feed(bytes);
    }
};

TEST_F(VtReferenceTest, EachRuleDrawsAsTheReference) {
    const std::string E = "\x1b", C = "\x1b[";
    // Fills the 80 columns exactly and so leaves a wrap pending; the Z shows what became of the
    // last cell.
    const std::string line80 = std::string(79, 'a') + "Z";
    // Literals are split, as in "\x7f" "c", where the hex escape would otherwise take the next
    // letter as one more digit.
    struct Case { const char* name; std::string bytes; } cases[] = {
        {"pending wrap then text", line80 + "next"},
        {"pending wrap then CR LF", line80 + "\r\nnext"},
        {"pending wrap then LF", line80 + "\nnext"},
        {"pending wrap then BS", line80 + "\bX"},
        {"pending wrap then HT", C + "1;75H" + "abcdef\tX"},
        {"pending wrap then CUP", line80 + C + "5;5Hx"},
        {"pending wrap then DECSC/DECRC", line80 + E + "7" + E + "8X"},
        {"bottom-right never scrolls", "top" + C + "24;1H" + line80},
        {"bottom-right then one more", "top" + C + "24;1H" + line80 + "!"},
        {"wrap in a region", C + "5;10r" + C + "10;1H" + line80 + "wrapped" + C + "r"},
        {"wrap off overwrites", C + "?7l" + line80 + "xyz" + C + "?7h"},
        {"scroll fills with background", C + "7m" + C + "24;1Hrev\n\nnormal" + C + "m"},
        {"cursor moves clamp", C + "99A" + C + "99D*" + C + "99B" + C + "99C*" + C + "999;999H#" + C + "0;0H@"},
        {"origin mode clamps", C + "5;10r" + C + "?6h" + C + "99;1Hb" + C + "1;1Ht" + C + "?6l" + C + "r"},
        {"OSC to BEL and ST", "a" + E + "]0;title\x07" + "b" + E + "]2;other" + E + "\\c"},
        {"DCS", "a" + E + "P1$r0m" + E + "\\b" + E + "P+q544e\x9c" + "c"},
        {"intermediates", "a" + E + "(B" + E + "*B" + E + "+0" + E + "%G" + E + "#3" + E + "(%5b" + E + " Fc"},
        {"C0 inside CSI", C + "2\b;5H" + "x" + C + "1\r;2Hy" + C + "3;\n5Hz"},
        {"ESC inside CSI", "a" + C + "12" + C + "3;3Hb"},
        {"CAN and SUB", "a" + C + "12\x18" + "b" + C + "5\x1a" + "c"},
        {"DEL", "ab\x7f" "c" + E + "(0q\x7fq" + E + "(B"},
        {"DECALN", E + "#8" + C + "5;5Hx"},
        {"ED 2 keeps the cursor", "abc" + C + "3;7H" + C + "2Jx"},
        {"HT reaches the last column", "\t\t\t\t\t\t\t\t\t\t\tx"},
        {"SGR 1;7 and 4, 5", C + "1;7mbr" + C + "0;4mu" + C + "5mb" + C + "0mn"},
        {"insert mode at the margin", line80 + C + "1;78H" + C + "4hXY" + C + "4l"},
        {"IL and DL home the column", "1\r\n2\r\n3\r\n4" + C + "2;3H" + C + "Lx" + C + "3;4H" + C + "My"},
        {"reverse index at the top", "one" + C + "1;2H" + E + "Mtop"},
        {"tabs after a clear", C + "3g" + C + "1;20H" + E + "H" + C + "1;1H\tx\ty"},
    };
    for (const Case& c : cases) {
        for (std::uint16_t emulation : {EMULATION_VT100, EMULATION_VT220}) {
            // Each run restarts the emulation and builds a new reference, so no case begins with
            // the cursor or modes of another.
            start(emulation);
            VtermScreen ref(24, 80);
            feedBoth(ref, c.bytes);
            EXPECT_EQ(CompareWithReference(ref), "") << c.name << (emulation == EMULATION_VT220 ? " (VT220)" : "");
        }
    }
}

TEST_F(VtReferenceTest, RealProgramsDrawAsTheReferenceAtEveryQuietPoint) {
    EXPECT_EQ(setup.lineWrap, 1);  // the default of a new setup
    int screens = 0;
    for (const char* program : {"vim", "less", "top", "htop", "nano", "dialog", "whiptail", "mc", "tmux"}) {
        for (const char* term : {"vt100", "vt220"}) {
            std::string name = std::string(program) + "_" + term;
            std::string data = fixture(name + ".bin");
            // Byte offsets into the recording, separated by white space and in rising order;
            // reading stops at the end or at something that isn't a number.
            std::istringstream quiet(fixture(name + ".quiet"));
            start(std::string(term) == "vt220" ? EMULATION_VT220 : EMULATION_VT100);
            VtermScreen ref(24, 80);
            std::size_t done = 0, point;
            while (quiet >> point) {
                // An offset beyond the data would compare a screen that is not complete, so the
                // rest of the list is dropped.
                if (point > data.size()) break;
                // Feeds just the bytes since the last point: offsets 100 and 250 give bytes 0 to
                // 99, then 100 to 249. The screens carry on between points, so one early error can
                // show at later points too.
                feedBoth(ref, data.substr(done, point - done));
                done = point;
                ++screens;
                EXPECT_EQ(CompareWithReference(ref), "") << name << " at byte " << point;
            }
        }
    }
    // Empty offset lists would compare nothing and still pass the loop; over 100 screens from 18
    // recordings means more than five points each on average.
    EXPECT_GT(screens, 100);
}

}  // namespace
}  // namespace kv::test
