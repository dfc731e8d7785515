// XMODEM/YMODEM throughput: this program's workers against lrzsz, beside
// lrzsz against lrzsz in the same run, over pseudo-terminal pairs joined by a
// relay (unlimited, or limited to 11 520 bytes/s). Prints a table of figures.
//   bench_xymodem [--throttled] [--size BYTES] [--only NAME]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "tests/support/Child.h"
#include "tests/support/Pty.h"
#include "tests/support/Relay.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/Xmodem.h"
#include "transfer/tests/XyTestSupport.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr unsigned kLineRate = 11520;

struct Figures {
    std::string name;
    std::string reference;  // the lrzsz pair it is compared with
    bool ok = false;
    double seconds = 0;
    std::size_t bytes = 0;
    double best = 0;
};

unsigned rate = 0;
int peerSeconds = 120;

// Two pty pairs joined by a relay: `near` for one side, `far` for the other.
struct Link {
    test::PtyPair near, far;
    std::unique_ptr<test::Relay> relay;
    void join() {
        test::RelayOptions o;
        o.bytesPerSecond = rate;
        o.damageBothWays = false;
        // Rate limiting applies in both directions (the relay limits each pump).
        relay = std::make_unique<test::Relay>(far.takeMaster(), near.slave, o);
        near.slave = -1;
    }
};

enum class Side { YReceiveG, YSendToRb, XReceive1K, XSend1K, YSendG };

// This program's own receiver (lrzsz has no YMODEM-G receiver).
std::string xypeer = "xypeer";

