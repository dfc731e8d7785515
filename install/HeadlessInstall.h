// kavrix-install without a display: the install dialog driven from the
// command line, every question answered Yes, status texts on stdout.
#pragma once
#include <string>
#include <vector>

namespace kv {

struct InstallOptions {
    bool headless = false;
    bool help = false;
    bool haveSource = false, haveDestination = false;
    std::string source, destination, host;
    std::string firstName, lastName, password;
    std::string baud = "19200";
    std::string libraryDirectory;
    std::vector<std::string> convert;  // --convert FILE...: convert and stop
};

// False with a message in `error` for bad arguments.
bool parseInstallOptions(int argc, char** argv, InstallOptions& out, std::string& error);
std::string installUsage();
// 0 installed, 1 installed with files that could not be copied, 2 refused.
int runHeadlessInstall(const InstallOptions& options);

}  // namespace kv
