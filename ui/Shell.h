// The window system behind the program: the desktop (Qt) or the headless shell.
// Start-up, the main loop and shutdown (ui/Program.h) run the same steps on
// either; the shell supplies the windows, the message loop and help.
#pragma once
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "platform/Ui.h"

namespace kv {

class TerminalWindow;

// Position of the main frame window (window slot 2). flags: 0x0400 minimized,
// 0x0800 maximized.
struct FramePlacement {
    bool present = false;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned flags = 0;
};

// What the command line asked for beyond the program's own arguments.
struct ProgramOptions {
    std::vector<std::string> args;  // the program's own arguments (setup file, script, entry)
    bool headless = false;
    int quitAfterSeconds = -1;      // headless: close as Exit does after this long (-1: never)
    std::string dumpScreenFile;     // headless: write the screen here at exit
    std::string device;             // overrides Setup.deviceName for this run when not empty
    std::string workingDirectory;   // overrides the profile entry when not empty
    bool acceptNewHostKeys = false; // headless: an SSH host not known yet is accepted and recorded
    bool listPorts = false;         // print the serial ports found and end
};

class Shell {
public:
    virtual ~Shell() = default;
    virtual UiHost& host() = 0;
    // Creates the main frame window around the hub window (not shown yet).
    // False when it cannot be created.
    virtual bool createMainWindow(HWND hub) = 0;
    // Places the frame as stored (when present; else the window system's default) and shows it.
    virtual void showMainWindow(const FramePlacement& placement) = 0;
    // Hides or shows the frame (device-open dialog, hide while dialing).
    virtual void setMainWindowVisible(bool visible) = 0;
    // The frame's current position, stored in window slot 2 at exit.
    virtual FramePlacement mainWindowPlacement() = 0;
    // Creates the terminal view over the terminal window logic. False on failure.
    virtual bool createTerminalWindow(TerminalWindow& terminal) = 0;
    // Creates the button bar and the status line.
    virtual void createButtonBar() = 0;
    // Height of the status line in pixels (icon height / 2 + icon height / 6).
    virtual int statusLineHeight() = 0;
    // Places the terminal below the button bar with reservedHeight pixels kept
    // free at the bottom for the status line.
    virtual void layout(int reservedHeight) = 0;
    // Runs the main loop: dispatches mainQueue() messages and delivers timers
    // until WM_QUIT is retrieved.
    virtual void runMainLoop() = 0;
    // Destroys the windows (main frame, terminal view, button bar).
    virtual void destroyWindows() = 0;
    // Shows the help page of a panel from helpDirectory; false when it cannot.
    virtual bool showHelp(const std::string& helpDirectory, int panel) = 0;
};

// Runs the program on the given shell: start-up, main loop, shutdown.
// Returns the process exit code (0 normal end, 1 windows could not be created).
int runProgram(Shell& shell, const ProgramOptions& options);

}  // namespace kv
