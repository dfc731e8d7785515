// The three interpreters that bring received bytes to the grid: the TTY
// writer, the ANSI interpreter (whole escape sequences, with a pending buffer
// that survives between chunks) and the VT state machine (term/Vt.h), chosen
// by setup.emulation. All run on the window thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kv {

// Entry for a received chunk (WM_USER+9), local echo and chat mode:
// TTY → TtyWrite, ANSI → AnsiInterpret, VT100/VT220 → VtFeed.
void FeedReceived(const std::uint8_t* data, std::size_t n);

// Switching the emulation (WM_USER+28): sets setup.emulation; TTY resets the
// attribute to setup.textAttribute; TTY/ANSI take display last column 79; a
// switch into VT100/VT220 from TTY/ANSI runs ResetTerminal; VT takes
// setup.lastColumn; the ANSI pending sequence is emptied. (The key map is
// loaded by the caller.)
void SwitchEmulation(std::uint16_t emulation);

// The TTY writer (also the text between ANSI sequences, `ansi` set): capture
// and printing of the whole input, then each byte with CR, LF, BS, BEL, FF, HT
// handling, wrapping at the display last column and scrolling the tall page.
// HT moves to the next multiple of 8. With `ansi` the back space does not
// erase and the page bottom is kept one row below the cursor (the page is
// page top … page bottom − 1, page top = page bottom − page length).
void TtyWrite(const std::uint8_t* data, std::size_t n, bool ansi);

// New page (TTY FF and ANSI erase display 2).
void NewPage(bool ansi);

// The ANSI interpreter for one chunk.
void AnsiInterpret(const std::uint8_t* data, std::size_t n);
// Empties the ANSI pending sequence (emulation switch, end of a transfer,
// automatic download trigger).
void ClearAnsiPending();
// Bytes of a sequence still waiting for its final character (0 … 255).
int AnsiPendingLength();

// Graphic rendition parameter p applied to the current attribute (ANSI m and
// VT CSI m). Parameter 0 forgets the saved reverse attribute.
void ApplyRendition(unsigned p);

// Digit strings of the ANSI secondary device-attributes reply
// "\033[18;22;%s;%sc" (6 and 10 digits).
extern const char ANSI_SECONDARY_DA_FIRST[7];
extern const char ANSI_SECONDARY_DA_SECOND[11];

// Sounds the BEL: the incoming sound, or the note alarm when none was played
// and setup.soundOn is set.
void RingBell();

// The German umlaut display filter (setup.umlautFilter): writes the shown
// form of c into out (one or two bytes) and returns its length.
int UmlautFilter(std::uint8_t c, std::uint8_t out[2]);

}  // namespace kv
