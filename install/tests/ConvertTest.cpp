// Dialing-directory conversion: older 122-byte files become 287-byte records,
// current files are rewritten unchanged unless a record lacks its device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dial/DialDirectory.h"
#include "install/InstallDialog.h"
#include "install/Installer.h"
#include "tests/support/Files.h"

namespace {

using kv::test::readFile;

// Members are initialised in declaration order, so tmp must stay above dir, which takes its path.
// An empty path fails the test in SetUp, before a name such as dir + "/old.fon" could point into
// the root directory.
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    kv::test::TempDir tmp{"kvconvert"};
    std::string dir = tmp.path;
};

// Clearing the whole record first leaves the device, key map and totals zero, so a caller gets a
// record without a device unless it sets one, and byte comparisons meet no stray contents.
kv::DialEntry entry(int i, std::uint16_t emulation) {
    kv::DialEntry e;
    std::memset(&e, 0, sizeof e);
    kv::putField(e.name, "Board " + std::to_string(i));
    kv::putField(e.number, "555-01" + std::to_string(i));
    kv::putField(e.memo, "memo " + std::to_string(i));
    e.emulation = emulation;
    e.timesCalled = std::uint16_t(i);
    return e;
}

TEST_F(ConvertTest, TenOlderRecordsBecomeExactlyTenCurrentOnes) {
    // Paired with maps by index: 145 expects vt220.map, 161 vt100.map, 162 tty.map and 174
    // ansi.map, while the values 999 and 0 both expect key.map.
    const std::uint16_t emulations[] = {145, 161, 162, 174, 999, 145, 161, 162, 174, 0};
    const char* maps[] = {"vt220.map", "vt100.map", "tty.map", "ansi.map", "key.map",
                          "vt220.map", "vt100.map", "tty.map", "ansi.map", "key.map"};
    std::string old;
    for (int i = 0; i < 10; ++i) {
        kv::DialEntry e = entry(i, emulations[i]);
        // An older record is made by cutting the current one short, which works only while the old
        // layout is a prefix of the new; ten of them give 10 * 122 = 1220 bytes.
        old.append(reinterpret_cast<const char*>(&e), kv::kOldDialEntrySize);
    }
    ASSERT_EQ(old.size(), 1220u);
    const std::string path = dir + "/old.fon";
    // The unnamed stream closes at the end of the statement, so the bytes are on file before the
    // conversion opens it.
    std::ofstream(path, std::ios::binary) << old;

    EXPECT_EQ(kv::convertDialDirectoryFile(path), 10);
    std::string now = readFile(path);
    ASSERT_EQ(now.size(), 10u * 287);
    for (int i = 0; i < 10; ++i) {
        kv::DialEntry e;
        std::memcpy(&e, now.data() + i * 287, 287);
        EXPECT_EQ(0, std::memcmp(&e, old.data() + i * 122, 122)) << i;
        EXPECT_STREQ(e.keyMap, maps[i]) << i;
        EXPECT_STREQ(e.device, "Default");
        // EXPECT_EQ binds its arguments by reference; the braces pass an aligned copy of the field
        // instead.
        EXPECT_EQ(std::uint32_t{e.totalMinutes}, 0u);
        EXPECT_EQ(std::uint32_t{e.lastCallMinutes}, 0u);
        EXPECT_EQ(float{e.totalExpense}, 0.0f);
    }
    // Converting again changes nothing: the file is now of the current form.
    EXPECT_EQ(kv::convertDialDirectoryFile(path), 10);
    EXPECT_EQ(readFile(path), now);
}

TEST_F(ConvertTest, CurrentRecordsWithADeviceAreRewrittenUnchanged) {
    std::string bytes;
    for (int i = 0; i < 3; ++i) {
        kv::DialEntry e = entry(i, 174);
        // The middle record names another device, so a conversion that put "Default" everywhere
        // would show up in the byte comparison below.
        kv::putField(e.device, i == 1 ? "ttyUSB0" : "Default");
        kv::putField(e.keyMap, "mine.map");
        e.totalMinutes = 40u + unsigned(i);
        e.totalExpense = 1.5f;
        e.reserved[3] = 0x77;  // whatever the tail holds stays
        bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    // With no device the record counts as unfinished: the conversion must fill in "Default" and
    // zero the 99 and 9 set here, yet keep the name.
    kv::DialEntry noDevice = entry(3, 161);
    noDevice.totalMinutes = 99;
    noDevice.lastCallMinutes = 9;
    bytes.append(reinterpret_cast<const char*>(&noDevice), sizeof noDevice);
    const std::string path = dir + "/now.fon";
    std::ofstream(path, std::ios::binary) << bytes;

    EXPECT_EQ(kv::convertDialDirectoryFile(path), 4);
    std::string after = readFile(path);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after.substr(0, 3 * 287), bytes.substr(0, 3 * 287));
    kv::DialEntry e;
    std::memcpy(&e, after.data() + 3 * 287, 287);
    EXPECT_STREQ(e.device, "Default");
    EXPECT_EQ(std::uint32_t{e.totalMinutes}, 0u);
    EXPECT_EQ(std::uint32_t{e.lastCallMinutes}, 0u);
    EXPECT_STREQ(e.name, "Board 3");
}

TEST_F(ConvertTest, UnreadableFileIsSkipped) {
    EXPECT_EQ(kv::convertDialDirectoryFile(dir + "/missing.fon"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing.fon"));
}

TEST_F(ConvertTest, ConvertButtonConvertsEveryFileChosenInTheDestination) {
    // Two zeroed records, 244 bytes, must grow to 574.
    std::string old(2 * kv::kOldDialEntrySize, '\0');
    std::ofstream(dir + "/a.fon", std::ios::binary) << old;
    std::ofstream(dir + "/b.fon", std::ios::binary) << old;
    kv::InstallDialog d;
    d.ctl(kv::IDC_INSTALL_DESTINATION).text = dir;
    std::string asked;
    // Stands in for the file chooser and records what it was asked. The missing file sits between
    // two good ones to show that a failure does not stop the loop before b.fon.
    d.fileDialog = [&](const std::string& title, const std::string& in, const std::string& pattern) {
        asked = title + "|" + in + "|" + pattern;
        return std::vector<std::string>{dir + "/a.fon", dir + "/missing.fon", dir + "/b.fon"};
    };
    d.onCommand(kv::IDC_INSTALL_CONVERT);
    EXPECT_EQ(asked, "Kavrix Dialing Directories|" + dir + "/|*.fon");
    EXPECT_EQ(std::filesystem::file_size(dir + "/a.fon"), 2u * 287);
    EXPECT_EQ(std::filesystem::file_size(dir + "/b.fon"), 2u * 287);
}

}  // namespace
