#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Devices.h"
#include "platform/LockFile.h"
#include "platform/SerialDevice.h"

namespace kv {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A lock directory of its own, and a pty to lock.
class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kv-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("KAVRIX_LOCK_DIR", dir.c_str(), 1);
        char name[64] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        device = name;
        lockPath = dir + "/LCK.." + lockNameForDevice(device);
    }
    void TearDown() override {
        ::unsetenv("KAVRIX_LOCK_DIR");
        ::close(master);
        ::close(slave);
        std::filesystem::remove_all(dir);
    }
    void writeLock(pid_t pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        std::ofstream(lockPath) << text;
    }
    std::string dir, device, lockPath;
    int master = -1, slave = -1;
};

TEST_F(LockFileTest, OpenWritesTheLockAndCloseRemovesIt) {
    EXPECT_EQ(lockNameForDevice("/dev/pts/3"), "pts_3");
    {
        SerialDevice dev;
        ASSERT_TRUE(dev.open(device));
        char want[16];
        std::snprintf(want, sizeof want, "%10d\n", static_cast<int>(::getpid()));
        EXPECT_EQ(readAll(lockPath), want);
        // No temporary file is left beside it.
        int files = 0;
        for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
        EXPECT_EQ(files, 1);
        // A second open in this process is refused as in use.
        SerialDevice again;
        EXPECT_FALSE(again.open(device));
        EXPECT_EQ(errno, EBUSY);
    }
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(LockFileTest, LiveLockRefusesTheOpenAndAStaleOneIsRemoved) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 100 && readAll("/proc/" + std::to_string(child) + "/comm") != "sleep\n"; ++i) ::usleep(10000);
    writeLock(child);
    auto line = openLineByName(device);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(lastOpenError(), lockNameForDevice(device) + " is in use by PID " + std::to_string(child) + " (sleep)");
    EXPECT_TRUE(std::filesystem::exists(lockPath));  // somebody else's lock stays

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::vector<std::string> notices;
    setDeviceNoticeSink([&](const std::string& t) { notices.push_back(t); });
    line = openLineByName(device);
    setDeviceNoticeSink(nullptr);
    ASSERT_NE(line, nullptr) << lastOpenError();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Removed the stale lock file " + lockPath + " of PID " + std::to_string(child));
    EXPECT_EQ(std::stoi(readAll(lockPath)), ::getpid());
    line.reset();
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(LockFileTest, UnwritableLockDirectoryOpensWithoutALockAndSaysSoOnce) {
    // A regular file in place of the directory: no process can write into it, root neither.
    std::ofstream(dir + "/file") << "x";
    ::setenv("KAVRIX_LOCK_DIR", (dir + "/file").c_str(), 1);
    std::vector<std::string> notices;
    setDeviceNoticeSink([&](const std::string& t) { notices.push_back(t); });
    for (int i = 0; i < 2; ++i) {
        SerialDevice dev;
        EXPECT_TRUE(dev.open(device));
    }
    setDeviceNoticeSink(nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("without a lock"), std::string::npos) << notices[0];
}

}  // namespace
}  // namespace kv
