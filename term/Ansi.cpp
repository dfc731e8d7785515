// The ANSI interpreter: reads each escape sequence as a whole string from ESC
// to its final character (the first ASCII letter or '!'), keeping an incomplete
// one of at most 15 characters for the next chunk; the text between sequences
// goes to the TTY writer. Also the graphic rendition shared with the VT
// emulation.
#include <algorithm>
#include <cstring>

#include "config/Setup.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/Sinks.h"

namespace kv {

const char ANSI_SECONDARY_DA_FIRST[7] = "000233";
const char ANSI_SECONDARY_DA_SECOND[11] = "0000000000";

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr int PENDING_MAX = 15;
constexpr int PENDING_GIVE_UP = 14;
constexpr int LAST_PAGE_ROW = 240;

struct AnsiState {
    std::uint8_t pending[PENDING_MAX + 1] = {};
    int pendingLength = 0;
    int savedRow = 0;
    int savedColumn = 0;
} ansi;

// The attribute remembered by rendition 7 for rendition 27; -1 = none.
int savedReverse = -1;

bool isFinal(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '!'; }
bool isDigit(std::uint8_t b) { return b >= '0' && b <= '9'; }

const std::uint8_t* findFinal(const std::uint8_t* p, const std::uint8_t* end) {
    for (; p < end; ++p)
        if (isFinal(*p)) return p;
    return nullptr;
}

// The ';'-separated decimal parameters of [text, end) (a leading '[' is
// skipped); an empty parameter is 0. Returns how many there are, and calls
// fn for each in order.
template <typename Fn>
int forEachParameter(const std::uint8_t* text, const std::uint8_t* end, Fn fn) {
    if (text < end && *text == '[') ++text;
    int count = 0;
    const std::uint8_t* p = text;
    while (true) {
        unsigned value = 0;
        while (p < end && isDigit(*p)) {
            value = std::min(value * 10 + (*p - '0'), 99999u);
            ++p;
        }
        while (p < end && *p != ';') ++p;  // the rest of a parameter that is not a number
        fn(count, value);
        ++count;
        if (p >= end) break;
        ++p;  // ';'
    }
    return count;
}

int pageTop() { return screen.pageBottom - std::clamp<int>(setup.ansiPageLength, 1, LAST_PAGE_ROW); }

void reply(const char* text, std::size_t n) {
    TerminalSinks& sinks = terminalSinks();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    if (sinks.recording()) sinks.recordSent(bytes, n);
    sinks.sendReply(bytes, n);
}

void replyFormatted(const char* format, int a, int b) {
    char text[64];
    int n = std::snprintf(text, sizeof text, format, a, b);
    if (n > 0) reply(text, static_cast<std::size_t>(n));
}

// Acts on the sequence [seq, final]; seq[0] is the ESC.
void act(const std::uint8_t* seq, const std::uint8_t* final) {
    ScreenBuffer& g = screen;
    const std::uint8_t f = *final;
    const std::uint8_t* text = seq + 1;  // parameter text: text … final − 1
    const std::uint8_t before = final[-1];
    const int last = g.displayLastColumn;
    int row = g.cursorRow;
    int col = g.cursorColumn;

    switch (f) {
        case 'A': case 'B': case 'C': case 'D': {
            int n = 1;
            if (before != '[') {
                // Only the last one or two characters before the final count.
                if (final - seq >= 3 && isDigit(final[-2])) {
                    n = final[-2] - '0';
                    if (isDigit(before)) n = n * 10 + (before - '0');
                } else {
                    n = isDigit(before) ? before - '0' : 0;
                }
            }
            if (f == 'A') {
                row = std::max(row - n, 0);
            } else if (f == 'B') {
                row += n;
                if (row > LAST_PAGE_ROW) {
                    g.reportScrolledOff(std::min(row - LAST_PAGE_ROW, LAST_PAGE_ROW + 1));
                    g.scrollUp(0, 0, LAST_PAGE_ROW, LAST_GRID_COLUMN, row - LAST_PAGE_ROW);
                    row = LAST_PAGE_ROW;
                }
            } else if (f == 'C') {
                col = std::min(col + n, last);
            } else {
                col = std::max(col - n, 0);
            }
            break;
        }
        case 'H': case 'f': {
            int top = pageTop();
            if (before == '[' || final == text) {
                row = std::clamp(top, 0, LAST_PAGE_ROW);
                col = 0;
                g.setViewOrigin(std::min(std::max(top, 0), g.maxViewOriginRow()), g.viewOriginColumn);
                break;
            }
            unsigned r = 0, c = 0;
            int count = forEachParameter(text, final, [&](int i, unsigned v) {
                if (i == 0) r = v;
                if (i == 1) c = v;
            });
            row = std::clamp(top + std::max(static_cast<int>(r) - 1, 0), 0, LAST_PAGE_ROW);
            if (count == 1) {
                col = 0;
            } else {
                int target = std::max(static_cast<int>(c) - 1, 0);
                if (target <= last) col = target;
            }
            break;
        }
        case 'J':
            if (before == '[' || before == '0') {
                g.clearRect(row, col, row, last);
                if (row + 1 <= g.pageBottom) g.clearRect(row + 1, 0, g.pageBottom, LAST_GRID_COLUMN);
            } else if (before == '1') {
                g.clearRect(row, 0, row, col);
                if (row > 0) g.clearRect(0, 0, row - 1, LAST_GRID_COLUMN);
            } else if (before == '2') {
                NewPage(true);
                return;
            }
            break;
        case 'K':
            if (before == '[' || before == '0') g.clearRect(row, col, row, last);
            else if (before == '1') g.clearRect(row, 0, row, col);
            else if (before == '2') g.clearRect(row, 0, row, LAST_GRID_COLUMN);
            break;
        case 'm':
            if (setup.ignoreAnsiColor) break;
            forEachParameter(text, final, [](int, unsigned v) { ApplyRendition(v); });
            break;
        case 'n':
            if (before == '6') replyFormatted("\033[%d;%dR", row - pageTop() + 1, col + 1);
            break;
        case 'c': {
            if (std::memchr(text, '>', final - text)) {
                char out[64];
                int n = std::snprintf(out, sizeof out, "\033[18;22;%s;%sc", ANSI_SECONDARY_DA_FIRST,
                                      ANSI_SECONDARY_DA_SECOND);
                reply(out, static_cast<std::size_t>(n));
            } else {
                reply("\033[?1;2c", 7);
            }
            break;
        }
        case 's':
            ansi.savedRow = row;
            ansi.savedColumn = col;
            break;
        case 'u':
            row = ansi.savedRow;
            col = ansi.savedColumn;
            break;
        default:
            break;  // other letters and '!' end a sequence that does nothing
    }
    g.cursorRow = static_cast<std::uint16_t>(row);
    g.cursorColumn = static_cast<std::uint16_t>(col);
}

}  // namespace

