// The program with real serial-port troubles, run headless: the port list,
// a missing device, one without permission, one locked by another program,
// and its own lock file from open to Ctrl+C.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LockFile.h"
#include "platform/tests/FakeSysfs.h"
#include "tests/support/Pty.h"

namespace kv::test {
namespace {

using namespace std::chrono;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SerialPortHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kv-ports-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        ::chmod(tmpl, 0777);  // the program may run as another user
        std::filesystem::create_directories(dir + "locks");
        ::chmod((dir + "locks").c_str(), 0777);
        tree = std::make_unique<FakeSysfs>(dir + "fake");
        env = {"XDG_CONFIG_HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "PATH=/usr/bin:/bin",
               "KAVRIX_SYSFS_ROOT=" + tree->sys(), "KAVRIX_DEV_ROOT=" + tree->dev(), "KAVRIX_LOCK_DIR=" + dir + "locks"};
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Starts kavrix with its output in files; uid >= 0 runs it as that user.
    pid_t start(const std::vector<std::string>& args, int uid = -1) {
        std::vector<std::string> argv = {KAVRIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        std::string out = dir + "out.txt", err = dir + "err.txt";
        pid_t pid = ::fork();
        if (pid == 0) {
            int in = ::open("/dev/null", O_RDONLY);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
            ::execve(KAVRIX_PROGRAM, cargv.data(), cenv.data());
            ::_exit(127);
        }
        return pid;
    }
    // Its exit code (128 + the signal that ended it), -1 when it had to be killed after `limit`.
    static int finish(pid_t pid, milliseconds limit = seconds(20)) {
        auto until = steady_clock::now() + limit;
        int status = 0;
        while (steady_clock::now() < until) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    int run(const std::vector<std::string>& args, int uid = -1) { return finish(start(args, uid)); }
    std::string out() const { return fileText(dir + "out.txt"); }
    std::string err() const { return fileText(dir + "err.txt"); }
    std::string lockOf(const std::string& device) const { return dir + "locks/LCK.." + lockNameForDevice(device); }

    std::string dir;
    std::unique_ptr<FakeSysfs> tree;
    std::vector<std::string> env;
};

TEST_F(SerialPortHeadless, ListPortsPrintsEachPortWithItsDescription) {
    EXPECT_EQ(run({"--list-ports"}), 0) << err();
    EXPECT_EQ(out(), "ttyACM0 - Pico (Raspberry Pi, E6614103E7)  " + tree->dev() +
                         "/serial/by-id/usb-Raspberry_Pi_Pico_E6614103E7-if00\n"
                         "ttyS0 - Serial port (serial)\n"
                         "ttyUSB0 - FT232R USB UART (FTDI, A50285BI)  " +
                         tree->dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n");
}

TEST_F(SerialPortHeadless, MissingDeviceSaysWhichPortsThereAre) {
    EXPECT_EQ(run({"--headless", "--quit-after", "5", "--device", "/dev/ttyUSB97", "--working-directory", dir}), 0);
    EXPECT_NE(err().find("kavrix: No such device: /dev/ttyUSB97 - is the adapter plugged in? Ports found: ttyACM0, "
                         "ttyS0, ttyUSB0\n"),
              std::string::npos)
        << err();
    EXPECT_NE(err().find("dialog: Device Open Error -> 2"), std::string::npos) << err();
}

TEST_F(SerialPortHeadless, PermissionDeniedNamesTheGroupToJoin) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string device = ::ptsname(pty.master);
    int uid = -1;
    if (::geteuid() == 0) {
        // Root opens anything: the program runs as nobody on a port of group dialout.
        group* g = ::getgrnam("dialout");
        if (!g) GTEST_SKIP() << "no group dialout";
        ASSERT_EQ(::chown(device.c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
        uid = 65534;
    } else {
        ASSERT_EQ(::chmod(device.c_str(), 0060), 0);  // the owner is refused, the group may
    }
    struct stat st{};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    std::string groupName = ::getgrgid(st.st_gid)->gr_name;
    EXPECT_EQ(run({"--headless", "--quit-after", "5", "--device", device, "--working-directory", dir}, uid), 0)
        << err();
    EXPECT_NE(err().find("kavrix: Permission denied: " + device + " belongs to group " + groupName +
                         "; add yourself with `sudo usermod -aG " + groupName + " $USER` and log in again\n"),
              std::string::npos)
        << err();
}

TEST_F(SerialPortHeadless, DeviceLockedByALiveProgramNamesIt) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string device = ::ptsname(pty.master);
    pid_t holder = ::fork();
    if (holder == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 100 && fileText("/proc/" + std::to_string(holder) + "/comm") != "sleep\n"; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
    std::ofstream(lockOf(device)) << text;
    int rc = run({"--headless", "--quit-after", "5", "--device", device, "--working-directory", dir});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(rc, 0) << err();
    EXPECT_NE(err().find("kavrix: " + lockNameForDevice(device) + " is in use by PID " + std::to_string(holder) +
                         " (sleep)\n"),
              std::string::npos)
        << err();
    EXPECT_EQ(fileText(lockOf(device)), text);  // not ours to remove
}

TEST_F(SerialPortHeadless, ProgramHoldsItsLockUntilCtrlC) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string device = ::ptsname(pty.master);
    pid_t pid = start({"--headless", "--quit-after", "20", "--device", device, "--working-directory", dir});
    char mine[16];
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(pid));
    for (int i = 0; i < 500 && fileText(lockOf(device)) != mine; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(fileText(lockOf(device)), mine) << err();
    // Ctrl+C as soon as the device is open (the signal may end the program
    // before its main loop takes Ctrl+C over), and once it runs (it exits as by Exit).
    ::kill(pid, SIGINT);
    int rc = finish(pid);
    EXPECT_TRUE(rc == 0 || rc == 128 + SIGINT) << rc << err();
    EXPECT_FALSE(std::filesystem::exists(lockOf(device))) << err();
    pid = start({"--headless", "--quit-after", "20", "--device", device, "--working-directory", dir});
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(pid));
    for (int i = 0; i < 500 && fileText(lockOf(device)) != mine; ++i) std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(fileText(lockOf(device)), mine) << err();
    ::kill(pid, SIGINT);
    EXPECT_EQ(finish(pid), 0) << err();
    EXPECT_FALSE(std::filesystem::exists(lockOf(device))) << err();
}

TEST_F(SerialPortHeadless, StaleLockIsRemovedWithAMessage) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string device = ::ptsname(pty.master);
    std::ofstream(lockOf(device)) << "    999999\n";  // no such process
    EXPECT_EQ(run({"--headless", "--quit-after", "0", "--device", device, "--working-directory", dir}), 0) << err();
    EXPECT_NE(err().find("kavrix: Removed the stale lock file " + lockOf(device) + " of PID 999999\n"),
              std::string::npos)
        << err();
    EXPECT_FALSE(std::filesystem::exists(lockOf(device)));
}

}  // namespace
}  // namespace kv::test
