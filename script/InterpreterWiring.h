// Start-up wiring of the script module into the program: the hub's script
// commands and hooks, the dialer's script hooks, typed text for the script
// generator, and what the scripts need from the user interface. Header-only
// on purpose: it is included by the user-interface wiring (kv_ui), which
// links the script module, so the script library itself needs nothing of kv_ui.
#pragma once
#include <cstdint>
#include <string>

#include "core/Receive.h"
#include "dial/Dialer.h"
#include "script/Generator.h"
#include "script/Interpreter.h"
#include "script/ScriptHooks.h"
#include "platform/DesktopLinks.h"
#include "ui/ButtonBar.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"
#include "ui/Program.h"
#include "ui/ScrollBack.h"

namespace kv {

inline void wireScripting() {
    scriptHooks.setButtonGroup = [](int group, bool on) {
        setButtonGroup(group, on ? BUTTON_GROUP_ON : BUTTON_GROUP_OFF);
    };
    // scriptHooks.playSound is filled by the sound module.
    scriptHooks.workingDirectory = [] { return workingDirectory; };
    scriptHooks.setWorkingDirectory = [](const std::string& directory) { workingDirectory = directory; };
    scriptHooks.setKeyMapFileName = [](const std::string& path) { keyMapFileName = path; };
    scriptHooks.reloadKeyMap = [](const std::string& path) {
        if (hubHooks.restoreDefaultAccelerators) hubHooks.restoreDefaultAccelerators();
        if (hubHooks.freeKeyMap) hubHooks.freeKeyMap();
        keyMapFileName = path;
        bool loaded = hubHooks.loadKeyMap && hubHooks.loadKeyMap();
        if (loaded && hubHooks.applyKeyMapAccelerators) hubHooks.applyKeyMapAccelerators();
        return loaded;
    };
    scriptHooks.rebuildScrollBack = [](std::uint32_t blocks) {
        FreeScrollBack();
        if (blocks) CreateScrollBack(blocks);
    };

    // A REXX name given to the "shell" macro starts like Start Script's, unless
    // the bridge installed its own start.
    if (!scriptHooks.startRexxScript)
        scriptHooks.startRexxScript = [] {
            if (hubHooks.launchRexx) hubHooks.launchRexx();
        };

    hubHooks.abortScript = [] { abortScript(); };
    hubHooks.setScriptName = [](const std::string& name) {
        setCurrentScriptName(name);
        scriptAbortFlag = 0;
    };
    hubHooks.runScriptDialog = [](HWND) { runScriptDialog(); };
    hubHooks.runGeneratorDialog = [](HWND) { return runGeneratorDialog(); };
    hubHooks.stopGenerator = [] { cancelScriptGenerator(); };
    // Shutdown: the script being recorded is finished, a running script stopped.
    hubHooks.finishScriptGenerator = [] {
        stopScriptGenerator();
        stopScriptThread();
    };
    hubHooks.runMacroCommand = [](HWND owner, const char* text) { runMacroCommand(owner, text); };
    registerCommandHandler(CMD_CANCEL_SCRIPT, [](HWND, MPARAM) { cancelScript(); });

    receiveHooks.recordTyped = [](const std::uint8_t* text, std::size_t n) {
        recordTyped(reinterpret_cast<const char*>(text), n);
    };
    dialerHooks.releaseScriptWait = [](bool setAbortFlag) {
        if (setAbortFlag) scriptAbortFlag = 1;
        scriptWaitFlag = 0;
        scriptWaitEvent.post();
    };
    dialerHooks.recordDialName = [](const std::string& name) { recordDialName(name); };
    // A finished recording gets a link in the desktop's Script Folder.
    scriptHooks.linkScript = [](const std::string& path) { linkIntoScriptFolder(path); };
}

}  // namespace kv
