// The demo host's file download: the caller picks "3" in its menu and the far
// end runs this program's own ZMODEM sender (kavrix-zsend, installed beside
// the program), which starts the caller's automatic ZMODEM download.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "dial/DemoHost.h"
#include "ui/Program.h"
#include "ui/Wiring.h"

namespace kv {

namespace {

constexpr int kSendLimitSeconds = 120;
constexpr char kSampleName[] = "KAVRIX-DEMO.TXT";

// Everything up to and including the last slash of programPath is kept. With no slash, rfind gives
// npos, npos + 1 wraps to 0, and the bare name is left.
std::string senderPath() {
    std::string dir = programPath.substr(0, programPath.rfind('/') + 1);
    return dir + "kavrix-zsend";
}

std::string sampleText() {
    std::string s = "This file came from the Kavrix demo host by ZMODEM.\r\n\r\n";
    for (int i = 1; i <= 200; ++i)
        s += "Line " + std::to_string(i) + " of the sample file: the quick brown fox jumps over the lazy dog.\r\n";
    return s;
}

void sendSample(int fd) {
    // MSG_NOSIGNAL turns a line the caller has dropped into an error return; without it the send
    // could raise SIGPIPE and end the process.
    auto say = [fd](const std::string& text) { return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) >= 0; };
    char tmpl[] = "/tmp/kavrix-demo-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        say("\r\nSorry, the file area is closed today.\r\n");
        return;
    }
    std::string dir = tmpl;
    std::string file = dir + "/" + kSampleName;
    { std::ofstream(file, std::ios::binary) << sampleText(); }
    say("\r\nSending " + std::string(kSampleName) + " by ZMODEM ...\r\n");
    // The sender makes the descriptor non-blocking; the session needs it as it was.
    int flags = ::fcntl(fd, F_GETFL);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 0);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    // Standard output carries the ZMODEM stream to the caller, so the sender's messages must be
    // kept off the line.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string program = senderPath();
    std::string name = "kavrix-zsend";
    char* argv[] = {name.data(), file.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    bool sent = false;
    if (rc == 0) {
        int status = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kSendLimitSeconds);
        pid_t done = 0;
        // WNOHANG returns 0 while the sender is still running, which lets the loop check the time
        // limit between sleeps of 100 ms. A blocking wait could not be given up.
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        // A sender killed at the limit leaves done at 0, so it counts as not sent whatever status
        // the second wait stored.
        sent = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The child's descriptors 0 and 1 share one open file description with fd, so the mode the
    // sender set outlives it. It is put back before the closing message is sent.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    say(sent ? "\r\nThe file was sent.\r\n" : "\r\nThe transfer did not complete.\r\n");
}

}  // namespace

void wireDemoDownload() {
    if (::access(senderPath().c_str(), X_OK) != 0) return;  // no sender installed: no menu entry
    setDemoDownload("Download a sample file (ZMODEM)", sendSample);
}

}  // namespace kv
