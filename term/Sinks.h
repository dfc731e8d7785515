// Where the emulators' output goes besides the grid: the capture file, the
// continuous printer, the printer-controller device, the extended scroll-back,
// the lines that leave the top of the grid, the BEL sound, the script
// generator, the replies to the host, macros, commands for the main window and
// the line itself for typed keys.
//
// The desktop shell installs its own TerminalSinks at start-up; the defaults
// here write replies and keys to the port (core/Port.h), post commands to
// `mainWindow` and keep everything else quiet. Tests and kavrix-render install
// recording sinks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Messages.h"

namespace kv {

class TerminalSinks {
public:
    virtual ~TerminalSinks() = default;

    // Capture file. The emulators call capture() only while captureActive()
    // and setup.stripAnsiCapture are both set, with the text as the capture
    // table of the sinks describes (TTY: every byte; ANSI: text between
    // sequences; VT: characters as shown, HT, CR LF per CR).
    virtual bool captureActive() { return false; }
    virtual void capture(const std::uint8_t* /*data*/, std::size_t /*n*/) {}

    // Continuous printing (TTY/ANSI: what the TTY writer gets; VT: characters
    // as shown and CR LF per CR).
    virtual bool printingActive() { return false; }
    virtual void print(const std::uint8_t* /*data*/, std::size_t /*n*/) {}

    // Printer-controller mode of the VT emulations (CSI 5 i … CSI 4 i). The
    // default is the print layer's printer-controller device (core/Printer.h).
    virtual bool openPrinterController(const char* device);
    virtual void writePrinterController(const std::uint8_t* data, std::size_t n);
    virtual void closePrinterController();
    // VT220 CSI ? 1 i: the cursor line written to the print device (opened,
    // written, closed). Default: the print layer's PrintOnce.
    virtual void printScreenLine(const char* device, const std::uint8_t* data, std::size_t n);

    // Extended scroll-back: every byte the emulators show, as they feed it
    // (LF line ends in TTY/ANSI, CR LF in VT, 23 CRs per TTY form feed).
    virtual bool scrollBackActive() { return false; }
    virtual void appendScrollBack(const std::uint8_t* /*data*/, std::size_t /*n*/) {}

    // A row is about to leave the top of the grid (TTY/ANSI tall page, or the
    // VT screen scrolling as a whole): its 132 cells (character, attribute).
    virtual void lineScrolledOff(const std::uint8_t* /*cells*/, int /*columns*/) {}

    // BEL: the "incoming" sound; returns true when a sound was played. When it
    // was not and setup.soundOn is set, noteAlarm() follows.
    virtual bool playIncomingSound() { return false; }
    virtual void noteAlarm();

    // Script generator: while recording, receives every reply of the ANSI
    // interpreter and every byte the key translators send, before it is sent.
    virtual bool recording() { return false; }
    virtual void recordSent(const std::uint8_t* /*data*/, std::size_t /*n*/) {}

    // Replies to the host (device attributes, status and cursor reports).
    // Default: written to the port (nothing while it is closed).
    virtual void sendReply(const std::uint8_t* data, std::size_t n);
    // Bytes of typed keys (typed characters go through SendTypedCharacter,
    // core/Transmit.h). Default: SendTypedBytes, refused while the line queue
    // is full.
    virtual void sendKeyBytes(const std::uint8_t* data, std::size_t n);
    // Break key: wait pointer, SendBreak, arrow pointer.
    virtual void sendBreak();
    // Alt + digit: macro 1 … 10. Default: posts the macro command (9027 …
    // 9036) to mainWindow, whose macro runner sends or runs it.
    virtual void runMacro(int number);

    // Commands for the main window (WM_COMMAND ids). Default: posted to
    // mainWindow through mainQueue(); enabled asks ui().isMenuItemEnabled.
    virtual void postCommand(int id);
    virtual bool commandEnabled(int id);

    // The main client window (commands) and the terminal window (WM_USER+9
    // with length 0 after a clear screen); 0 = none.
    HWND mainWindow = 0;
    HWND terminalWindow = 0;
};

// The sinks in use (a default instance until setTerminalSinks installs one).
TerminalSinks& terminalSinks();
// Installs sinks (nullptr restores the default); the caller keeps them alive.
void setTerminalSinks(TerminalSinks* sinks);

// Sends a reply through the sinks (formatted like printf).
void SendReply(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kv
