// A working directory that works out of the box: the built-in modem as the
// device, a dialing directory holding "Demo BBS", and a commented "vmodem.txt"
// that maps its number to the demo host.
#pragma once
#include <string>

namespace kv {

// The number "Demo BBS" dials.
inline constexpr char DEMO_NUMBER[] = "555-0100";

// Called at every start-up once the setup is loaded: sets the working
// directory of the dialing files and of "vmodem.txt", registers the built-in
// modem and the demo host, and writes "vmodem.txt" and the dialing directory
// (working directory + Setup.dialDirectoryFile) when they do not exist yet. On the first run (the setup file was just
// created) the device becomes "VMODEM" and the setup is saved. Returns true
// when anything was written.
bool prepareDemoWorkingDirectory(const std::string& workingDirectory, bool firstRun);

// The text of a new "vmodem.txt".
std::string demoNumbersFileText();

}  // namespace kv
