// The program itself with a device that is missing at start-up: the Device
// Open Error dialog retries by its timer (also with nobody at the keyboard),
// ends the program when the retries run out, and hands a device that turned
// up meanwhile to the receive thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "tests/support/Files.h"
#include "tests/support/Program.h"
#include "tests/support/Pty.h"

namespace {

using namespace std::chrono;

using kv::test::readFile;

class DeviceOpenProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path + "/";
        // The device field holds 11 characters: a short link name of our own.
        std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(steady_clock::now().time_since_epoch().count()));
        char name[16];
        do {
            std::snprintf(name, sizeof name, "/tmp/kv%04x", static_cast<unsigned>(rng() & 0xFFFF));
        } while (std::filesystem::exists(std::filesystem::symlink_status(name)));
        device = name;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(device, ec);
    }
    void writeSetup(unsigned retries, unsigned seconds) {
        std::memset(&kv::setup, 0, sizeof kv::setup);
        kv::setSetupDefaults(kv::setup, dir);
        kv::setup.openRetries = static_cast<std::uint16_t>(retries);
        kv::setup.openRetrySeconds = static_cast<std::uint16_t>(seconds);
        kv::setText(kv::setup.initString, "ATZ");
        kv::setup.hangupString[0] = 0;
        kv::setupFileName = dir + "setup.dat";
        ASSERT_EQ(kv::saveSetup(), 1);
    }
    // Starts the program headless; returns its pid (0 when it could not start).
    pid_t start(int quitAfter) {
        return kv::test::startProgram(KAVRIX_PROGRAM,
                                      {"--headless", "--quit-after", std::to_string(quitAfter), "--device", device,
                                       "--working-directory", dir},
                                      {.home = dir, .errFile = dir + "stderr.txt"});
    }
    // Waits at most `limit` for the program; its exit code, -1 when it had to be killed.
    static int finish(pid_t pid, milliseconds limit) { return kv::test::finishProgram(pid, limit); }

    kv::test::TempDir tmp{"kvdop"};
    std::string dir, device;
};

TEST_F(DeviceOpenProgramTest, RetriesRunOutAndTheProgramEnds) {
    writeSetup(1, 1);
    auto begun = steady_clock::now();
    pid_t pid = start(30);
    ASSERT_NE(pid, 0);
    int rc = finish(pid, seconds(20));
    auto took = duration_cast<milliseconds>(steady_clock::now() - begun);
    std::string err = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << err;
    // Two attempts a second apart, then the end, long before --quit-after.
    EXPECT_NE(err.find("dialog: Attempt # 2 to open Device -> 2"), std::string::npos) << err;
    EXPECT_GE(took.count(), 1900);
    EXPECT_LT(took.count(), 15000);
}

TEST_F(DeviceOpenProgramTest, ADeviceThatTurnsUpIsTakenIntoUse) {
    kv::test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    writeSetup(8, 1);
    pid_t pid = start(5);
    ASSERT_NE(pid, 0);
    std::this_thread::sleep_for(milliseconds(1300));
    ASSERT_EQ(::symlink(::ptsname(pty.master), device.c_str()), 0);
    // The program opens the device once it is there (a pseudo-terminal has
    // no modem to initialise, so no init string comes: the open is seen in
    // the program's descriptors).
    const std::string slave = ::ptsname(pty.master);
    auto holdsDevice = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            if (std::filesystem::read_symlink(e.path(), ec) == slave) return true;
        return false;
    };
    bool held = false;
    auto until = steady_clock::now() + seconds(10);
    while (!(held = holdsDevice()) && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
    int rc = finish(pid, seconds(20));
    std::string err = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << err;
    EXPECT_TRUE(held) << err;
    // Which attempt found it depends on how fast the program came up.
    bool opened = false;
    for (int attempt = 1; attempt <= 8; ++attempt)
        opened |= err.find("dialog: Attempt # " + std::to_string(attempt) + " to open Device -> 1") != std::string::npos;
    EXPECT_TRUE(opened) << err;
}

}  // namespace
