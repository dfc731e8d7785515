/*
 * Plays a small bulletin-board host over a socket descriptor that the built-in modem hands over.
 * The registered handler starts a detached thread for each call, which sends the welcome, asks for
 * a name and then repeats the menu until the caller says goodbye or the line fails. A Session owns
 * the descriptor and closes it when the thread's work returns, which ends the call. Calls share
 * only the running count, which is atomic, and the download entry, which is copied under its
 * mutex.
 */
#include "dial/DemoHost.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/VModem.h"

namespace kv {

namespace {

std::atomic<int> running{0};
// Guards the text and the function together, so that a menu never shows one entry's text with
// another's function.
std::mutex downloadMutex;
std::string downloadText;
std::function<void(int)> downloadRun;

constexpr int kIdleMs = 300000;  // a caller silent for five minutes is logged off
constexpr int kAnswerDelayMs = 1000;

// Owns the descriptor and closes it on destruction. It is passed by reference, since a copy would
// close the same descriptor again.
class Session {
public:
    explicit Session(int fd) : fd_(fd) {}
    ~Session() { ::close(fd_); }

    // Loops because the socket may take only part of the text. On false, some of it may already
    // have gone out.
    bool send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            // MSG_NOSIGNAL turns a write to a closed line into an error return; otherwise SIGPIPE
            // would by default end the whole program.
            ssize_t k = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            done += static_cast<std::size_t>(k);
        }
        return true;
    }

    // The next byte, -1 when the call is gone or the caller stayed silent too long.
    int key(int timeoutMs = kIdleMs) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, timeoutMs);
        if (r <= 0) return -1;
        // Unsigned, so that byte 255 is returned as 255 and not mistaken for the -1 of a lost
        // call.
        unsigned char c;
        ssize_t k = ::recv(fd_, &c, 1, 0);
        return k == 1 ? c : -1;
    }

    // A line typed by the caller, echoed; false when the call is gone.
    bool line(std::string& out, std::size_t max) {
        out.clear();
        for (;;) {
            int c = key();
            if (c < 0) return false;
            if (c == '\r') return send("\r\n");
            // Skipping LF lets CR LF end one line only: the LF is dropped at the next read instead
            // of counting as input.
            if (c == '\n') continue;
            // With nothing typed, a backspace falls through to the range test below and is
            // ignored, so the prompt is not erased.
            if ((c == 8 || c == 127) && !out.empty()) {
                out.pop_back();
                if (!send("\b \b")) return false;
                continue;
            }
            // Characters beyond max are neither stored nor echoed, so the screen matches what is
            // kept.
            if (c >= 32 && c < 127 && out.size() < max) {
                out += static_cast<char>(c);
                if (!send(std::string(1, static_cast<char>(c)))) return false;
            }
        }
    }

    int fd() const { return fd_; }

private:
    int fd_;
};

const char kWelcome[] =
    "\x1b[0m\x1b[2J\x1b[H"
    "\x1b[1;37;44m                                                                                \x1b[0m\r\n"
    "\x1b[1;37;44m                    Welcome to the Kavrix Demo BBS                              \x1b[0m\r\n"
    "\x1b[1;37;44m                                                                                \x1b[0m\r\n"
    "\r\n"
    "\x1b[1;33m  This host lives inside the program, behind the built-in modem VMODEM.\x1b[0m\r\n"
    "\x1b[36m  Any name will do for the login.\x1b[0m\r\n\r\n";

std::string pictureScreen() {
    std::string s = "\x1b[0m\x1b[2J\x1b[H";
    s += "\x1b#3\x1b[1mVT100 picture page\x1b[0m\r\n";
    // The same text again: ESC # 3 shows the upper half of double-height characters, ESC # 4 the
    // lower half on the next row.
    s += "\x1b#4\x1b[1mVT100 picture page\x1b[0m\r\n\r\n";
    // Line drawing is switched with ESC ( 0 / ESC ( B, each followed by an
    // attribute reset: an ANSI terminal, which knows no character sets, takes
    // the pair as one harmless sequence instead of swallowing the text after
    // it up to the next letter.
    const std::string lineDrawing = "\x1b(0\x1b[m", text = "\x1b(B\x1b[m";
    s += lineDrawing;
    s += "  lqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqk\r\n";
    for (int row = 0; row < 6; ++row) {
        s += "  x";
        s += text;
        static const char* lines[] = {"   ", " \x1b[7m reverse \x1b[0m \x1b[1mbold\x1b[0m \x1b[4munderline\x1b[0m \x1b[5mblink\x1b[0m",
                                      "   ", " \x1b[31mred \x1b[32mgreen \x1b[33myellow \x1b[34mblue \x1b[35mmagenta\x1b[0m",
                                      "   ", " 10 x 3 checkerboard below:"};
        // Columns each text takes on the screen, without its escape sequences. They must be kept
        // in step with the texts: the second shows 31 columns, so 38 - 31 = 7 blanks bring the
        // right border into place.
        static const int visible[] = {3, 31, 3, 30, 3, 27};
        s += lines[row];
        s += std::string(static_cast<std::size_t>(38 - visible[row]), ' ');
        s += lineDrawing + "x\r\n";
    }
    s += "  tqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqu\r\n";
    for (int r = 0; r < 3; ++r) {
        s += "  x";
        // 19 pairs make 38 columns, the inner width of the text rows. Odd r + c puts the blank
        // first, which shifts every other row by one column; in line drawing "a" is the
        // checkerboard character.
        for (int c = 0; c < 19; ++c) s += ((r + c) % 2) ? " a" : "a ";
        s += "x\r\n";
    }
    s += "  mqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqj\r\n";
    s += text + "\r\nPress any key for the menu.";
    return s;
}

