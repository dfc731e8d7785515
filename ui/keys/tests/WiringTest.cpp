/*
 * Checks that wireKeys loads the key map and popup menu, fills the hooks other parts of the
 * program call, and that unwireKeys takes them back. In between, acceleratorsOff and
 * acceleratorsOn have to switch keyMap.active and the menu's own keys in opposite directions, so
 * that one of the two handles the keyboard at a time.
 */
#include "ui/keys/KeyMap.h"
#include "ui/keys/Keys.h"
#include "ui/keys/PopupMenu.h"
#include "ui/keys/tests/KeysFixture.h"
#include "ui/qt/DesktopHooks.h"

namespace kv {
namespace {

class KeysWiringTest : public test::KeysTest {};

TEST_F(KeysWiringTest, StartUpLoadsTheMapAndMenuAndFillsTheHooks) {
    bool menuKeys = true;
    // The hook refers to a local variable, so it has to be cleared before the test returns, as the
    // last line does.
    setMenuAccelerators = [&menuKeys](bool on) { menuKeys = on; };
    wireKeys();
    EXPECT_TRUE(std::filesystem::exists(keyMapFileName));
    EXPECT_TRUE(std::filesystem::exists(dir + "Kavrix.men"));
    EXPECT_TRUE(keyMap.active);
    EXPECT_FALSE(menuKeys);
    ASSERT_TRUE(popupMenuItems);
    std::vector<PopupItem> items = popupMenuItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[2].separator);
    EXPECT_TRUE(hasCommandHandler(10631));
    EXPECT_TRUE(hasCommandHandler(10632));
    ASSERT_TRUE(hubHooks.restoreDefaultAccelerators && hubHooks.applyKeyMapAccelerators && hubHooks.loadKeyMap);
    // The bracket around a modal dialog.
    acceleratorsOff();
    EXPECT_FALSE(keyMap.active);
    EXPECT_TRUE(menuKeys);
    acceleratorsOn();
    EXPECT_TRUE(keyMap.active);

    unwireKeys();
    EXPECT_FALSE(keyMap.loaded);
    EXPECT_TRUE(menuKeys);
    EXPECT_FALSE(popupMenuItems);
    EXPECT_FALSE(hasCommandHandler(10631));
    hubHooks = HubHooks{};
    setMenuAccelerators = nullptr;
}

}  // namespace
}  // namespace kv
