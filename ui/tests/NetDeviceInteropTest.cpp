// The program headless on network devices: a ZMODEM download from lrzsz's sz
// behind socat (raw TCP, given as a URL on the command line) and behind a
// small telnet server of this test (a dialing entry whose device is TELNET);
// Kermit with C-Kermit; a shell, sz and C-Kermit behind OpenSSH's sshd on an
// SSH device.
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
#include "tests/support/Sshd.h"
#include "ui/SmallDialogs.h"
#ifdef KAVRIX_HAVE_SSH
#include "platform/SshLine.h"
#endif
#include "ui/tests/HubFixture.h"

namespace kv::test {
namespace {

// Runs kavrix with the arguments and waits at most `seconds` for its end;
// -1 when it had to be killed. `typing` (when given) runs meanwhile with the
// write end of the program's standard input: what it writes is typed.
int runProgram(const std::vector<std::string>& args, const std::string& dir, int seconds,
               const std::function<void(int)>& typing = nullptr, const std::vector<std::string>& extraEnv = {}) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -2;
    pid_t pid = startProgram(KAVRIX_PROGRAM, args,
                             {.home = dir, .errFile = dir + "stderr.txt", .stdinFd = in[0], .env = extraEnv});
    ::close(in[0]);
    if (pid && typing) typing(in[1]);
    ::close(in[1]);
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

// The host switches the VT100 terminal to 132 columns (DECCOLM): the telnet
// server hears the new window size.
TEST_F(NetDeviceInteropTest, ColumnSwitchIsReportedToTheTelnetServer) {
    setup.emulation = EMULATION_VT100;
    ASSERT_EQ(saveSetup(), 1);
    TelnetServer server("printf '\\033[?3h'; exec sleep 2", dir + "host");
    int rc = runProgram({"--headless", "--quit-after", "4", "--device", "telnet://127.0.0.1:" + std::to_string(server.port),
                         "--working-directory", dir},
                        dir, 30);
    server.thread.join();
    EXPECT_EQ(rc, 0) << readFile(dir + "stderr.txt");
    EXPECT_EQ(server.windowSize, std::string("\0\x84\0\x18", 4));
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

// A REXX start-up script (DIR/kboth.cmd) that receives a file with Kermit into
// DIR/dl, then sends DIR/up.bin, writing "krecv R" and "ksend R" to DIR/result.txt.
void writeKermitBothWaysScript(const std::string& dir) {
    const std::string result = dir + "result.txt";
    std::ofstream(dir + "kboth.cmd") << "/* */\nparse arg port portname screen_handle dde_output dde_input semaphore\n"
                                        "call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'\ncall init_32dll\n"
                                        "call set_download_path '" << dir << "dl', dde_output\n"
                                        "r = kermit_receive(dde_output, dde_input)\n"
                                        "call lineout '" << result << "', 'krecv' r\n"
                                        "r = kermit_send('" << dir << "up.bin', dde_output, dde_input)\n"
                                        "call lineout '" << result << "', 'ksend' r\ncall lineout '" << result << "'\n";
}
// C-Kermit on the far side of a terminal, in remote mode (--foreground: it
// stays in the terminal's foreground process group).
const std::string kFarKermit = "timeout --foreground 30 kermit -Y -i -q -P -C 'set delay 0'";

bool haveKermitAndRexx() { return access("/usr/bin/kermit", X_OK) == 0 && access("/usr/bin/regina", X_OK) == 0; }

// Kermit both ways over a raw TCP URL: C-Kermit behind socat on a pseudo-terminal.
TEST_F(NetDeviceInteropTest, KermitBothWaysOverATcpUrlIsByteForByte) {
    if (!haveKermitAndRexx() || access("/usr/bin/socat", X_OK) != 0)
        GTEST_SKIP() << "C-Kermit, Regina REXX or socat is not installed";
    setup.showScriptDialog = 0;
    ASSERT_EQ(saveSetup(), 1);
    std::filesystem::create_directories(dir + "dl");
    const std::string down = payload.substr(0, 100 * 1024), up = payload.substr(150 * 1024, 60 * 1024);
    std::ofstream(dir + "host/down.bin", std::ios::binary) << down;
    std::ofstream(dir + "up.bin", std::ios::binary) << up;
    writeKermitBothWaysScript(dir);
    int port = freePort();
    std::string socatLog = dir + "socat.err";
    std::ofstream(dir + "far.sh") << "cd " << dir << "host && " << kFarKermit << " -s down.bin && exec " << kFarKermit
                                  << " -r\n";
    std::string cmd = "exec timeout 30 socat -d -d TCP-LISTEN:" + std::to_string(port) +
                      ",bind=127.0.0.1,reuseaddr EXEC:'sh " + dir + "far.sh',pty,raw,echo=0,setsid,ctty 2>" + socatLog;
    std::thread socat([cmd] { if (std::system(cmd.c_str()) != 0) {} });
    for (int i = 0; i < 100 && readFile(socatLog).find("listening") == std::string::npos; ++i) usleep(20000);
    int rc = runProgram({"--headless", "--quit-after", "6", "--device", "tcp://127.0.0.1:" + std::to_string(port),
                         "--working-directory", dir, dir + "kboth.cmd"},
                        dir, 30);
    socat.join();
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(readFile(dir + "result.txt"), "krecv 1\nksend 1\n") << log;
    EXPECT_TRUE(readFile(dir + "dl/down.bin") == down) << log << readFile(socatLog);
    EXPECT_TRUE(readFile(dir + "host/up.bin") == up) << log;
}

#ifdef KAVRIX_HAVE_SSH
class SshDeviceInteropTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (!Sshd::installed()) GTEST_SKIP() << "OpenSSH's sshd is not installed";
    }
    // Every file under the directory that holds `text`.
    std::vector<std::string> filesHolding(const std::string& text) {
        std::vector<std::string> found;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file() && readFile(e.path()).find(text) != std::string::npos) found.push_back(e.path());
        return found;
    }
};

