/*
 * Tests the IND$FILE receiver at two levels. The coding tests call the digit, translation, command
 * and screen-decoding functions directly. The transfer tests run IndFileReceive on one end of a
 * pseudo-terminal while a thread plays the converter on the other: it reads the host command, then
 * sends a screen and waits for the answer before the next. Settings, the request, the attached
 * line and indFileMode are globals, so the fixture puts them in a known state before a test. What
 * the converter recorded is compared only after its thread is joined.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "tests/support/Pty.h"
#include "transfer/IndFile.h"
#include "transfer/Transfer.h"
#include "transfer/tests/XyTestSupport.h"

using namespace kv;
using namespace kv::test;

namespace {

// A digit's value is its position. There are 63 digits because 'W' is left out: 'V' is 53, 'X' is
// 54 and the last one, '5', is 62.
const char kDigits[] = "abcdefghijklmnopqrstuvwxyz&-.,:+ABCDEFGHIJKLMNOPQRSTUVXYZ012345";

// The value 64 lies just past the six-bit range and is the answer for characters that are not
// digits, among them 'W', '6' and the zero byte.
TEST(IndFileCoding, SixBitDigits) {
    struct Case { char c; int value; } cases[] = {
        {'a', 0}, {'z', 25}, {'&', 26}, {'+', 31}, {'A', 32}, {'V', 53}, {'W', 64}, {'X', 54},
        {'Z', 56}, {'0', 57}, {'5', 62}, {'6', 64}, {'*', 64}, {'\0', 64},
    };
    for (const auto& c : cases) EXPECT_EQ(IndFileSixBit(c.c), c.value) << c.c;
}

// On a screen '*', ';' and ''' switch modes, so '<', '>' and '_' reach the bytes those would stand
// for: in mode ';' both '*' and '<' give 0x4C, and both ''' and '_' give 0x6D. Before a mode is
// chosen (0) the expected byte is 0, and 255 is the answer for characters such as 'a' in mode '*'.
TEST(IndFileCoding, TranslationByMode) {
    struct Case { char mode; char c; int byte; } cases[] = {
        {0, 'A', 0}, {0, '<', 0},
        {'=', '<', '*'}, {'=', '>', ';'}, {'=', '_', '\''}, {'=', 'q', 'q'}, {'=', '~', '~'},
        {';', ' ', 0x40}, {';', 'A', 0xC1}, {';', 'R', 0xD9}, {';', 'j', 0x91}, {';', 'z', 0xA9},
        {';', '9', 0xF9}, {';', '\'', 0x6D}, {';', '*', 0x4C}, {';', ';', 0x6E}, {';', '?', 0x6F},
        {';', '<', 0x4C}, {';', '>', 0x6E}, {';', '_', 0x6D}, {';', '~', 255},
        {'*', 'A', 0}, {'*', 'Z', 25}, {'*', '*', 26}, {'*', '/', 31}, {'*', '0', 60}, {'*', '3', 255},
        {'*', '4', 250}, {'*', '%', 123}, {'*', ')', 127}, {'*', 'a', 255}, {'*', ' ', 255},
        {'*', '<', 26}, {'*', '>', 255}, {'*', '_', 125},
        {'\'', 'A', 160}, {'\'', 'I', 224}, {'\'', 'J', 225}, {'\'', 'a', 128}, {'\'', 'b', 255},
        {'\'', 'y', 208}, {'\'', '1', 33}, {'\'', '9', 95}, {'\'', '&', 156}, {'\'', ':', 154},
        {'\'', '<', 186}, {'\'', '>', 155}, {'\'', '_', 157}, {'\'', '?', 255},
    };
    // Mode 0 is printed as '0', since a raw zero byte would not be readable in the failure text.
    for (const auto& c : cases)
        EXPECT_EQ(IndFileTranslate(c.mode, static_cast<std::uint8_t>(c.c)), c.byte)
            << "mode " << (c.mode ? c.mode : '0') << " char " << c.c;
}

// The first two cases differ only in the binary flag and expect the same text; the parenthesis
// appears once ASCII or CRLF is set, with ASCII named first.
TEST(IndFileCoding, CommandTextFollowsTheOptions) {
    struct Case { int binary, ascii, crlf; const char* text; } cases[] = {
        {1, 0, 0, "IND$FILE GTP MY DATA\r"}, {0, 0, 0, "IND$FILE GTP MY DATA\r"},
        {1, 1, 1, "IND$FILE GTP MY DATA (ASCII CRLF\r"}, {1, 0, 1, "IND$FILE GTP MY DATA (CRLF\r"},
        {0, 1, 0, "IND$FILE GTP MY DATA (ASCII\r"},
    };
    for (const auto& c : cases) {
        setup.indFileBinary = static_cast<std::uint16_t>(c.binary);
        setup.indFileAscii = static_cast<std::uint16_t>(c.ascii);
        setup.indFileCrlf = static_cast<std::uint16_t>(c.crlf);
        EXPECT_EQ(IndFileCommand("MY DATA"), c.text);
    }
    setup.indFileAscii = setup.indFileCrlf = 0;
}

// Runs one screen through the decoder into a temporary file and reads the result back. The decoder
// gets a writable copy ended by a zero byte. The file position afterwards is the number of bytes
// written, which must agree with the count the decoder reports. indFileMode is not reset here, so
// a mode carries from one call to the next.
std::string decodeScreen(const std::string& screen, IndFileScreen* kind = nullptr) {
    std::vector<char> buf(screen.begin(), screen.end());
    buf.push_back('\0');
    std::FILE* f = std::tmpfile();
    long bytes = 0, total = 0;
    IndFileScreen k = IndFileDecodeScreen(buf.data(), f, bytes, total, static_cast<long>(std::time(nullptr)));
    if (kind) *kind = k;
    std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
    // The stream was just written; C requires a repositioning call before it may be read.
    std::rewind(f);
    if (!out.empty()) {
        EXPECT_EQ(std::fread(&out[0], 1, out.size(), f), out.size());
    }
    std::fclose(f);
    EXPECT_EQ(bytes, static_cast<long>(out.size()));
    return out;
}

// A screen is a kind character, a packet digit, six check characters, two length digits and the
// data. In "Abaaaaaaai" the length "ai" is 0 * 64 + 8, the eight bytes expected. Later cases keep
// the length "ab", which is 1, while more bytes come out, so the expected output does not depend
// on it.
TEST(IndFileCoding, ScreensDecodeWithModesAndCursorFills) {
    indFileMode = 0;
    IndFileScreen kind;
    EXPECT_EQ(decodeScreen("Cbaaaaaaab=XY", &kind), "");
    EXPECT_EQ(kind, IndFileCommandScreen);
    EXPECT_EQ(decodeScreen("Aaaaaaaaac*z\033[24;76H", &kind), "");
    EXPECT_EQ(kind, IndFileEnd);
    EXPECT_EQ(decodeScreen("Xbaaaaaaab=Q", &kind), "");
    EXPECT_EQ(kind, IndFileData);
    EXPECT_EQ(indFileMode, 0);  // an undecoded screen selects no mode

    // Text mode, a mode switch in the middle, the escape bytes dropped.
    EXPECT_EQ(decodeScreen("Abaaaaaaai=Hi<>_;AB\033[5;10H*C"), std::string("Hi*;'\xC1\xC2\x02", 8));
    // The mode carries over to the next screen.
    EXPECT_EQ(indFileMode, '*');
    EXPECT_EQ(decodeScreen("Acaaaaaaab" "ZA"), std::string("\x19\x00", 2));
    // A cursor move ending in '2' fills one blank in text mode.
    EXPECT_EQ(decodeScreen("Acaaaaaaab=ab\033[3;2Hc"), "ab c");
    // Column 79 before an escape gives 0x40 outside text mode; the end of the
    // screen at column 72 fills one 0x40 in mode ';'.
    std::string row79 = ";" + std::string(78, 'A');
    // The mode character takes a column as well: ';' and 78 letters reach column 79, but only the
    // letters give bytes before the fill.
    EXPECT_EQ(decodeScreen("Acaaaaaaab" + row79 + "\033[2;1H"), std::string(78, '\xC1') + "\x40");
    std::string row72 = ";" + std::string(71, 'B');
    EXPECT_EQ(decodeScreen("Acaaaaaaab" + row72 + "\033[24;76H"), std::string(71, '\xC2') + "\x40");
    // Column 69 in text mode gets a blank at the cursor move.
    std::string row69 = "=" + std::string(68, 'k');
    EXPECT_EQ(decodeScreen("Acaaaaaaab" + row69 + "\033[9;1H"), std::string(68, 'k') + " ");
    indFileMode = 0;
}

// The scripted converter: waits for the host command, then draws the screens of
// a file one by one, each answered by the terminal.
struct Converter {
    // The slave end of the test's pseudo-terminal; it is borrowed, and nothing in this struct
    // closes it.
    int fd;
    std::string command;
    std::vector<std::string> answers;
    std::atomic<bool> failed{false};

    // Collects one answer, ended by a carriage return or by ESC O Q. The wait applies to each
    // byte, not to the whole answer. On a time-out or a failed read it sets failed and returns
    // what came so far.
    std::string readUntilAnswer(int waitMs) {
        std::string got;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char c;
            // One byte at a time, so that whatever follows the answer stays on the line for the
            // next call.
            if (::read(fd, &c, 1) != 1) break;
            got += c;
            if (c == '\r' || (got.size() >= 3 && got.compare(got.size() - 3, 3, "\033OQ") == 0)) return got;
        }
        failed = true;
        return got;
    }
    void send(const std::string& s, bool split = false) {
        if (!split) {
            if (::write(fd, s.data(), s.size()) < 0) failed = true;
            return;
        }
        // In pieces with short pauses, as a slow line delivers it.
        for (std::size_t i = 0; i < s.size(); i += 7) {
            std::string piece = s.substr(i, 7);
            if (::write(fd, piece.data(), piece.size()) < 0) failed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Builds a screen from the cursor move that starts it to the one that ends it. A length of 40
    // is written "aI": 40 / 64 is 0 and 40 % 64 is 40.
    static std::string screen(char kind, int packet, const std::string& data, int length) {
        std::string s = "\033[1;1H";
        s += kind;
        // Packet numbers wrap after the 63 digits, so packet 63 shows 'a' again.
        s += kDigits[packet % 63];
        s += "Bcdefg";  // check value, carried but not verified
        s += kDigits[length / 64];
        s += kDigits[length % 64];
        s += data;
        s += "\033[24;76H";
        return s;
    }
};

// Displayed characters for bytes: the current mode when it has the byte, else
// the first mode that has it (a mode character selects it).
std::vector<std::string> displayScreens(const std::string& bytes, std::size_t perScreen) {
    std::vector<std::string> screens(1);
    char mode = 0;
    std::size_t shown = 0;
    for (unsigned char b : bytes) {
        std::string piece;
        auto find = [&](char m) -> int {
            for (int c = 0x20; c < 0x7F; ++c) {
                // These four would be read as mode switches, so they can never stand for a byte.
                if (c == ';' || c == '=' || c == '\'' || c == '*') continue;
                if (IndFileTranslate(m, static_cast<std::uint8_t>(c)) == b) return c;
            }
            return -1;
        };
        // No mode is chosen yet for the first byte, so it always goes through the search below and
        // the first screen opens with a mode character.
        int c = mode ? find(mode) : -1;
        if (c < 0) {
            for (char m : {'=', ';', '*', '\''}) {
                if ((c = find(m)) >= 0) {
                    mode = m;
                    piece += m;
                    break;
                }
            }
        }
        if (c < 0) ADD_FAILURE() << "byte " << int(b) << " cannot be displayed";
        piece += static_cast<char>(c);
        // A mode character and its data character stay together. With 39 of 40 places used, a
        // single character still fits, but a pair would make 41 and moves to a new screen.
        if (shown + piece.size() > perScreen) {
            screens.emplace_back();
            shown = 0;
            // Repeats the mode at the head of the new screen unless the piece already brings one,
            // so a screen can be decoded without the one before it.
            if (piece.size() == 1) piece = std::string(1, mode) + piece;
        }
        screens.back() += piece;
        shown += piece.size();
    }
    return screens;
}

class IndFileTransfer : public ::testing::Test {
protected:
    PtyPair pty;
    FdLine* line = nullptr;
    RecordingHost host;
    std::string dir;

    // Copied when the fixture object is built, which GoogleTest does for each test before SetUp
    // changes the settings.
    kv::Setup savedSetup = setup;  // the settings the other tests expect

    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        line = new FdLine(pty.takeMaster(), true);
        AttachLine(line);
        setUi(&host);
        dir = makeTempDir();
        // A fresh request also clears an abortRequested flag left by a cancel test.
        transferRequest = TransferRequest{};
        std::snprintf(transferRequest.transferName, sizeof transferRequest.transferName, "pc.dat");
        std::snprintf(transferRequest.hostFileName, sizeof transferRequest.hostFileName, "HOST DATA A");
        setup.emulation = 161;
        setup.indFileAscii = setup.indFileCrlf = 0;
        indFileMode = 0;
    }
    void TearDown() override {
        setup = savedSetup;
        // Detached before the delete, so the port is not left pointing at a destroyed line.
        AttachLine(nullptr);
        delete line;
        setUi(nullptr);
        // Undoes the shorter count that the silent-converter test sets.
        indFileCancelWaits = 10;
        removeTree(dir);
    }
};

// The explicit length 9 keeps the zero byte, which would otherwise end the string. Mode ''' can
// show 0xA0 as 'A' and mode '*' can show 0xFA as '4', so the file exercises mode switches.
const std::string kKnownFile =
    std::string("Hello, IND$FILE <test> 0123 [x]_\r\n") + std::string("\xC1\x40\x00\x19\xA0\x4C\xBA\x9B\xFA", 9) +
    "The quick brown fox jumps over the lazy dog; 'quoted' *starred* = equals\r\n";

TEST_F(IndFileTransfer, FetchesAKnownFileFromTheScriptedConverter) {
    PostedMessages posted;
    // At 40 characters a screen stays short of columns 69, 72 and 79, where the decoding test
    // expects fill bytes.
    std::vector<std::string> screens = displayScreens(kKnownFile, 40);
    // Screen 1 is sent in pieces and its size is looked up below, so several screens must exist.
    // The check comes before the thread starts, because returning with a running thread would end
    // the program.
    ASSERT_GT(screens.size(), 3u);
    Converter conv{pty.slave};
    std::thread t([&] {
        conv.command = conv.readUntilAnswer(5000);
        // Noise and a start sequence that leads nowhere come first.
        conv.send("\033[2J\033[1;1Hgarbage without an end");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (std::size_t i = 0; i < screens.size() && !conv.failed; ++i) {
            conv.send(Converter::screen('A', static_cast<int>(i), screens[i], static_cast<int>(screens[i].size())),
                      i == 1);
            conv.answers.push_back(conv.readUntilAnswer(5000));
        }
        // The data "*z" marks the end of the file; it is answered like a data screen, hence one
        // answer more than there are screens.
        conv.send(Converter::screen('A', 0, "*z", 2));
        conv.answers.push_back(conv.readUntilAnswer(5000));
    });
    EXPECT_EQ(IndFileReceive((dir + "pc.dat").c_str()), 1);
    t.join();
    EXPECT_FALSE(conv.failed);
    EXPECT_EQ(conv.command, "IND$FILE GTP HOST DATA A\r");
    EXPECT_EQ(conv.answers, std::vector<std::string>(screens.size() + 1, "\r"));
    EXPECT_EQ(readFile(dir + "pc.dat"), kKnownFile);
    EXPECT_EQ(posted.results(1), 1);
    EXPECT_NE(std::find(posted.texts.begin(), posted.texts.end(), "Packet #1 " + std::to_string(screens[1].size())),
              posted.texts.end());
}

TEST_F(IndFileTransfer, CancelAnswersTheNextScreenAndEndsAtTheCommandScreen) {
    PostedMessages posted;
    Converter conv{pty.slave};
    std::thread t([&] {
        conv.command = conv.readUntilAnswer(5000);
        conv.send(Converter::screen('A', 0, "=first", 6));
        conv.answers.push_back(conv.readUntilAnswer(5000));
        // Set before the next screen is sent, so the flag is already up when the receiver chooses
        // its answer. That screen is still decoded, in the text mode carried over from "=first",
        // and answered with ESC O Q.
        transferRequest.abortRequested = 1;
        conv.send(Converter::screen('A', 1, "second", 6));
        conv.answers.push_back(conv.readUntilAnswer(5000));
        conv.send(Converter::screen('C', 2, "=TSO READY", 10));
        conv.answers.push_back(conv.readUntilAnswer(5000));
    });
    EXPECT_EQ(IndFileReceive((dir + "pc.dat").c_str()), 1);
    t.join();
    EXPECT_EQ(conv.answers, (std::vector<std::string>{"\r", "\033OQ", "\r"}));
    EXPECT_EQ(readFile(dir + "pc.dat"), "firstsecond");
}

TEST_F(IndFileTransfer, CancelEndsTheWaitWhenTheConverterFallsSilent) {
    PostedMessages posted;
    // Fewer waits keep the test short, since here the transfer ends by running out of them: no
    // screen follows the cancel.
    indFileCancelWaits = 2;
    Converter conv{pty.slave};
    std::thread t([&] {
        conv.command = conv.readUntilAnswer(5000);
        conv.send(Converter::screen('A', 0, "=only", 5));
        conv.answers.push_back(conv.readUntilAnswer(5000));
        transferRequest.abortRequested = 1;
    });
    EXPECT_EQ(IndFileReceive((dir + "pc.dat").c_str()), 0);
    t.join();
    EXPECT_EQ(readFile(dir + "pc.dat"), "only");
    EXPECT_EQ(posted.results(2), 1);
}

TEST_F(IndFileTransfer, OtherEmulationsAreRefusedAfterTheCommand) {
    PostedMessages posted;
    setup.emulation = 174;
    setup.indFileAscii = 1;
    EXPECT_EQ(IndFileReceive((dir + "pc.dat").c_str()), 0);
    EXPECT_NE(std::find(posted.texts.begin(), posted.texts.end(), "Invalid terminal type"), posted.texts.end());
    EXPECT_EQ(posted.results(2), 1);
    AttachLine(nullptr);
    EXPECT_EQ(IndFileReceive((dir + "pc.dat").c_str()), 0);
    // Exactly one box: the refused emulation reports through a posted text, and only the call
    // without a line opens one. It must be an ASSERT because the next check indexes the list.
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Device error");
}

}  // namespace
