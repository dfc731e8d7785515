// Key maps and popup menus as stored files: only regular files of a sane size
// are read, nothing waits on a FIFO, and saves replace the file whole.
#include <sys/stat.h>

#include "platform/tests/StoredFileTestSupport.h"
#include "ui/keys/KeyMap.h"
#include "ui/keys/PopupMenu.h"
#include "ui/keys/tests/KeysFixture.h"

namespace kv {
namespace {

class KeysStoredFileTest : public test::KeysTest {
protected:
    // The popup menu and the key map are both globals, and the tests here load both.
    void TearDown() override {
        destroyPopupMenu();
        freeKeyMap();
        test::KeysTest::TearDown();
    }
};

TEST_F(KeysStoredFileTest, FifoDeviceOrDirectoryIsRefusedWithoutWaiting) {
    std::string map = dir + "ansi.map", menu = dir + "Kavrix.men";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    // Each of these would trap a plain read: opening a FIFO with no writer blocks, and /dev/zero
    // has no end.
    const Case cases[] = {
        {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
        {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(map);
        std::filesystem::remove_all(menu);
        c.make(map);
        c.make(menu);
        // The loads run in a child process, so what they put into keyMap and popupMenu does not
        // stay in this one. Files are shared, though, and the checks after it look at those.
        auto result = kvtest::runInChild([&] {
            if (loadKeyMapFile(map) != 0) return false;
            loadPopupMenu();
            return popupMenu.size() == 4 && popupMenu[0].text == "Dial";  // the default menu, shown only
        });
        EXPECT_EQ(result, kvtest::ChildResult::Passed) << kvtest::childResultName(result);
        // A missing menu file would be replaced with the default one. Here something is in the
        // way, and it must still be there afterwards.
        EXPECT_FALSE(std::filesystem::is_regular_file(map));
        EXPECT_FALSE(std::filesystem::is_regular_file(menu));
    }
    // The refusal is shown.
    host.boxes.clear();
    // The directories of the last case are still in place, so both loads are refused again, now in
    // this process where host keeps the boxes. The menu goes first, which fixes the order of the
    // two texts.
    loadPopupMenu();
    EXPECT_EQ(loadKeyMapFile(map), 0);
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_NE(host.boxes[0].text.find("Kavrix.men is not a regular file"), std::string::npos) << host.boxes[0].text;
    EXPECT_NE(host.boxes[1].text.find("ansi.map is not a regular file"), std::string::npos) << host.boxes[1].text;
}

TEST_F(KeysStoredFileTest, MenuFileOfVeryManyItemsIsReadUpToItsLimit) {
    // 8 bytes of numbers, 8 zero bytes, a 2-byte length, "Dial" and its terminator: 23 bytes an
    // item.
    std::string one = test::le16(0xFFFF) + test::le16(1) + test::le16(0) + test::le16(10008) + std::string(8, '\0') +
                      test::le16(4) + "Dial" + std::string(1, '\0');
    // Whole items are added while they fit, so the file ends at the limit or less than one item
    // below it. One item more, in huge.men, takes it over.
    std::string many;
    while (many.size() + one.size() <= kPopupMenuFileLimit) many += one;
    writeBytes(dir + "many.men", many);
    std::vector<PopupMenuEntry> items;
    int count = 0;
    ASSERT_TRUE(readPopupMenuFile(dir + "many.men", items, count));
    // A file within the size limit is still cut off at the item limit, whereas a file over the
    // size limit is refused outright.
    EXPECT_EQ(items.size(), std::size_t(kMaxPopupMenuItems));
    EXPECT_EQ(items.back().text, "Dial");
    writeBytes(dir + "huge.men", many + one);
    EXPECT_FALSE(readPopupMenuFile(dir + "huge.men", items, count));
}

TEST_F(KeysStoredFileTest, SavesOnAFullDiskLeaveTheOldFilesAndSaySo) {
    kvtest::SmallTmpfs fs;
    KV_SKIP_WITHOUT_TMPFS(fs);
    std::string map = fs.path() + "ansi.map", menu = fs.path() + "Kavrix.men";
    ASSERT_EQ(writeDefaultKeyMap(map), 1);
    ASSERT_EQ(loadKeyMapFile(map), 1);
    // loadPopupMenu takes its file from the working directory, so the default menu is now written
    // on the small file system too, before it is filled.
    workingDirectory = fs.path();
    loadPopupMenu();
    std::string oldMap = fileBytes(map), oldMenu = fileBytes(menu);
    fs.fill();
    // Enough new text that the files need blocks they do not have.
    KeyAssignment a{};
    a.button = 131;
    a.key = 'a';
    a.type = ASSIGN_STRING;
    a.flags = AF_CHAR;
    a.text = std::string(20000, 'x');
    // The long text goes straight into the list that saveKeyMap writes from, so no dialog is
    // needed.
    keyMap.normalList[a.button - KEY_BUTTON_FIRST].push_back(a);
    host.boxes.clear();
    EXPECT_EQ(saveKeyMap(map), 0);
    // 300 items of 19 + 100 bytes make 35,700 bytes, far more than the menu file held before.
    std::vector<PopupMenuEntry> items(300, popupMenu[0]);
    for (auto& e : items) e.text = std::string(100, 'm');
    EXPECT_FALSE(writePopupMenuFile(menu, items));
    EXPECT_TRUE(fileBytes(map) == oldMap);
    EXPECT_TRUE(fileBytes(menu) == oldMenu);
    // Each failed save shows one message box.
    EXPECT_EQ(host.boxes.size(), 2u);
}

}  // namespace
}  // namespace kv
