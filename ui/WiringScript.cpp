// Wiring of the internal script interpreter to the hub.
#include "ui/Wiring.h"

#if __has_include("script/Interpreter.h") && defined(KAVRIX_HAVE_KV_SCRIPT)
#include "core/Receive.h"
#include "dial/Dialer.h"
#include "script/Generator.h"
#include "script/Interpreter.h"
#include "script/ScriptHooks.h"
#include "ui/ButtonBar.h"
#include "ui/Hub.h"
#include "ui/Program.h"
#include "ui/ScrollBack.h"

namespace kv {

void wireScripts() {
    hubHooks.abortScript = [] { abortScript(); };
    hubHooks.setScriptName = [](const std::string& name) {
        setCurrentScriptName(name);
        scriptAbortFlag = 0;
    };
    hubHooks.scriptName = [] { return currentScriptName(); };
    hubHooks.launchRexx = [] {
        if (scriptHooks.startRexxScript) scriptHooks.startRexxScript();
    };
    hubHooks.runScriptDialog = [](HWND) {
        acceleratorsOff();
        runScriptDialog();
        acceleratorsOn();
    };
    hubHooks.runMacroCommand = [](HWND owner, const char* text) { runMacroCommand(owner, text); };
    dialerHooks.releaseScriptWait = [](bool setAbortFlag) {
        if (setAbortFlag) scriptAbortFlag = 1;
        scriptWaitFlag = 0;
        scriptWaitEvent.post();
    };
    hubHooks.stopRexxSession = [] {
        if (scriptHooks.stopChildProcess) scriptHooks.stopChildProcess();
        stopScriptThread();
    };
    hubHooks.runGeneratorDialog = [](HWND) {
        acceleratorsOff();
        bool started = runGeneratorDialog();
        acceleratorsOn();
        return started;
    };
    hubHooks.stopGenerator = [] { cancelScriptGenerator(); };
    hubHooks.finishScriptGenerator = [] { stopScriptGenerator(); };
    dialerHooks.recordDialName = [](const std::string& name) { recordDialName(name); };
    receiveHooks.recordTyped = [](const std::uint8_t* d, std::size_t n) {
        recordTyped(reinterpret_cast<const char*>(d), n);
    };
    registerCommandHandler(10031, [](HWND, MPARAM) { cancelScript(); });
    scriptHooks.setButtonGroup = [](int group, bool on) {
        setButtonGroup(group, on ? BUTTON_GROUP_ON : BUTTON_GROUP_OFF);
    };
    scriptHooks.workingDirectory = [] { return workingDirectory; };
    scriptHooks.setWorkingDirectory = [](const std::string& directory) {
        workingDirectory = directory;
        if (!workingDirectory.empty() && workingDirectory.back() != '/') workingDirectory += '/';
    };
    scriptHooks.setKeyMapFileName = [](const std::string& path) { keyMapFileName = path; };
    scriptHooks.rebuildScrollBack = [](std::uint32_t blocks) {
        FreeScrollBack();
        CreateScrollBack(blocks);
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
