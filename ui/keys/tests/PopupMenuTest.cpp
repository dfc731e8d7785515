/*
 * Checks the popup menu file and its editing dialog against exact bytes. The helper item builds
 * one stored entry, loadPopupMenu reads Kavrix.men or the file chosen in the setup into the global
 * popupMenu, and PopupMenuDialog edits a list of command names and turns them back into entries on
 * OK. The menu is shared by the tests, so TearDown destroys it.
 */
#include "ui/keys/PopupMenu.h"
#include "ui/keys/tests/KeysFixture.h"

namespace kv {
namespace {

using test::le16;

std::string item(unsigned style, unsigned id, const std::string& text) {
    // The stored length leaves out the closing zero byte, so "Exit" is written with length 4 and
    // takes 19 + 4 = 23 bytes.
    return le16(0xFFFF) + le16(style) + le16(0) + le16(id) + std::string(8, '\0') +
           le16(static_cast<unsigned>(text.size())) + text + std::string(1, '\0');
}

class PopupMenuTest : public test::KeysTest {
protected:
    void TearDown() override {
        destroyPopupMenu();
        test::KeysTest::TearDown();
    }
};

TEST_F(PopupMenuTest, MissingFileGivesTheDefaultMenuAndWritesIt) {
    loadPopupMenu();
    ASSERT_EQ(popupMenu.size(), 4u);
    EXPECT_EQ(popupMenuItemCount, 4);
    EXPECT_EQ(popupMenu[0].text, "Dial");
    EXPECT_EQ(popupMenu[1].id, 10022);
    EXPECT_TRUE(popupMenu[2].style & MIS_SEPARATOR);
    EXPECT_EQ(popupMenu[3].id, 169);
    EXPECT_EQ(fileBytes(dir + "Kavrix.men"),
              item(1, 10008, "Dial") + item(1, 10022, "Hangup") + item(4, 0, "") + item(1, 169, "Exit"));
}

TEST_F(PopupMenuTest, TruncatedLastItemIsCountedButNotShown) {
    std::string bytes = item(0x40, 0x8004, "Close") + item(1, 10008, "Dial");
    // Cutting two bytes removes the closing zero and the last letter of "Dial", so the stored
    // length 4 runs past the end of the file.
    writeBytes(dir + "Kavrix.men", bytes.substr(0, bytes.size() - 2));
    loadPopupMenu();
    ASSERT_EQ(popupMenu.size(), 1u);
    EXPECT_EQ(popupMenuItemCount, 2);
    EXPECT_EQ(popupMenu[0].style, 0x40);
}

TEST_F(PopupMenuTest, DialogWritesNamesAsStyleAndId) {
    writeBytes(dir + "other.men", item(1, 10020, "Download"));
    PopupMenuDialog d;
    // Dialogs opened through the host, such as a question on the way, are answered with OK. The
    // dialog under test is driven by direct calls instead.
    host.dialogRunner = [](Dialog&) { return DID_OK; };
    d.onInit();
    EXPECT_EQ(d.ctl(2123).items.size(), popupAvailableCommands().size());
    // The only menu file there is chosen; its name goes to the setup at once.
    EXPECT_EQ(d.ctl(2125).text, "other.men");
    EXPECT_EQ(getText(setup.popupMenuFile), "other.men");
    EXPECT_EQ(d.ctl(2122).items, (std::vector<std::string>{"Download"}));
    d.ctl(2125).text = "none.men";
    // A change of the file name reloads the list: none.men does not exist and leaves it empty, and
    // going back brings "Download" again.
    d.onControl(2125, NOTIFY_CHANGED);
    EXPECT_TRUE(d.ctl(2122).items.empty());
    d.ctl(2125).text = "other.men";
    d.onControl(2125, NOTIFY_CHANGED);
    d.ctl(2124).enabled = true;
    d.ctl(2122).selected = 0;
    d.onCommand(2124);  // delete
    for (const char* name : {"Close", "----------", "Dial"}) {
        d.ctl(2123).text = name;
        d.onCommand(921);  // insert at the end
    }
    // The list holds names, and saving looks up style and id for them. This one has no command, so
    // it is missing from the bytes expected below.
    d.ctl(2122).items.push_back("No Such Command");
    d.onCommand(DID_OK);
    EXPECT_EQ(d.result, DID_OK);
    EXPECT_EQ(fileBytes(dir + "other.men"), item(0x40, 0x8004, "Close") + item(4, 0, "") + item(1, 10008, "Dial"));
    ASSERT_EQ(popupMenu.size(), 3u);  // reloaded from the new file
    EXPECT_EQ(popupMenu[2].text, "Dial");

    // An empty list gives an empty file and, next time, an empty menu.
    PopupMenuDialog e;
    e.onInit();
    e.ctl(2122).items.clear();
    e.onCommand(DID_OK);
    EXPECT_EQ(fileBytes(dir + "other.men"), "");
    EXPECT_TRUE(popupMenu.empty());
}

}  // namespace
}  // namespace kv
