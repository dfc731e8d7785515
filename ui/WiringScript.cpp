// Wiring of the internal script interpreter to the hub.
#include "ui/Wiring.h"

#if __has_include("script/InterpreterWiring.h") && defined(KAVRIX_HAVE_KV_SCRIPT)
#include <chrono>
#include <thread>

#include "script/Bridge.h"
#include "script/InterpreterWiring.h"

namespace kv {

void wireScripts() {
    // The bridge first: the interpreter's wiring keeps a REXX start it finds.
    wireRexxBridge();
    wireScripting();
    hubHooks.scriptName = [] { return currentScriptName(); };
    // Start Script with a REXX name, and the "shell" macro: the bridge's thread.
    hubHooks.launchRexx = [] { startRexxScriptThread(); };
    hubHooks.stopRexxSession = [] {
        stopChildProcess();
        stopScriptThread();
        // The session's thread removes its semaphore and gives the device its
        // control block back once the child has gone: let it finish.
        for (int i = 0; i < 300 && rexxScriptRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // The modal dialogs of the interpreter run with the key map's accelerators off.
    hubHooks.runScriptDialog = [](HWND) {
        acceleratorsOff();
        runScriptDialog();
        acceleratorsOn();
    };
    hubHooks.runGeneratorDialog = [](HWND) {
        acceleratorsOff();
        bool started = runGeneratorDialog();
        acceleratorsOn();
        return started;
    };
    scriptHooks.setWorkingDirectory = [](const std::string& directory) {
        workingDirectory = directory;
        if (!workingDirectory.empty() && workingDirectory.back() != '/') workingDirectory += '/';
    };
}

void setStartupScriptName(const std::string& path) { setCurrentScriptName(path); }

bool generatorRecording() { return !generatorFileName().empty(); }

void generatorRecord(const std::uint8_t* data, std::size_t n) { recordTyped(reinterpret_cast<const char*>(data), n); }

void unwireScripts() { stopScriptThread(); }

}  // namespace kv

#else

namespace kv {

void wireScripts() {}
void setStartupScriptName(const std::string&) {}
bool generatorRecording() { return false; }
void generatorRecord(const std::uint8_t*, std::size_t) {}
void unwireScripts() {}

}  // namespace kv

#endif
