// Throughput of the terminal interpreters on 64 MiB streams, beside libvterm
// consuming the same streams into its own screen in the same run.
//
//   bench_term [MiB] [wrap=0|1]     (default 64 MiB, the new setup's line wrap)
//
// Streams: plain text with line ends; ANSI text with a colour change every few
// characters; VT text with cursor addressing, scrolling regions and erases.
// Both engines get the stream in the receive thread's chunks of 998 bytes.
// libvterm is loaded at run time (libvterm.so.0); without it only our figures
// are printed.
#include <dlfcn.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/Sinks.h"
#include "term/Terminal.h"

namespace {

// The streams are cut without regard to their content, so a chunk may end inside an escape
// sequence and both engines must carry their parsing state over to the next one.
constexpr std::size_t CHUNK = 998;

// A linear congruential generator with a fixed start, so a stream of a given size is the same on
// each run. Unsigned overflow supplies the modulus of 2^32.
struct Random {
    std::uint32_t state = 12345;
    std::uint32_t next(std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        // The low eight bits are dropped because they repeat with short periods in such a
        // generator. The result is 0 to n - 1, and n must not be 0.
        return (state >> 8) % n;
    }
};

// Gives '!' (33) to '~' (126): no spaces and no control bytes, so each byte is one printed
// character.
void text(std::string& out, Random& rnd, int length) {
    for (int i = 0; i < length; ++i) out += static_cast<char>(' ' + 1 + rnd.next(94));
}

// Lines are 20 to 79 characters long, so none fills an 80-column row and line wrap plays no part
// here.
std::string plainStream(std::size_t size) {
    std::string s;
    s.reserve(size + 200);
    Random rnd;
    while (s.size() < size) {
        text(s, rnd, 20 + static_cast<int>(rnd.next(60)));
        s += "\r\n";
    }
    // The loop overshoots by less than the reserved slack. Cutting back gives the exact size,
    // possibly in the middle of a line.
    s.resize(size);
    return s;
}

std::string ansiStream(std::size_t size) {
    std::string s;
    s.reserve(size + 200);
    Random rnd;
    // Counts printed characters only, since colour sequences do not move the cursor. A line ends
    // once it passes 70, and with runs of 2 to 6 characters it is at most 76 long.
    int column = 0;
    while (s.size() < size) {
        switch (rnd.next(4)) {
            case 0: s += "\x1b[" + std::to_string(30 + rnd.next(8)) + "m"; break;
            case 1: s += "\x1b[1;" + std::to_string(30 + rnd.next(8)) + "m"; break;
            case 2: s += "\x1b[" + std::to_string(30 + rnd.next(8)) + ";" + std::to_string(40 + rnd.next(8)) + "m"; break;
            default: s += "\x1b[0m"; break;
        }
        int n = 2 + static_cast<int>(rnd.next(5));
        text(s, rnd, n);
        column += n;
        if (column > 70) {
            s += "\r\n";
            column = 0;
        }
    }
    s.resize(size);
    return s;
}

std::string vtStream(std::size_t size) {
    std::string s;
    s.reserve(size + 400);
    Random rnd;
    while (s.size() < size) {
        // Values 4 to 7 add nothing, so half of the rounds are just a cursor jump and some text.
        switch (rnd.next(8)) {
            case 0: {  // a scrolling region, lines scrolled through it, back to full screen
                // top is 1 to 10 and bottom lies 3 to 12 rows below it, so the region ends at row
                // 22 at the latest and fits a 24-row screen.
                int top = 1 + static_cast<int>(rnd.next(10));
                int bottom = top + 3 + static_cast<int>(rnd.next(10));
                s += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
                // The cursor goes to the bottom margin first, because only there does a line feed
                // scroll the region instead of moving the cursor down.
                s += "\x1b[" + std::to_string(bottom) + ";1H";
                for (int i = 0; i < 4; ++i) {
                    text(s, rnd, 30 + static_cast<int>(rnd.next(40)));
                    s += "\r\n";
                }
                // Reverse index at the top margin scrolls the region down, so both scroll
                // directions are exercised.
                s += "\x1b[" + std::to_string(top) + ";1H\x1bM\x1bM";
                // Without this reset the region would stay in force for the text that later rounds
                // write.
                s += "\x1b[r";
                break;
            }
            case 1: s += "\x1b[K"; break;
            case 2: s += "\x1b[1K"; break;
            case 3:
                // Erasing to the end of the screen is kept rare, about one round in 128 (1/8 times
                // 1/16), so the screen stays mostly filled.
                if (rnd.next(16) == 0) s += "\x1b[J";
                break;
            default: break;
        }
        // The text may run past the right edge: 37 characters from column 60 would need column 96.
        // The line wrap setting therefore affects this stream.
        s += "\x1b[" + std::to_string(1 + rnd.next(24)) + ";" + std::to_string(1 + rnd.next(60)) + "H";
        text(s, rnd, 8 + static_cast<int>(rnd.next(30)));
    }
    s.resize(size);
    return s;
}

// What full-screen programs send: a title in an OSC string, a cleared screen,
// a box in DEC graphics, rows of exactly 80 characters (each leaves a wrap
// pending that the next row's CR LF ends), a reverse status line written up
// to the bottom-right cell, now and then a DCS request.
std::string programStream(std::size_t size) {
    std::string s;
    s.reserve(size + 4000);
    Random rnd;
    while (s.size() < size) {
        s += "\x1b]0;host: ~/work/" + std::to_string(rnd.next(1000)) + "\x07\x1b[H\x1b[2J";
        // ESC ( 0 selects DEC line drawing, where l, q and k are corner, line and corner: 1 + 78 +
        // 1 fills the 80 columns. ESC ( B must follow, or the rows of text would be drawn as
        // graphics too.
        s += "\x1b(0l" + std::string(78, 'q') + "k\x1b(B";
        for (int r = 2; r <= 22; ++r) {
            s += "\x1b[" + std::to_string(r) + ";1H";
            text(s, rnd, 80);
        }
        s += "\x1b[24;1H\x1b[7m";
        text(s, rnd, 80);
        s += "\x1b[m";
        if (rnd.next(4) == 0) s += "\x1bP+q544e\x1b\\";
    }
    s.resize(size);
    return s;
}

// Drops all that the terminal sends out, so the cost of passing on replies stays out of the
// figures.
class QuietSinks : public kv::TerminalSinks {
public:
    void sendReply(const std::uint8_t*, std::size_t) override {}
    void sendKeyBytes(const std::uint8_t*, std::size_t) override {}
    void noteAlarm() override {}
    void postCommand(int) override {}
};

// Counts the show notifications a window would get.
class CountingView : public kv::ScreenView {
public:
    unsigned long runs = 0, views = 0;
    void showRun(int, int, int) override { ++runs; }
    void showView() override { ++views; }
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct Ours {
    double mbps;
    unsigned long runs, views, chunks;
};

// The view is attached after StartTerminal, so notifications made while starting are not counted.
Ours runOurs(std::uint16_t emulation, const std::string& data) {
    CountingView view;
    kv::StartTerminal(emulation);
    kv::screen.view = &view;
    auto start = std::chrono::steady_clock::now();
    unsigned long chunks = 0;
    // The last chunk is shorter: 1 MiB makes 1050 full chunks and one of 676 bytes, so 1051 are
    // counted.
    for (std::size_t pos = 0; pos < data.size(); pos += CHUNK, ++chunks)
        kv::FeedReceived(reinterpret_cast<const std::uint8_t*>(data.data()) + pos, std::min(CHUNK, data.size() - pos));
    auto end = std::chrono::steady_clock::now();
    // The view is a local of this function, so the global screen must let go of it before the
    // return.
    kv::screen.view = nullptr;
    // MB here is 10^6 bytes, while the stream size is given in MiB: 64 MiB counts as 67.1 MB.
    return Ours{data.size() / 1e6 / seconds(start, end), view.runs, view.views, chunks};
}

// Function pointers typed from vterm.h but looked up at run time. They are null until load()
// succeeds, so run() may only be called after that.
struct LibVterm {
    decltype(&vterm_new) newTerm = nullptr;
    decltype(&vterm_free) freeTerm = nullptr;
    decltype(&vterm_set_utf8) setUtf8 = nullptr;
    decltype(&vterm_obtain_screen) obtainScreen = nullptr;
    decltype(&vterm_screen_reset) screenReset = nullptr;
    decltype(&vterm_input_write) inputWrite = nullptr;
    decltype(&vterm_output_read) outputRead = nullptr;

