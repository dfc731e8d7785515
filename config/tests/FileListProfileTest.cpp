// The file-choice lists of the setup dialogs and the profile entry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "SetupTestSupport.h"
#include "config/FileLists.h"
#include "config/Profile.h"

using namespace kv;

TEST(FileListTest, FindsNormalFilesSortedAndSelectsTheCurrentOne) {
    kvtest::TempDir dir;
    // Three names should match. The others are a hidden file, another extension, a name without a
    // dot and an extension that is one letter too long.
    for (const char* f : {"kavrix.fon", "Beta.FON", "alpha.fon", ".hidden.fon", "notes.txt", "fon", "x.fonx"})
        kvtest::writeFile(dir.file(f), "");
    // Has the right extension but is a directory, so it must not be listed.
    std::filesystem::create_directory(dir.file("folder.fon"));

    // Both matching and sorting ignore letter case. Sorting by bytes would put "Beta.FON" before
    // "alpha.fon".
    EXPECT_EQ(findFilesByExtension(dir.slashed(), ".fon"),
              (std::vector<std::string>{"alpha.fon", "Beta.FON", "kavrix.fon"}));

    Dialog dialog;
    // Filling must replace what the list held, not add to it.
    dialog.ctl(947).items = {"stale"};
    setText(setup.dialDirectoryFile, "BETA.fon");
    fillDirectoryList(dialog, 947, dir.slashed());
    EXPECT_EQ(dialog.ctl(947).items.size(), 3u);
    EXPECT_EQ(dialog.ctl(947).selected, 1);  // letter case not significant

    setText(setup.dialDirectoryFile, "other.fon");
    fillDirectoryList(dialog, 947, dir.slashed());
    EXPECT_EQ(dialog.ctl(947).selected, 0);  // not found: the first one

    // Key maps follow the current emulation; nothing found leaves the list empty.
    kvtest::writeFile(dir.file("ansi.map"), "");
    kvtest::writeFile(dir.file("vt100.map"), "");
    setText(setup.keyMapVt100, "vt100.map");
    setup.emulation = EMULATION_VT100;
    fillKeyMapList(dialog, 2119, dir.slashed());
    // The list holds ansi.map and vt100.map, and VT100 is the emulation in use, so its entry at
    // index 1 is selected.
    EXPECT_EQ(dialog.ctl(2119).selected, 1);
    fillMenuList(dialog, 2125, dir.slashed());
    EXPECT_TRUE(dialog.ctl(2125).items.empty());
    EXPECT_EQ(dialog.ctl(2125).selected, -1);
    // The setup record is shared by the whole test program, so it is put back to defaults for the
    // tests that follow.
    setSetupDefaults(setup, "/");
}

// Points XDG_CONFIG_HOME at a temporary directory, so the tests never read or change the real
// profile of the user running them.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) saved = old, hadOld = true;
        ::setenv("XDG_CONFIG_HOME", (dir.slashed() + "config").c_str(), 1);
    }
    void TearDown() override {
        if (hadOld) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    kvtest::TempDir dir;
    std::string saved;
    // Tells a variable that was unset from one that was set but empty, so that TearDown restores
    // the right state.
    bool hadOld = false;
};

TEST_F(ProfileTest, MissingEntryStoresTheCurrentDirectory) {
    std::string ini = dir.slashed() + "config/kavrix/kavrix32.ini";
    EXPECT_EQ(profileFilePath(), ini);
    std::string wd = resolveWorkingDirectory();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The returned path ends in one slash, and the root directory, which already is one, does not
    // get a second.
    EXPECT_EQ(wd, std::string(cwd) + (std::string(cwd) == "/" ? "" : "/"));
    // The profile stores the directory without the added slash.
    EXPECT_EQ(kvtest::readFile(ini), "[kavrix32]\nDIR=" + std::string(cwd) + "\n");
}

TEST_F(ProfileTest, ExistingEntryIsUsedAndOtherLinesKept) {
    std::filesystem::create_directories(dir.slashed() + "config/kavrix");
    std::string ini = dir.slashed() + "config/kavrix/kavrix32.ini";
    kvtest::writeFile(ini, "; comment\n[other]\nDIR=/nope\n[kavrix32]\nDIR = /home/u/kv \nSIZE=3\n");
    // Blanks around the key and value are dropped, and the entry of the same name in [other] is
    // ignored.
    EXPECT_EQ(resolveWorkingDirectory(), "/home/u/kv/");

    EXPECT_TRUE(writeProfileString("kavrix32", "DIR", "/srv/kv/"));
    EXPECT_TRUE(writeProfileString("kavrix32", "NEW", "x"));
    // The changed line is rewritten in place, and a new key goes to the end of its section.
    EXPECT_EQ(kvtest::readFile(ini), "; comment\n[other]\nDIR=/nope\n[kavrix32]\nDIR=/srv/kv/\nSIZE=3\nNEW=x\n");
    // A value with a line break would smuggle in other entries.
    EXPECT_FALSE(writeProfileString("kavrix32", "DIR", "/a\n[evil]"));
    std::string v;
    EXPECT_TRUE(queryProfileString("kavrix32", "DIR", v));
    // The refused write left the earlier value standing.
    EXPECT_EQ(v, "/srv/kv/");
    EXPECT_FALSE(queryProfileString("kavrix32", "MISSING", v));
}
