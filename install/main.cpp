// kavrix-install: the installer of kavrix (named so because a program called
// "install" would shadow the system's install(1)).
#include <cstdio>
#include <cstdlib>

#include "install/HeadlessInstall.h"
#include "platform/DisplayCheck.h"

#ifdef KAVRIX_INSTALL_DESKTOP
namespace kv { int runInstallDesktop(int argc, char** argv, const InstallOptions& options); }
#endif

// Parses the options and chooses how to install: headless when asked for, otherwise through the
// desktop dialog if it is built in and a display is available. Help is answered before either. Bad
// options or no usable display print the usage to stderr and return 2.
int main(int argc, char** argv) {
    kv::InstallOptions options;
    std::string error;
    if (!kv::parseInstallOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kavrix-install: %s\n%s", error.c_str(), kv::installUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kv::installUsage().c_str(), stdout);
        return 0;
    }
    if (options.headless) return kv::runHeadlessInstall(options);
#ifdef KAVRIX_INSTALL_DESKTOP
    if (kv::displayAvailable("kavrix-install")) return kv::runInstallDesktop(argc, argv, options);
#endif
    std::fprintf(stderr, "kavrix-install: no display; use --headless\n%s", kv::installUsage().c_str());
    return 2;
}
