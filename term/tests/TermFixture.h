// A fresh terminal for each test: default setup, recording sinks, one
// emulation started; helpers to feed text and read rows back.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "core/Transmit.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/Sinks.h"
#include "term/Terminal.h"
#include "term/Vt.h"

namespace kv::test {

// Stands in for files, printer and line: each byte stream is appended to its own string, so a test
// can feed input in pieces and compare the whole. Nothing is cleared between calls; a test that
// wants only the next reply clears replies first.
class RecordingSinks : public TerminalSinks {
public:
    std::string replies, keys, captured, printed, printer, scrollBack, recorded, echoed, screenLine;
    std::vector<int> commands;
    std::vector<int> macros;
    std::vector<std::string> scrolledOff;
    // Tests switch these to choose what the emulator is told by the matching queries; the
    // recording methods themselves do not look at them.
    bool captureOn = false, printingOn = false, scrollBackOn = false, recordingOn = false, printerOpens = true;
    bool enabled = true;
    int bells = 0, breaks = 0;

    // The explicit length keeps zero bytes, which a C string would end at.
    static std::string str(const std::uint8_t* d, std::size_t n) { return std::string(reinterpret_cast<const char*>(d), n); }
    bool captureActive() override { return captureOn; }
    void capture(const std::uint8_t* d, std::size_t n) override { captured += str(d, n); }
    bool printingActive() override { return printingOn; }
    void print(const std::uint8_t* d, std::size_t n) override { printed += str(d, n); }
    bool openPrinterController(const char*) override { return printerOpens; }
    void writePrinterController(const std::uint8_t* d, std::size_t n) override { printer += str(d, n); }
    void closePrinterController() override {}
    void printScreenLine(const char*, const std::uint8_t* d, std::size_t n) override { screenLine += str(d, n); }
    bool scrollBackActive() override { return scrollBackOn; }
    void appendScrollBack(const std::uint8_t* d, std::size_t n) override { scrollBack += str(d, n); }
    void lineScrolledOff(const std::uint8_t* cells, int columns) override {
        std::string row;
        // A cell takes two bytes with the character first, hence the step of 2; the other byte is
        // left out of the text.
        for (int c = 0; c < columns; ++c) row += static_cast<char>(cells[2 * c]);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        scrolledOff.push_back(row);
    }
    bool playIncomingSound() override { return false; }
    void noteAlarm() override { ++bells; }
    bool recording() override { return recordingOn; }
    void recordSent(const std::uint8_t* d, std::size_t n) override { recorded += str(d, n); }
    void sendReply(const std::uint8_t* d, std::size_t n) override { replies += str(d, n); }
    void sendKeyBytes(const std::uint8_t* d, std::size_t n) override { keys += str(d, n); }
    void sendBreak() override { ++breaks; }
    void runMacro(int number) override { macros.push_back(number); }
    void postCommand(int id) override { commands.push_back(id); }
    bool commandEnabled(int) override { return enabled; }
};

// The screen, setup, sinks pointer and hooks are global, so SetUp restores them before each test
// and tests may change them freely. No emulation runs yet: a derived fixture calls TermTest::SetUp
// first and start after it.
class TermTest : public ::testing::Test {
protected:
    RecordingSinks sinks;

    void SetUp() override {
        setSetupDefaults(setup, "/tmp/");
        portSettings.dataBits = 8;
        setTerminalSinks(&sinks);
        // Typed characters take the transmit path; here it ends in the sinks.
        transmitHooks.sendTyped = [this](const std::uint8_t* d, std::size_t n) {
            sinks.keys += RecordingSinks::str(d, n);
            return true;
        };
        // Unlike recordSent, this hook checks recordingOn itself before it adds to the same
        // string.
        receiveHooks.recordTyped = [this](const std::uint8_t* d, std::size_t n) {
            if (sinks.recordingOn) sinks.recorded += RecordingSinks::str(d, n);
        };
        receiveHooks.echoChunk = [this](const std::uint8_t* d, std::size_t n) { sinks.echoed += RecordingSinks::str(d, n); };
        screen.view = nullptr;
        screen.setCellSize(8, 16);
        screen.setWindowSize(640, 400);  // 25 rows of 80 columns
    }
    void TearDown() override {
        // The global pointer and the hooks refer to this fixture, so they must be reset before it
        // is destroyed.
        setTerminalSinks(nullptr);
        transmitHooks = TransmitHooks{};
        receiveHooks = ReceiveHooks{};
    }

    // Can be called again within a test to go on with an empty grid and the cursor at the top.
    void start(std::uint16_t emulation) { StartTerminal(emulation); }
    // Each call is one received chunk. Where the text is cut matters, since an escape sequence
    // left open by one call is continued by the next.
    void feed(const std::string& bytes) {
        FeedReceived(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // Row text of the grid, trailing blanks dropped (columns 0 … 131).
    static std::string row(int r) {
        std::string s;
        // Reads all 132 columns, not just the 80 of a line, so text written past column 79 shows
        // up as well; a blank row gives an empty string.
        for (int c = 0; c < GRID_COLUMNS; ++c) s += static_cast<char>(screen.character(r, c));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static int cursorRow() { return screen.cursorRow; }
    static int cursorColumn() { return screen.cursorColumn; }
};

}  // namespace kv::test
