// Printing: the print device named by setup.printDevice, continuous printing
// of received text, the VT printer-controller device and the print thread
// that writes a block of screen text.
//
// Device names: "PRN" (any letter case) is the default printer through `lp`;
// a name containing '/' is a file (created or replaced); any other name is
// the printer of that name (`lp -d NAME`). `lp` is started directly with an
// argument vector, never through a shell.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Messages.h"

namespace kv {

// Posted to the main window when the print thread has finished.
constexpr std::uint32_t WM_PRINT_DONE = WM_USER + 13;

// One open print device: a file, or a pipe into `lp`.
class PrintDevice {
public:
    PrintDevice() = default;
    PrintDevice(const PrintDevice&) = delete;
    PrintDevice& operator=(const PrintDevice&) = delete;
    ~PrintDevice() { close(); }

    bool open(const std::string& name);
    bool isOpen() const { return fd_ >= 0; }
    // Writes all of the bytes; returns the count written (less on failure).
    std::size_t write(const void* data, std::size_t n);
    // Closes the device; a spooler child is reaped in the background so
    // closing never waits for it.
    void close();

private:
    int fd_ = -1;
    pid_t child_ = -1;
};

// The `lp` arguments for a printer name that is not a file ("PRN": default).
std::vector<std::string> SpoolerArguments(const std::string& name);

// Continuous printing: opened on setup.printDevice by the print command.
// PrintContinuous does nothing while it is off. Called on the window thread.
int StartContinuousPrint();
void StopContinuousPrint();
bool ContinuousPrintActive();
void PrintContinuous(const std::uint8_t* data, std::size_t n);

// The VT printer-controller device (CSI 5 i opens, CSI 4 i closes). The
// emulator passes the bytes already translated (CR LF per CR, blanks per HT).
int OpenPrinterController();
void WritePrinterController(const std::uint8_t* data, std::size_t n);
void ClosePrinterController();
bool PrinterControllerActive();

// Opens the print device, writes the bytes, closes it (a single printed line).
int PrintOnce(const std::uint8_t* data, std::size_t n);

// Starts the print thread on `block` (rows of rowLength bytes, no separators;
// the last row may be shorter). The thread opens setup.printDevice, writes
// each row followed by CR LF until all is written or a write writes nothing,
// closes the device, clears print busy and posts WM_PRINT_DONE to
// `mainWindow`. Returns 1 when started, 0 while another print job runs.
int StartPrintJob(std::vector<std::uint8_t> block, std::size_t rowLength, HWND mainWindow);
bool PrintBusy();
// Waits until a running print job has ended (shutdown, tests).
void WaitForPrintJob();

}  // namespace kv
