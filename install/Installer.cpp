// The installer's file work: the licence document, the REXX libraries and the
// distribution's file list, copied with a rename into place.
#include "install/Installer.h"

#include "dial/ModemProfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

const std::vector<std::string>& installFileList() {
    static const std::vector<std::string> files = {
        "capture.scr", "kavrix", "kavrix-render", "help", "plane.scr",
        "read.me",     "sample.cmd", "sample.scr", "timer", "libftpapi.so",
    };
    return files;
}

const std::vector<std::string>& hostBaudRates() {
    static const std::vector<std::string> rates = {
        "110",  "150",  "300",   "600",   "1200",  "1800",   "2000",   "2400",   "3600",   "4800", "7200",
        "9600", "14400", "16800", "19200", "38400", "57600", "115200", "230400", "460800", "921600",
    };
    return rates;
}

std::string withTrailingSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string withoutTrailingSlash(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool replaceFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return false;
    std::string temp = to + ".kvtmp";
    fs::remove(temp, ec);
    if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, to, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

namespace {

// A folder is copied file by file so each one is replaced the same way.
bool replaceTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return replaceFile(from, to);
    fs::create_directories(to, ec);
    bool ok = !ec;
    for (const auto& e : fs::directory_iterator(from, ec))
        ok = replaceTree(e.path().string(), to + "/" + e.path().filename().string()) && ok;
    return ok && !ec;
}

void makeDirectory(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
}

// The two libraries: file name, and the exact-case name Regina looks for in
// $REGINA_ADDON_DIR before it asks the loader.
struct RexxLibrary {
    const char* file;
    const char* addonName;
};
constexpr RexxLibrary kLibraries[] = {
    {"librxkavrix.so", "libRxKavrix.so"},
    {"librxkvx32.so", "libRxKvX32.so"},
};

}  // namespace

std::vector<std::string> librarySearchPath() {
    std::vector<std::string> dirs;
    auto add = [&](const std::string& list) {
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string d = list.substr(start, end - start);
            if (!d.empty() && d.front() == '/') dirs.push_back(withTrailingSlash(d));
            start = end + 1;
        }
    };
    if (const char* a = std::getenv("REGINA_ADDON_DIR")) add(a);
    if (const char* l = std::getenv("LD_LIBRARY_PATH")) add(l);
    return dirs;
}

std::string defaultLibraryDirectory(const InstallJob& job) {
    if (!job.libraryDirectory.empty()) return withTrailingSlash(job.libraryDirectory);
    if (job.mainPart && !job.destination.empty()) return withTrailingSlash(job.destination);
    std::string data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) data = x;
    else if (const char* h = std::getenv("HOME"); h && *h) data = std::string(h) + "/.local/share";
    return data.empty() ? std::string() : data + "/kavrix/lib/";
}

std::vector<std::string> placeRexxLibraries(const InstallJob& job, const InstallStatus& status,
                                            std::vector<std::string>* failed) {
    std::vector<std::string> written;
    const std::vector<std::string> path = librarySearchPath();
    for (const RexxLibrary& lib : kLibraries) {
        // A copy already on the search path is the one scripts load: replace it there.
        std::string target;
        std::error_code ec;
        for (const auto& d : path)
            if (fs::exists(d + lib.file, ec) || fs::exists(d + lib.addonName, ec)) {
                target = d;
                break;
            }
        if (target.empty()) target = defaultLibraryDirectory(job);
        status(std::string("Copying ") + lib.file);
        if (target.empty()) {
            if (failed) failed->push_back(lib.file);
            continue;
        }
        makeDirectory(target);
        if (!replaceFile(job.source + lib.file, target + lib.file)) {
            if (failed) failed->push_back(lib.file);
            continue;
        }
        // The exact-case name as a link to the file, unless a file of that name
        // is already there (then it is replaced too).
        std::string addon = target + lib.addonName;
        if (fs::is_symlink(addon, ec) || !fs::exists(addon, ec)) {
            fs::remove(addon, ec);
            fs::create_symlink(lib.file, addon, ec);
        } else {
            replaceFile(job.source + lib.file, addon);
        }
        bool seen = false;
        for (const auto& w : written) seen = seen || w == target;
        if (!seen) written.push_back(target);
    }
    return written;
}

std::vector<std::string> runInstallWork(const InstallJob& job, const InstallStatus& status, int errorPauseMs) {
    std::vector<std::string> failed;
    status("Copying license.doc");
    if (job.mainPart) {
        makeDirectory(job.destination);
        if (!replaceFile(job.source + "license.doc", job.destination + "license.doc"))
            failed.push_back("license.doc");
    }
    if (job.hostPart) {
        makeDirectory(job.host);
        if (!replaceFile(job.source + "license.doc", job.host + "license.doc"))
            failed.push_back("license.doc");
    }

    placeRexxLibraries(job, status, &failed);

    if (job.mainPart) {
        for (const auto& name : installFileList()) {
            std::error_code ec;
            // The timer program and the FTP backend are optional: each is
            // copied when it is shipped (the program finds the backend beside it).
            if ((name == "timer" || name == "libftpapi.so") && !fs::exists(job.source + name, ec)) continue;
            status("Copying " + name);
            if (!replaceTree(job.source + name, job.destination + name)) failed.push_back(name);
        }
        // The shipped modem profiles, unless the user has a modem.dat there.
        writeShippedModemFile(job.destination + "modem.dat");
    }

    if (job.hostPart) prepareHostMode(job, status, errorPauseMs);
    return failed;
}

}  // namespace kv
