// Links in the Script Folder: made once per name, pointing at the script by a
// file address with the reserved bytes encoded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/DesktopLinks.h"
#include "tests/support/Files.h"

namespace kv {
namespace {

TEST(DesktopLinks, RecordedScriptIsLinkedOnceInTheScriptFolder) {
    test::TempDir temp("kv-links-");
    const std::string dir = temp.path + "/";
    ::setenv("XDG_DATA_HOME", (dir + "data").c_str(), 1);
    EXPECT_EQ(scriptFolderPath(), dir + "data/kavrix/Script Folder/");

    const std::string script = dir + "my login.scr";
    ASSERT_TRUE(linkIntoScriptFolder(script));
    const std::string link = scriptFolderPath() + "my login.scr.desktop";
    EXPECT_EQ(test::readFile(link), "[Desktop Entry]\nType=Link\nVersion=1.0\nName=my login.scr\nURL=file://" + dir +
                                 "my%20login.scr\n");
    // A second recording under the same name leaves the link as it is.
    { std::ofstream(link, std::ios::trunc) << "edited"; }
    EXPECT_FALSE(linkIntoScriptFolder(script));
    EXPECT_EQ(test::readFile(link), "edited");

    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kv
