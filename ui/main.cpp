// The kavrix program: the desktop when a display is there, headless otherwise.
#include <cstdio>
#include <string>

#include "platform/DisplayCheck.h"
#include "ui/Program.h"
#ifdef KAVRIX_HAVE_DESKTOP
#include "ui/Desktop.h"
#endif
#ifdef KAVRIX_HAVE_KEYS
#include "ui/Hub.h"
#include "ui/keys/Keys.h"
#endif

// Starts the desktop or the headless program, whichever the options, the build and the display
// allow.
int main(int argc, char** argv) {
    kv::ProgramOptions options;
    std::string error;
    if (!kv::parseProgramOptions(argc, argv, options, error)) {
        if (!error.empty()) std::fprintf(stderr, "kavrix: %s\n", error.c_str());
        std::fputs(kv::programUsage().c_str(), stderr);
        // No error text means that the usage was asked for, which is a success; a bad option ends
        // with 2.
        return error.empty() ? 0 : 2;
    }
    if (options.listPorts) return kv::listPorts(stdout);
#ifdef KAVRIX_HAVE_KEYS
    // Registered before either way of running starts, so both get the keys.
    kv::addStartupWiring(kv::wireKeys);
#endif
#ifdef KAVRIX_HAVE_DESKTOP
    if (!options.headless && kv::displayAvailable("kavrix", "running without a window")) return kv::runDesktop(argc, argv, options);
#endif
    return kv::runHeadless(options);
}
