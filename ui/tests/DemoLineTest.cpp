// The first run as a user sees it: no profile, no setup file, no serial
// hardware. The program makes its demo directory, dials "Demo BBS" on the
// built-in modem and shows the demo host's welcome screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/tests/HubFixture.h"

namespace kv::test {
namespace {

TEST_F(HubTest, FirstRunDialsTheDemoHostOverTheBuiltInModem) {
    std::string cwd = dir + "cwd/", home = dir + "home/";
    std::filesystem::create_directories(cwd);
    std::filesystem::create_directories(home);
    std::string dump = dir + "screen.txt", err = dir + "stderr.txt";
    std::string env = "env -i PATH=/usr/bin:/bin HOME=" + home + " XDG_RUNTIME_DIR=" + dir;
    auto run = [&](const std::string& args) {
        std::string cmd = "cd " + cwd + " && " + env + " timeout -s KILL 40 " + KAVRIX_PROGRAM +
                          " --headless --quit-after 8 --dump-screen " + dump + " " + args + " </dev/null 2>" + err;
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(run("'Demo BBS'"), 0) << readFile(err);
    std::string screenText = readFile(dump), log = readFile(err);
    EXPECT_NE(screenText.find("Welcome to the Kavrix Demo BBS"), std::string::npos) << screenText << log;
    EXPECT_NE(screenText.find("login:"), std::string::npos) << screenText;
    EXPECT_NE(log.find("dialog: Dialing - Demo BBS -> "), std::string::npos) << log;
    // The demo directory was made and recorded; the current directory was left alone.
    std::string demo = home + ".local/share/kavrix/demo/";
    EXPECT_NE(readFile(home + ".config/kavrix/kavrix32.ini").find("DIR=" + demo), std::string::npos);
    std::string saved = readFile(demo + "setup.dat");
    ASSERT_GE(saved.size(), 7000u);
    EXPECT_NE(saved.find("VMODEM"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cwd + "setup.dat"));
    EXPECT_TRUE(std::filesystem::exists(demo + "vmodem.txt"));

    // A later run keeps the recorded directory and its setup (the device chosen there stays).
    std::string changed = saved;
    std::size_t at = changed.find("VMODEM");
    changed.replace(at, 6, "COM1\0\0", 6);
    { std::ofstream(demo + "setup.dat", std::ios::binary | std::ios::trunc) << changed; }
    ASSERT_EQ(run(""), 0) << readFile(err);
    EXPECT_EQ(readFile(demo + "setup.dat").find("VMODEM"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cwd + "setup.dat"));
}

}  // namespace
}  // namespace kv::test
