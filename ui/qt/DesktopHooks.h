// What the desktop hands to plain modules without Qt.
//
// The terminal's popup menu: the popup-menu module
// fills `popupMenuItems` with what its menu file holds; mouse button 2 on the
// terminal shows them at the pointer, and a chosen item is posted as
// WM_COMMAND (program command) or WM_SYSCOMMAND (window-system command) to
// the main client window. Plain C++, so the module needs nothing of Qt.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv {

struct PopupItem {
    int id = 0;                  // command id; 0 with separator
    std::string text;            // "~" marks the mnemonic
    bool separator = false;
    bool systemCommand = false;  // style 0x0040
};

inline std::function<std::vector<PopupItem>()> popupMenuItems;

// Files dropped from the desktop: onto the terminal window (target 0), the
// Dial button (2062) or the Script button (2067). The handler answers whether
// it accepts the drop of these local paths (asked on entry with drop = false,
// then with drop = true when the files are let go).
inline std::function<bool(int target, const std::vector<std::string>& paths, bool drop)> desktopDrop;
// A plain text dropped on the terminal window (no file addresses): file
// names, one a line.
inline std::function<bool(const std::string& text, bool drop)> desktopTextDrop;

// The menu's own accelerator keys (F3, Alt+D, Ctrl+Ins ...): on by default;
// a key map that installs its own table switches them off and on again.
inline std::function<void(bool on)> setMenuAccelerators;

// The character-cell sizes (width, height) the terminal font offers, for the
// screen setup's "%ld X %ld" list; empty without a desktop.
inline std::function<std::vector<std::pair<int, int>>()> terminalCellSizeList;

}  // namespace kv