    // The library handle is not closed, which keeps the pointers valid until the program exits.
    // One missing function makes the whole load fail.
    bool load() {
        void* h = dlopen("libvterm.so.0", RTLD_NOW);
        if (!h) h = dlopen("libvterm.so", RTLD_NOW);
        if (!h) return false;
        newTerm = reinterpret_cast<decltype(newTerm)>(dlsym(h, "vterm_new"));
        freeTerm = reinterpret_cast<decltype(freeTerm)>(dlsym(h, "vterm_free"));
        setUtf8 = reinterpret_cast<decltype(setUtf8)>(dlsym(h, "vterm_set_utf8"));
        obtainScreen = reinterpret_cast<decltype(obtainScreen)>(dlsym(h, "vterm_obtain_screen"));
        screenReset = reinterpret_cast<decltype(screenReset)>(dlsym(h, "vterm_screen_reset"));
        inputWrite = reinterpret_cast<decltype(inputWrite)>(dlsym(h, "vterm_input_write"));
        outputRead = reinterpret_cast<decltype(outputRead)>(dlsym(h, "vterm_output_read"));
        return newTerm && freeTerm && setUtf8 && obtainScreen && screenReset && inputWrite && outputRead;
    }

    double run(const std::string& data, int rows) {
        VTerm* vt = newTerm(rows, 80);
        // UTF-8 is switched off so that libvterm takes the stream as single bytes.
        setUtf8(vt, 0);
        // Obtaining the screen makes libvterm keep a cell buffer, so it does more than parse the
        // stream.
        VTermScreen* screen = obtainScreen(vt);
        screenReset(screen, 1);
        char sink[4096];
        auto start = std::chrono::steady_clock::now();
        for (std::size_t pos = 0; pos < data.size(); pos += CHUNK) {
            inputWrite(vt, data.data() + pos, std::min(CHUNK, data.size() - pos));
            // Replies are drained after each chunk so that they do not pile up in libvterm's
            // output buffer.
            outputRead(vt, sink, sizeof sink);  // its replies, as ours go to the sinks
        }
        auto end = std::chrono::steady_clock::now();
        freeTerm(vt);
        return data.size() / 1e6 / seconds(start, end);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // strtoul gives 0 for text that is not a number, which then falls back to 64 like a plain 0.
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    if (mib == 0) mib = 64;
    std::size_t size = mib << 20;

    // The defaults have to come first, as they would overwrite the two settings changed below.
    kv::setSetupDefaults(kv::setup, "./");
    kv::setup.autoVerticalScroll = 0;
    // Only '1' right after the equals sign turns wrap on; any other character, or none, turns it
    // off.
    if (argc > 2 && std::strncmp(argv[2], "wrap=", 5) == 0) kv::setup.lineWrap = argv[2][5] == '1';
    QuietSinks sinks;
    kv::setTerminalSinks(&sinks);

    LibVterm vterm;
    bool haveVterm = vterm.load();
    if (!haveVterm) std::printf("libvterm.so.0 not found: our figures only\n");

    // rows goes only to libvterm; our terminal is started from the emulation alone.
    struct Case { const char* name; std::uint16_t emulation; std::string (*make)(std::size_t); int rows; } cases[] = {
        {"plain text  / TTY  ", kv::EMULATION_TTY, plainStream, 25},
        {"plain text  / ANSI ", kv::EMULATION_ANSI, plainStream, 25},
        {"plain text  / VT100", kv::EMULATION_VT100, plainStream, 24},
        {"ANSI colour / ANSI ", kv::EMULATION_ANSI, ansiStream, 25},
        {"VT screen   / VT100", kv::EMULATION_VT100, vtStream, 24},
        {"programs    / VT220", kv::EMULATION_VT220, programStream, 24},
    };
    std::printf("%zu MiB per stream, chunks of %zu bytes, VT line wrap %s\n", mib, CHUNK,
                kv::setup.lineWrap ? "on" : "off");
    std::printf("%-20s %10s %10s %7s %12s %12s\n", "stream / ours", "ours MB/s", "vterm MB/s", "ratio",
                "runs/chunk", "views/chunk");
    for (const Case& c : cases) {
        // The stream is built outside the timed parts, and both engines get the same string.
        std::string data = c.make(size);
        Ours ours = runOurs(c.emulation, data);
        double theirs = haveVterm ? vterm.run(data, c.rows) : 0;
        // A ratio above 1 means ours is faster. Without libvterm its speed and the ratio print as
        // 0.
        std::printf("%-20s %10.1f %10.1f %7.2f %12.2f %12.2f\n", c.name, ours.mbps, theirs,
                    haveVterm ? ours.mbps / theirs : 0.0, double(ours.runs) / ours.chunks,
                    double(ours.views) / ours.chunks);
    }
    // The sinks object is a local of main, so it is detached before it is destroyed.
    kv::setTerminalSinks(nullptr);
    return 0;
}
