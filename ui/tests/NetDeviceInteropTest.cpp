// The program headless on network devices: a ZMODEM download from lrzsz's sz
// behind socat (raw TCP, given as a URL on the command line) and behind a
// small telnet server of this test (a dialing entry whose device is TELNET).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "tests/support/LocalServer.h"
#include "tests/support/Program.h"
#include "ui/tests/HubFixture.h"

namespace kv::test {
namespace {

// Runs kavrix with the arguments and waits at most `seconds` for its end;
// -1 when it had to be killed.
int runProgram(const std::vector<std::string>& args, const std::string& dir, int seconds) {
    pid_t pid = startProgram(KAVRIX_PROGRAM, args, {.home = dir, .errFile = dir + "stderr.txt"});
    return pid ? finishProgram(pid, std::chrono::seconds(seconds)) : -2;
}

// A telnet server for one connection: it asks for the terminal type and the
// window size, agrees to binary both ways, echoes, and runs `command` with
// its standard input and output on the connection (IAC doubled out, telnet
// commands taken out of what comes in).
struct TelnetServer {
    int listener = -1;
    int port = 0;
    std::string terminalType;
    std::string windowSize;  // the NAWS payload
    std::thread thread;
    TelnetServer(const std::string& command, const std::string& cwd) {
        listener = listenLoopback(port);
        thread = std::thread([this, command, cwd] { serve(command, cwd); });
    }
    ~TelnetServer() {
        if (thread.joinable()) thread.join();
        ::close(listener);
    }
    void serve(const std::string& command, const std::string& cwd) {
        pollfd lp{listener, POLLIN, 0};
        if (::poll(&lp, 1, 15000) <= 0) return;
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        const char hello[] = {'\xFF', '\xFD', 24, '\xFF', '\xFA', 24, 1, '\xFF', '\xF0', '\xFF', '\xFD', 31,
                              '\xFF', '\xFB', 0,  '\xFF', '\xFD', 0, '\xFF', '\xFB', 3,    '\xFF', '\xFB', 1};
        sendAll(c, std::string(hello, sizeof hello));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        enum { Data, Iac, Verb, Sub, SubIac } state = Data;
        std::string sub;
        bool childOut = true;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (childOut && std::chrono::steady_clock::now() < until) {
            pollfd p[2] = {{c, POLLIN, 0}, {fromChild[0], POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            char buf[8192];
            if (p[1].revents) {
                ssize_t n = ::read(fromChild[0], buf, sizeof buf);
                if (n <= 0) {
                    childOut = false;
                } else {
                    std::string out;
                    for (ssize_t i = 0; i < n; ++i) {
                        out += buf[i];
                        if (buf[i] == '\xFF') out += '\xFF';
                    }
                    sendAll(c, out);
                }
            }
            if (p[0].revents) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                std::string in;
                for (ssize_t i = 0; i < n; ++i) {
                    auto b = static_cast<unsigned char>(buf[i]);
                    switch (state) {
                    case Data: if (b == 255) state = Iac; else in += static_cast<char>(b); break;
                    case Iac:
                        if (b == 255) { in += '\xFF'; state = Data; }
                        else if (b == 250) { sub.clear(); state = Sub; }
                        else state = b >= 251 ? Verb : Data;
                        break;
                    case Verb: state = Data; break;
                    case Sub: if (b == 255) state = SubIac; else sub += static_cast<char>(b); break;
                    case SubIac:
                        if (b == 240) {
                            if (sub.size() > 2 && sub[0] == 24 && sub[1] == 0) terminalType = sub.substr(2);
                            if (sub.size() == 5 && sub[0] == 31) windowSize = sub.substr(1);
                            state = Data;
                        } else {
                            sub += static_cast<char>(b);
                            state = Sub;
                        }
                        break;
                    }
                }
                if (!in.empty() && ::write(toChild[1], in.data(), in.size()) < 0) {}
            }
        }
        ::close(toChild[1]);
        ::close(fromChild[0]);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) != pid; ++i) usleep(50000);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ::close(c);  // the far end hangs up
    }
};

class NetDeviceInteropTest : public HubTest {
protected:
    std::string payload;
    void SetUp() override {
        HubTest::SetUp();
        if (access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed";
        std::filesystem::create_directories(dir + "host");
        payload.resize(300 * 1024);
        std::mt19937 rng(19);
        for (auto& ch : payload) ch = static_cast<char>(rng());  // every byte value, IAC and CR NUL among them
        std::ofstream(dir + "host/payload.bin", std::ios::binary) << payload;
    }
};

TEST_F(NetDeviceInteropTest, ZmodemDownloadFromSzOverATcpUrlIsByteForByte) {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    // The default setup, modem initialisation string included: a line opened
    // from a URL reaches the host directly and must not send it.
    ASSERT_EQ(saveSetup(), 1);
    int port = freePort();
    std::string socatLog = dir + "socat.err";
    std::string cmd = "cd " + dir + "host && exec timeout 30 socat -d -d TCP-LISTEN:" + std::to_string(port) +
                      ",bind=127.0.0.1,reuseaddr EXEC:'sz -q payload.bin' 2>" + socatLog;
    std::thread socat([cmd] { if (std::system(cmd.c_str()) != 0) {} });
    for (int i = 0; i < 100 && readFile(socatLog).find("listening") == std::string::npos; ++i) usleep(20000);
    int rc = runProgram({"--headless", "--quit-after", "8", "--device", "tcp://127.0.0.1:" + std::to_string(port),
                         "--working-directory", dir},
                        dir, 30);
    socat.join();
    EXPECT_EQ(rc, 0) << readFile(dir + "stderr.txt");
    std::string received = readFile(dir + "download/payload.bin");
    EXPECT_EQ(received.size(), payload.size()) << readFile(dir + "stderr.txt") << readFile(socatLog);
    EXPECT_TRUE(received == payload);
}

TEST_F(NetDeviceInteropTest, DialingEntryOnTelnetDeviceConnectsAndDownloadsWithZmodem) {
    setup.emulation = EMULATION_VT220;
    setup.monitorDcd = 1;
    // The program's own device is the network line too: the default COM1 is
    // the machine's real ttyS0, which parallel tests must not share.
    setText(setup.deviceName, "TELNET");
    ASSERT_EQ(saveSetup(), 1);
    TelnetServer server("exec timeout 30 sz -q payload.bin", dir + "host");
    setDialWorkingDirectory(dir);
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    initNewEntry(dialDirectory[0], "Board");
    putField(dialDirectory[0].number, "127.0.0.1:" + std::to_string(server.port));
    putField(dialDirectory[0].device, "TELNET");
    dialDirectory[0].emulation = EMULATION_VT220;
    writeDirectory(1);
    int rc = runProgram({"--headless", "--quit-after", "12", "--working-directory", dir, "Board"}, dir, 40);
    server.thread.join();
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    std::string received = readFile(dir + "download/payload.bin");
    EXPECT_EQ(received.size(), payload.size()) << log;
    EXPECT_TRUE(received == payload);
    EXPECT_EQ(server.terminalType, "vt220");
    EXPECT_EQ(server.windowSize, std::string("\0\x50\0\x18", 4));
    EXPECT_NE(log.find("Dialing - Board"), std::string::npos) << log;
}

TEST_F(NetDeviceInteropTest, ZmodemDownloadOverATelnetUrl) {
    ASSERT_EQ(saveSetup(), 1);
    TelnetServer server("exec timeout 30 sz -q payload.bin", dir + "host");
    int rc = runProgram({"--headless", "--quit-after", "8", "--device", "telnet://127.0.0.1:" + std::to_string(server.port),
                         "--working-directory", dir},
                        dir, 30);
    server.thread.join();
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    std::string received = readFile(dir + "download/payload.bin");
    EXPECT_EQ(received.size(), payload.size()) << log;
    EXPECT_TRUE(received == payload);
}

// The program on a remote serial port given as a URL: the rate and stop bits
// of the setup reach the pseudo-terminal behind ser2net.
TEST_F(NetDeviceInteropTest, RemoteSerialPortTakesTheSetupLineSettings) {
    if (access("/usr/sbin/ser2net", X_OK) != 0 || access("/usr/bin/socat", X_OK) != 0)
        GTEST_SKIP() << "ser2net or socat is not installed";
    setup.baudRate = 19200;
    setup.stopBits = 2;
    ASSERT_EQ(saveSetup(), 1);
    const std::string pty = dir + "ptyA";
    std::thread socat([&] {
        std::string cmd = "timeout 10 socat pty,raw,echo=0,link=" + pty + " pty,raw,echo=0,link=" + dir + "ptyB";
        if (std::system(cmd.c_str()) != 0) {}
    });
    for (int i = 0; i < 100 && access(pty.c_str(), F_OK) != 0; ++i) usleep(20000);
    int port = freePort();
    std::ofstream(dir + "s.yaml") << "connection: &c1\n  accepter: telnet(rfc2217),tcp,127.0.0.1," << port
                                  << "\n  connector: serialdev," << pty << ",9600n81,local\n";
    std::thread ser2net([&] {
        std::string cmd = "timeout 10 ser2net -n -d -c " + dir + "s.yaml >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {}
    });
    usleep(800000);
    std::string seen;
    std::thread watch([&] {
        for (int i = 0; i < 60 && seen.find("19200") == std::string::npos; ++i) {
            usleep(100000);
            FILE* f = popen(("stty -F " + pty + " -a 2>/dev/null").c_str(), "r");
            if (!f) continue;
            char buf[512];
            seen.clear();
            while (std::fgets(buf, sizeof buf, f)) seen += buf;
            pclose(f);
        }
    });
    int rc = runProgram({"--headless", "--quit-after", "5", "--device", "rfc2217://127.0.0.1:" + std::to_string(port),
                         "--working-directory", dir},
                        dir, 20);
    watch.join();
    ser2net.join();
    socat.join();
    EXPECT_EQ(rc, 0) << readFile(dir + "stderr.txt");
    EXPECT_NE(seen.find("speed 19200 baud"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" cstopb"), std::string::npos) << seen;
}

}  // namespace
}  // namespace kv::test
