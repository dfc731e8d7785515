// The first run as a user sees it: no profile, no setup file, no serial
// hardware. The program makes its demo directory, dials "Demo BBS" on the
// built-in modem and shows the demo host's welcome screen; the host's file
// menu sends a sample file by this program's own ZMODEM sender.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/HubFixture.h"

namespace kv::test {
namespace {

TEST_F(HubTest, FirstRunDialsTheDemoHostOverTheBuiltInModem) {
    std::string cwd = dir + "cwd/", home = dir + "home/";
    std::filesystem::create_directories(cwd);
    std::filesystem::create_directories(home);
    std::string dump = dir + "screen.txt", err = dir + "stderr.txt";
    std::string env = "env -i PATH=/usr/bin:/bin HOME=" + home + " XDG_RUNTIME_DIR=" + dir;
    auto run = [&](const std::string& args, int seconds) {
        std::string cmd = "cd " + cwd + " && " + env + " timeout -s KILL 40 " + KAVRIX_PROGRAM +
                          " --headless --quit-after " + std::to_string(seconds) + " --dump-screen " + dump + " " + args + " </dev/null 2>" + err;
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(run("'Demo BBS'", 8), 0) << readFile(err);
    std::string screenText = readFile(dump), log = readFile(err);
    EXPECT_NE(screenText.find("Welcome to the Kavrix Demo BBS"), std::string::npos) << screenText << log;
    EXPECT_NE(screenText.find("login:"), std::string::npos) << screenText;
    EXPECT_NE(log.find("dialing: CONNECT"), std::string::npos) << log;
    EXPECT_NE(log.find("dialog: Dialing - Demo BBS -> "), std::string::npos) << log;
    // The demo directory was made and recorded; the current directory was left alone.
    std::string demo = home + ".local/share/kavrix/demo/";
    EXPECT_NE(readFile(home + ".config/kavrix/kavrix32.ini").find("DIR=" + demo), std::string::npos);
    std::string saved = readFile(demo + "setup.dat");
    ASSERT_GE(saved.size(), 7000u);
    EXPECT_NE(saved.find("VMODEM"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cwd + "setup.dat"));
    EXPECT_TRUE(std::filesystem::exists(demo + "vmodem.txt"));

    // A later run keeps the recorded directory and its setup (the device chosen
    // there stays). The device is a network line: COM1 would be the machine's
    // real ttyS0, which a test must not open.
    std::string changed = saved;
    std::size_t at = changed.find("VMODEM");
    changed.replace(at, 6, "TELNET", 6);
    { std::ofstream(demo + "setup.dat", std::ios::binary | std::ios::trunc) << changed; }
    ASSERT_EQ(run("", 0), 0) << readFile(err);
    EXPECT_EQ(readFile(demo + "setup.dat").find("VMODEM"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cwd + "setup.dat"));
}

TEST_F(HubTest, FirstStartSaysWhatToDoAndLaterStartsDoNot) {
    std::string cwd = dir + "cwd/", home = dir + "home/";
    std::filesystem::create_directories(cwd);
    std::filesystem::create_directories(home);
    std::string dump = dir + "screen.txt", err = dir + "stderr.txt";
    auto run = [&] {
        std::string cmd = "cd " + cwd + " && env -i PATH=/usr/bin:/bin HOME=" + home + " XDG_RUNTIME_DIR=" + dir +
                          " timeout -s KILL 40 " + KAVRIX_PROGRAM + " --headless --quit-after 2 --dump-screen " + dump +
                          " </dev/null 2>" + err;
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(run(), 0) << readFile(err);
    std::string first = readFile(dump);
    EXPECT_NE(first.find("Welcome to kavrix"), std::string::npos) << first;
    EXPECT_NE(first.find("Demo BBS"), std::string::npos) << first;
    // A later start shows its saved screen (the old welcome once), no new welcome.
    ASSERT_EQ(run(), 0) << readFile(err);
    std::string later = readFile(dump);
    std::size_t at = later.find("Welcome to kavrix");
    EXPECT_TRUE(at == std::string::npos || later.find("Welcome to kavrix", at + 1) == std::string::npos) << later;
}

// Waits at most ms for text to appear in the file.
bool appears(const std::string& path, const std::string& text, int ms) {
    for (int i = 0; i < ms / 50; ++i) {
        if (readFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(HubTest, DemoHostSendsItsSampleFileByZmodem) {
    std::string home = dir + "home/", err = dir + "stderr.txt";
    std::filesystem::create_directories(home);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, home.c_str());
    std::vector<std::string> args = {KAVRIX_PROGRAM, "--headless", "--quit-after", "40", "Demo BBS"};
    std::vector<std::string> env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + dir, "PATH=/usr/bin:/bin"};
    std::vector<char*> cargs, cenv;
    for (auto& a : args) cargs.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargs.push_back(nullptr);
    cenv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, KAVRIX_PROGRAM, &fa, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    ASSERT_EQ(rc, 0);
    auto type = [&](const char* text) { return write(in[1], text, std::strlen(text)) > 0; };
    bool connected = appears(err, "dialing: CONNECT", 20000);
    if (connected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the welcome screen and "login:"
        type("guest\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the menu
        type("3");
    }
    bool complete = connected && appears(err, "dialog: Transfer Statistics", 30000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    ASSERT_TRUE(connected) << readFile(err);
    EXPECT_TRUE(complete) << readFile(err);
    EXPECT_NE(readFile(err).find("transfer: Transfer complete"), std::string::npos) << readFile(err);
    std::string got = readFile(home + ".local/share/kavrix/demo/download/KAVRIX-DEMO.TXT");
    EXPECT_EQ(got.rfind("This file came from the Kavrix demo host by ZMODEM.\r\n", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("Line 200 of the sample file"), std::string::npos);
}

}  // namespace
}  // namespace kv::test
