// The terminal's popup menu as the desktop shows it: the popup-menu module
// fills `popupMenuItems` with what its menu file holds; mouse button 2 on the
// terminal shows them at the pointer, and a chosen item is posted as
// WM_COMMAND (program command) or WM_SYSCOMMAND (window-system command) to
// the main client window. Plain C++, so the module needs nothing of Qt.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kv {

struct PopupItem {
    int id = 0;                  // command id; 0 with separator
    std::string text;            // "~" marks the mnemonic
    bool separator = false;
    bool systemCommand = false;  // style 0x0040
};

inline std::function<std::vector<PopupItem>()> popupMenuItems;

}  // namespace kv
