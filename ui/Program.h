// Start-up, the main loop and shutdown of the program, and its command line.
#pragma once
#include <cstdio>
#include <string>

#include "ui/Shell.h"

namespace kv {

// kavrix's own options before the program's arguments:
//   --headless  --quit-after SECONDS  --dump-screen FILE  --device PATH|URL
//   (URL: telnet://HOST[:PORT], tcp://…, rfc2217://…, platform/NetLine.h)
//   --working-directory DIR
// Returns false with a message for a bad option.
bool parseProgramOptions(int argc, char** argv, ProgramOptions& out, std::string& error);
std::string programUsage();
// --list-ports: one line a port, its description and its by-id link.
int listPorts(std::FILE* out);
// The headless program: HeadlessShell + runProgram.
int runHeadless(const ProgramOptions& options);

// State of the start-up owned here.
extern std::string workingDirectory;     // ends in '/'
extern std::string startupEntryName;
extern std::string keyMapFileName;
extern std::string programPath;          // argv[0] as resolved at start
// Per-instance number and queue name ("\QUEUES\KAVRIX\KV%lu.QUE").
extern unsigned long instanceNumber;
extern std::string instanceQueueName;

// Takes the first instance number no running program holds (lock files under
// $XDG_RUNTIME_DIR/kavrix, or /tmp/kavrix-UID without it) and forms
// instanceQueueName; closeInstanceQueue gives it back. A lock directory that
// fails openPrivateDirectory is not used (a message box says why).
void createInstanceQueue();
// Opens (creating it with mode 0700 when missing) a directory for this user's
// private files: it must be a directory itself (no symbolic link), owned by
// this user, with mode 0700. The descriptor, or -1 with problem set.
int openPrivateDirectory(const std::string& dir, std::string& problem);
void closeInstanceQueue();

// "Kavrix aborting" with the text; when owner is not the desktop (0), posts WM_QUIT to it.
void showAbortMessage(HWND owner, const std::string& text);

// The directory a first run works in: $XDG_DATA_HOME/kavrix/demo/ (default
// ~/.local/share/kavrix/demo/); empty when neither variable is set.
std::string demoWorkingDirectory();
// The working directory without --working-directory: the profile entry when
// there is one; else the current directory when it holds setup.dat (recorded
// in the profile); else, on a first run, the demo directory, created and
// recorded in the profile (firstRun set).
std::string chooseWorkingDirectory(bool& firstRun);

// The steps of the command line (used by runProgram; tests call it directly):
// working directory, setup file, start-up script, dialing entry.
void readCommandLine(const ProgramOptions& options);

}  // namespace kv
