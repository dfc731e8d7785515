// Files dropped from the desktop: a dialing directory on the Dial button, a
// script on the Script button, files and folders to upload on the terminal.
#pragma once
#include <string>
#include <vector>

namespace kv {

enum : int { DROP_TERMINAL = 0, DROP_DIAL_BUTTON = 2062, DROP_SCRIPT_BUTTON = 2067 };

struct DroppedItem {
    std::string path;
    bool folder = false;
};

// Whether a drag of these items over the target would be accepted now.
bool dropAcceptable(int target, const std::vector<DroppedItem>& items);
// The drop itself; false when it was refused (nothing done).
bool dropItems(int target, const std::vector<DroppedItem>& items);
// The drop-help text for the target and the dragged items; empty for none.
std::string dropHelpText(int target, const std::vector<DroppedItem>& items);
// The items of local paths (folders recognised on disk).
std::vector<DroppedItem> droppedItemsOf(const std::vector<std::string>& paths);
// The Dial button's drop: the file becomes the dialing directory in memory,
// selection states 2 -> 1 and 3 -> 0 are written back to it, and with
// Setup.dialAutoSelectedAtStart its automatic entries are dialed. False (with
// the message) when it cannot be opened; the directory is then left empty.
bool loadDroppedDirectory(const std::string& path);
// The desktop's drop hook: answers and carries out drops by the rules above.
// Files dropped on the terminal window are handed over with HandOverFiles.
bool handleDesktopDrop(int target, const std::vector<std::string>& paths, bool drop);
// A text of names (one a line) dropped on the terminal window: uploaded as
// HandOverFileText does.
bool handleDesktopTextDrop(const std::string& text, bool drop);

}  // namespace kv
