// The Qt desktop. Implemented in ui/qt/ (built when KAVRIX_QT is on); main()
// calls it when a display is available, otherwise the program runs headless.
#pragma once
#include "ui/Shell.h"

namespace kv {

// Creates the Qt application from argc/argv, a Shell over Qt widgets (its
// UiHost renders messageBox/runDialog/showModeless, the menu bar from
// menuBar() in ui/MenuTable.h, the terminal view over TerminalWindow, the
// button bar and status line, help pages in a help window), and returns
// runProgram(shell, options).
int runDesktop(int argc, char** argv, const ProgramOptions& options);

}  // namespace kv
