// Freedesktop entries of an installation: the "Kavrix Folder" menu, the
// program entry, the timer entry when a timer program is installed, and the
// "Script Folder" with links to the scripts.
#include "install/Installer.h"

#include "platform/DesktopLinks.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv {

namespace fs = std::filesystem;

namespace {

bool writeText(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

constexpr const char* kCategory = "X-Kavrix";

std::string programEntry(const std::string& name, const std::string& dir, const std::string& exe,
                         const std::string& args, const std::string& mimeTypes = "") {
    return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + desktopValue(name) + "\nPath=" +
           desktopValue(dir) + "\nExec=" + desktopValue(desktopExecArgument(exe) + args) +
           "\nTerminal=false\nCategories=Utility;" + kCategory + ";\n" +
           (mimeTypes.empty() ? std::string() : "MimeType=" + mimeTypes + ";\n");
}

}  // namespace

DesktopPlaces desktopPlaces() {
    std::string data = userDataHome();
    std::string config = userConfigHome();
    if (data.empty() || config.empty()) return {};
    return {data + "applications/", data + "desktop-directories/", config + "menus/applications-merged/",
            scriptFolderPath()};
}

void createDesktopEntries(const InstallJob& job, const InstallStatus& status) {
    const DesktopPlaces p = desktopPlaces();
    if (p.applications.empty()) return;
    const std::string dest = withoutTrailingSlash(job.destination);

    // The folder is a submenu gathering every entry of the category; writing
    // it again updates it.
    status("Creating Kavrix Folder.");
    writeText(p.directories + "kavrix-folder.directory",
              "[Desktop Entry]\nType=Directory\nVersion=1.0\nName=Kavrix Folder\nIcon=folder\n");
    writeText(p.menus + "kavrix-folder.menu",
              "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>Kavrix Folder</Name>\n"
              "    <Directory>kavrix-folder.directory</Directory>\n"
              "    <Include><Category>" + std::string(kCategory) + "</Category></Include>\n  </Menu>\n</Menu>\n");

    if (job.mainPart) {
        std::error_code ec;
        if (fs::exists(job.destination + "timer", ec)) {
            status("Creating Timer Object.");
            writeText(p.applications + "kavrix-timer.desktop",
                      programEntry("Kavrix Timer", dest, job.destination + "timer", ""));
        }
        status("Creating Kavrix Object.");
        // A script opened from the desktop (%f) starts in kavrix.
        writeText(p.applications + "kavrix-2.33.desktop",
                  programEntry("Kavrix 2.33", dest, job.destination + "kavrix", " setup.dat %f", KAVRIX_SCRIPT_MIME_TYPE));
        status("Declaring the Kavrix script type.");
        const std::string mime = withoutTrailingSlash(p.applications);
        const std::string mimeDir = mime.substr(0, mime.rfind('/') + 1) + "mime";
        writeText(mimeDir + "/packages/kavrix.xml", mimePackageText());
        if (::access("/usr/bin/update-mime-database", X_OK) == 0)
            std::system(("/usr/bin/update-mime-database " + desktopExecArgument(mimeDir) + " >/dev/null 2>&1").c_str());
    }

    // Like a folder that cannot be created twice: the links are made only
    // with a new Script Folder, so links the user removed stay removed.
    status("Creating Kavrix Script Folder.");
    std::error_code ec;
    if (!fs::exists(p.scriptFolder, ec) && fs::create_directories(p.scriptFolder, ec)) {
        writeText(p.applications + "kavrix-script-folder.desktop",
                  programEntry("Script Folder", withoutTrailingSlash(p.scriptFolder), "xdg-open",
                               " " + desktopExecArgument(withoutTrailingSlash(p.scriptFolder))));
        // The links start their scripts in the installed program.
        const std::string program = job.mainPart ? job.destination + "kavrix" : std::string("kavrix");
        if (job.hostPart)
            writeText(p.scriptFolder + "Kavrix Host.desktop", scriptLinkEntry("Kavrix Host", program, job.host + "HOST.SCR"));
        if (job.mainPart) {
            writeText(p.scriptFolder + "Airline Reservations.desktop",
                      scriptLinkEntry("Airline Reservations", program, job.destination + "plane.scr"));
            writeText(p.scriptFolder + "Sample Script.desktop",
                      scriptLinkEntry("Sample Script", program, job.destination + "sample.scr"));
        }
    }
}

}  // namespace kv
