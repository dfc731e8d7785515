#include "term/Sinks.h"

#include <cstdarg>
#include <cstdio>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Printer.h"
#include "core/Transmit.h"
#include "platform/Ui.h"
#include "term/Emulator.h"
#include "term/Keyboard.h"

namespace kv {

namespace {

TerminalSinks defaultSinks;
TerminalSinks* currentSinks = &defaultSinks;
}  // namespace

TerminalSinks& terminalSinks() { return *currentSinks; }

void setTerminalSinks(TerminalSinks* sinks) { currentSinks = sinks ? sinks : &defaultSinks; }

// The printer-controller device and the printed cursor line go through the
// print layer to setup.printDevice ("PRN" is the spooler, never a file here).
bool TerminalSinks::openPrinterController(const char* /*device*/) { return OpenPrinterController() != 0; }

void TerminalSinks::writePrinterController(const std::uint8_t* data, std::size_t n) {
    WritePrinterController(data, n);
}

void TerminalSinks::closePrinterController() { ClosePrinterController(); }

void TerminalSinks::printScreenLine(const char* /*device*/, const std::uint8_t* data, std::size_t n) {
    PrintOnce(data, n);
}

void TerminalSinks::noteAlarm() { ui().beep(1000, 100); }

void TerminalSinks::sendReply(const std::uint8_t* data, std::size_t n) { PortWrite(data, n); }

void TerminalSinks::sendKeyBytes(const std::uint8_t* data, std::size_t n) { SendTypedBytes(data, n); }

void TerminalSinks::sendBreak() {
    ui().showWaitPointer();
    SendBreak();
    ui().showArrowPointer();
}


// The main window's macro runner takes it, as for the macro buttons: a
// macro may be a command (memo, shell, play_wave) rather than text to send.
void TerminalSinks::runMacro(int number) {
    if (number < 1 || number > 10) return;
    postCommand(CMD_MACRO_1 + number - 1);
}

void TerminalSinks::postCommand(int id) {
    if (mainWindow) mainQueue().post(mainWindow, WM_COMMAND, static_cast<MPARAM>(id));
}

bool TerminalSinks::commandEnabled(int id) { return ui().isMenuItemEnabled(id); }

void SendReply(const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n <= 0) return;
    if (n >= static_cast<int>(sizeof buffer)) n = sizeof buffer - 1;
    TerminalSinks& sinks = terminalSinks();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    sinks.sendReply(bytes, static_cast<std::size_t>(n));
}

}  // namespace kv
