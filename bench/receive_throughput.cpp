// Receive-path throughput: bytes per second from a writer on a pseudo-terminal
// through the receive thread and the display hand-over (WM_USER+9 and
// displayDoneEvent) to a consumer that only counts, beside a plain read loop on
// the same pseudo-terminal in the same run. Prints both and their ratio.
//   bench_receive_throughput [megabytes per run, default 64] [runs, default 5]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "platform/Devices.h"
#include "platform/SerialDevice.h"

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

// Holds the figure of the latest receivePath call only. Each run overwrites it, so the average
// printed at the end belongs to the last run, unlike the medians beside it.
double lastChunkAverage = 0;

// Runs on a thread of its own so that the reader can drain the pty meanwhile. A partial write
// advances sent by what was accepted, and the last block is cut to the remainder, so exactly total
// bytes go out; both readers stop on that count.
void writeAll(int fd, std::size_t total) {
    std::vector<char> block(4096, 'x');
    std::size_t sent = 0;
    while (sent < total) {
        std::size_t n = std::min(block.size(), total - sent);
        ssize_t w = ::write(fd, block.data(), n);
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            // main makes the master non-blocking, so a full pty shows up as EAGAIN. Waiting here
            // for room, at most 100 ms at a time, avoids spinning on write.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            std::perror("write");
            return;
        }
    }
}

// A plain loop: poll and read 1000-byte blocks until everything arrived.
double plainLoop(int master, const std::string& slavePath, std::size_t total) {
    int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Raw mode matters because the data is all 'x' with no line end: canonical mode would hold it
    // back waiting for a newline, and echo would send it back to the master.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    auto t0 = Clock::now();
    std::thread writer(writeAll, master, total);
    std::size_t got = 0;
    char buf[1000];
    while (got < total) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
    }
    // The clock stops when the last byte has been read, before the join, so winding up the writer
    // is not measured. receivePath does the same.
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    ::close(fd);
    return static_cast<double>(total) / s;
}

// The receive thread with a counting terminal window on a UI-thread stand-in.
double receivePath(int master, std::size_t total) {
    // These counters are atomic because the window handler changes them on uiThread while this
    // function polls them.
    std::atomic<std::size_t> got{0};
    std::atomic<std::size_t> chunks{0};
    // mp2 carries the chunk's length. The handler counts it and answers with displayDoneEvent
    // without looking at the data, so no drawing cost enters the figure.
    HWND terminal = mainQueue().registerWindow([&](const Message& m) {
        if (m.msg == WMU_CHUNK_RECEIVED) {
            got += m.mp2;
            ++chunks;
            displayDoneEvent.post();
        }
        return MRESULT(0);
    });
    hwndTerminal = terminal;
    std::atomic<bool> stop{false};
    // The dispatcher runs before the port opens, so chunks find someone to answer them. The 50 ms
    // limit lets an idle loop notice stop.
    std::thread uiThread([&] {
        Message m;
        while (!stop)
            if (mainQueue().getFor(m, 50)) mainQueue().dispatch(m);
    });
    if (!OpenPort("BENCHPTY", 1, 0)) {
        std::fprintf(stderr, "cannot open the pty through OpenPort\n");
        std::exit(1);
    }
    auto t0 = Clock::now();
    std::thread writer(writeAll, master, total);
    while (got.load() < total) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    // The order counts: the port closes while uiThread can still answer a chunk, and the window
    // goes only after the join, because its handler refers to this function's locals.
    ClosePort();
    stop = true;
    uiThread.join();
    hwndTerminal = 0;
    mainQueue().unregisterWindow(terminal);
    // max() keeps the divisor at 1 or more when no chunk came. For example, 67 108 864 bytes in 65
    // 536 chunks give 1024.
    lastChunkAverage = static_cast<double>(total) / static_cast<double>(std::max<std::size_t>(1, chunks.load()));
    return static_cast<double>(total) / s;
}

// Sorts its own copy, so the caller's run order stays. v must not be empty. Five values give index
// 2, the middle one; four also give index 2, the upper of the middle pair.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    // Sizes count in MiB (64 << 20 = 67 108 864 bytes), while the printed rates divide by 1e6 and
    // are decimal MB/s.
    std::size_t total = megabytes << 20;

    int master = -1, slave = -1;
    char name[64] = {};
    // slave stays open until the end, so the pair does not hang up between runs, when neither loop
    // has the slave open.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string slavePath = name;
    // Lets OpenPort reach the slave under the name BENCHPTY; the slave is opened afresh each time
    // this factory is called.
    registerInProcessDevice("BENCHPTY", [slavePath]() -> std::unique_ptr<Line> {
        auto d = std::make_unique<SerialDevice>();
        if (!d->open(slavePath)) return nullptr;
        return d;
    });
    setup.initString[0] = 0;
    setup.autoZmodem = 1;  // the trigger search runs as in a real session
    std::snprintf(setup.autoZmodemString, sizeof setup.autoZmodemString, "%s", "rz\r");
    setup.monitorDcd = 1;
    portSettings.baud = 115200;

    std::vector<double> plain, receive;
    for (int i = 0; i < runs; ++i) {
        plain.push_back(plainLoop(master, slavePath, total));
        receive.push_back(receivePath(master, total));
        std::printf("  run %d: plain %.1f MB/s, receive path %.1f MB/s\n", i + 1, plain.back() / 1e6,
                    receive.back() / 1e6);
    }
    double p = median(plain), r = median(receive);
    std::printf("receive path throughput, %zu MiB per run, %d runs (medians)\n", megabytes, runs);
    std::printf("  plain read loop:        %10.1f MB/s\n", p / 1e6);
    std::printf("  receive thread + display hand-over: %10.1f MB/s\n", r / 1e6);
    // 450 MB/s against 500 MB/s prints 0.900. The target is only printed; a lower ratio does not
    // change the exit status.
    std::printf("  ratio: %.3f (target >= 0.9)\n", r / p);
    std::printf("  average chunk handed over: %.0f bytes\n", lastChunkAverage);
    ::close(master);
    ::close(slave);
    return 0;
}
