// Dialog positions kept in the setup file's window slots: the dialing (3),
// transfer statistics (4) and script (5) dialogs.
#pragma once
#include "config/Setup.h"
#include "platform/Dialog.h"

namespace kv {

// Makes the dialog open where window slot `slot` says; nothing when the slot
// holds no position.
void placeFromSlot(Dialog& d, int slot);
// Stores where the dialog was last shown into window slot `slot`; nothing when
// the host never reported a position (headless).
void storeInSlot(const Dialog& d, int slot);

}  // namespace kv
