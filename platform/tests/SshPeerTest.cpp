// SSH lines against OpenSSH's sshd started here on 127.0.0.1 with throw-away
// host and user keys (HOME points at a temporary directory for the test).
#ifdef KAVRIX_HAVE_SSH
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/SshLine.h"
#include "tests/support/Files.h"
#include "tests/support/LocalServer.h"

namespace kv {
namespace {

using test::readFile;

class SshPeerTest : public ::testing::Test {
protected:
    std::string dir, oldHome;
    pid_t sshd = -1;
    int port = 0;
    void SetUp() override {
        if (access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh-keygen", X_OK) != 0)
            GTEST_SKIP() << "OpenSSH's sshd is not installed";
        char tmpl[] = "/tmp/kvsshXXXXXX";
        dir = std::string(mkdtemp(tmpl)) + "/";
        std::filesystem::create_directories(dir + ".ssh");
        std::filesystem::create_directories("/run/sshd");
        ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + dir + "hostkey && ssh-keygen -q -t ed25519 -N '' -f " +
                               dir + ".ssh/id_ed25519 && cp " + dir + ".ssh/id_ed25519.pub " + dir + "authorized_keys")
                                  .c_str()),
                  0);
        port = test::freePort();
        std::ofstream(dir + "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << dir
                                           << "hostkey\nAuthorizedKeysFile " << dir << "authorized_keys\nPidFile "
                                           << dir << "sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n";
        sshd = fork();
        if (sshd == 0) {
            std::string log = dir + "sshd.log";
            if (!freopen(log.c_str(), "w", stderr)) _exit(126);
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir + "sshd_config").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && readFile(dir + "sshd.log").find("listening") == std::string::npos; ++i) usleep(20000);
        if (const char* h = std::getenv("HOME")) oldHome = h;
        setenv("HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        setSshHostKeyQuestion(nullptr);
        if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
        if (sshd > 0) {
            kill(sshd, SIGTERM);
            waitpid(sshd, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    SshAddress address() const {
        SshAddress a;
        a.host = "127.0.0.1";
        a.port = port;
        const char* u = std::getenv("USER");
        a.user = u && *u ? u : "root";
        return a;
    }
};

TEST_F(SshPeerTest, UnknownHostKeyIsAskedAboutAndRecorded) {
    SshLine refused;
    std::string error;
    EXPECT_FALSE(refused.connect(address(), error));
    EXPECT_EQ(error, "host key not accepted");
    std::string asked;
    setSshHostKeyQuestion([&](const std::string& text, bool changed) {
        asked = text;
        return !changed;
    });
    SshLine line;
    ASSERT_TRUE(line.connect(address(), error)) << error << readFile(dir + "sshd.log");
    EXPECT_NE(asked.find("is not known. Key fingerprint SHA256:"), std::string::npos) << asked;
    EXPECT_NE(readFile(dir + ".ssh/known_hosts").find("ssh-ed25519"), std::string::npos);
    asked.clear();
    SshLine again;
    ASSERT_TRUE(again.connect(address(), error)) << error;
    EXPECT_EQ(asked, "");  // known now
}

TEST_F(SshPeerTest, ShellOnAPseudoTerminalEchoesAndEndingItDropsCarrier) {
    setSshHostKeyQuestion([](const std::string&, bool) { return true; });
    SshLine line;
    std::string error;
    ASSERT_TRUE(line.connect(address(), error)) << error;
    EXPECT_TRUE(line.carrierDetect());
    EXPECT_LT(line.modemLines(), 0);
    std::string got;
    std::mutex gm;
    std::atomic<bool> stop{false}, lost{false};
    std::thread reader([&] {
        std::uint8_t b[4096];
        while (!stop) {
            int n = line.read(b, sizeof b, 20);
            if (n < 0) lost = true;
            if (n > 0) {
                std::lock_guard<std::mutex> g(gm);
                got.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
            }
        }
    });
    auto waitFor = [&](const std::string& want) {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> g(gm);
                if (got.find(want) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const std::string cmd = "echo $TERM-$((6*7)); stty size\r";
    for (char c : cmd) line.write(reinterpret_cast<const std::uint8_t*>(&c), 1);
    EXPECT_TRUE(waitFor("24 80")) << got;
    EXPECT_NE(got.find("dumb-42"), std::string::npos) << got;  // the terminal type without a source: dumb
    const std::string bye = "exit\r";
    line.write(reinterpret_cast<const std::uint8_t*>(bye.data()), bye.size());
    for (int i = 0; i < 3000 && !lost; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    reader.join();
    EXPECT_TRUE(lost);
    EXPECT_FALSE(line.carrierDetect());
}

}  // namespace
}  // namespace kv
#endif
