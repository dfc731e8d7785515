// The ANSI emulation against a small model of the DOS ANSI.SYS console on real
// programs: less, nano, dialog and vim recorded at 80x25 with TERM=ansi.sys by
// fixtures/record_ansi.py. At every quiet point of a recording the page
// (the last 25 rows of the tall page) must show what the model shows, and the
// cursor must be where the model has it.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "term/tests/TermFixture.h"

namespace kv::test {
namespace {

// ANSI.SYS on an 80x25 screen: the sequences it acts on (cursor moves and
// positions, erase display 2 and erase line, save and restore), CR, LF (down a
// row only), BS (back without erasing), HT (to the next multiple of 8); a
// character in the last column wraps at once, and a line feed or wrap on the
// last row scrolls the screen. Colours are left out: only characters count.
class AnsiSysModel {
public:
    static constexpr int ROWS = 25, COLUMNS = 80;
    std::vector<std::string> rows = std::vector<std::string>(ROWS, std::string(COLUMNS, ' '));
    int row = 0, column = 0;

    void feed(const std::string& bytes) {
        for (char ch : bytes) byte(static_cast<unsigned char>(ch));
    }

private:
    int savedRow = 0, savedColumn = 0;
    bool inSequence = false;
    std::string sequence;

    void lineFeed() {
        if (++row < ROWS) return;
        rows.erase(rows.begin());
        rows.emplace_back(COLUMNS, ' ');
        row = ROWS - 1;
    }
    void advance() {
        if (++column < COLUMNS) return;
        column = 0;
        lineFeed();
    }
    void byte(unsigned char c) {
        if (inSequence) {
            sequence += static_cast<char>(c);
            if (std::isalpha(c)) {
                inSequence = false;
                act(static_cast<char>(c));
            }
            return;
        }
        switch (c) {
            case 0x1B: inSequence = true; sequence.clear(); return;
            case '\r': column = 0; return;
            case '\n': lineFeed(); return;
            case '\b': column = std::max(column - 1, 0); return;
            case '\t': do advance(); while (column % 8 != 0); return;
            case 0x07: case 0x00: return;
            default: rows[row][column] = static_cast<char>(c); advance(); return;
        }
    }
    void act(char final) {
        std::vector<int> p;
        std::stringstream text(sequence.substr(1, sequence.size() - 2));  // between '[' and the final
        for (std::string item; std::getline(text, item, ';');) p.push_back(std::atoi(item.c_str()));
        auto param = [&](std::size_t i) { return i < p.size() ? p[i] : 0; };
        const int n = std::max(param(0), 1);
        switch (final) {
            case 'A': row = std::max(row - n, 0); break;
            case 'B': row = std::min(row + n, ROWS - 1); break;
            case 'C': column = std::min(column + n, COLUMNS - 1); break;
            case 'D': column = std::max(column - n, 0); break;
            case 'H': case 'f':
                row = std::clamp(param(0) - 1, 0, ROWS - 1);
                column = std::clamp(param(1) - 1, 0, COLUMNS - 1);
                break;
            case 'J':
                if (param(0) == 2) {
                    for (auto& r : rows) r.assign(COLUMNS, ' ');
                    row = column = 0;
                }
                break;
            case 'K': rows[row].replace(column, COLUMNS - column, COLUMNS - column, ' '); break;
            case 's': savedRow = row; savedColumn = column; break;
            case 'u': row = savedRow; column = savedColumn; break;
            default: break;  // m, h, l, n: no change of characters or cursor
        }
    }
};

std::string readFixture(const std::string& name) {
    const char* dir = std::getenv("KAVRIX_SOURCE_DIR");
    std::ifstream in(std::string(dir ? dir : ".") + "/term/tests/fixtures/" + name + ".bin", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class AnsiSysTest : public TermTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AnsiSysTest, RealProgramsLookAsOnAnsiSys) {
    const std::size_t chunk = GetParam();
    struct Recording { const char* name; int points; } recordings[] = {
        {"less", 8}, {"nano", 5}, {"dialog", 4}, {"msgbox", 2}, {"vim", 6},
    };
    int compared = 0;
    for (const Recording& rec : recordings) {
        start(EMULATION_ANSI);
        AnsiSysModel model;
        for (int point = 0; point < rec.points; ++point) {
            char name[64];
            std::snprintf(name, sizeof name, "ansi_%s_%02d", rec.name, point);
            SCOPED_TRACE(name);
            std::string data = readFixture(name);
            ASSERT_FALSE(data.empty());
            model.feed(data);
            for (std::size_t pos = 0; pos < data.size(); pos += chunk) feed(data.substr(pos, chunk));
            const int top = std::max(screen.pageBottom - AnsiSysModel::ROWS, 0);
            std::string diff;
            for (int r = 0; r < AnsiSysModel::ROWS; ++r) {
                std::string got = row(top + r).substr(0, AnsiSysModel::COLUMNS);
                std::string want = trimmed(model.rows[r]);
                if (trimmed(got) != want) diff += "row " + std::to_string(r + 1) + ":\n  " + got + "\n  " + want + "\n";
            }
            EXPECT_EQ(diff, "");
            EXPECT_EQ(cursorRow() - top, model.row);
            EXPECT_EQ(cursorColumn(), model.column);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 25);
}

// As the receive thread hands chunks over (up to 998 bytes), and cut into
// small pieces so sequences are split across chunks.
INSTANTIATE_TEST_SUITE_P(Chunks, AnsiSysTest, ::testing::Values(998u, 7u, 1u));

}  // namespace
}  // namespace kv::test
