// Kermit throughput: our sender and receiver against C-Kermit, beside C-Kermit
// against C-Kermit, both with C-Kermit's defaults (long packets, a window, the
// CRC) over a socat pty pair; then the same through relays that damage what the
// sender sends (a bit flipped in one byte of 10 000, one byte of 10 000 lost):
// how often each pair finishes with the whole file, and how long it takes.
// Usage: bench_kermit [MiB] [noisy runs] [noisy KiB] [pairs]   (default 8, 5, 400, all)
// pairs: any of the letters p (C-Kermit -> C-Kermit), s (kavrix -> C-Kermit),
// r (C-Kermit -> kavrix) picks the damaged-line pairs; MiB 0 skips the clean runs.
// KERMIT_PACKET_LOG=FILE makes the C-Kermit receiver of a damaged run log its
// packets to FILE and the C-Kermit sender to FILE.send. KERMIT_RELAY_RATE=N
// keeps the damaged runs' relay to N bytes a second; KERMIT_DAMAGE_BOTH=1
// damages the receiver's replies too.
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "tests/support/PeerReady.h"
#include "tests/support/Pty.h"
#include "tests/support/Relay.h"
#include "transfer/Kermit.h"
#include "transfer/Transfer.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* kKermitSettings = "set speed 115200, set carrier-watch off, set file type binary, set file names literal";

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

// One transfer through a damaging relay: the sender's output is damaged. Each
// end is C-Kermit (with its defaults) or ours. Seconds, negative when the file
// did not arrive whole.
double throughRelay(bool oursSend, bool oursReceive, unsigned corrupt, unsigned drop, unsigned seed,
                    const std::string& content) {
    kv::test::PtyPair senderPair, receiverPair;
    std::string src = makeDir("nsrc"), dst = makeDir("ndst");
    {
        std::ofstream out(src + "/n.bin", std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    kv::test::RelayOptions damage;
    damage.corruptOneIn = corrupt;
    damage.dropOneIn = drop;
    damage.seed = seed;
    if (const char* rate = std::getenv("KERMIT_RELAY_RATE")) damage.bytesPerSecond = static_cast<unsigned>(std::atol(rate));
    damage.damageBothWays = std::getenv("KERMIT_DAMAGE_BOTH") != nullptr;
    std::string senderName = ttyname(senderPair.slave), receiverName = ttyname(receiverPair.slave);
    std::unique_ptr<kv::FdLine> line;
    // Our end takes its pair's slave; C-Kermit opens its pair's slave by name.
    int senderEnd = senderPair.takeMaster();
    int receiverEnd = receiverPair.takeMaster();
    kv::test::Relay relay(senderEnd, receiverEnd, damage);
    auto start = Clock::now();
    pid_t tx = -1, rx = -1;
    std::string cmdTail = ", exit'";
    if (!oursReceive) {
        const char* log = std::getenv("KERMIT_PACKET_LOG");
        std::string logging = log ? std::string(", log packets ") + log : std::string();
        rx = spawn(dst, "timeout 120 kermit -Y -q -C 'set line " + receiverName + ", " + kKermitSettings + logging +
                            ", receive" + cmdTail);
        kv::test::waitForPeerOnLine(receiverName, "kermit");
    }
    if (!oursSend) {
        const char* log = std::getenv("KERMIT_PACKET_LOG");
        std::string logging = log ? std::string(", log packets ") + log + ".send" : std::string();
        tx = spawn(src, "timeout 120 kermit -Y -q -C 'set line " + senderName + ", " + kKermitSettings + logging +
                            ", send n.bin" + cmdTail);
        kv::test::waitForPeerOnLine(senderName, "kermit");
    }
    if (oursSend || oursReceive) {
        int fd = oursSend ? senderPair.slave : receiverPair.slave;
        (oursSend ? senderPair.slave : receiverPair.slave) = -1;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);  // as the program opens its device
        line = std::make_unique<kv::FdLine>(fd);
        line->makeRaw();
        kv::AttachLine(line.get());
        std::snprintf(kv::setup.downloadPath, sizeof kv::setup.downloadPath, "%s/", dst.c_str());
        kv::transferRequest = kv::TransferRequest{};
        if (oursSend) {
            kv::transferRequest.fileList[0] = src + "/n.bin";
            kv::transferRequest.fileCount = 1;
            kv::KermitSend();
        } else {
            kv::KermitReceive();
        }
    }
    if (tx > 0) reap(tx);
    if (rx > 0) reap(rx);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    relay.stop();
    kv::AttachLine(nullptr);
    std::ifstream in(dst + "/n.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::system(("rm -rf '" + src + "' '" + dst + "'").c_str());
    return got == content ? seconds : -seconds;
}

void noisy(int runs, long kib, const std::string& only) {
    std::mt19937 rng(7);
    std::string content(static_cast<std::size_t>(kib) << 10, '\0');
    for (char& c : content) c = static_cast<char>(rng() & 0xFF);
    struct Case { const char* what; unsigned corrupt, drop; } cases[] = {{"flip 1/10000", 10000, 0}, {"drop 1/10000", 0, 10000}};
    struct Pair { const char* what; bool oursSend, oursReceive; } pairs[] = {
        {"C-Kermit -> C-Kermit", false, false}, {"kavrix   -> C-Kermit", true, false}, {"C-Kermit -> kavrix  ", false, true}};
    std::printf("Damaged lines, %ld KiB, %d runs each\n", kib, runs);
    for (const auto& c : cases)
        for (const auto& p : pairs) {
            char letter = !p.oursSend && !p.oursReceive ? 'p' : p.oursSend ? 's' : 'r';
            if (!only.empty() && only.find(letter) == std::string::npos) continue;
            int whole = 0;
            double total = 0, worst = 0;
            for (int r = 0; r < runs; ++r) {
                double t = throughRelay(p.oursSend, p.oursReceive, c.corrupt, c.drop, 100 + r, content);
                if (t > 0) ++whole;
                total += t > 0 ? t : -t;
                worst = std::max(worst, t > 0 ? t : -t);
            }
            std::printf("%s %s: %d of %d whole, mean %.1f s, longest %.1f s\n", c.what, p.what, whole, runs, total / runs, worst);
            std::fflush(stdout);
        }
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
    std::printf("Kermit, %ld MiB of random bytes, C-Kermit's defaults\n", mib);
    if (mib > 0) {
        double ref = theirs(file, name, size);
        std::printf("C-Kermit -> C-Kermit : %8.2f s %8.1f KB/s\n", ref, size / ref / 1000);
        double send = ours(true, file, name, size);
        std::printf("kavrix   -> C-Kermit : %8.2f s %8.1f KB/s  ratio %.2f\n", send, size / send / 1000, ref / send);
        double recv = ours(false, file, name, size);
        std::printf("C-Kermit -> kavrix   : %8.2f s %8.1f KB/s  ratio %.2f\n", recv, size / recv / 1000, ref / recv);
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    long noisyKib = argc > 3 ? std::atol(argv[3]) : 400;
    noisy(runs, noisyKib, argc > 4 ? argv[4] : "");
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
