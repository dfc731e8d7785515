/*
 * Fetches a host file by typing a command into the terminal session and reading the screens that
 * come back. IndFileReceive drives the loop: collectScreen gathers one screen through ByteReader,
 * IndFileDecodeScreen turns it in place into file bytes, and the kind it returns decides the reply
 * that goes out before the next screen is awaited. The display mode lives in a global, so screens
 * have to be decoded in the order they arrive. The abort flag in transferRequest is polled both
 * while collecting and when replying.
 */
#include "transfer/IndFile.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"

namespace kv {

// Until a first mode character arrives, displayed characters translate to zero bytes, and these
// are still written.
char indFileMode = 0;
int indFileCancelWaits = 10;

namespace {

constexpr char kSixBitAlphabet[] = "abcdefghijklmnopqrstuvwxyz&-.,:+ABCDEFGHIJKLMNOPQRSTUVXYZ012345";
constexpr std::uint8_t X = 255;  // no byte for this character in that mode

// One displayed character and what it stands for in the modes ';', '*' and '\''.
struct Row {
    char c;
    std::uint8_t semicolon, star, apostrophe;
};

// Row order does not matter, as findRow scans from the top. '<', '>' and '_' have no row because
// IndFileTranslate settles them before the lookup.
constexpr Row kTable[] = {
    {' ', 0x40, X, X},
    {'A', 0xC1, 0, 160}, {'B', 0xC2, 1, 161}, {'C', 0xC3, 2, 234}, {'D', 0xC4, 3, 235},
    {'E', 0xC5, 4, 236}, {'F', 0xC6, 5, 237}, {'G', 0xC7, 6, 238}, {'H', 0xC8, 7, 239},
    {'I', 0xC9, 8, 224},
    {'J', 0xD1, 9, 225}, {'K', 0xD2, 10, 170}, {'L', 0xD3, 11, 171}, {'M', 0xD4, 12, 172},
    {'N', 0xD5, 13, 173}, {'O', 0xD6, 14, 174}, {'P', 0xD7, 15, 175}, {'Q', 0xD8, 16, 176},
    {'R', 0xD9, 17, 177},
    {'S', 0xE2, 18, 178}, {'T', 0xE3, 19, 179}, {'U', 0xE4, 20, 180}, {'V', 0xE5, 21, 181},
    {'W', 0xE6, 22, 182}, {'X', 0xE7, 23, 183}, {'Y', 0xE8, 24, 184}, {'Z', 0xE9, 25, 185},
    {'a', 0x81, X, 128}, {'b', 0x82, X, X}, {'c', 0x83, X, 202}, {'d', 0x84, X, 203},
    {'e', 0x85, X, 204}, {'f', 0x86, X, 205}, {'g', 0x87, X, 206}, {'h', 0x88, X, 207},
    {'i', 0x89, X, 192},
    {'j', 0x91, X, X}, {'k', 0x92, X, 138}, {'l', 0x93, X, 139}, {'m', 0x94, X, 140},
    {'n', 0x95, X, 141}, {'o', 0x96, X, 142}, {'p', 0x97, X, 143}, {'q', 0x98, X, 144},
    {'r', 0x99, X, X},
    {'s', 0xA2, X, 218}, {'t', 0xA3, X, 219}, {'u', 0xA4, X, 220}, {'v', 0xA5, X, 221},
    {'w', 0xA6, X, 222}, {'x', 0xA7, X, 223}, {'y', 0xA8, X, 208}, {'z', 0xA9, X, X},
    {'0', 0xF0, 60, X}, {'1', 0xF1, 61, 33}, {'2', 0xF2, 62, 34}, {'3', 0xF3, X, 35},
    {'4', 0xF4, 250, 36}, {'5', 0xF5, 251, 91}, {'6', 0xF6, 252, 92}, {'7', 0xF7, 253, X},
    {'8', 0xF8, 254, 94}, {'9', 0xF9, X, 95},
    {'%', 0x6C, 123, X}, {'&', 0x50, 124, 156},
    {'\'', 0x6D, 125, 157},
    {'(', 0x4D, 126, 158}, {')', 0x5D, 127, 159},
    {'*', 0x4C, 26, 186},
    {'+', 0x4E, 27, 187}, {',', 0x6B, 28, 188}, {'-', 0x60, 29, 189}, {'.', 0x4B, 30, 190},
    {'/', 0x61, 31, 191},
    {':', 0x7A, X, 154},
    {';', 0x6E, X, 155},
    {'?', 0x6F, X, X},
};
static_assert(sizeof kTable / sizeof kTable[0] == 77, "the translation table has 77 rows");

const Row* findRow(std::uint8_t c) {
    for (const Row& r : kTable)
        if (static_cast<std::uint8_t>(r.c) == c) return &r;
    return nullptr;
}

// These characters switch the mode when displayed, so the decoder consumes them and writes nothing
// for them.
bool isModeChar(std::uint8_t c) { return c == ';' || c == '=' || c == '\'' || c == '*'; }

// One second is taken off the elapsed time, and the divisor never drops below 1, which also avoids
// dividing by zero at the start. 900 characters after 10 seconds give 900 / 9 = 100.
long currentCps(long lengthTotal, long startTime) {
    long elapsed = static_cast<long>(std::time(nullptr)) - startTime;
    long divisor = elapsed < 2 ? 1 : elapsed - 1;
    return lengthTotal / divisor;
}

// Single bytes from the device with a one-second wait, read in chunks.
struct ByteReader {
    Line* line;
    // May hold bytes of the following screen when one is complete, so a single reader has to serve
    // the whole transfer.
    std::uint8_t buf[512];
    int count = 0;
    int pos = 0;
    // The byte, -1 on a time-out, -2 when the line is gone.
    int next() {
        if (pos < count) return buf[pos++];
        if (!line) return -2;
        int n = line->read(buf, sizeof buf, 1000);
        if (n < 0) return -2;
        if (n == 0) return -1;
        // Set only after a successful read: a time-out leaves the buffer marked as used up, and
        // the next call reads the line again.
        count = n;
        pos = 1;
        return buf[0];
    }
};

// The pattern may have at most 8 characters, the window's size; a shorter one is compared with the
// window's last bytes.
bool windowEndsWith(const std::uint8_t* window, const char* pattern) {
    std::size_t n = std::strlen(pattern);
    return std::memcmp(window + 8 - n, pattern, n) == 0;
}

enum CollectResult { Collected, Cancelled, LineGone };

// Collects one screen into buffer: the bytes after ESC [1;1H up to and
// including ESC [24;76H. A one-second pause discards what was collected. After
// a cancel the wait is bounded by indFileCancelWaits pauses.
CollectResult collectScreen(ByteReader& reader, char* buffer) {
    // Counts pauses across restarts of the collection; bytes arriving in between do not reset it,
    // but each call starts from 0.
    int idleAfterCancel = 0;
    for (;;) {
        std::size_t used = 0;
        std::uint8_t window[8] = {};
        buffer[0] = 0;
        for (;;) {
            int b = reader.next();
            if (b == -2) return LineGone;
            if (b == -1) {
                // The counter moves only once a cancel is requested. Without one, silence is
                // waited out for as long as the line exists.
                if (transferRequest.abortRequested && ++idleAfterCancel >= indFileCancelWaits) return Cancelled;
                break;  // start again
            }
            // Bytes beyond the buffer are dropped, yet they still pass through the window below,
            // so the end of an overlong screen is recognised.
            if (used < kIndFileScreenSize - 1) {
                buffer[used++] = static_cast<char>(b);
                buffer[used] = 0;
            }
            std::memmove(window, window + 1, 7);
            window[7] = static_cast<std::uint8_t>(b);
            if (windowEndsWith(window, "\033[24;76H")) return Collected;
            // Home positioning starts a new screen: the outer loop empties the buffer, so neither
            // the sequence nor anything before it is kept.
            if (windowEndsWith(window, "\033[1;1H")) break;
        }
    }
}

void answer(const char* text) {
    PortWrite(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

}  // namespace

int IndFileSixBit(char c) {
    // strchr also finds the terminating NUL, which would otherwise be given a digit value.
    if (c == 0) return 64;
    const char* p = std::strchr(kSixBitAlphabet, c);
    return p ? static_cast<int>(p - kSixBitAlphabet) : 64;
}

std::uint8_t IndFileTranslate(char mode, std::uint8_t c) {
    if (mode != '=' && mode != ';' && mode != '*' && mode != '\'') return 0;
    if (mode == '=') {
        if (c == '<') return 42;
        if (c == '>') return 59;
        if (c == '_') return 39;
        return c;
    }
    // '<', '>' and '_' yield the codes of '*', ';' and '\'', which cannot be shown as data because
    // they switch the mode.
    if (c == '<') return mode == ';' ? 0x4C : mode == '*' ? 26 : 186;
    if (c == '>') return mode == ';' ? 0x6E : mode == '*' ? 255 : 155;
    if (c == '_') return mode == ';' ? 0x6D : mode == '*' ? 125 : 157;
    const Row* r = findRow(c);
    if (!r) return 255;
    return mode == ';' ? r->semicolon : mode == '*' ? r->star : r->apostrophe;
}

std::string IndFileCommand(const char* hostName) {
    std::string command = "IND$FILE GTP ";
    command += hostName ? hostName : "";
    if (setup.indFileAscii) command += " (ASCII";
    // The parenthesis is opened once, by whichever option comes first: " (ASCII CRLF" with both, "
    // (CRLF" with the second alone.
    if (setup.indFileCrlf) command += setup.indFileAscii ? " CRLF" : " (CRLF";
    command += '\r';
    return command;
}

IndFileScreen IndFileDecodeScreen(char* screen, std::FILE* file, long& bytes, long& lengthTotal, long startTime) {
    if (screen[0] == 'C') {
        ShowTransferMessage("Command packet");
        return IndFileCommandScreen;
    }
    if (screen[0] != 'A') return IndFileData;
    std::size_t size = std::strlen(screen);
    if (size < 10) return IndFileData;  // too short for a header: nothing to decode
    // Two base-64 digits, high one first: 'b' and 'c' give 1 * 64 + 2 = 66. The value feeds the
    // end test, the status text and the rate; it does not limit how much is decoded.
    int length = IndFileSixBit(screen[8]) * 64 + IndFileSixBit(screen[9]);
    lengthTotal += length;
    if (length == 2 && screen[10] == '*' && screen[11] == 'z') return IndFileEnd;
    char status[40];
    std::snprintf(status, sizeof status, "Packet #%u %u", static_cast<unsigned>(IndFileSixBit(screen[1])),
                  static_cast<unsigned>(length));
    ShowTransferMessage(status);

    auto* data = reinterpret_cast<std::uint8_t*>(screen);
    // Each input byte produces at most one output byte, so the write position never passes the
    // read position and decoding in place loses nothing.
    std::size_t out = 10;
    int column = 0;
    bool inEscape = false;
    std::uint8_t before1 = 0, before2 = 0;  // the two characters before the current one
    // Writes the blank for a skipped cell; in the other modes nothing is added.
    auto fill = [&]() {
        if (indFileMode == '=') data[out++] = ' ';
        else if (indFileMode == ';') data[out++] = 0x40;
    };
    for (std::size_t i = 10; i < size; ++i) {
        std::uint8_t c = data[i];
        if (c == 0x1B) {
            if (column == 79 && indFileMode != '=') data[out++] = 0x40;
            // From here until the next 'H', bytes are neither counted nor written.
            inEscape = true;
        } else if (inEscape && c == 'H') {
            // Only the last digit before the 'H' is tested. ESC [5;2H in mode '=' writes one space
            // and sets column to 1, so that blank counts as a cell of the new row.
            if (before1 == '2') {
                fill();
                column = 1;
            } else if (before2 == '7' && before1 == '6' && (column == 72 || column == 73)) {
                fill();
                column = 0;
            } else {
                if ((column == 79 || column == 69) && indFileMode == '=') data[out++] = ' ';
                column = 0;
            }
            inEscape = false;
        } else if (!inEscape) {
            // Mode characters are counted too, since they occupy a cell of the row.
            ++column;
            if (isModeChar(c)) indFileMode = static_cast<char>(c);
            else data[out++] = IndFileTranslate(indFileMode, c);
        }
        before2 = before1;
        before1 = c;
    }
    std::size_t decoded = out - 10;
    if (file && decoded) std::fwrite(data + 10, 1, decoded, file);
    bytes += static_cast<long>(decoded);
    ShowTransferBytes(bytes);
    ShowTransferCps(currentCps(lengthTotal, startTime));
    return IndFileData;
}

std::uint16_t IndFileReceive(const char* path) {
    if (!portOpen) {
        ShowDeviceNotOpen();
        PostTransferResult(false);
        return 0;
    }
    // From here on, each way out has to resume the receive thread and post a result.
    SuspendReceiveThread();
    char* buffer = static_cast<char*>(std::malloc(kIndFileScreenSize));
    if (!buffer) {
        ResumeReceiveThread();
        PostTransferResult(false);
        return 0;
    }
    ShowTransferProtocol("IND$FILE");
    ShowTransferFileName(transferRequest.transferName);
    long bytes = 0, lengthTotal = 0;
    ShowTransferBytes(0);
    ByteReader reader{portLine()};
    bool ok = false;
    DownloadFile download;
    if (!DownloadCreate(download, path)) {
        ShowTransferMessage("File Open Error");
        TransferSleep(1000);
        ShowTransferMessage("Chk Download Path");
        TransferSleep(1000);
    } else {
        ShowTransferMessage("Starting Transfer");
        answer(IndFileCommand(transferRequest.hostFileName).c_str());
        if (setup.emulation != 161 && setup.emulation != 145) {
            ShowTransferMessage("Invalid terminal type");
        } else {
            ShowTransferMessage("Waiting for packet");
            long startTime = static_cast<long>(std::time(nullptr));
            for (;;) {
                CollectResult got = collectScreen(reader, buffer);
                if (got != Collected) break;  // a cancel the host no longer answers, or no line
                IndFileScreen kind = IndFileDecodeScreen(buffer, download.file, bytes, lengthTotal, startTime);
                if (kind == IndFileEnd) {
                    answer("\r");
                    ok = true;
                    break;
                }
                if (kind == IndFileCommandScreen) {
                    answer("\r");
                    if (transferRequest.abortRequested) {
                        ok = true;
                        break;
                    }
                    // Restarts the clock so that the rate leaves out the time before the data.
                    startTime = static_cast<long>(std::time(nullptr));
                } else {
                    // After a cancel the loop keeps answering data screens this way until a
                    // command or end screen comes, the pauses run out or the line is gone.
                    answer(transferRequest.abortRequested ? "\033OQ" : "\r");
                }
            }
        }
        // Runs for failed transfers as well; it can turn a success into a failure but not the
        // reverse.
        if (!DownloadFinish(download, ok)) ok = false;
    }
    std::free(buffer);
    // Leftovers of the converter are discarded. The transmit side is drained,
    // not flushed: the last thing in it is the answer to the final screen.
    if (Line* line = portLine()) {
        line->drainOutput();
        line->flushInput();
    }
    PostTransferResult(ok);
    ResumeReceiveThread();
    return ok ? 1 : 0;
}

}  // namespace kv
