// ZMODEM transfers requested by a REXX script through the bridge, against
// lrzsz on the other side of the pseudo-terminal; the script gets each
// transfer's result as its reply.
#include <gtest/gtest.h>
#include <spawn.h>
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

TEST(BridgeTransferTest, ZmodemReceiveAndSendAnswerWithTheResult) {
    if (!reginaPresent() || ::access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "regina, the library or lrzsz is missing";
    Pty pty;
    Windows windows;
    wireRexxBridge();
    registerTransferWorker(Zmodem, kDownloadDirection, [](const char*) { return ZmodemReceive(); });
    registerTransferWorker(Zmodem, kUploadDirection,
                           [](const char*) { return ZmodemSend(transferRequest.fileList, transferRequest.fileCount); });
    windows.onClient[kDownloadCommand] = [](const Message&) { StartDownload(); };
    windows.onClient[kUploadCommand] = [](const Message&) { StartUpload(); };
    windows.onClient[WMU_XFER_DONE] = [](const Message&) { OnTransferDone(); };
    transferClientWindow = windows.client;

    std::string dir = tempDir();
    std::string peerDir = dir + "peer/", downDir = dir + "down/";
    ::mkdir(peerDir.c_str(), 0700);
    ::mkdir(downDir.c_str(), 0700);
    std::string incoming(30000, '\0'), outgoing(20000, '\0');
    for (std::size_t i = 0; i < incoming.size(); ++i) incoming[i] = static_cast<char>(i * 7 + 3);
    for (std::size_t i = 0; i < outgoing.size(); ++i) outgoing[i] = static_cast<char>(i * 13 + 1);
    std::ofstream(peerDir + "in.bin", std::ios::binary) << incoming;
    std::ofstream(dir + "out.bin", std::ios::binary) << outgoing;
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", downDir.c_str());
    std::string result = dir + "result.txt";
    ::setenv("KAVRIX_TEST_RESULT", result.c_str(), 1);
    ::setenv("KAVRIX_TEST_FILE", (dir + "out.bin").c_str(), 1);

    int sent = -2, received = -2;
    std::thread host([&] {
        sent = runPeer(pty.master, peerDir, {"sz", "-q", "in.bin"});
        // The receiver starts once the script has its first result, as a
        // caller would after the download: our sender then opens with ZRQINIT.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (slurp(result).find("receive") == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        received = runPeer(pty.master, peerDir, {"rz", "-q", "-y"});
    });
    EXPECT_EQ(runSession(sourceDir() + "/script/tests/rexx/zmodem.cmd", 50000), 0);
    host.join();
    ::unsetenv("KAVRIX_TEST_RESULT");
    ::unsetenv("KAVRIX_TEST_FILE");
    transferClientWindow = 0;

    auto r = readResults(result);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(r["receive"], "1");
    EXPECT_EQ(r["send"], "1");
    EXPECT_TRUE(slurp(downDir + "in.bin") == incoming) << "the received file differs";
    EXPECT_TRUE(slurp(peerDir + "out.bin") == outgoing) << "the sent file differs";
}

}  // namespace
}  // namespace kv
