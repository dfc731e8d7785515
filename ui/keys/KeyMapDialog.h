// The "Kavrix Key Map" dialog (template 2119): a picture of the keyboard with
// one push button per key (101 to 201), the Shift, Control, Alt and Lone Key
// boxes, the Num Lock and Caps Lock lights, and the "Current Key Assignment"
// combination box that shows and edits the selected key's assignment.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Dialog.h"

namespace kv {

enum : int {
    KEYMAP_NUMLOCK_BOX = 202, KEYMAP_CAPSLOCK_BOX = 203,
    KEYMAP_SHIFT_BOX = 210, KEYMAP_CONTROL_BOX = 211, KEYMAP_ALT_BOX = 212, KEYMAP_LONEKEY_BOX = 213,
    KEYMAP_ASSIGNMENT = 2142,
};

class KeyMapDialog : public Dialog {
public:
    KeyMapDialog();
    void onInit() override;
    void onCommand(int id) override;
    void onControl(int id, int notify) override;

    int selectedKey() const { return selected_; }

private:
    std::uint16_t currentFlags();
    bool currentLock();
    std::uint16_t modifierFlags();
    bool lockListOf(int button);
    // What the key does under the boxes as they are: its assignment in the
    // map, or the menu item whose shortcut it is; empty when nothing.
    std::string keyUse(int button);
    // Key captions name what each key does; the selected key is checked.
    void markKeys();
    void showKey();
    void commit();

    int selected_ = 0;
    std::uint16_t shownFlags_ = 0;
    bool shownLock_ = false;
    std::string shownText_;
};

}  // namespace kv
