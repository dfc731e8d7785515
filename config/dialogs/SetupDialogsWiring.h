// Start-up wiring of the setup dialogs into the program (wireSetupDialogHooks,
// called once at start-up): the main client window runs them by template id,
// and they reach the button bar, the status line, help, the small dialogs,
// the scroll-back and the key map through the hooks filled here. Header-only on purpose: it is included by the
// user-interface wiring (kv_ui), which links kv_setupdialogs, so the dialog
// library itself needs nothing of kv_ui.
#pragma once
#include <cstring>
#include <string>

#include "config/dialogs/SetupDialogs.h"
#include "dial/DialDirectory.h"
#include "term/ScreenBuffer.h"
#include "transfer/Transfer.h"
#include "transfer/TransferStart.h"
#include "ui/ButtonBar.h"
#include "ui/Hub.h"
#include "ui/Program.h"
#include "ui/ScrollBack.h"
#include "ui/SmallDialogs.h"
#include "ui/StatusLine.h"

namespace kv {

inline void wireSetupDialogHooks() {
    hubHooks.runSetupDialog = [](int templateId, HWND owner) { return runSetupDialog(templateId, owner); };
    setupDialogHooks.setButtonGroup = [](int group, int state) { setButtonGroup(group, state); };
    setupDialogHooks.repaintStatusLine = [] { repaintStatusLine(); };
    setupDialogHooks.refreshIconTitle = [](HWND dialog) { refreshIconTitle(dialog); };
    setupDialogHooks.showHelp = [](int panel) { return hubHooks.showHelp ? hubHooks.showHelp(panel) : false; };
    setupDialogHooks.enterFileName = [](HWND, std::string& name) {
        transferRequest.transferName[0] = 0;
        if (enterFileName() != DID_OK) return false;
        name = transferRequest.transferName;
        return true;
    };
    // The desktop replaces these with the fixed-pitch sizes of its fonts.
    if (!setupDialogHooks.applyFontCell)
        setupDialogHooks.applyFontCell = [](FontCell c) { screen.setCellSize(c.width, c.height); };
    setupDialogHooks.rebuildExtScrollBack = [] {
        if (scrollBack.blocks > 0) FreeScrollBack();
        if (setup.extScrollBlocks > 0) CreateScrollBack(setup.extScrollBlocks);
    };
    setupDialogHooks.stopSound = [] {
        if (hubHooks.stopSound) hubHooks.stopSound();
    };
    setupDialogHooks.workingDirectory = [] { return workingDirectory; };
    setupDialogHooks.setWorkingDirectory = [](const std::string& directory) {
        workingDirectory = directory;
        setDialWorkingDirectory(directory);
    };
    setupDialogHooks.setKeyMapFile = [](const std::string& path) { keyMapFileName = path; };
    setupDialogHooks.forgetFileDialogDirectories = [](bool uploads, bool scripts) {
        ForgetFileDialogDirectories(uploads, scripts);
    };
}

}  // namespace kv
