// Links in the Script Folder: made once per name, pointing at the script by a
// file address with the reserved bytes encoded.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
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
    // The link starts the script in this program, whatever the desktop
    // associates with ".scr".
    const std::string text = test::readFile(link);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=my login.scr\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\" \"" + dir + "my login.scr\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("URL="), std::string::npos) << text;
    // A second recording under the same name leaves the link as it is.
    { std::ofstream(link, std::ios::trunc) << "edited"; }
    EXPECT_FALSE(linkIntoScriptFolder(script));
    EXPECT_EQ(test::readFile(link), "edited");

    ::unsetenv("XDG_DATA_HOME");
}

TEST(DesktopLinks, ExecArgumentsAreQuotedAndNeverFormAFieldCode) {
    EXPECT_EQ(desktopExecArgument("/a b/100%s \"x\" $y"), "\"/a b/100%%s \\\"x\\\" \\$y\"");
    EXPECT_EQ(scriptLinkEntry("S", "/opt/kv/kavrix", "/w/s.scr"),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=S\nExec=\"/opt/kv/kavrix\" \"/w/s.scr\"\n"
              "Terminal=false\nNoDisplay=true\n");
}

TEST(DesktopLinks, TheInstalledMimePackageIsTheOneTheInstallerWrites) {
    const char* sourceDir = std::getenv("KAVRIX_SOURCE_DIR");
    if (!sourceDir) GTEST_SKIP() << "KAVRIX_SOURCE_DIR is not set (run through ctest)";
    EXPECT_EQ(test::readFile(std::string(sourceDir) + "/install/kavrix-mime.xml"), mimePackageText());
    const std::string entry = test::readFile(std::string(sourceDir) + "/install/kavrix.desktop");
    EXPECT_NE(entry.find("MimeType=" + std::string(KAVRIX_SCRIPT_MIME_TYPE) + ";\n"), std::string::npos);
    EXPECT_NE(entry.find(" %f\n"), std::string::npos);
}

}  // namespace
}  // namespace kv
