/*
 * Sets up a working directory in which the built-in demo host can be dialed. Each start registers
 * the modem and the host and passes them the directory; a first run also writes the demo files and
 * stores VMODEM as the device. The number list and the dialing entry both take their number from
 * DEMO_NUMBER, which is what makes dialing the entry reach the host.
 */
#include "dial/DemoSetup.h"

#include <cstdio>
#include <sys/stat.h>

#include "config/Setup.h"
#include "dial/DemoHost.h"
#include "dial/DialDirectory.h"
#include "dial/ModemProfiles.h"
#include "platform/StoredFile.h"
#include "platform/VModem.h"

namespace kv {

namespace {
// True for whatever stands at the path, a directory included; false whenever stat fails, for
// whatever reason.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

std::string demoWelcomeText() {
    return "Welcome to kavrix.\r\n"
           "\r\n"
           "This first start made a demo working directory. Its device is VMODEM, a\r\n"
           "Hayes modem inside the program, and its dialing directory holds \"Demo BBS\",\r\n"
           "a small host inside the program.\r\n"
           "\r\n"
           "  Connect > Dial..., select \"Demo BBS\" and dial it (or type ATDT" + std::string(DEMO_NUMBER) + "\r\n"
           "  and Enter) to see a whole session: log in, the menus, a ZMODEM download.\r\n"
           "\r\n"
           "For a serial port, choose it in Options > Port...; README.md and the Help\r\n"
           "menu tell the rest.\r\n"
           "\r\n";
}

// Everything up to the blank line is comment for the user. The live entries are the last two: the
// demo number and one that always reports busy, for trying a failed call.
std::string demoNumbersFileText() {
    return std::string(
        "# vmodem.txt: what a number dialed on the built-in modem VMODEM reaches.\n"
        "# One entry a line:   NUMBER = TARGET      ('#' starts a comment)\n"
        "# Blanks, '-', '(' ')' and ',' in numbers are ignored, so 555-0100 and 5550100\n"
        "# are the same number. Targets:\n"
        "#   demo              the demo host inside the program\n"
        "#   tcp:HOST:PORT     a telnet-style connection, e.g. tcp:127.0.0.1:2323\n"
        "#   exec:COMMAND      a local program run with /bin/sh -c, its standard input\n"
        "#                     and output being the line (e.g. exec:sz -q file.zip)\n"
        "#   busy, noanswer, nocarrier, nodialtone   the call fails that way\n"
        "# A target may start with {connect TEXT} to choose what the modem reports\n"
        "# after CONNECT, e.g. {connect 2400/ARQ} demo; {connect} gives a bare CONNECT.\n"
        "# Dialing HOST:PORT that is not listed here connects to it by TCP directly.\n"
        "\n") +
        DEMO_NUMBER + " = demo\n"
        "555-0199 = busy\n";
}

// Returns true if at least one file was written. False does not tell files that were already there
// from writes that failed.
bool writeDemoFiles(const std::string& workingDirectory) {
    std::string wd = workingDirectory;
    // "demo" becomes "demo/", so that names can simply be appended. An empty path stays empty and
    // gives names relative to the current directory; a slash there would point to the root.
    if (!wd.empty() && wd.back() != '/') wd += '/';
    bool wrote = false;
    std::string numbers = wd + "vmodem.txt";
    if (!exists(numbers)) {
        if (writeStoredFile(numbers, demoNumbersFileText())) wrote = true;
    }
    std::string directory = wd + getText(setup.dialDirectoryFile);
    if (!exists(directory)) {
        // Zeroed, because the records go to the file byte for byte as they lie in memory. The
        // second stays all zero behind the demo entry.
        DialEntry records[2] = {};
        initNewEntry(records[0], "Demo BBS");
        putField(records[0].number, DEMO_NUMBER);
        putField(records[0].memo, "The built-in demo host");
        records[0].emulation = 174;
        if (writeStoredFile(directory, std::string(reinterpret_cast<const char*>(records), sizeof records))) wrote = true;
    }
    if (writeShippedModemFile(wd + "modem.dat")) wrote = true;
    return wrote;
}

bool prepareDemoWorkingDirectory(const std::string& workingDirectory, bool firstRun) {
    std::string wd = workingDirectory;
    if (!wd.empty() && wd.back() != '/') wd += '/';
    // This part runs on each start, before the first-run check, since registrations and
    // directories live only in memory.
    registerVModem();
    registerDemoHost();
    setVModemDirectory(wd);
    setDialWorkingDirectory(wd);
    // Only the demo directory's very first start gets the demo files: a user's
    // own directory without a directory file shows an empty list, and what the
    // user deletes later stays deleted.
    if (!firstRun) return false;
    // The result is not used: the function returns true for a first run even if no file could be
    // written.
    writeDemoFiles(wd);
    setText(setup.deviceName, "VMODEM");
    // Saved, because later starts return above and do not choose the device again.
    saveSetup();
    return true;
}

}  // namespace kv