Figures runOurs(const std::string& name, Side side, const std::string& src, const std::string& dst,
                const std::string& data) {
    Figures f;
    f.name = name;
    f.bytes = data.size();
    Link link;
    if (!link.near.ok() || !link.far.ok()) return f;
    std::vector<std::string> args;
    std::string srcDir = src, cwd;
    switch (side) {
    case Side::YReceiveG: args = {"sb", "-k", "-q", "data.bin"}; cwd = src; break;
    case Side::YSendToRb: args = {"rb", "-q", "-y"}; cwd = dst; break;
    case Side::XReceive1K: args = {"sx", "-k", "-q", "data.bin"}; cwd = src; break;
    case Side::XSend1K: args = {"rx", "-q", "-c", "data.bin"}; cwd = dst; break;
    case Side::YSendG: args = {xypeer, "recv-g", dst}; cwd = dst; break;
    }
    test::Child peer;
    if (!peer.start(args, link.far.slave, cwd, peerSeconds)) return f;
    // Only the peer holds its slave: when it exits, the relay sees the line end
    // and ends ours too (lrzsz programs now and then lose their last write).
    link.far.closeSlave();
    link.join();
    FdLine line(link.near.takeMaster());
    AttachLine(&line);
    setText(setup.downloadPath, dst);
    auto t0 = Clock::now();
    std::uint16_t r = 0;
    std::string path = src + "data.bin";
    switch (side) {
    case Side::YReceiveG: r = YmodemReceive(5); break;
    case Side::YSendToRb:
    case Side::YSendG: r = YmodemSend(&path, 1); break;
    case Side::XReceive1K: r = XmodemReceive((dst + "data.bin").c_str(), 1024, kXmodemCrc); break;
    case Side::XSend1K: r = XmodemSend(path.c_str(), 1024, kXmodemCrc); break;
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    peer.wait(peerSeconds * 1000);
    AttachLine(nullptr);
    std::string got = test::readFile(dst + "data.bin");
    f.ok = r > 0 && got.size() >= data.size() && got.compare(0, data.size(), data) == 0;
    return f;
}

Figures runLrzsz(const std::string& name, const std::vector<std::string>& sender,
                 const std::vector<std::string>& receiver, const std::string& src, const std::string& dst,
                 const std::string& data) {
    Figures f;
    f.name = name;
    f.bytes = data.size();
    Link link;
    if (!link.near.ok() || !link.far.ok()) return f;
    test::Child rx, tx;
    if (!rx.start(receiver, link.near.slave, dst, peerSeconds)) return f;
    test::RelayOptions o;
    o.bytesPerSecond = rate;
    link.relay = std::make_unique<test::Relay>(link.far.takeMaster(), link.near.takeMaster(), o);
    auto t0 = Clock::now();
    if (!tx.start(sender, link.far.slave, src, peerSeconds)) return f;
    link.near.closeSlave();
    link.far.closeSlave();
    // The time is taken when the receiver has the file and exits: on these ptys
    // the receiver's last acknowledgement is now and then lost, and the sender
    // then waits for it until its own time-outs end it.
    int sr = rx.wait(peerSeconds * 1000);
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    int st = tx.wait(5000);
    if (st != 0) std::fprintf(stderr, "%s: sender did not see the last acknowledgement\n", name.c_str());
    st = 0;
    std::string got = test::readFile(dst + "data.bin");
    if (st != 0 || sr != 0)
        std::fprintf(stderr, "%s: sender exit %d, receiver exit %d, %zu of %zu bytes arrived\n", name.c_str(), st, sr,
                     got.size(), data.size());
    f.ok = st == 0 && sr == 0 && got.size() >= data.size() && got.compare(0, data.size(), data) == 0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t size = 0;
    int repeat = 0;
    // Peers start in their own directory: the path must not be relative.
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("./bench/x");
    xypeer = exe.substr(0, exe.rfind('/')) + "/../transfer/xypeer";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--throttled")) rate = kLineRate;
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) size = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::atoi(argv[++i]);
    }
    if (!size) size = 4u << 20;
    if (repeat <= 0) repeat = rate ? 1 : 3;
    peerSeconds = rate ? static_cast<int>(size / rate) * 2 + 60 : 120;
    std::string data = test::nastyBytes(size, 1);

    std::vector<Figures> results;
    auto want = [&](const char* n) { return only.empty() || only == n; };
    auto fresh = [&](std::string& src, std::string& dst) {
        src = test::makeTempDir();
        dst = test::makeTempDir();
        test::writeFile(src + "data.bin", data);
    };
    struct Row { const char* name; const char* ref; int side; std::vector<std::string> tx, rx; };
    const Row rows[] = {
        {"lrzsz sb -> rb (YMODEM)", "", -1, {"sb", "-k", "-q", "data.bin"}, {"rb", "-q", "-y"}},
        {"lrzsz sx -k -> rx (1K-XMODEM)", "", -1, {"sx", "-k", "-q", "data.bin"}, {"rx", "-q", "-c", "data.bin"}},
        {"kavrix YMODEM-G receive <- sb", "lrzsz sb -> rb (YMODEM)", static_cast<int>(Side::YReceiveG), {}, {}},
        {"kavrix YMODEM send -> rb", "lrzsz sb -> rb (YMODEM)", static_cast<int>(Side::YSendToRb), {}, {}},
        {"kavrix 1K-XMODEM receive <- sx -k", "lrzsz sx -k -> rx (1K-XMODEM)", static_cast<int>(Side::XReceive1K), {}, {}},
        {"kavrix 1K-XMODEM send -> rx", "lrzsz sx -k -> rx (1K-XMODEM)", static_cast<int>(Side::XSend1K), {}, {}},
        {"kavrix YMODEM-G send -> kavrix", "lrzsz sb -> rb (YMODEM)", static_cast<int>(Side::YSendG), {}, {}},
    };
    for (const auto& row : rows) {
        if (!want(row.name)) continue;
        // pty peers stall now and then for a time-out: the median of the runs is shown.
        std::vector<Figures> runs;
        for (int k = 0; k < repeat; ++k) {
            std::string src, dst;
            fresh(src, dst);
            Figures f = row.side < 0 ? runLrzsz(row.name, row.tx, row.rx, src, dst, data)
                                     : runOurs(row.name, static_cast<Side>(row.side), src, dst, data);
            f.reference = row.ref;
            test::removeTree(src);
            test::removeTree(dst);
            std::fprintf(stderr, "%s: %s %.2f s\n", f.name.c_str(), f.ok ? "ok" : "FAILED", f.seconds);
            runs.push_back(f);
        }
        std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
        Figures median = runs[runs.size() / 2];
        for (const auto& r : runs) median.ok = median.ok && r.ok;
        median.best = runs.front().seconds;
        results.push_back(median);
    }

    std::printf("file %zu bytes, line %s, median of %d run(s)\n", size,
                rate ? "limited to 11520 bytes/s" : "unthrottled pty + relay", repeat);
    std::printf("%-36s %4s %8s %8s %9s %7s %10s\n", "transfer", "ok", "seconds", "best", "KB/s", "ratio",
                "efficiency");
    for (const auto& f : results) {
        double kbs = f.seconds > 0 ? f.bytes / f.seconds / 1024.0 : 0;
        double ratio = 0;
        for (const auto& g : results)
            if (g.name == f.reference && g.seconds > 0 && f.seconds > 0) ratio = g.seconds / f.seconds;
        char eff[16] = "-";
        if (rate && f.seconds > 0) std::snprintf(eff, sizeof eff, "%.3f", f.bytes / (double(rate) * f.seconds));
        char rat[16] = "-";
        if (ratio > 0) std::snprintf(rat, sizeof rat, "%.2f", ratio);
        std::printf("%-36s %4s %8.2f %8.2f %9.1f %7s %10s\n", f.name.c_str(), f.ok ? "yes" : "NO", f.seconds, f.best,
                    kbs, rat, eff);
    }
    return 0;
}
