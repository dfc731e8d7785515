// The terminal window's popup menu: its ".men" file (16-byte item, 2-byte text
// length, text with NUL, until end of file), the loaded items, and the
// "Kavrix Popup Menu" dialog that writes the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dialog.h"
#include "platform/StoredFile.h"

namespace kv {

enum : std::uint16_t { MIS_TEXT = 0x0001, MIS_SEPARATOR = 0x0004, MIS_SYSCOMMAND = 0x0040 };

struct PopupMenuEntry {
    std::int16_t position = -1;
    std::uint16_t style = MIS_TEXT;
    std::uint16_t attributes = 0;
    std::uint16_t id = 0;
    std::uint32_t submenu = 0;
    std::uint32_t item = 0;
    std::string text;
};

// Limits of a menu file: its size and the items read from it.
constexpr std::size_t kPopupMenuFileLimit = 1024 * 1024;
constexpr int kMaxPopupMenuItems = 500;

// Reads the items of a menu file (at most kMaxPopupMenuItems); `count` gets
// every item begun, a truncated last one included, which is not returned.
// False when the file is missing or is not a regular file of at most
// kPopupMenuFileLimit bytes; `why` (when given) gets the reason.
bool readPopupMenuFile(const std::string& path, std::vector<PopupMenuEntry>& items, int& count,
                       StoredStatus* why = nullptr);
// Replaces the file in one step; false (and a message box) when that failed.
bool writePopupMenuFile(const std::string& path, const std::vector<PopupMenuEntry>& items);
// Dial, Hangup, a separator and Exit.
std::vector<PopupMenuEntry> defaultPopupMenu();

// The command-name table of the dialog: name -> style and id; false for an unknown name.
bool popupCommandFor(const std::string& name, std::uint16_t& style, std::uint16_t& id);
// The "Available Commands" list in its order.
const std::vector<std::string>& popupAvailableCommands();

// The loaded menu (workingDirectory + Setup.popupMenuFile; the default menu is
// written when the file is missing).
void loadPopupMenu();
void destroyPopupMenu();
extern int popupMenuItemCount;
extern std::vector<PopupMenuEntry> popupMenu;

// Template 2121.
class PopupMenuDialog : public Dialog {
public:
    PopupMenuDialog();
    void onInit() override;
    void onCommand(int id) override;
    void onControl(int id, int notify) override;
    // Re-reads list 2122 from the file named in 2125.
    void menuFileChanged();
};
int runPopupMenuDialog();

}  // namespace kv
