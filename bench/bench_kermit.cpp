// Kermit throughput: our sender and receiver against C-Kermit, beside C-Kermit
// against C-Kermit with the same short-packet, stop-and-wait settings (packet
// length 94, window 1, block check 1). Every run goes over its own socat pty pair.
// Usage: bench_kermit [MiB]   (default 16)
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "transfer/Kermit.h"
#include "transfer/Transfer.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* kKermitSettings =
    "set speed 115200, set carrier-watch off, set file type binary, set file names literal, "
    "set receive packet-length 94, set send packet-length 94, set window-size 1, set block-check 1";

std::string kermitCommand(const std::string& device, const std::string& action) {
    return "timeout 600 kermit -Y -q -C 'set line " + device + ", " + kKermitSettings + ", " + action + ", exit'";
}

pid_t spawn(const std::string& dir, const std::string& command) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string makeDir(const char* tag) {
    std::string t = std::string("/tmp/kvbench_") + tag + "_XXXXXX";
    return mkdtemp(t.data());
}

// A socat pty pair: two linked devices dir/a and dir/b; returns socat's pid.
pid_t socatPair(const std::string& dir) {
    pid_t relay = spawn(dir, "exec timeout 900 socat pty,raw,echo=0,link=" + dir + "/a pty,raw,echo=0,link=" + dir + "/b");
    for (int i = 0; i < 200 && (fileSize(dir + "/a") < 0 || fileSize(dir + "/b") < 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return relay;
}

// True once some process holds the device open (C-Kermit empties the line's
// input when it opens it, so a packet sent before that is lost and costs the
// sender a full retry time-out).
bool deviceOpened(const std::string& device) {
    char real[PATH_MAX];
    if (!realpath(device.c_str(), real)) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* p = readdir(proc)) {
        if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
        std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) continue;
        while (dirent* f = readdir(fds)) {
            char target[PATH_MAX];
            ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && (target[n] = 0, std::strcmp(target, real) == 0)) { found = true; break; }
        }
        closedir(fds);
        if (found) break;
    }
    closedir(proc);
    return found;
}

// Waits (at most 5 s) until the peer has opened the device and set it up.
void waitForPeer(const std::string& device) {
    for (int i = 0; i < 500 && !deviceOpened(device); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

double ours(bool sending, const std::string& file, const std::string& name, long size) {
    std::string links = makeDir("links");
    pid_t relay = socatPair(links);
    kv::FdLine line;
    line.openPath(links + "/a");
    line.makeRaw();
    kv::AttachLine(&line);
    std::string there = makeDir(sending ? "rx" : "tx");
    std::string here = makeDir("here");
    std::snprintf(kv::setup.downloadPath, sizeof kv::setup.downloadPath, "%s/", here.c_str());
    kv::transferRequest = kv::TransferRequest{};
    auto start = Clock::now();
    pid_t peer;
    if (sending) {
        kv::transferRequest.fileList[0] = file;
        kv::transferRequest.fileCount = 1;
        peer = spawn(there, kermitCommand(links + "/b", "receive"));
        waitForPeer(links + "/b");
        kv::KermitSend();
    } else {
        std::system(("cp '" + file + "' '" + there + "/'").c_str());
        peer = spawn(there, kermitCommand(links + "/b", "send " + name));
        kv::KermitReceive();
    }
    reap(peer);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kv::AttachLine(nullptr);
    line.close();
    kill(relay, SIGTERM);
    reap(relay);
    long got = fileSize((sending ? there : here) + "/" + name);
    std::system(("rm -rf '" + links + "' '" + there + "' '" + here + "'").c_str());
    if (got != size) std::printf("  (file arrived with %ld of %ld bytes)\n", got, size);
    return seconds;
}

double theirs(const std::string& file, const std::string& name, long size) {
    std::string links = makeDir("links");
    std::string there = makeDir("rx");
    std::string here = makeDir("tx");
    std::system(("cp '" + file + "' '" + here + "/'").c_str());
    pid_t relay = socatPair(links);
    auto start = Clock::now();
    pid_t rx = spawn(there, kermitCommand(links + "/b", "receive"));
    pid_t tx = spawn(here, kermitCommand(links + "/a", "send " + name));
    reap(tx);
    reap(rx);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kill(relay, SIGTERM);
    reap(relay);
    long got = fileSize(there + "/" + name);
    if (got != size) std::printf("  (file arrived with %ld of %ld bytes)\n", got, size);
    std::system(("rm -rf '" + links + "' '" + there + "' '" + here + "'").c_str());
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    long mib = argc > 1 ? std::atol(argv[1]) : 16;
    long size = mib * 1024 * 1024;
    std::string dir = makeDir("src");
    std::string name = "kermit.bin";
    std::string file = dir + "/" + name;
    {
        std::mt19937 rng(42);
        std::ofstream out(file, std::ios::binary);
        for (long i = 0; i < size; ++i) out.put(static_cast<char>(rng() & 0xFF));
    }
    std::printf("Kermit, %ld MiB of random bytes, packet length 94, window 1\n", mib);
    double ref = theirs(file, name, size);
    std::printf("C-Kermit -> C-Kermit : %8.2f s %8.1f KB/s\n", ref, size / ref / 1000);
    double send = ours(true, file, name, size);
    std::printf("kavrix   -> C-Kermit : %8.2f s %8.1f KB/s  ratio %.2f\n", send, size / send / 1000, ref / send);
    double recv = ours(false, file, name, size);
    std::printf("C-Kermit -> kavrix   : %8.2f s %8.1f KB/s  ratio %.2f\n", recv, size / recv / 1000, ref / recv);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
