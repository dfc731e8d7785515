// ZMODEM throughput against lrzsz, printed as figures.
//
//   bench_zmodem [unthrottled MiB = 64] [throttled MiB = 4] [runs = 5]
//
// Unthrottled: kavrix sending to rz and receiving from sz beside sz sending to
// rz, each over a fresh pty pair in the same run. Throttled: the same three over
// a relay that delivers 11 520 bytes/s each way (115 200 bit/s), run side by
// side; efficiency = file bytes / (11 520 x seconds). The protocol's fixed
// pauses are left out (they are not part of the data path). A throttled size of
// 0 skips that part.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "tests/support/Child.h"
#include "tests/support/Pty.h"
#include "tests/support/Relay.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/Zmodem.h"

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned kLineRate = 11520;
int kRuns = 5;

std::string tempDir() {
    char t[] = "/tmp/kvz_bench_XXXXXX";
    const char* d = ::mkdtemp(t);
    return d ? std::string(d) + "/" : std::string();
}

void makeFile(const std::string& path, std::size_t bytes) {
    std::mt19937_64 rng(42);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    for (std::size_t done = 0; done < bytes;) {
        for (auto& w : block) w = rng();
        std::size_t n = std::min(bytes - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

bool sameFile(const std::string& a, const std::string& b) {
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// The far side of the line: a pty slave, or a relay (with its own pty pair)
// between the kavrix side and the peer.
struct Link {
    test::PtyPair near;
    std::unique_ptr<test::PtyPair> far;
    std::unique_ptr<test::Relay> relay;
    int peerFd = -1;
    explicit Link(unsigned rate) {
        peerFd = near.slave;
        if (rate) {
            far = std::make_unique<test::PtyPair>();
            test::RelayOptions o;
            o.bytesPerSecond = rate;
            relay = std::make_unique<test::Relay>(near.slave, far->takeMaster(), o);
            near.slave = -1;
            peerFd = far->slave;
        }
    }
    void peerStarted() {
        if (far) far->closeSlave();
        else near.closeSlave();
    }
};

// sz -> rz: both peers of lrzsz on the two sides of the link.
double runLrzsz(const std::string& file, const std::string& rxDir, unsigned rate, int limit) {
    Link link(rate);
    test::Child rz, sz;
    auto t0 = Clock::now();
    rz.start({"rz", "-q", "-y"}, link.peerFd, rxDir, limit);
    link.peerStarted();
    // sz talks on the near master directly.
    int fd = link.near.takeMaster();
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    sz.start({"sz", "-q", file}, fd, "", limit);
    ::close(fd);
    sz.wait(limit * 1000);
    rz.wait(limit * 1000);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// kavrix on the near side, the peer on the far side.
double runKavrix(bool send, const std::string& file, const std::string& rxDir, unsigned rate, int limit, int& result,
                 bool onSlave = false) {
    Link link(rate);
    test::Child peer;
    std::vector<std::string> args;
    std::string dir = rxDir;
    if (send) {
        args = {"rz", "-q", "-y"};
    } else {
        args = {"sz", "-q", file};
        dir.clear();
    }
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", rxDir.c_str());
    // kavrix normally has the master end; onSlave puts it where rz sits in
    // runLrzsz (the slave) and the peer on the master.
    bool swap = onSlave && rate == 0;
    int mine = swap ? link.near.slave : link.near.takeMaster();
    int theirs = swap ? link.near.master : link.peerFd;
    if (swap) {
        ::fcntl(mine, F_SETFL, ::fcntl(mine, F_GETFL) | O_NONBLOCK);
        ::fcntl(theirs, F_SETFL, ::fcntl(theirs, F_GETFL) & ~O_NONBLOCK);
        link.near.slave = -1;
    }
    FdLine line(mine);
    auto t0 = Clock::now();
    peer.start(args, theirs, dir, limit);
    if (swap) link.near.closeMaster();
    else link.peerStarted();
    AttachLine(&line);
    std::string list[1] = {file};
    result = send ? ZmodemSend(list, 1) : ZmodemReceive();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    AttachLine(nullptr);
    peer.wait(limit * 1000);
    return seconds;
}

void settings() {
    setup.zmodemResume = 0;
    setup.zmodemCrc32 = 1;
    setup.zmodemRenameDuplicates = 0;
    setup.escapeControlChars = 0;
    setup.monitorDcd = 0;
    setup.flowControl = 0;
    portSettings.baud = 115200;
    transferHooks.sleep = [](int) {};
}

void line(const char* what, double bytes, double seconds, double reference, bool ok, bool throttled) {
    if (throttled) std::printf("  %-22s %8.2f s  %9.0f bytes/s", what, seconds, bytes / seconds);
    else std::printf("  %-22s %8.2f s  %9.2f MB/s", what, seconds, bytes / seconds / 1e6);
    if (reference > 0) std::printf("  ratio to lrzsz %.2f", reference / seconds);
    if (throttled) std::printf("  efficiency %.1f %%", 100.0 * bytes / (kLineRate * seconds));
    std::printf("%s\n", ok ? "" : "  FAILED (files differ)");
}

}  // namespace

int main(int argc, char** argv) {
    double mib = argc > 1 ? std::atof(argv[1]) : 64;
    double slowMib = argc > 2 ? std::atof(argv[2]) : 4;
    if (argc > 3) kRuns = std::max(1, std::atoi(argv[3]));
    settings();
    std::string root = tempDir();
    for (const char* d : {"src", "a", "b", "c"}) ::mkdir((root + d).c_str(), 0755);

    {
        std::size_t bytes = static_cast<std::size_t>(mib * 1024 * 1024);
        std::string file = root + "src/random.bin";
        makeFile(file, bytes);
        std::printf("ZMODEM, %.0f MiB random file, unthrottled pty pair, best of %d runs each\n", mib, kRuns);
        double ref = 1e9, s = 1e9, v = 1e9, v2 = 1e9;
        bool refOk = true, sendOk = true, recvOk = true, recv2Ok = true;
        for (int run = 0; run < kRuns; ++run) {
            // Interleaved, so a busy moment of the machine hits all three alike.
            ref = std::min(ref, runLrzsz(file, root + "a/", 0, 300));
            refOk = refOk && sameFile(file, root + "a/random.bin");
            int r = 0;
            s = std::min(s, runKavrix(true, file, root + "b/", 0, 300, r));
            sendOk = sendOk && r == 1 && sameFile(file, root + "b/random.bin");
            v = std::min(v, runKavrix(false, file, root + "c/", 0, 300, r));
            recvOk = recvOk && r == 1 && sameFile(file, root + "c/random.bin");
            ::unlink((root + "c/random.bin").c_str());
            v2 = std::min(v2, runKavrix(false, file, root + "c/", 0, 300, r, true));
            recv2Ok = recv2Ok && r == 1 && sameFile(file, root + "c/random.bin");
            for (const char* d : {"a/random.bin", "b/random.bin", "c/random.bin"}) ::unlink((root + d).c_str());
        }
        line("sz -> rz", double(bytes), ref, 0, refOk, false);
        line("kavrix send -> rz", double(bytes), s, ref, sendOk, false);
        line("sz -> kavrix receive", double(bytes), v, ref, recvOk, false);
        line("  (kavrix on the slave)", double(bytes), v2, ref, recv2Ok, false);
        std::fflush(stdout);
    }

    if (slowMib > 0) {
        std::size_t bytes = static_cast<std::size_t>(slowMib * 1024 * 1024);
        std::string file = root + "src/slow.bin";
        makeFile(file, bytes);
        int limit = static_cast<int>(bytes / kLineRate) + 120;
        std::printf("ZMODEM, %.0f MiB random file, relay at %u bytes/s (115 200 bit/s), run side by side\n", slowMib, kLineRate);
        std::fflush(stdout);
        // The three runs share nothing but the machine: lrzsz alone and the
        // kavrix receiver in child processes, the kavrix sender here.
        double ref = 0, recv = 0;
        int fds[2][2];
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            if (::pipe(fds[k]) != 0) return 1;
            kids[k] = ::fork();
            if (kids[k] == 0) {
                double t;
                int ok;
                if (k == 0) {
                    t = runLrzsz(file, root + "a/", kLineRate, limit);
                    ok = sameFile(file, root + "a/slow.bin");
                } else {
                    int r = 0;
                    t = runKavrix(false, file, root + "c/", kLineRate, limit, r);
                    ok = r == 1 && sameFile(file, root + "c/slow.bin");
                }
                if (!ok) t = -t;
                if (::write(fds[k][1], &t, sizeof t) != sizeof t) _exit(2);
                _exit(0);
            }
        }
        int r = 0;
        double s = runKavrix(true, file, root + "b/", kLineRate, limit, r);
        bool sendOk = r == 1 && sameFile(file, root + "b/slow.bin");
        for (int k = 0; k < 2; ++k) {
            double t = 0;
            if (::read(fds[k][0], &t, sizeof t) != sizeof t) t = 0;
            int st = 0;
            ::waitpid(kids[k], &st, 0);
            (k == 0 ? ref : recv) = t;
        }
        line("sz -> rz", double(bytes), ref < 0 ? -ref : ref, 0, ref > 0, true);
        line("kavrix send -> rz", double(bytes), s, ref < 0 ? -ref : ref, sendOk, true);
        line("sz -> kavrix receive", double(bytes), recv < 0 ? -recv : recv, ref < 0 ? -ref : ref, recv > 0, true);
    }
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
