// Help: HTML pages under help/ beside the program, one per panel number,
// shown by the desktop's help window; headless there is no help window.
#pragma once
#include <string>

namespace kv {

enum : int {
    HELP_PANEL_MAIN = 100,          // the main window (extended help)
    HELP_PANEL_INDEX = 101,
    HELP_PANEL_HELP_FOR_HELP = 102,
    HELP_PANEL_KEYS = 301,          // keys help
    HELP_PANEL_FILE_DIALOG = 450,
};

// The directory of the help pages, "" when none was found. Looked for in
// $KAVRIX_HELP_DIR, beside the program (help/), in ../share/kavrix/help and in
// the working directory (help/).
std::string findHelpDirectory(const std::string& programPath, const std::string& workingDirectory);
// File name of a panel's page ("panel301.html"); the index page is "index.html".
std::string helpPageName(int panel);

// Creates the help instance at start-up: a missing help directory shows the
// "Help Creation Error" box and the program runs on without help.
bool createHelpInstance(const std::string& programPath, const std::string& workingDirectory);
void destroyHelpInstance();
bool helpAvailable();
const std::string& helpDirectory();
// Opens a panel through the shell's hook; a panel without a page gives the
// "Help Error Occurred" box.
bool displayHelpPanel(int panel);
// HM_ERROR handling of the main window.
void helpError(unsigned long code);

}  // namespace kv
