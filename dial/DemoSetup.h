// A working directory that works out of the box: the built-in modem as the
// device, a dialing directory holding "Demo BBS", and a commented "vmodem.txt"
// that maps its number to the demo host.
#pragma once
#include <string>

namespace kv {

// The number "Demo BBS" dials.
inline constexpr char DEMO_NUMBER[] = "555-0100";

// Called at every start-up once the setup is loaded: sets the working
// directory of the dialing files and of "vmodem.txt" and registers the
// built-in modem and the demo host. On the demo directory's first run (the
// setup file was just created there) it also writes the demo files, makes
// "VMODEM" the device and saves the setup. Returns true when it did.
bool prepareDemoWorkingDirectory(const std::string& workingDirectory, bool firstRun);

// Writes "vmodem.txt", the dialing directory (working directory +
// Setup.dialDirectoryFile) holding "Demo BBS" and "modem.dat" with the shipped
// modem profiles where they do not exist yet.
// Returns true when anything was written.
bool writeDemoFiles(const std::string& workingDirectory);

// What the terminal shows on the demo directory's first start: how to dial
// the demo host and where to read on (lines ended by CR LF).
std::string demoWelcomeText();

// The text of a new "vmodem.txt".
std::string demoNumbersFileText();

}  // namespace kv
