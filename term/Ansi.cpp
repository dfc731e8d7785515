// The ANSI interpreter: reads each escape sequence as a whole string from ESC
// to its final character (the first ASCII letter or '!'), keeping an incomplete
// one for the next chunk however it is cut; the text between sequences goes to
// the TTY writer. The page is the last `setup.ansiPageLength` rows of the tall
// page (page top … page bottom − 1); cursor moves stay on it. Also the graphic
// rendition shared with the VT emulation.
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
// The longest sequence, ESC to final: an ESC followed by this many bytes
// without a final was no sequence, and the bytes are shown as text.
constexpr int SEQUENCE_MAX = 256;
constexpr int LAST_PAGE_ROW = 240;

struct AnsiState {
    std::uint8_t pending[SEQUENCE_MAX] = {};
    int pendingLength = 0;
    int savedRow = 0;  // relative to the page top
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

int pageLength() { return std::clamp<int>(setup.ansiPageLength, 1, LAST_PAGE_ROW); }
int pageTop() { return std::max(screen.pageBottom - pageLength(), 0); }
int pageLastRow() { return std::min(pageTop() + pageLength() - 1, LAST_PAGE_ROW); }

// The first parameter as a count: read whole; missing or 0 counts as 1.
int countParameter(const std::uint8_t* text, const std::uint8_t* final) {
    unsigned n = 0;
    forEachParameter(text, final, [&](int i, unsigned v) {
        if (i == 0) n = v;
    });
    return n == 0 ? 1 : static_cast<int>(n);
}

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
            // Moves stop at the page's edges (ESC[255B ESC[255C is how a host
            // finds the page's size).
            const int n = countParameter(text, final);
            if (f == 'A') {
                row = std::max(row - n, std::min(pageTop(), row));
            } else if (f == 'B') {
                row = std::min(row + n, std::max(pageLastRow(), row));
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
            row = top + std::clamp(static_cast<int>(r) - 1, 0, pageLastRow() - top);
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
                if (row + 1 <= pageLastRow()) g.clearRect(row + 1, 0, pageLastRow(), LAST_GRID_COLUMN);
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
            if (before == '6') replyFormatted("\033[%d;%dR", std::clamp(row - pageTop() + 1, 1, pageLength()), col + 1);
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
            // Kept as a place on the page: the page may slide down meanwhile.
            ansi.savedRow = std::max(row - pageTop(), 0);
            ansi.savedColumn = col;
            break;
        case 'u':
            row = std::min(pageTop() + ansi.savedRow, pageLastRow());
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
    ScreenBuffer& g = screen;
    // The cursor is on the page (it may come from another emulation or a
    // restored screen).
    if (g.cursorRow >= g.pageBottom) g.pageBottom = static_cast<std::uint16_t>(std::min<int>(g.cursorRow, LAST_PAGE_ROW) + 1);

    while (p < end) {
        if (ansi.pendingLength > 0) {
            // A sequence begun in an earlier chunk: look for its final in the
            // bytes that still fit.
            const std::uint8_t* limit = p + std::min<std::size_t>(SEQUENCE_MAX - ansi.pendingLength, end - p);
            const std::uint8_t* final = findFinal(p, limit);
            const std::uint8_t* upTo = final ? final + 1 : limit;
            std::memcpy(ansi.pending + ansi.pendingLength, p, upTo - p);
            ansi.pendingLength += static_cast<int>(upTo - p);
            p = upTo;
            if (final) {
                const int length = ansi.pendingLength;
                ansi.pendingLength = 0;
                act(ansi.pending, ansi.pending + length - 1);
                continue;
            }
            if (ansi.pendingLength < SEQUENCE_MAX) return;  // wait for more
            ansi.pendingLength = 0;
            TtyWrite(ansi.pending, SEQUENCE_MAX, true);
            continue;
        }
        const std::uint8_t* esc = static_cast<const std::uint8_t*>(std::memchr(p, ESC, end - p));
        if (!esc) {
            TtyWrite(p, end - p, true);
            return;
        }
        if (esc > p) TtyWrite(p, esc - p, true);
        const std::size_t rest = end - esc;
        const std::uint8_t* limit = esc + std::min<std::size_t>(rest, SEQUENCE_MAX);
        const std::uint8_t* final = findFinal(esc + 1, limit);
        if (final) {
            act(esc, final);
            p = final + 1;
        } else if (rest < SEQUENCE_MAX) {
            std::memcpy(ansi.pending, esc, rest);
            ansi.pendingLength = static_cast<int>(rest);
            return;
        } else {
            TtyWrite(esc, SEQUENCE_MAX, true);  // no final within reach: text
            p = esc + SEQUENCE_MAX;
        }
    }
}

}  // namespace kv
