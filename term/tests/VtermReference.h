// A reference VT screen on libvterm, and the comparison of the emulation's
// screen with it: characters (DEC graphics and Latin-1 mapped to the glyph
// bytes this terminal shows), the rendition of every non-blank cell as the
// attribute byte and underline flag the VT emulation gives it, and the cursor.
#pragma once
#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "term/ScreenBuffer.h"
#include "term/Vt.h"

namespace kv::test {

class VtermScreen {
public:
    VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        static const VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks c{};
            c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
                if (prop == VTERM_PROP_REVERSE) static_cast<VtermScreen*>(user)->reverse_ = value->boolean;
                return 1;
            };
            return c;
        }();
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
    }
    ~VtermScreen() { vterm_free(vt_); }
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(const std::string& bytes) {
        // libvterm keeps its width on DECCOLM: the screen is resized here and
        // cleared, homed and given back its full region as the mode does.
        std::size_t done = 0;
        while (done < bytes.size()) {
            std::size_t at = bytes.find("\x1b[?3", done);
            if (at == std::string::npos || at + 5 > bytes.size()) break;
            char mode = bytes[at + 4];
            if (mode != 'h' && mode != 'l') {
                write(bytes.substr(done, at + 4 - done));
                done = at + 4;
                continue;
            }
            write(bytes.substr(done, at - done));
            done = at + 5;
            columns_ = mode == 'h' ? 132 : 80;
            vterm_set_size(vt_, rows_, columns_);
            write("\x1b[r\x1b[?6l\x1b[2J\x1b[H");
        }
        write(bytes.substr(done));
    }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    VTermPos cursor() const {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
        return p;
    }
    // DECSCNM: libvterm keeps it as a screen property, not in the cells.
    bool reverse() const { return reverse_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    void write(const std::string& bytes) {
        vterm_input_write(vt_, bytes.data(), bytes.size());
        char sink[4096];
        while (vterm_output_read(vt_, sink, sizeof sink) > 0) {
        }
    }
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, columns_;
    bool reverse_ = false;
};

// The glyph byte this terminal shows for a libvterm code point.
inline std::uint8_t GlyphFor(std::uint32_t codePoint) {
    static const std::map<std::uint32_t, std::uint8_t> graphics = [] {
        std::map<std::uint32_t, std::uint8_t> m;
        VtermScreen s(1, 40);
        std::string line = "\x1b(0";
        for (int c = 0x5F; c <= 0x7E; ++c) line += static_cast<char>(c);
        s.feed(line);
        for (int c = 0x5F; c <= 0x7E; ++c) {
            std::uint32_t cp = s.cell(0, c - 0x5F).chars[0];
            if (cp >= 0x80) m[cp] = DecGraphic(static_cast<std::uint8_t>(c));
        }
        return m;
    }();
    if (codePoint == 0) return ' ';
    if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
    auto it = graphics.find(codePoint);
    if (it != graphics.end()) return it->second;
    return codePoint <= 0xFF ? static_cast<std::uint8_t>(codePoint) : '?';
}

// The attribute the VT emulation gives a cell of this rendition (default
// white on black: no program here asks for colours).
inline std::uint8_t AttributeFor(const VTermScreenCellAttrs& a) {
    std::uint8_t attribute = 0x07;
    if (a.bold) attribute |= 0x08;
    if (a.blink) attribute |= 0x80;
    if (a.reverse) attribute = static_cast<std::uint8_t>((attribute & 0x88) | 0x70);
    return attribute;
}

// Every difference between the emulation's screen and the reference, one a
// line ("" when they match).
inline std::string CompareWithReference(const VtermScreen& ref) {
    std::string out;
    auto note = [&](const std::string& s) {
        if (out.size() < 4000) out += s + "\n";
    };
    for (int r = 0; r < ref.rows(); ++r) {
        std::string ours, theirs;
        int attributeColumn = -1;
        std::string attributes;
        for (int c = 0; c < ref.columns(); ++c) {
            VTermScreenCell cell = ref.cell(r, c);
            std::uint8_t glyph = GlyphFor(cell.chars[0]);
            ours += static_cast<char>(screen.character(r, c));
            theirs += static_cast<char>(glyph);
            // libvterm keeps DECSCNM apart from the cells: no rendition to compare then.
            if (attributeColumn < 0 && glyph != ' ' && !ref.reverse() &&
                (screen.attribute(r, c) != AttributeFor(cell.attrs) ||
                 ((screen.flags(r, c) & CELL_UNDERLINE) != 0) != (cell.attrs.underline != 0))) {
                attributeColumn = c;
                char text[64];
                std::snprintf(text, sizeof text, ": ours %02X/%d, vterm %02X/%d", screen.attribute(r, c),
                              screen.flags(r, c), AttributeFor(cell.attrs), cell.attrs.underline);
                attributes = text;
            }
        }
        if (ours != theirs) note("row " + std::to_string(r) + "\n  ours  |" + ours + "|\n  vterm |" + theirs + "|");
        else if (attributeColumn >= 0)
            note("row " + std::to_string(r) + " rendition differs from column " + std::to_string(attributeColumn) +
                 attributes);
    }
    VTermPos p = ref.cursor();
    if (p.row != screen.cursorRow || p.col != screen.cursorColumn)
        note("cursor ours " + std::to_string(screen.cursorRow) + "," + std::to_string(screen.cursorColumn) +
             " vterm " + std::to_string(p.row) + "," + std::to_string(p.col));
    return out;
}

}  // namespace kv::test
