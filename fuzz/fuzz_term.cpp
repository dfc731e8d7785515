// Arbitrary bytes through each emulation: the first bytes choose the
// emulation, the chunk size and a few settings the interpreters read (wrap,
// insert, umlaut filter, page lengths, column count), the rest is received.
#include <cstddef>
#include <cstdint>

#include "config/Setup.h"
#include "term/Emulator.h"
#include "term/Keyboard.h"
#include "term/ScreenBuffer.h"
#include "term/ScreenDump.h"
#include "term/Sinks.h"
#include "term/Terminal.h"

namespace {

// Runs one fuzz input through a terminal emulation. The sinks answer yes to each query and discard
// their output, so capture, printing and scroll-back count as active without touching a printer,
// line or file. They are installed once, while the shared kv::setup gets new settings from the
// header bytes on each run. Those settings are written before StartTerminal, then the rest of the
// input goes to FeedReceived, optionally to TranslateKey and last to DumpScreen.
class QuietSinks : public kv::TerminalSinks {
public:
    bool captureActive() override { return true; }
    bool printingActive() override { return true; }
    bool scrollBackActive() override { return true; }
    bool openPrinterController(const char*) override { return true; }
    void writePrinterController(const std::uint8_t*, std::size_t) override {}
    void closePrinterController() override {}
    void printScreenLine(const char*, const std::uint8_t*, std::size_t) override {}
    void sendReply(const std::uint8_t*, std::size_t) override {}
    void sendKeyBytes(const std::uint8_t*, std::size_t) override {}
    void sendBreak() override {}
    void noteAlarm() override {}
    void postCommand(int) override {}
    bool commandEnabled(int) override { return true; }
    void runMacro(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static because setTerminalSinks is handed its address only on the first run, and later runs
    // still use it.
    static QuietSinks sinks;
    static bool initialised = false;
    if (!initialised) {
        kv::setSetupDefaults(kv::setup, "/tmp/");
        kv::setTerminalSinks(&sinks);
        initialised = true;
    }
    // Four header bytes are read below, so anything shorter is turned away first.
    if (size < 4) return 0;
    static const std::uint16_t emulations[4] = {kv::EMULATION_TTY, kv::EMULATION_ANSI, kv::EMULATION_VT100,
                                                kv::EMULATION_VT220};
    std::uint8_t flags = data[1];
    kv::setup.lineWrap = flags & 1;
    kv::setup.insertMode = (flags >> 1) & 1;
    kv::setup.umlautFilter = (flags >> 2) & 1;
    kv::setup.crlfForLf = (flags >> 3) & 1;
    kv::setup.originRelative = (flags >> 4) & 1;
    kv::setup.lastColumn = (flags & 0x20) ? 131 : 79;
    if (flags & 0x40) kv::setup.lastColumn = static_cast<std::uint16_t>(data[2] * 7);  // a damaged setup file
    kv::setup.ansiPageLength = data[2];
    kv::setup.vtPageLength = data[2] ^ 0x19;
    kv::StartTerminal(emulations[data[0] & 3]);
    // Kept aside because data moves past the header below, while the dump choice still needs this
    // byte.
    const std::uint8_t mode = data[0];
    // Ranges from 1 to 1009 and is never zero, so the loop always advances: a byte of 66 gives 1 +
    // 2 * 16 = 33.
    std::size_t chunk = 1 + (data[3] % 64) * 16;
    data += 4;
    size -= 4;
    for (std::size_t pos = 0; pos < size; pos += chunk)
        kv::FeedReceived(data + pos, size - pos < chunk ? size - pos : chunk);
    if (flags & 0x80) {
        // The same bytes as key characters and virtual keys.
        for (std::size_t i = 0; i + 1 < size && i < 64; i += 2) {
            kv::KeyEvent key{static_cast<std::uint16_t>(data[i] << 4), data[i + 1], data[i], data[i + 1]};
            kv::TranslateKey(key);
        }
    }
    if (mode & 4) (void)kv::DumpScreen(kv::screen, (mode & 8) != 0);
    return 0;
}
