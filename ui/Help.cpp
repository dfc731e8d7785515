// Locating the help pages and opening them by panel number.
#include "ui/Help.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Ui.h"
#include "ui/Hub.h"

namespace kv {

namespace {

// Finds the first directory that holds index.html, keeps its path, and turns panel numbers into
// page files below it. createHelpInstance has to run first, since it fills the directory string
// and the available flag that the other functions share; destroyHelpInstance resets both.
// displayHelpPanel checks the flag and the page, then leaves the showing to hubHooks.showHelp or
// reports the missing page through helpError.
std::string& dir() {
    static std::string d;
    return d;
}
bool available = false;

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string withSlash(std::string d) {
    if (!d.empty() && d.back() != '/') d += '/';
    return d;
}

std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // A bare program name has no directory part, so "kavrix" gives "./" and the candidate
    // "./help/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

std::string helpPageName(int panel) {
    if (panel == HELP_PANEL_INDEX) return "index.html";
    return "panel" + std::to_string(panel) + ".html";
}

std::string findHelpDirectory(const std::string& programPath, const std::string& workingDirectory) {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("KAVRIX_HELP_DIR"); env && *env) candidates.push_back(withSlash(env));
    if (!programPath.empty()) {
        std::string exeDir = directoryOf(programPath);
        candidates.push_back(exeDir + "help/");
        candidates.push_back(exeDir + "../share/kavrix/help/");
    }
    if (!workingDirectory.empty()) candidates.push_back(withSlash(workingDirectory) + "help/");
    // Order decides: the environment variable beats the program's own directories, and a candidate
    // without index.html is passed over.
    for (const std::string& c : candidates)
        if (isFile(c + "index.html")) return c;
    return "";
}

bool createHelpInstance(const std::string& programPath, const std::string& workingDirectory) {
    dir() = findHelpDirectory(programPath, workingDirectory);
    available = !dir().empty();
    if (!available) {
        ui().messageBox("Help Creation Error", loadString(2112).substr(0, 255), MB_OK | MB_MOVEABLE, 0);
    }
    return available;
}

void destroyHelpInstance() {
    available = false;
    dir().clear();
}

bool helpAvailable() { return available; }
const std::string& helpDirectory() { return dir(); }

bool displayHelpPanel(int panel) {
    if (!available) return false;
    if (!isFile(dir() + helpPageName(panel))) {
        // The panel number doubles as the error code, so a missing page for panel 301 reads "Error
        // #301".
        helpError(static_cast<unsigned long>(panel));
        return false;
    }
    if (hubHooks.showHelp) return hubHooks.showHelp(panel);
    return false;
}

void helpError(unsigned long code) {
    // Only this code ends the instance, and only while help is available. Otherwise it falls
    // through to the numbered text, as 8199.
    if (available && code == 0x2007) {
        ui().messageBox("Help Error", "Help Terminated Due to Error", MB_OK | MB_MOVEABLE, 0);
        destroyHelpInstance();
        return;
    }
    char text[80];
    std::snprintf(text, sizeof text, "No help found for this topic. Error #%lu", code);
    ui().messageBox("Help Error Occurred", text, MB_OK | MB_MOVEABLE | MB_WARNING, 0);
}

}  // namespace kv
