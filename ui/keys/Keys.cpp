/*
 * Joins the key maps, popup menu, sounds and drops to the rest of the program by filling the
 * function hooks and command handlers that other modules call. Start-up fills the hooks first and
 * only then loads the key map and the popup menu. Shutdown puts the default accelerators back
 * before it frees the map, then clears handlers and hooks and unloads the sound library last.
 */
#include "ui/keys/Keys.h"

#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "dial/Dialer.h"
#include "script/ScriptHooks.h"
#include "transfer/TransferHooks.h"
#include "ui/Hub.h"
#include "ui/keys/Drop.h"
#include "ui/keys/KeyMap.h"
#include "ui/keys/PopupMenu.h"
#include "ui/keys/Sound.h"
#include "ui/qt/DesktopHooks.h"

namespace kv {

// The desktop's part (key filter, drop hints), present when the program is
// built with the Qt desktop.
__attribute__((weak)) void wireDesktopKeys();
// A weak function with no definition linked in has a null address, so both are tested before they
// are called.
__attribute__((weak)) void unwireDesktopKeys();

namespace {

constexpr int kKeyMapCommand = 10631;
constexpr int kPopupMenuCommand = 10632;

// Turns the result code into a yes or no: 0, the file was handed over, becomes true.
bool played(const char* file) { return playSound(file) == 0; }

// Builds a new list on each call, so a menu reloaded by the dialog is seen at the next call.
std::vector<PopupItem> currentPopupItems() {
    std::vector<PopupItem> items;
    for (const PopupMenuEntry& e : popupMenu) {
        PopupItem it;
        it.id = e.id;
        it.text = e.text;
        it.separator = (e.style & MIS_SEPARATOR) != 0;
        it.systemCommand = (e.style & MIS_SYSCOMMAND) != 0;
        items.push_back(std::move(it));
    }
    return items;
}

}  // namespace

void wireKeys() {
    hubHooks.restoreDefaultAccelerators = [] { restoreDefaultAccelerators(); };
    hubHooks.applyKeyMapAccelerators = [] { applyKeyMapAccelerators(); };
    hubHooks.freeKeyMap = [] { freeKeyMap(); };
    hubHooks.loadKeyMap = [] { return loadKeyMap() != 0; };
    hubHooks.stopSound = [] { stopSound(); };
    dialerHooks.playSound = played;
    hubHooks.playSound = played;
    transferHooks.playSound = played;
    scriptHooks.playSound = [](const char* file) { playSound(file); };
    setupDialogHooks.stopSound = [] { stopSound(); };
    registerCommandHandler(kKeyMapCommand, [](HWND, MPARAM) {
        if (runKeyMapDialog() == DID_OK) applyKeyMapAccelerators();
    });
    registerCommandHandler(kPopupMenuCommand, [](HWND, MPARAM) { runPopupMenuDialog(); });
    popupMenuItems = currentPopupItems;
    desktopDrop = handleDesktopDrop;
    desktopTextDrop = handleDesktopTextDrop;

    if (wireDesktopKeys) wireDesktopKeys();
    if (loadKeyMap()) applyKeyMapAccelerators();
    loadPopupMenu();
}

void unwireKeys() {
    if (unwireDesktopKeys) unwireDesktopKeys();
    restoreDefaultAccelerators();
    freeKeyMap();
    destroyPopupMenu();
    registerCommandHandler(kKeyMapCommand, nullptr);
    registerCommandHandler(kPopupMenuCommand, nullptr);
    popupMenuItems = nullptr;
    desktopDrop = nullptr;
    desktopTextDrop = nullptr;
    dialerHooks.playSound = nullptr;
    hubHooks.playSound = nullptr;
    transferHooks.playSound = nullptr;
    scriptHooks.playSound = nullptr;
    // playSound loads the library on demand, so its hooks are cleared before this.
    unloadSoundInterface();
}

}  // namespace kv
