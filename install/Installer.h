// The installation work of kavrix-install, without a window system: copying the
// distribution, placing the REXX function libraries, the profile entry, the
// host-mode files, the freedesktop entries and the dialing-directory
// conversion. The dialog (InstallDialog.h) and the headless form drive it.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kv {

// What one installation does; directories end in '/' when given.
struct InstallJob {
    std::string source;
    std::string destination;  // empty: the main part is not installed
    std::string host;         // empty: the host part is not installed
    bool mainPart = true;
    bool hostPart = true;
    std::string firstName, lastName, password;
    unsigned long hostBaud = 19200;
    // Where the libraries go when no copy is found on the library search path;
    // empty: the destination (beside the program), or $XDG_DATA_HOME/kavrix/lib/
    // when the main part is not installed.
    std::string libraryDirectory;
};

// Status texts as the dialog shows them; the worker calls it from its thread.
using InstallStatus = std::function<void(const std::string&)>;

// The files of the distribution copied into the destination, in order
// ("help" is the folder of help pages, copied whole).
const std::vector<std::string>& installFileList();
// The 21 host bit rates offered by the dialog (default "19200").
const std::vector<std::string>& hostBaudRates();

std::string withTrailingSlash(std::string dir);
std::string withoutTrailingSlash(std::string dir);

// Copies one file by way of a temporary beside the target and a rename, so a
// program or library in use keeps running and a failed copy leaves the old
// file whole. Keeps the source's permission bits.
bool replaceFile(const std::string& from, const std::string& to);

// The worker's file work: licence document, libraries, the file list, host
// mode. A file-creation error of the host part is shown with `status` and
// followed by a pause of errorPauseMs so it can be read. Returns the names of
// files that could not be copied (the dialog does not report them; the
// headless form does).
std::vector<std::string> runInstallWork(const InstallJob& job, const InstallStatus& status, int errorPauseMs);

// The directories searched for installed copies of the libraries:
// $REGINA_ADDON_DIR, then the entries of $LD_LIBRARY_PATH.
std::vector<std::string> librarySearchPath();
// Places librxkvx32.so and librxkavrix.so (each replaced where a copy is found
// on the search path, else into the default directory of the job) together with
// the exact-case names Regina tries first in $REGINA_ADDON_DIR; returns the
// directories written.
std::vector<std::string> placeRexxLibraries(const InstallJob& job, const InstallStatus& status,
                                            std::vector<std::string>* failed = nullptr);
std::string defaultLibraryDirectory(const InstallJob& job);

// Host mode: host.cmd edited from the template, the .FLE files and HOST.SCR.
void prepareHostMode(const InstallJob& job, const InstallStatus& status, int errorPauseMs);
// One template line of host.cmd as it is written for the job (with its line end).
std::string editHostLine(const std::string& line, const InstallJob& job);
// The logon banner of HOSTHEAD.FLE (code page 437), without the comment lines.
std::string hostBanner();

// The freedesktop entries (run on the dialog's thread after the file work).
struct DesktopPlaces {
    std::string applications;  // $XDG_DATA_HOME/applications/
    std::string directories;   // $XDG_DATA_HOME/desktop-directories/
    std::string menus;         // $XDG_CONFIG_HOME/menus/applications-merged/
    std::string scriptFolder;  // $XDG_DATA_HOME/kavrix/Script Folder/
};
DesktopPlaces desktopPlaces();
void createDesktopEntries(const InstallJob& job, const InstallStatus& status);

// Converts one dialing-directory file in place (older 122-byte records into
// 287-byte ones; current records without a device get "Default" and zeroed
// totals). Returns the number of records written, -1 when the file cannot be
// read or rewritten (it is then left as it was).
int convertDialDirectoryFile(const std::string& path);

}  // namespace kv