// The program on an SSH device given as a URL: keys typed reach the shell on
// the far side and its answers reach the screen.
TEST_F(SshDeviceInteropTest, TypedCommandRunsInTheShell) {
    ASSERT_EQ(saveSetup(), 1);
    Sshd sshd(dir, Sshd::Mode::Key, Sshd::kPlainShell);
    ASSERT_TRUE(sshd.running()) << sshd.log();
    const std::string dump = dir + "screen.txt";
    const std::string url = "ssh://" + Sshd::user() + "@127.0.0.1:" + std::to_string(sshd.port());
    int rc = runProgram({"--headless", "--quit-after", "4", "--device", url, "--accept-new-host-keys",
                         "--working-directory", dir, "--dump-screen", dump},
                        dir, 30, [&](int keys) {
                            ASSERT_TRUE(sshd.waitForShell(10000)) << sshd.log();
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                            // Typed one key at a time, as a person does.
                            for (char c : std::string("echo hi-$((6*7))\r")) {
                                if (::write(keys, &c, 1) != 1) return;
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            }
                        });
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(readFile(dump).find("hi-42"), std::string::npos) << readFile(dump) << log;
}

// A dialing entry whose device is SSH dials its number as [USER@]HOST[:PORT].
TEST_F(SshDeviceInteropTest, DialingEntryOnSshDeviceReachesTheShell) {
    setup.monitorDcd = 1;
    setText(setup.deviceName, "SSH");  // not the machine's ttyS0, which parallel tests must not share
    ASSERT_EQ(saveSetup(), 1);
    Sshd sshd(dir, Sshd::Mode::Key, Sshd::kPlainShell);
    ASSERT_TRUE(sshd.running()) << sshd.log();
    setDialWorkingDirectory(dir);
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    initNewEntry(dialDirectory[0], "Shell");
    putField(dialDirectory[0].number, Sshd::user() + "@127.0.0.1:" + std::to_string(sshd.port()));
    putField(dialDirectory[0].device, "SSH");
    writeDirectory(1);
    const std::string dump = dir + "screen.txt";
    int rc = runProgram({"--headless", "--quit-after", "7", "--accept-new-host-keys", "--working-directory", dir,
                         "--dump-screen", dump, "Shell"},
                        dir, 30, [&](int keys) {
                            // Typed once the dialing is over (keys typed meanwhile go to the dialer).
                            for (int i = 0; i < 500 && readFile(dir + "stderr.txt").find("dialog: Dialing - Shell -> 1") ==
                                                             std::string::npos;
                                 ++i)
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            ASSERT_TRUE(sshd.waitForShell(10000)) << sshd.log();
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                            const std::string cmd = "echo hi-$((6*7))\r";
                            if (::write(keys, cmd.data(), cmd.size()) < 0) {}
                        });
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("Dialing - Shell"), std::string::npos) << log;
    EXPECT_NE(readFile(dump).find("hi-42"), std::string::npos) << readFile(dump) << log;
}