// Returns alike for ESC, "/quit" and a lost call; serve notices a lost call at its own next send
// or key.
void chat(Session& s) {
    if (!s.send("\x1b[0m\r\nChat echo: what you type comes back. ESC or a line \"/quit\" ends.\r\n\r\n")) return;
    std::string line;
    for (;;) {
        int c = s.key();
        if (c < 0 || c == 27) return;
        if (c == '\r') {
            if (!s.send("\r\n")) return;
            // Compared only at CR, after editing, so "/quix", backspace, "t" also ends the chat.
            if (line == "/quit") return;
            line.clear();
            continue;
        }
        if (c == '\n') continue;
        if (c == 8 || c == 127) {
            if (!line.empty()) { line.pop_back(); if (!s.send("\b \b")) return; }
            continue;
        }
        line += static_cast<char>(c);
        if (!s.send(std::string(1, static_cast<char>(c)))) return;
    }
}

// Takes over the descriptor: each return below closes it through the Session.
void serve(int fd) {
    Session s(fd);
    // Like a real host, it takes a moment after the modems connect before it
    // speaks: by then the caller's dialer (or a script's dial) has finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
    if (!s.send(kWelcome) || !s.send("login: ")) return;
    std::string name;
    if (!s.line(name, 30)) return;
    if (name.empty()) name = "guest";
    if (!s.send("\r\nHello, " + name + "!\r\n")) return;
    for (;;) {
        std::string text;
        std::function<void(int)> run;
        {
            // Copied afresh for each menu, so a change shows the next time round. The lock is not
            // held while waiting for a key or during a transfer, which would block setDemoDownload
            // and the other calls.
            std::lock_guard<std::mutex> g(downloadMutex);
            text = downloadText;
            run = downloadRun;
        }
        std::string menu = "\r\n\x1b[1;32mMain menu\x1b[0m\r\n  1) VT100 picture page (Options > Terminal: VT100)\r\n  2) Chat echo\r\n";
        if (run) menu += "  3) " + text + "\r\n";
        menu += "  G) Goodbye\r\n\r\nYour choice: ";
        if (!s.send(menu)) return;
        int c = s.key();
        if (c < 0) return;
        // Only printable keys are echoed. Unknown keys, printable or not, end in the default case
        // and bring the menu again.
        if (c >= 32 && c < 127 && !s.send(std::string(1, static_cast<char>(c)) + "\r\n")) return;
        switch (c) {
        case '1':
            if (!s.send(pictureScreen()) || s.key() < 0) return;
            if (!s.send("\x1b[0m\x1b[2J\x1b[H")) return;
            break;
        case '2':
            chat(s);
            break;
        case '3':
            // Key 3 without an entry just repeats the menu. The function borrows the descriptor
            // and must leave it open, because the session goes on with it afterwards.
            if (run) run(s.fd());
            break;
        case 'g':
        case 'G':
            // The result does not matter, as the call ends either way.
            s.send("\r\nGoodbye, " + name + ". Thanks for calling!\r\n");
            return;
        default:
            break;
        }
    }
}

}  // namespace

void registerDemoHost() {
    registerVModemService("demo", [](int fd) {
        // Counted before the thread starts, so the call already shows when the handler returns.
        // The count drops after serve has returned, when the descriptor is closed.
        ++running;
        std::thread([fd] {
            serve(fd);
            --running;
        }).detach();
    });
}

void setDemoDownload(const std::string& menuText, std::function<void(int fd)> run) {
    std::lock_guard<std::mutex> g(downloadMutex);
    downloadText = menuText;
    downloadRun = std::move(run);
}

int demoSessionsRunning() { return running; }

}  // namespace kv
