// A remote serial port through ser2net on 127.0.0.1: ser2net serves one side
// of a socat pseudo-terminal pair with the telnet COM-PORT option; the line
// settings made on our side are read back on the pseudo-terminal with stty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Devices.h"
#include "platform/NetLine.h"
#include "platform/Rfc2217.h"
#include "tests/support/LocalServer.h"

namespace kv {
namespace {

pid_t spawnShell(const std::string& cmd) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void endProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    int status;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(20000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
    return out;
}

using test::freePort;

bool portListens(int port) {
    std::string hex = run("cat /proc/net/tcp");
    char want[48];
    std::snprintf(want, sizeof want, ":%04X 00000000:0000 0A", port);
    return hex.find(want) != std::string::npos;
}

class Rfc2217PeerTest : public ::testing::Test {
protected:
    std::string dir;
    pid_t socat = -1, ser2net = -1;
    int port = 0;
    std::string ptyA, ptyB;

    // Starts the pair and ser2net with the accepter given (PORT is replaced).
    bool start(const std::string& accepter) {
        char tmpl[] = "/tmp/kvrfc2217XXXXXX";
        dir = std::string(mkdtemp(tmpl)) + "/";
        ptyA = dir + "ptyA";
        ptyB = dir + "ptyB";
        socat = spawnShell("exec timeout 60 socat pty,raw,echo=0,link=" + ptyA + " pty,raw,echo=0,link=" + ptyB +
                           " 2>" + dir + "socat.err");
        for (int i = 0; i < 100 && (access(ptyA.c_str(), F_OK) != 0 || access(ptyB.c_str(), F_OK) != 0); ++i)
            usleep(20000);
        port = freePort();
        std::ofstream(dir + "s.yaml") << "connection: &c1\n  accepter: " << accepter << ",tcp,127.0.0.1,"
                                      << port << "\n  connector: serialdev," << ptyA << ",9600n81,local\n";
        ser2net = spawnShell("exec timeout 60 ser2net -n -d -c " + dir + "s.yaml >" + dir + "ser2net.log 2>&1");
        for (int i = 0; i < 150 && !portListens(port); ++i) usleep(20000);
        return portListens(port);
    }
    void SetUp() override {
        if (access("/usr/sbin/ser2net", X_OK) != 0 || access("/usr/bin/socat", X_OK) != 0)
            GTEST_SKIP() << "ser2net or socat is not installed";
    }
    void TearDown() override {
        endProcess(ser2net);
        endProcess(socat);
        if (!dir.empty() && !getenv("KEEP")) std::filesystem::remove_all(dir);
    }
    std::string stty() {
        std::string s = " " + run("stty -F " + ptyA + " -a 2>&1");
        for (char& c : s)
            if (c == '\n') c = ' ';
        return s;
    }
    // Waits until stty shows all of `want` (ser2net applies settings as they come).
    bool sttyShows(std::initializer_list<const char*> want) {
        for (int i = 0; i < 100; ++i) {
            std::string s = stty();
            bool all = true;
            for (const char* w : want) all = all && s.find(w) != std::string::npos;
            if (all) return true;
            usleep(20000);
        }
        return false;
    }
};

std::string readFor(Line& line, const std::string& want, int ms = 3000) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::uint8_t b[256];
        int n = line.read(b, sizeof b, 20);
        if (n > 0) got.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
    }
    return got;
}

TEST_F(Rfc2217PeerTest, LineSettingsReachTheRemotePortAndDataPassesBothWays) {
    ASSERT_TRUE(start("telnet(rfc2217)")) << dir;
    auto line = openLineByName("rfc2217://127.0.0.1:" + std::to_string(port));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->setBitRate(19200));
    LineControl lc;
    lc.dataBits = 7;
    lc.parity = 2;    // even
    lc.stopBits = 2;  // two
    line->setLineControl(lc);
    // Data both ways while the settings are taken; the negotiation of binary
    // mode is answered by reading first (until then a CR goes as CR NUL).
    readFor(*line, "nothing comes", 300);
    int b = ::open(ptyB.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(b, 0);
    const std::string sent = std::string("to the host \xFF\x00\r", 16);
    ASSERT_EQ(line->write(reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size()), 16);
    std::string atB;
    for (int i = 0; i < 100 && atB.size() < sent.size(); ++i) {
        pollfd p{b, POLLIN, 0};
        if (::poll(&p, 1, 30) <= 0) continue;
        char buf[64];
        ssize_t n = ::read(b, buf, sizeof buf);
        if (n > 0) atB.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(atB, sent);
    ASSERT_EQ(::write(b, "from the port \xFF!", 16), 16);
    EXPECT_NE(readFor(*line, "!").find("from the port \xFF!"), std::string::npos);
    // The rate and the stop bits are read back on the pseudo-terminal; Linux
    // keeps its pseudo-terminals at 8 bits without parity, so data size and
    // parity are checked in what ser2net acknowledges.
    EXPECT_TRUE(sttyShows({"speed 19200 baud", " cstopb"})) << stty();
    auto* net = dynamic_cast<NetLine*>(line.get());
    ASSERT_NE(net, nullptr);
    for (int i = 0; i < 100 && net->remoteSettings().parity == 0; ++i) readFor(*line, "nothing", 20);
    EXPECT_EQ(net->remoteSettings().bitRate, 19200u);
    EXPECT_EQ(net->remoteSettings().dataSize, 7);
    EXPECT_EQ(net->remoteSettings().parity, 3);  // even
    EXPECT_EQ(net->remoteSettings().stopSize, 2);
    // Back to 8N1 at another rate; DTR and break requests are accepted on the way.
    line->setDtr(false);
    line->setDtr(true);
    line->setBreak(true);
    line->setBreak(false);
    ASSERT_TRUE(line->setBitRate(115200));
    line->setLineControl(LineControl{});
    EXPECT_TRUE(sttyShows({"speed 115200 baud", " -cstopb"})) << stty();
    for (int i = 0; i < 100 && net->remoteSettings().parity != 1; ++i) readFor(*line, "nothing", 20);
    EXPECT_EQ(net->remoteSettings().dataSize, 8);
    EXPECT_EQ(net->remoteSettings().parity, 1);
    // The far port's modem state drives carrier detect: a pseudo-terminal has
    // no modem lines, and ser2net reports carrier detect off.
    EXPECT_FALSE(line->carrierDetect());
    EXPECT_GE(line->modemLines(), 0);  // a serial port: its lamps show, a modem there is initialised
    EXPECT_EQ(line->modemLines() & LINE_CD, 0);
    ::close(b);
}

}  // namespace
}  // namespace kv
