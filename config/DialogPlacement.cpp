/*
 * Carries dialog positions between the setup's window slots and Dialog objects: placeFromSlot
 * fills openAt from a slot, and storeInSlot writes shownAt back.
 */
#include "config/DialogPlacement.h"

namespace kv {

void placeFromSlot(Dialog& d, int slot) {
    WindowSlot w{};
    d.openAt = Dialog::Placement{};
    if (loadWindowSlot(slot, w) != 1) return;
    d.openAt.present = true;
    d.openAt.x = w.x;
    d.openAt.y = w.y;
    d.openAt.cx = w.cx;
    d.openAt.cy = w.cy;
    // A stored width of 0 counts as minimized even without the flag.
    d.openAt.minimized = (w.flags & SWP_MINIMIZE) != 0 || w.cx == 0;
}

void storeInSlot(const Dialog& d, int slot) {
    // A height of 0 is no usable size, so the slot keeps its earlier contents.
    if (!d.shownAt.present || d.shownAt.cy == 0) return;
    WindowSlot w{};
    w.flags = d.shownAt.minimized ? SWP_MINIMIZE : SWP_RESTORE;
    w.x = d.shownAt.x;
    w.y = d.shownAt.y;
    w.cx = d.shownAt.cx;
    w.cy = d.shownAt.cy;
    saveWindowSlot(slot, w);
}

}  // namespace kv
