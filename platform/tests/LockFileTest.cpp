/*
 * Checks that opening a serial device writes a lock file with the process's PID and closing
 * removes it, that a live process's lock blocks the open while a dead one's is cleared away, and
 * that an unusable lock directory does not stop the open. The fixture points KAVRIX_LOCK_DIR at a
 * temporary directory and locks a pseudo-terminal, so no hardware is needed. Messages are read
 * through lastOpenError and the notice sink.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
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
#include "tests/support/Files.h"
#include "tests/support/Pty.h"

namespace kv {
namespace {

using test::readFile;

// A lock directory of its own, and a pty to lock.
class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running without a directory or pty.
        ASSERT_FALSE(tmp.path.empty());
        ASSERT_TRUE(pty.ok());
        dir = tmp.path;
        ::setenv("KAVRIX_LOCK_DIR", dir.c_str(), 1);
        device = pty.name;
        lockPath = dir + "/LCK.." + lockNameForDevice(device);
    }
    void TearDown() override {
        ::unsetenv("KAVRIX_LOCK_DIR");
    }
    void writeLock(pid_t pid) {
        char text[16];
        // The PID is right-aligned in ten columns: 1234 gives six blanks, the digits and a
        // newline. That is 11 characters and the final NUL, within the 16.
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
        std::ofstream(lockPath) << text;
    }
    test::TempDir tmp{"kv-lock-"};
    test::PtyPair pty;
    std::string dir, device, lockPath;
};

TEST_F(LockFileTest, OpenWritesTheLockAndCloseRemovesIt) {
    EXPECT_EQ(lockNameForDevice("/dev/pts/3"), "pts_3");
    {
        // dev closes at the end of this block, which is what removes the lock checked after it.
        SerialDevice dev;
        ASSERT_TRUE(dev.open(device));
        char want[16];
        std::snprintf(want, sizeof want, "%10d\n", static_cast<int>(::getpid()));
        EXPECT_EQ(readFile(lockPath), want);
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
    // Until exec has happened, comm still holds the test program's name, and the message below
    // must say "sleep". Waits at most 100 times 10 ms, about a second.
    for (int i = 0; i < 100 && readFile("/proc/" + std::to_string(child) + "/comm") != "sleep\n"; ++i) ::usleep(10000);
    writeLock(child);
    auto line = openLineByName(device);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(lastOpenError(), lockNameForDevice(device) + " is in use by PID " + std::to_string(child) + " (sleep)");
    EXPECT_TRUE(std::filesystem::exists(lockPath));  // somebody else's lock stays

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child is reaped as well as killed by now; a zombie would still hold its PID.
    std::vector<std::string> notices;
    setDeviceNoticeSink([&](const std::string& t) { notices.push_back(t); });
    line = openLineByName(device);
    // The sink refers to the local notices, so it is taken out before that vector goes away.
    setDeviceNoticeSink(nullptr);
    ASSERT_NE(line, nullptr) << lastOpenError();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Removed the stale lock file " + lockPath + " of PID " + std::to_string(child));
    EXPECT_EQ(std::stoi(readFile(lockPath)), ::getpid());
    line.reset();
    EXPECT_FALSE(std::filesystem::exists(lockPath));
}

TEST_F(LockFileTest, UnwritableLockDirectoryOpensWithoutALockAndSaysSoOnce) {
    // A regular file in place of the directory: no process can write into it, root neither.
    std::ofstream(dir + "/file") << "x";
    ::setenv("KAVRIX_LOCK_DIR", (dir + "/file").c_str(), 1);
    std::vector<std::string> notices;
    setDeviceNoticeSink([&](const std::string& t) { notices.push_back(t); });
    // Each dev closes before the next round, so the second open is not refused as in use; the two
    // opens together may give one notice.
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
