// The questions asked when the main window closes, and the rule that stores
// the main window's position in window slot 2. The window system is reached
// only through MainWindowAccess and ui().
#pragma once
#include <functional>

#include "config/Setup.h"
#include "platform/Messages.h"

namespace kv {

struct MainWindowAccess {
    // The main frame window's current position (flags SWP_MINIMIZE, SWP_MAXIMIZE, SWP_RESTORE).
    std::function<WindowSlot()> queryPosition;
    // Carrier-detect state of the line (CarrierPresent).
    std::function<bool()> carrierPresent;
    // Whether a call is up (the connect clock runs); none when empty.
    std::function<bool()> callUp;
};

constexpr const char* EXIT_CAPTION = "Kavrix: Close";

// Stores the main window's position in slot 2. While the window is minimized
// or maximized a stored slot keeps its size and place and takes only the
// current flags. Returns what saveWindowSlot returns.
int saveMainWindowPosition(const WindowSlot& current);

// True when the window counts as unchanged against the stored slot 2 (absent
// slot: changed).
bool mainWindowUnchanged(bool slotPresent, const WindowSlot& stored, const WindowSlot& current);

// Asks the save and exit questions through ui() and posts WM_QUIT to `window`
// on mainQueue() unless the user cancels. When the setup the user chose to
// save cannot be written, a box says so and asks whether to exit without
// saving. Returns 1 when the quit message was posted, 0 when the program keeps
// running.
int confirmExit(HWND window, const MainWindowAccess& access);

}  // namespace kv
