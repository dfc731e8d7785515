// Start-up and shutdown of the key maps, popup menu, sounds and drops: the
// hooks the hub, the dialer, the transfer window, the scripts and the desktop
// call, and the first load of the key map and the popup menu.
#pragma once

namespace kv {

// Fills the hooks and loads the key map of the current emulation (making it
// active) and the popup menu. Called once the hub and terminal windows exist.
void wireKeys();
// Frees the key map and the popup menu, clears the hooks, unloads the sound library.
void unwireKeys();

// The "Kavrix Key Map" dialog (command 10631); 1 after OK.
int runKeyMapDialog();

}  // namespace kv
