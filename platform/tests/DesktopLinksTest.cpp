// Links in the Script Folder: made once per name, pointing at the script by a
// file address with the reserved bytes encoded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/DesktopLinks.h"

namespace kv {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DesktopLinks, RecordedScriptIsLinkedOnceInTheScriptFolder) {
    char tmpl[] = "/tmp/kv-links-XXXXXX";
    std::string dir = std::string(mkdtemp(tmpl)) + "/";
    ::setenv("XDG_DATA_HOME", (dir + "data").c_str(), 1);
    EXPECT_EQ(scriptFolderPath(), dir + "data/kavrix/Script Folder/");

    const std::string script = dir + "my login.scr";
    ASSERT_TRUE(linkIntoScriptFolder(script));
    const std::string link = scriptFolderPath() + "my login.scr.desktop";
    EXPECT_EQ(readAll(link), "[Desktop Entry]\nType=Link\nVersion=1.0\nName=my login.scr\nURL=file://" + dir +
                                 "my%20login.scr\n");
    // A second recording under the same name leaves the link as it is.
    { std::ofstream(link, std::ios::trunc) << "edited"; }
    EXPECT_FALSE(linkIntoScriptFolder(script));
    EXPECT_EQ(readAll(link), "edited");

    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
