// ZMODEM transfers requested by a REXX script through the bridge, against
// lrzsz on the other side of the pseudo-terminal; the script gets each
// transfer's result as its reply.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "config/Setup.h"
#include "script/tests/BridgeTestSupport.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/TransferStart.h"
#include "transfer/Zmodem.h"

extern char** environ;

namespace kv {
namespace {

using namespace bridgetest;

// Runs a peer with the pty master as its standard input and output, in dir,
// bounded by timeout(1).
int runPeer(int master, const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/timeout", "20"});
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    std::string shell = "cd " + dir + " && exec \"$@\"";
    std::vector<char*> sh = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), shell.data(), const_cast<char*>("sh")};
    sh.insert(sh.end(), av.begin(), av.end());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, master, 0);
    posix_spawn_file_actions_adddup2(&fa, master, 1);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, sh.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How the session meets its peer: through the relay (a line without a
// descriptor, as the built-in modem and telnet lines are), and whether the
// peer starts before the script has asked for the transfer.
struct Way {
    bool relayed = false;
    bool peerFirst = false;
};

class BridgeTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!reginaPresent() || ::access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "regina, the library or lrzsz is missing";
        wireRexxBridge();
        registerTransferWorker(Zmodem, kDownloadDirection, [](const char*) { return ZmodemReceive(); });
        registerTransferWorker(Zmodem, kUploadDirection,
                               [](const char*) { return ZmodemSend(transferRequest.fileList, transferRequest.fileCount); });
        ::mkdir(peerDir.c_str(), 0700);
        ::mkdir(downDir.c_str(), 0700);
        std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", downDir.c_str());
    }

    // One session on a fresh pty: the script requests the transfer while the
    // peer runs on the other side. Returns the script's result text; `shown`
    // gets what reached the terminal window.
    std::string transfer(const std::string& file, std::vector<std::string> peer, int& peerExit, Way way = {}) {
        Pty pty;
        NoFdLine relayed(pty.line);
        if (way.relayed) AttachLine(&relayed);
        Windows windows;
        std::atomic<bool> started{false};
        windows.onClient[kDownloadCommand] = [&](const Message&) { StartDownload(); started = true; };
        windows.onClient[kUploadCommand] = [&](const Message&) { StartUpload(); started = true; };
        windows.onClient[WMU_XFER_DONE] = [](const Message&) { OnTransferDone(); };
        transferClientWindow = windows.client;
        ::setenv("KAVRIX_TEST_RESULT", result.c_str(), 1);
        ::setenv("KAVRIX_TEST_FILE", file.c_str(), 1);
        auto t0 = std::chrono::steady_clock::now();
        // Else the peer starts once the transfer has been started, as a host
        // answering the script would.
        std::thread host([&] {
            while (!way.peerFirst && !started && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            peerExit = runPeer(pty.master, peerDir, peer);
        });
        // A peer that starts first has its opening bytes waiting when the session starts.
        for (int waiting = 0; way.peerFirst && waiting == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5);) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::ioctl(pty.line->fd(), FIONREAD, &waiting);
        }
        EXPECT_EQ(runSession(sourceDir() + "/script/tests/rexx/zmodem.cmd", 40000), 0);
        host.join();
        AttachLine(nullptr);
        ::unsetenv("KAVRIX_TEST_RESULT");
        ::unsetenv("KAVRIX_TEST_FILE");
        transferClientWindow = 0;
        shown = windows.screenBytes;
        return readResults(result)["result"];
    }

    std::string shown;
    std::string dir = tempDir();
    std::string peerDir = dir + "peer/", downDir = dir + "down/", result = dir + "result.txt";
};

std::string pattern(std::size_t n, int step) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * step + 3);
    return s;
}

TEST_F(BridgeTransferTest, ZmodemReceiveAnswersWithTheResult) {
    std::string incoming = pattern(30000, 7);
    std::ofstream(peerDir + "in.bin", std::ios::binary) << incoming;
    int peer = -2;
    EXPECT_EQ(transfer("", {"sz", "-q", "in.bin"}, peer), "1");
    EXPECT_EQ(peer, 0);
    EXPECT_TRUE(slurp(downDir + "in.bin") == incoming) << "the received file differs";
}

// sz started just before the script asks for the download: its ZRQINIT has
// reached the relay by then. The receiver must answer that header (not wait
// out its start wait and leave the header to the script, which would show up
// on the terminal when the session ends).
TEST_F(BridgeTransferTest, ZmodemReceiveOverTheRelayTakesTheHeaderThatCameFirst) {
    std::string incoming = pattern(30000, 5);
    std::ofstream(peerDir + "early.bin", std::ios::binary) << incoming;
    int peer = -2;
    EXPECT_EQ(transfer("", {"sz", "-q", "early.bin"}, peer, {.relayed = true, .peerFirst = true}), "1");
    EXPECT_EQ(peer, 0);
    EXPECT_TRUE(slurp(downDir + "early.bin") == incoming) << "the received file differs";
    EXPECT_EQ(shown.find("**\x18" "B00"), std::string::npos) << "a ZMODEM header reached the terminal";
}

TEST_F(BridgeTransferTest, ZmodemSendAnswersWithTheResult) {
    std::string outgoing = pattern(20000, 13);
    std::ofstream(dir + "out.bin", std::ios::binary) << outgoing;
    int peer = -2;
    EXPECT_EQ(transfer(dir + "out.bin", {"rz", "-q", "-y"}, peer), "1");
    EXPECT_EQ(peer, 0);
    EXPECT_TRUE(slurp(peerDir + "out.bin") == outgoing) << "the sent file differs";
}

}  // namespace
}  // namespace kv
