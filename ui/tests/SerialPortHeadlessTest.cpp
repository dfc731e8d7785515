// The program with real serial-port troubles, run headless: the port list,
// a missing device, one without permission, one locked by another program,
// and its own lock file from open to Ctrl+C.
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LockFile.h"
#include "platform/tests/FakeSysfs.h"
#include "tests/support/Files.h"
#include "tests/support/Pty.h"
#include "tests/support/ReadUntil.h"

namespace kv::test {
namespace {

using namespace std::chrono;

// Runs the kavrix executable as a child process against a made-up set of serial ports and judges
// it by exit code, output files and lock files. Each test gets its own temporary directory, which
// holds the lock directory, the fake sysfs and device trees and the captured output. The child is
// launched with its streams redirected there, then waited for with a time limit that ends in a
// kill. Every launch truncates the same two output files, so a test must read the results of one
// run before it starts the next.
class SerialPortHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.slashed();
        ::chmod(tmp.path.c_str(), 0777);  // the program may run as another user
        std::filesystem::create_directories(dir + "locks");
        ::chmod((dir + "locks").c_str(), 0777);
        tree = std::make_unique<FakeSysfs>(dir + "fake");
        // This list is the child's entire environment, since execve gets it in place of the
        // inherited one. The KAVRIX_ variables point the program at the fake trees and the test's
        // own lock directory instead of the machine's.
        env = {"XDG_CONFIG_HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "PATH=/usr/bin:/bin",
               "KAVRIX_SYSFS_ROOT=" + tree->sys(), "KAVRIX_DEV_ROOT=" + tree->dev(), "KAVRIX_LOCK_DIR=" + dir + "locks"};
    }
    // Starts kavrix with its output in files; uid >= 0 runs it as that user;
    // typing (when given) gets the write end of its standard input.
    pid_t start(const std::vector<std::string>& args, int uid = -1, int* typing = nullptr) {
        int keys[2] = {-1, -1};
        if (typing && ::pipe(keys) != 0) return -1;
        std::vector<std::string> argv = {KAVRIX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        // The pointers lead into the strings of argv and env, so neither vector may change between
        // here and the execve. Both arrays need the closing null.
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        std::string out = dir + "out.txt", err = dir + "err.txt";
        pid_t pid = ::fork();
        if (pid == 0) {
            int in = typing ? keys[0] : ::open("/dev/null", O_RDONLY);
            // The child must drop its copy of the write end. Otherwise its standard input would
            // never reach end of file after the test closes its own end.
            if (typing) ::close(keys[1]);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // The order matters: dropping the supplementary groups and changing the group need
            // root, which setuid gives up. The uid doubles as the group id. Exit code 126 tells a
            // failed switch of user from 127, a failed execve.
            if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
            ::execve(KAVRIX_PROGRAM, cargv.data(), cenv.data());
            ::_exit(127);
        }
        // The read end belongs to the child alone from here on. The write end passes to the
        // caller, who has to close it.
        if (typing) {
            ::close(keys[0]);
            *typing = keys[1];
        }
        return pid;
    }
    // Its exit code (128 + the signal that ended it), -1 when it had to be killed after `limit`.
    static int finish(pid_t pid, milliseconds limit = seconds(20)) {
        // Polls every 20 ms so that a hanging program cannot block the test run. A program ended
        // by SIGINT (2) gives 130. After the limit it is killed and still reaped, so no zombie
        // stays behind.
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
    std::string out() const { return readFile(dir + "out.txt"); }
    std::string err() const { return readFile(dir + "err.txt"); }
    std::string lockOf(const std::string& device) const { return dir + "locks/LCK.." + lockNameForDevice(device); }

    TempDir tmp{"kv-ports-"};
    std::string dir;
    std::unique_ptr<FakeSysfs> tree;
    std::vector<std::string> env;
};

TEST_F(SerialPortHeadless, ListPortsPrintsEachPortWithItsDescription) {
    // The whole output is compared, so the order of the ports and the spacing count too. ttyS0 has
    // no by-id link in its line, while the two USB ports show theirs after two spaces.
    EXPECT_EQ(run({"--list-ports"}), 0) << err();
    EXPECT_EQ(out(), "ttyACM0 - Pico (Raspberry Pi, E6614103E7)  " + tree->dev() +
                         "/serial/by-id/usb-Raspberry_Pi_Pico_E6614103E7-if00\n"
                         "ttyS0 - Serial port (serial)\n"
                         "ttyUSB0 - FT232R USB UART (FTDI, A50285BI)  " +
                         tree->dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n");
}

TEST_F(SerialPortHeadless, MissingDeviceSaysWhichPortsThereAre) {
    // A device that cannot be opened does not make the run fail: the program reports it, has its
    // error dialog answered without a user, and exits with 0.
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
    // Copied into a string at once, because ptsname returns a static buffer that a later call may
    // overwrite.
    std::string device = ::ptsname(pty.master);
    int uid = -1;
    if (::geteuid() == 0) {
        // Root opens anything: the program runs as nobody on a port of group dialout.
        group* g = ::getgrnam("dialout");
        if (!g) GTEST_SKIP() << "no group dialout";
        ASSERT_EQ(::chown(device.c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
        // With its supplementary groups dropped, this user is neither the owner (root) nor in
        // dialout, and mode 0660 leaves nothing for others, so the open is refused.
        uid = 65534;
    } else {
        // The kernel checks only the first class that matches. The owner has no bits in 0060 and
        // is refused, even when also a member of the group.
        ASSERT_EQ(::chmod(device.c_str(), 0060), 0);  // the owner is refused, the group may
    }
    struct stat st{};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    // The group is read back from the device, since without root it is whatever the system gave
    // the pseudo-terminal.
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
    // Until its exec the child still carries the test program's name, and the expected message
    // quotes "sleep". Waits up to about a second for the name to change.
    for (int i = 0; i < 100 && readFile("/proc/" + std::to_string(holder) + "/comm") != "sleep\n"; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    char text[16];
    // The PID is right-aligned in ten columns: 4321 becomes six spaces, the four digits and a
    // newline, 11 bytes in all. The program's own lock is expected in the same form further down.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
    std::ofstream(lockOf(device)) << text;
    // The result is kept and checked later, so the holder is killed and reaped before any check.
    int rc = run({"--headless", "--quit-after", "5", "--device", device, "--working-directory", dir});
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(rc, 0) << err();
    EXPECT_NE(err().find("kavrix: " + lockNameForDevice(device) + " is in use by PID " + std::to_string(holder) +
                         " (sleep)\n"),
              std::string::npos)
        << err();
    EXPECT_EQ(readFile(lockOf(device)), text);  // not ours to remove
}

TEST_F(SerialPortHeadless, ProgramHoldsItsLockUntilCtrlC) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    std::string device = ::ptsname(pty.master);
    pid_t pid = start({"--headless", "--quit-after", "20", "--device", device, "--working-directory", dir});
    char mine[16];
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(pid));
    // Waits up to about 5 s. execve keeps the PID that fork returned, so the exact text proves
    // that the lock is the program's own and fully written.
    for (int i = 0; i < 500 && readFile(lockOf(device)) != mine; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(readFile(lockOf(device)), mine) << err();
    // Ctrl+C as soon as the device is open (the signal may end the program
    // before its main loop takes Ctrl+C over), and once it runs (it exits as by Exit).
    ::kill(pid, SIGINT);
    int rc = finish(pid);
    EXPECT_TRUE(rc == 0 || rc == 128 + SIGINT) << rc << err();
    EXPECT_FALSE(std::filesystem::exists(lockOf(device))) << err();
    pid = start({"--headless", "--quit-after", "20", "--device", device, "--working-directory", dir});
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(pid));
    for (int i = 0; i < 500 && readFile(lockOf(device)) != mine; ++i) std::this_thread::sleep_for(milliseconds(10));
    // The extra time lets the program reach its main loop. That is why only exit code 0 is
    // accepted this time, where the first round also took 130.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_EQ(readFile(lockOf(device)), mine) << err();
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
    // The file is absent only if the stale lock went and the program left none of its own at that
    // path.
    EXPECT_FALSE(std::filesystem::exists(lockOf(device)));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// A pair of linked ptys made by socat: the program's "device" and the host's end.
struct Relay {
    // -1 means that no socat is running, so stop() has nothing to do.
    pid_t pid = -1;
    std::string device, host;
    Relay(const std::string& dev, const std::string& hostEnd) : device(dev), host(hostEnd) {}
    // Succeeds once both links exist, waiting up to about 3 s. If socat cannot be run the child
    // exits with 127 and this returns false; pid stays set, so stop() still reaps it. After stop()
    // it can be called again with the same paths, as a replug does.
    bool start() {
        pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
            // socat makes each path a symbolic link to a new pseudo-terminal. Raw mode without
            // echo passes the bytes unchanged and keeps the host from reading back its own output.
            std::string a = "PTY,raw,echo=0,link=" + device, b = "PTY,raw,echo=0,link=" + host;
            ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 300; ++i) {
            if (std::filesystem::exists(device) && std::filesystem::exists(host)) return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }
    // Serves both as the unplugging and as the cleanup, so a second call must be harmless. The
    // links have to be gone afterwards, or the next start() would take the old ones for new.
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        std::error_code ec;
        std::filesystem::remove(device, ec);  // socat removes them itself; make sure
        std::filesystem::remove(host, ec);
    }
    ~Relay() { stop(); }
};

// The host's side of the relay.
struct HostEnd {
    int fd = -1;
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps a read or write from hanging. A failed open leaves fd negative, which the
    // tests check before use.
    explicit HostEnd(const std::string& path) { fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~HostEnd() { if (fd >= 0) ::close(fd); }
    void send(const std::string& s) const { if (::write(fd, s.data(), s.size()) < 0) {} }
    // Reads until `want` arrived or `ms` passed; all that came.
    std::string readUntil(const std::string& want, int ms) const { return test::readUntil(fd, want, ms); }
};

// Clock ticks of CPU time the process used.
long cpuTicks(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold spaces or parentheses, so the text is split only
    // after the last one. In "123 (kavrix) S 1 ..." the first field read is then "S", number 3,
    // which is why the loop starts at 3.
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

class SerialPortReplug : public SerialPortHeadless {
protected:
    // Searches everything written since the program started, so a message that was already there
    // counts at once. The last look after the deadline catches text that came during the final
    // sleep.
    bool waitForErr(const std::string& text, int ms) {
        auto until = steady_clock::now() + milliseconds(ms);
        while (err().find(text) == std::string::npos && steady_clock::now() < until)
            std::this_thread::sleep_for(milliseconds(20));
        return err().find(text) != std::string::npos;
    }
};

TEST_F(SerialPortReplug, UnpluggedRelayIsWaitedForAndTakenBackOnPty) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    Relay relay(dir + "dev0", dir + "host0");
    ASSERT_TRUE(relay.start());
    int keys = -1;
    const std::string dump = dir + "screen.txt";
    pid_t pid = start({"--headless", "--quit-after", "60", "--device", relay.device, "--working-directory", dir,
                       "--dump-screen", dump},
                      -1, &keys);
    ASSERT_GT(pid, 0);
    {
        // This descriptor belongs to the first pair of pseudo-terminals and is closed before the
        // relay stops. The restarted relay makes a new pair, so the host end is opened anew below.
        HostEnd host(relay.host);
        ASSERT_GE(host.fd, 0);
        host.readUntil("\r", 10000);  // the modem initialisation: the device is open
        host.send("before\r\n");
        // What the program has not read when the relay goes is lost with the pty: give it time.
        std::this_thread::sleep_for(milliseconds(1000));
        EXPECT_EQ(::write(keys, "one\r", 4), 4);
        EXPECT_NE(host.readUntil("one\r", 2000).find("one\r"), std::string::npos) << err();
    }
    relay.stop();  // unplugged
    ASSERT_TRUE(waitForErr("kavrix: Device removed: dev0; waiting for it to come back\n", 3000)) << err();
    EXPECT_EQ(::write(keys, "x", 1), 1);  // refused: a beep and the status, never sent later
    // Waiting costs next to nothing.
    long before = cpuTicks(pid);
    std::this_thread::sleep_for(milliseconds(2500));
    long used = cpuTicks(pid) - before;
    // With the usual 100 ticks a second the limit is 20 ticks, or 0.2 s of CPU time in 2.5 s of
    // waiting. A busy loop would use about 250.
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 5) << used << " ticks in 2.5 s";

    ASSERT_TRUE(relay.start());  // plugged in again
    HostEnd host(relay.host);
    ASSERT_GE(host.fd, 0);
    ASSERT_TRUE(waitForErr("kavrix: Device back: dev0 reopened with the same settings\n", 4000)) << err();
    EXPECT_EQ(::write(keys, "two\r", 4), 4);
    std::string got = host.readUntil("two\r", 2000);
    EXPECT_NE(got.find("two\r"), std::string::npos) << got << err();
    // The text read runs from the reopening up to "two\r", so a stored "x" sent late would show up
    // in it.
    EXPECT_EQ(got.find('x'), std::string::npos) << got;  // what was refused stays refused
    host.send("after\r\n");
    std::this_thread::sleep_for(milliseconds(500));
    ::close(keys);
    ::kill(pid, SIGINT);  // Exit
    // The time limit of 60 s lies well beyond what finish() waits, so a 0 here comes from the
    // signal and not from the timer.
    EXPECT_EQ(finish(pid), 0) << err();
    // The screen kept what came before the unplug.
    std::string screen = readFile(dump);
    EXPECT_NE(screen.find("before"), std::string::npos) << screen;
    EXPECT_NE(screen.find("after"), std::string::npos) << screen;
}

TEST_F(SerialPortReplug, DownloadEndsAsAFailureWhenTheDeviceGoesOnPty) {
    if (::access("/usr/bin/socat", X_OK) != 0 || ::access("/usr/bin/sz", X_OK) != 0)
        GTEST_SKIP() << "socat or lrzsz is not installed";
    // Large enough that the relay goes in the middle of it.
    std::filesystem::create_directories(dir + "host");
    const std::size_t size = 48u << 20;
    {
        std::ofstream out(dir + "host/big.bin", std::ios::binary);
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> block(1 << 16);
        // Each block is 65536 numbers of 8 bytes, or 512 KiB, so 96 rounds give exactly 48 MiB.
        // The fixed seed makes the same file each time.
        for (std::size_t done = 0; done < size; done += block.size() * 8) {
            for (auto& v : block) v = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    std::filesystem::create_directories(dir + "wd");
    Relay relay(dir + "dev2", dir + "host2");
    ASSERT_TRUE(relay.start());
    pid_t pid = start({"--headless", "--quit-after", "12", "--device", relay.device, "--working-directory", dir + "wd"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(milliseconds(1500));
    // The trailing & lets the shell return at once, so the status checked next says only that the
    // command was launched. The timeout ends a sender left over after the relay is gone.
    std::string cmd = "timeout 20 sz -q " + dir + "host/big.bin <" + relay.host + " >" + relay.host + " 2>/dev/null &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A new setup downloads into download/; the file grows under a temporary
    // name beside its own until it is complete or the transfer fails.
    const std::string partial = dir + "wd/download/big.bin";
    std::error_code ec;
    auto arrived = [&] {
        // Before the download directory exists, the error code makes this an empty range instead
        // of an exception. Any file with content counts, whatever its temporary name.
        for (const auto& e : std::filesystem::directory_iterator(dir + "wd/download", ec))
            if (e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
        return false;
    };
    // (A loaded machine or a sanitizer build may take seconds to start.)
    for (int i = 0; i < 8000 && !arrived(); ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(arrived()) << err();
    relay.stop();
    ASSERT_TRUE(waitForErr("kavrix: Device removed: dev2", 5000)) << err();
    EXPECT_TRUE(waitForErr("dialog: Transfer Statistics -> 2", 5000)) << err();
    EXPECT_EQ(finish(pid), 0) << err();
    // What arrived stays for a resume.
    std::uintmax_t kept = std::filesystem::file_size(partial, ec);
    EXPECT_GT(kept, 0u);
    // On an error file_size returns the largest possible value, which passes the check above, so
    // it is this upper bound that catches a missing file.
    EXPECT_LT(kept, size);
}

TEST_F(SerialPortReplug, ExitWorksWhileTheDeviceIsGoneOnPty) {
    if (::access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    Relay relay(dir + "dev1", dir + "host1");
    ASSERT_TRUE(relay.start());
    pid_t pid = start({"--headless", "--quit-after", "3", "--device", relay.device, "--working-directory", dir});
    ASSERT_GT(pid, 0);
    std::string lock;
    for (int i = 0; i < 300 && lock.empty(); ++i) {
        // The name is taken from the directory, which starts out empty for each test, so whatever
        // appears there is this program's lock.
        for (auto& e : std::filesystem::directory_iterator(dir + "locks")) lock = e.path().string();
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_FALSE(lock.empty());
    relay.stop();
    ASSERT_TRUE(waitForErr("kavrix: Device removed: dev1", 3000)) << err();
    EXPECT_FALSE(std::filesystem::exists(lock));  // the closed device keeps no lock
    // Here the timer of 3 s ends the program while its device is still missing, and the closing
    // question must be answered as usual.
    EXPECT_EQ(finish(pid, seconds(10)), 0) << err();
    EXPECT_NE(err().find("box: Kavrix: Close: "), std::string::npos) << err();
}

}  // namespace
}  // namespace kv::test
