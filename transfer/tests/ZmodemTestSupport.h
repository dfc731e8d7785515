// Shared fixture of the ZMODEM worker tests: temporary directories, the settings
// the workers read, the statistics window and log captured, and a run of a
// worker against a peer program over a pty pair, optionally through a relay.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "platform/Messages.h"
#include "tests/support/Child.h"
#include "tests/support/Pty.h"
#include "tests/support/Relay.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/Zmodem.h"

namespace kv::ztest {

inline std::string makeTempDir(const char* tag) {
    std::string t = std::string("/tmp/kvz_") + tag + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* d = ::mkdtemp(buf.data());
    return d ? std::string(d) + "/" : std::string();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline long fileSizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Content made of the bytes ZMODEM must escape or treat with care.
inline std::string nastyBytes(std::size_t n) {
    static const unsigned char set[] = {0x18, 0x10, 0x11, 0x13, 0x7F, 0xFF, '\r', '@', 0x90, 0x91, 0x93, 0x8D, '*', 0};
    std::mt19937 rng(99);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(set[rng() % sizeof set]);
    return s;
}

class ZmodemPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeTempDir("zm");
        src = root + "src/";
        dl = root + "dl/";
        ::mkdir(src.c_str(), 0755);
        ::mkdir(dl.c_str(), 0755);
        std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", dl.c_str());
        setup.zmodemResume = 1;
        setup.zmodemCrc32 = 1;
        setup.zmodemCompareDates = 1;
        setup.zmodemRenameDuplicates = 0;
        setup.escapeControlChars = 0;
        setup.monitorDcd = 0;
        setup.flowControl = 0;
        portSettings.baud = 115200;
        transferRequest.abortRequested = 0;
        // The protocol's pauses, shortened twentyfold.
        transferHooks.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 20)); };
        StartLogging(root);
        results().clear();
        window = mainQueue().registerWindow([](const Message& m) -> MRESULT {
            if (m.msg == WM_COMMAND) results().push_back(static_cast<int>(m.mp1));
            return 0;
        });
        transferStatisticsWindow = window;
    }

    void TearDown() override {
        drainMessages();
        transferStatisticsWindow = 0;
        mainQueue().unregisterWindow(window);
        transferHooks.sleep = nullptr;
        StopLogging();
        AttachLine(nullptr);
        if (!HasFailure()) std::system(("rm -rf '" + root + "'").c_str());
    }

    static std::vector<int>& results() {
        static std::vector<int> r;
        return r;
    }
    void drainMessages() {
        Message m;
        while (mainQueue().peek(m)) mainQueue().dispatch(m);
    }
    // True when a line of the call log starts with start.
    bool logHas(const std::string& start) {
        std::string text = readFile(root + CALL_LOG_FILE);
        for (std::size_t at = 0; at < text.size();) {
            if (text.compare(at, start.size(), start) == 0) return true;
            std::size_t nl = text.find('\n', at);
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return false;
    }

    // Runs worker with the kavrix end of a pty pair as the device and the peer
    // (args, run in peerDir) on the other end, directly or through a relay. A
    // watchdog cancels the worker after limitSeconds; the peer is killed after
    // the same bound. Returns the worker's result.
    int run(const std::function<int()>& worker, const std::vector<std::string>& args, const std::string& peerDir,
            int limitSeconds = 30, const test::RelayOptions* relayOptions = nullptr,
            const std::function<void(test::Child&, test::Relay*)>& during = nullptr) {
        test::PtyPair near;
        EXPECT_TRUE(near.ok());
        std::unique_ptr<test::PtyPair> far;
        std::unique_ptr<test::Relay> relay;
        int peerFd = near.slave;
        if (relayOptions) {
            far = std::make_unique<test::PtyPair>();
            relay = std::make_unique<test::Relay>(near.slave, far->takeMaster(), *relayOptions);
            near.slave = -1;  // the relay owns it now
            peerFd = far->slave;
        }
        test::Child peer;
        EXPECT_TRUE(peer.startOnLine(args, peerFd, peerDir, limitSeconds + 5));
        if (far) far->closeSlave();
        else near.closeSlave();

        std::unique_ptr<Line> owned = makeLine ? makeLine(near.takeMaster()) : std::make_unique<FdLine>(near.takeMaster());
        Line& line = *owned;
        AttachLine(&line);
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
            while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!done) transferRequest.abortRequested = 1;
        });
        std::thread side;
        if (during) side = std::thread([&] { during(peer, relay.get()); });
        int result = worker();
        done = true;
        watchdog.join();
        if (side.joinable()) side.join();
        EXPECT_EQ(transferRequest.abortRequested, 0) << "the worker did not end in time";
        AttachLine(nullptr);
        peerStatus = peer.wait(10000);
        if (relay) {
            relayToKavrix = relay->bToA;
            kavrixToRelay = relay->aToB;
            relayDamaged = relay->damaged;
            relay->stop();
        }
        drainMessages();
        return result;
    }

    // The line run() gives the worker on the kavrix end (an FdLine unless set).
    std::function<std::unique_ptr<Line>(int fd)> makeLine;
    std::string root, src, dl;
    HWND window = 0;
    int peerStatus = -1;
    std::uint64_t relayToKavrix = 0, kavrixToRelay = 0, relayDamaged = 0;
};

}  // namespace kv::ztest
