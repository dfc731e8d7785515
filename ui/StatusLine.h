// The status line at the bottom of the main window: connect clock and its cost,
// the emulation, and a hint field (the button under the mouse, or the date and
// time). This is the window-system-free part; the desktop paints the fields.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace kv {

constexpr int kConnectClockTimer = 32763;      // main client window timer, once a second
constexpr int kConnectClockMs = 1000;          // the clock shows seconds

extern std::atomic<std::uint16_t> statusHint;  // 0..17 or kHintNotice, which text the hint field shows
extern std::int32_t connectStart;             // seconds, system clock
extern std::int32_t connectNow;               // time of the last clock tick
extern std::uint16_t onlineFlag;              // 1 while the connect clock runs
extern int statusLineHeight;                  // cyIcon / 2 + cyIcon / 6
extern int reservedStatusHeight;              // statusLineHeight while Setup.statusLine, else 0

// cyIcon / 2 + cyIcon / 6 (integer divisions).
int ComputeStatusLineHeight(int cyIcon);
// Sets statusLineHeight from cyIcon and reservedStatusHeight from Setup.statusLine.
void InitStatusLine(int cyIcon);

// Carrier detect: the clock restarts. The call time is measured whether or
// not the status line shows it (the log, the charge and the entry use it).
void StartConnectClock(std::int32_t now);
// Carrier loss, or port setup with carrier monitoring off: the shown time freezes.
void StopConnectClock();
// A tick of timer 32763: advance the clock when online, then repaint the line.
void ConnectClockTick(std::int32_t now);
std::int32_t ConnectSeconds();

// The text of field 1 with hours, minutes and their cost at the given rate per minute.
std::string ConnectTimeText(float callRate);
enum class StatusColour { Black, Yellow, Red };
StatusColour ConnectTimeColour();
// Field 2: " TTY ", " ANSI ", " VT100 ", " VT220 " or " Unknown ".
std::string EmulationText(unsigned emulation);
// Field 3 for a hint index at the given local time.
std::string HintText(unsigned hint, std::time_t now);
// The modem lines of the open device, " CD DSR CTS RI " with "-" for a line
// that is off (" CD --- CTS -- "); empty for a device without them.
std::string ModemLinesText();
// The port text of hint 15: "COM2:9600,8,N,1 ".
std::string PortHintText();

// A note shown in the hint field's place while the hint is 0 (the date) for
// kStatusNoteSeconds after it was set: a transfer's result and file.
constexpr int kStatusNoteSeconds = 300;
void SetStatusNote(const std::string& text, std::time_t now);
// The text of field 3: the note while it lasts, else HintText.
std::string HintFieldText(unsigned hint, std::time_t now);

// Sets the hint; repaints the status line when it changed.
void SetStatusHint(unsigned hint);

// The hint that shows a notice of the program's own ("Line is not accepting
// data" ...) until the next hint replaces it.
constexpr unsigned kHintNotice = 18;
// Shows text in the hint field (any thread).
void SetStatusNotice(const std::string& text);
// Ends a notice still shown (the hint field shows the date and time again).
void ClearStatusNotice();

// Invalidates the status-line band; the desktop installs the repaint. Safe from any thread
// as long as the installed function is.
void repaintStatusLine();
extern void (*statusLineRepaint)();

}  // namespace kv