void ApplyRendition(unsigned p) {
    static const std::uint8_t colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    ScreenBuffer& g = screen;
    std::uint8_t a = g.currentAttribute;
    if (p == 0) {
        a = setup.textAttribute;
        savedReverse = -1;
    } else if (p == 1) {
        a |= 0x08;
    } else if (p == 7) {
        savedReverse = a;
        a = 0x70;
    } else if (p == 22) {
        a &= 0x07;
    } else if (p == 27) {
        if (savedReverse >= 0) {
            a = static_cast<std::uint8_t>(savedReverse);
            savedReverse = -1;
        } else {
            a = setup.textAttribute;
        }
    } else if (p >= 30 && p <= 37) {
        a = static_cast<std::uint8_t>((a & ~0x07) | colour[p - 30]);
    } else if (p >= 40 && p <= 47) {
        a = static_cast<std::uint8_t>((a & 0x0F) | (colour[p - 40] << 4));
    } else {
        return;
    }
    g.setAttribute(a);
}

void ClearAnsiPending() { ansi.pendingLength = 0; }

int AnsiPendingLength() { return ansi.pendingLength; }

void AnsiInterpret(const std::uint8_t* data, std::size_t n) {
    const std::uint8_t* p = data;
    const std::uint8_t* end = data + n;

    if (ansi.pendingLength > 0) {
        int old = ansi.pendingLength;
        int take = static_cast<int>(std::min<std::size_t>(PENDING_MAX - old, n));
        std::memcpy(ansi.pending + old, p, take);
        ansi.pendingLength += take;
        const std::uint8_t* final = findFinal(ansi.pending, ansi.pending + ansi.pendingLength);
        if (!final) {
            if (ansi.pendingLength < PENDING_GIVE_UP) return;
            // Still no final after 14 characters: it was text after all.
            int length = ansi.pendingLength;
            ansi.pendingLength = 0;
            TtyWrite(ansi.pending, length);
            p += take;
        } else {
            int used = static_cast<int>(final - ansi.pending) + 1;
            ansi.pendingLength = 0;
            act(ansi.pending, final);
            p += used - old;
        }
    }

    while (p < end) {
        const std::uint8_t* esc = static_cast<const std::uint8_t*>(std::memchr(p, ESC, end - p));
        if (!esc) {
            TtyWrite(p, end - p);
            return;
        }
        if (esc > p) TtyWrite(p, esc - p);
        const std::uint8_t* final = findFinal(esc + 1, end);
        if (!final) {
            std::size_t rest = end - esc;
            if (rest > PENDING_MAX) {
                TtyWrite(esc, rest);
            } else {
                std::memcpy(ansi.pending, esc, rest);
                ansi.pendingLength = static_cast<int>(rest);
            }
            return;
        }
        act(esc, final);
        p = final + 1;
    }
}

}  // namespace kv