// The far side switches the VT100 terminal to 132 columns (DECCOLM); its
// pseudo-terminal learns the new width.
TEST_F(SshDeviceInteropTest, ColumnSwitchReachesTheFarTerminal) {
    setup.emulation = EMULATION_VT100;
    ASSERT_EQ(saveSetup(), 1);
    Sshd sshd(dir, Sshd::Mode::Key, "printf '\\033[?3h'; sleep 1; echo size-$(stty size | tr ' ' x); sleep 5");
    ASSERT_TRUE(sshd.running()) << sshd.log();
    const std::string dump = dir + "screen.txt";
    const std::string url = "ssh://" + Sshd::user() + "@127.0.0.1:" + std::to_string(sshd.port());
    int rc = runProgram({"--headless", "--quit-after", "3", "--device", url, "--accept-new-host-keys",
                         "--working-directory", dir, "--dump-screen", dump},
                        dir, 30);
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(readFile(dump).find("size-24x132"), std::string::npos) << readFile(dump) << log;
}

// sz on the far side of the SSH session (on its pseudo-terminal): the
// download starts by itself and arrives byte for byte.
TEST_F(SshDeviceInteropTest, ZmodemDownloadFromSzIsByteForByte) {
    if (access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed";
    ASSERT_EQ(saveSetup(), 1);
    std::filesystem::create_directories(dir + "host");
    std::string payload(300 * 1024, '\0');
    std::mt19937 rng(22);
    for (auto& ch : payload) ch = static_cast<char>(rng());  // every byte value
    std::ofstream(dir + "host/payload.bin", std::ios::binary) << payload;
    Sshd sshd(dir, Sshd::Mode::Key, "cd " + dir + "host && exec timeout --foreground 30 sz -q payload.bin");
    ASSERT_TRUE(sshd.running()) << sshd.log();
    const std::string url = "ssh://" + Sshd::user() + "@127.0.0.1:" + std::to_string(sshd.port());
    int rc = runProgram({"--headless", "--quit-after", "6", "--device", url, "--accept-new-host-keys",
                         "--working-directory", dir},
                        dir, 30);
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    std::string received = readFile(dir + "download/payload.bin");
    EXPECT_EQ(received.size(), payload.size()) << log << sshd.log();
    EXPECT_TRUE(received == payload);
}

// rz on the far side of the SSH session (on its pseudo-terminal) takes a
// file from a REXX script's zmodem_send, byte for byte. The far terminal
// echoes the sender's first frames while rz is still starting.
TEST_F(SshDeviceInteropTest, ZmodemUploadToRzIsByteForByte) {
    if (access("/usr/bin/rz", X_OK) != 0 || access("/usr/bin/regina", X_OK) != 0)
        GTEST_SKIP() << "lrzsz or Regina REXX is not installed";
    setup.showScriptDialog = 0;
    ASSERT_EQ(saveSetup(), 1);
    std::filesystem::create_directories(dir + "host");
    std::string up(64 * 1024, '\0');
    std::mt19937 rng(24);
    for (auto& ch : up) ch = static_cast<char>(rng());  // every byte value
    std::ofstream(dir + "up.bin", std::ios::binary) << up;
    const std::string result = dir + "result.txt";
    std::ofstream(dir + "zup.cmd") << "/* */\nparse arg port portname screen_handle dde_output dde_input semaphore\n"
                                      "call RxFuncAdd 'init_32dll', 'RxKvX32', 'init_32dll'\ncall init_32dll\n"
                                      "r = zmodem_send('" << dir << "up.bin', dde_output, dde_input)\n"
                                      "call lineout '" << result << "', 'zsend' r\ncall lineout '" << result << "'\n";
    Sshd sshd(dir, Sshd::Mode::Key, "cd " + dir + "host && exec timeout --foreground 30 rz -q");
    ASSERT_TRUE(sshd.running()) << sshd.log();
    const std::string url = "ssh://" + Sshd::user() + "@127.0.0.1:" + std::to_string(sshd.port());
    int rc = runProgram({"--headless", "--quit-after", "4", "--device", url, "--accept-new-host-keys",
                         "--working-directory", dir, dir + "zup.cmd"},
                        dir, 30);
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(readFile(result), "zsend 1\n") << log;
    std::string sent = readFile(dir + "host/up.bin");
    EXPECT_EQ(sent.size(), up.size()) << log << sshd.log();
    EXPECT_TRUE(sent == up);
}

// C-Kermit on the far side of the SSH session (on its pseudo-terminal)
// sends a file, then receives one; the program's side is a REXX script's
// kermit_receive and kermit_send. Both arrive byte for byte.
TEST_F(SshDeviceInteropTest, KermitBothWaysWithCKermitIsByteForByte) {
    if (!haveKermitAndRexx()) GTEST_SKIP() << "C-Kermit or Regina REXX is not installed";
    setup.showScriptDialog = 0;
    ASSERT_EQ(saveSetup(), 1);
    std::filesystem::create_directories(dir + "host");
    std::filesystem::create_directories(dir + "dl");
    std::string down(100 * 1024, '\0'), up(60 * 1024, '\0');
    std::mt19937 rng(23);
    for (auto& ch : down) ch = static_cast<char>(rng());  // every byte value
    for (auto& ch : up) ch = static_cast<char>(rng());
    std::ofstream(dir + "host/down.bin", std::ios::binary) << down;
    std::ofstream(dir + "up.bin", std::ios::binary) << up;
    const std::string result = dir + "result.txt";
    writeKermitBothWaysScript(dir);
    Sshd sshd(dir, Sshd::Mode::Key, "cd " + dir + "host && " + kFarKermit + " -s down.bin && exec " + kFarKermit + " -r");
    ASSERT_TRUE(sshd.running()) << sshd.log();
    const std::string url = "ssh://" + Sshd::user() + "@127.0.0.1:" + std::to_string(sshd.port());
    int rc = runProgram({"--headless", "--quit-after", "6", "--device", url, "--accept-new-host-keys",
                         "--working-directory", dir, dir + "kboth.cmd"},
                        dir, 30);
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(readFile(result), "krecv 1\nksend 1\n") << log;
    std::string received = readFile(dir + "dl/down.bin"), sent = readFile(dir + "host/up.bin");
    EXPECT_EQ(received.size(), down.size()) << log << sshd.log();
    EXPECT_TRUE(received == down);
    EXPECT_EQ(sent.size(), up.size()) << log << sshd.log();
    EXPECT_TRUE(sent == up);
}

// Headless, a password comes from the SSH_ASKPASS program; it is kept nowhere.
TEST_F(SshDeviceInteropTest, HeadlessPasswordLoginTakesTheAskpassAnswer) {
    if (!Sshd::passwordModeAvailable()) GTEST_SKIP() << "a password server needs root and mount namespaces";
    ASSERT_EQ(saveSetup(), 1);
    Sshd sshd(dir, Sshd::Mode::Password, Sshd::kPlainShell);
    ASSERT_TRUE(sshd.running()) << sshd.log();
    // The password is not written out whole anywhere but in the server's copy of the shadow file (hashed).
    const std::string askpass = dir + "askpass.sh";
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >" << dir << "asked.txt\nprintf 'kv-%s\\n' secret\n";
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    const std::string dump = dir + "screen.txt";
    const std::string url = "ssh://root@127.0.0.1:" + std::to_string(sshd.port());
    int rc = runProgram({"--headless", "--quit-after", "4", "--device", url, "--accept-new-host-keys",
                         "--working-directory", dir, "--dump-screen", dump},
                        dir, 30,
                        [&](int keys) {
                            ASSERT_TRUE(sshd.waitForShell(10000)) << sshd.log();
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                            const std::string cmd = "echo pw-$((6*7))\r";
                            if (::write(keys, cmd.data(), cmd.size()) < 0) {}
                        },
                        {"SSH_ASKPASS=" + askpass});
    std::string log = readFile(dir + "stderr.txt");
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(sshd.log().find("Accepted password for root"), std::string::npos) << sshd.log();
    EXPECT_EQ(readFile(dir + "asked.txt"), "Password for root@127.0.0.1:\n");
    EXPECT_NE(readFile(dump).find("pw-42"), std::string::npos) << readFile(dump) << log;
    EXPECT_EQ(filesHolding(Sshd::kPassword), std::vector<std::string>{}) << log;
}

// On the desktop the password dialog asks, with the password method and with
// keyboard-interactive (PAM); a wrong password is asked for again, Cancel
// ends the login.
TEST_F(SshDeviceInteropTest, PasswordDialogAnswersTheServer) {
    if (!Sshd::passwordModeAvailable()) GTEST_SKIP() << "a password server needs root and mount namespaces";
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir.c_str(), 1);
    setSshHostKeyQuestion([](const std::string&, bool) { return true; });
    setSshPasswordSource(askPassword);
    struct Server {
        Sshd::Mode mode;
        std::string prompt;
    };
    std::vector<Server> servers = {{Sshd::Mode::Password, "Password for root@127.0.0.1:"}};
    if (Sshd::keyboardInteractiveModeAvailable())
        servers.push_back({Sshd::Mode::KeyboardInteractive, "(root@127.0.0.1) Password:"});
    struct Case {
        std::vector<std::string> answers;  // typed in turn; past the end: Cancel
        bool in;
        std::size_t asked;
    };
    const Case cases[] = {
        {{Sshd::kPassword}, true, 1},
        {{"wrong", Sshd::kPassword}, true, 2},
        {{"wrong"}, false, 2},
    };
    for (const Server& server : servers) {
        SCOPED_TRACE(server.prompt);
        Sshd sshd(dir, server.mode);
        ASSERT_TRUE(sshd.running()) << sshd.log();
        for (const Case& c : cases) {
            std::vector<std::string> prompts;
            host.dialogFiller = [&](Dialog& d) {
                ASSERT_EQ(d.dialogId, DLG_PASSWORD);
                EXPECT_TRUE(d.ctl(ID_PASSWORD_FIELD).password);
                prompts.push_back(d.ctl(ID_PASSWORD_PROMPT).text);
                if (prompts.size() > c.answers.size()) return;  // left open: cancelled
                d.ctl(ID_PASSWORD_FIELD).text = c.answers[prompts.size() - 1];
                d.onCommand(DID_OK);
                EXPECT_EQ(d.ctl(ID_PASSWORD_FIELD).text, "");
            };
            SshAddress a;
            a.user = "root";
            a.host = "127.0.0.1";
            a.port = sshd.port();
            SshLine line;
            std::string error;
            EXPECT_EQ(line.connect(a, error), c.in) << error << sshd.log();
            EXPECT_EQ(prompts.size(), c.asked);
            EXPECT_EQ(prompts.empty() ? "" : prompts[0], server.prompt);
        }
    }
    host.dialogFiller = nullptr;
    setSshPasswordSource(nullptr);
    setSshHostKeyQuestion(nullptr);
    setenv("HOME", oldHome.c_str(), 1);
}
#endif

}  // namespace
}  // namespace kv::test
