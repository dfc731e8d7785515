// The ZMODEM workers against Debian's lrzsz over pseudo-terminals: batches,
// empty and hostile content, a large file, the automatic start, crash recovery,
// duplicate names, sender paths, and damaged lines.
#include <sys/stat.h>
#include <sys/time.h>

#include <map>
#include <mutex>

#include "core/Capture.h"
#include "dial/DialDirectory.h"
#include "tests/support/TransferLog.h"
#include "transfer/tests/SmallDisk.h"
#include "transfer/tests/ZmodemTestSupport.h"

using namespace kv;
using namespace kv::ztest;

namespace {

bool haveLrzsz() { return std::system("command -v sz >/dev/null 2>&1 && command -v rz >/dev/null 2>&1") == 0; }

#define REQUIRE_LRZSZ() \
    if (!haveLrzsz()) GTEST_SKIP() << "lrzsz (sz, rz) is not installed"

struct Batch {
    std::vector<std::string> names;
    std::vector<std::string> contents;
};

Batch standardBatch(bool large) {
    Batch b;
    b.names = {"readme.txt", "empty.bin", "nasty.bin"};
    b.contents = {"Plain text\r\nwith lines\n", "", nastyBytes(70000)};
    if (large) {
        b.names.push_back("large.bin");
        b.contents.push_back(randomBytes(10 * 1024 * 1024, 5));
    }
    return b;
}

void setMtime(const std::string& path, time_t t) {
    timeval tv[2] = {{t, 0}, {t, 0}};
    ::utimes(path.c_str(), tv);
}

class ZmodemLrzsz : public ZmodemPeerTest {
protected:
    void writeBatch(const Batch& b) {
        for (std::size_t i = 0; i < b.names.size(); ++i) {
            writeFile(src + b.names[i], b.contents[i]);
            setMtime(src + b.names[i], 1600000000 + static_cast<time_t>(i) * 3600);
        }
    }
    static std::vector<std::string> szArgs(const std::vector<std::string>& names) {
        std::vector<std::string> a = {"sz", "-q"};
        a.insert(a.end(), names.begin(), names.end());
        return a;
    }
    std::vector<std::string> paths(const std::vector<std::string>& names) {
        std::vector<std::string> p;
        for (const auto& n : names) p.push_back(src + n);
        return p;
    }
};

TEST_F(ZmodemLrzsz, ReceivesABatchFromSzWithDates) {
    REQUIRE_LRZSZ();
    Batch b = standardBatch(true);
    writeBatch(b);
    int got = run([] { return int(ZmodemReceive()); }, szArgs(b.names), src);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(peerStatus, 0);
    for (std::size_t i = 0; i < b.names.size(); ++i) {
        EXPECT_TRUE(readFile(dl + b.names[i]) == b.contents[i]) << b.names[i];
        struct stat st {};
        ::stat((dl + b.names[i]).c_str(), &st);
        EXPECT_EQ(st.st_mtime, 1600000000 + static_cast<time_t>(i) * 3600) << b.names[i];
    }
    EXPECT_EQ(results(), std::vector<int>{1});
    EXPECT_TRUE(logHas("Downloading readme.txt on "));
    EXPECT_TRUE(logHas("Transfer Complete on "));
    EXPECT_STREQ(transferProgress.protocolName, "Zmodem-32");
}

// An empty file moves no bytes: its log line says 0 cps, and the entry's
// average download rate and count stay what the files with data made them.
TEST_F(ZmodemLrzsz, EmptyFileHasNoRateOfItsOwnInTheLogAndTheAverage) {
    REQUIRE_LRZSZ();
    writeFile(src + "full.bin", nastyBytes(30000));
    writeFile(src + "empty.bin", "");
    setDialWorkingDirectory(root);
    DialEntry& e = dialDirectory[0];
    e = DialEntry{};
    std::snprintf(e.name, sizeof e.name, "%s", "Host");
    e.downloadCps = 1000;
    e.filesDownloaded = 1;
    connectedEntry = 0;
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"full.bin", "empty.bin"}), src), 2);
    connectedEntry = -1;
    std::string log = readFile(root + CALL_LOG_FILE);
    std::vector<long> rates = test::completedTransferRates(log);
    ASSERT_EQ(rates.size(), 2u) << log;
    EXPECT_GT(rates[0], 0) << log;
    EXPECT_EQ(rates[1], 0) << log;
    EXPECT_EQ(+e.downloadCps, (rates[0] + 1000) / 2);
    EXPECT_EQ(+e.filesDownloaded, 2);
    dialDirectory[0] = DialEntry{};
    setDialWorkingDirectory("");
}

TEST_F(ZmodemLrzsz, ReceivesWithCrc16WhenCrc32IsOff) {
    REQUIRE_LRZSZ();
    setup.zmodemCrc32 = 0;
    std::string content = nastyBytes(5000) + randomBytes(20000, 3);
    writeFile(src + "c16.bin", content);
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"c16.bin"}), src), 1);
    EXPECT_TRUE(readFile(dl + "c16.bin") == content);
    EXPECT_STREQ(transferProgress.protocolName, "Zmodem-16");
}

TEST_F(ZmodemLrzsz, SendsABatchToRz) {
    REQUIRE_LRZSZ();
    Batch b = standardBatch(true);
    writeBatch(b);
    std::vector<std::string> list = paths(b.names);
    list.insert(list.begin() + 1, src + "missing.txt");  // passed over without a word
    int sent = run([&] { return int(ZmodemSend(list.data(), int(list.size()))); }, {"rz", "-q", "-y"}, dl);
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(peerStatus, 0);
    for (std::size_t i = 0; i < b.names.size(); ++i) EXPECT_TRUE(readFile(dl + b.names[i]) == b.contents[i]) << b.names[i];
    EXPECT_EQ(results(), std::vector<int>{1});
    EXPECT_TRUE(logHas("Uploading large.bin on "));
    EXPECT_STREQ(transferProgress.message, "Transfer complete");
}

TEST_F(ZmodemLrzsz, EveryControlCharacterEscapedBothWays) {
    REQUIRE_LRZSZ();
    setup.escapeControlChars = 1;
    std::string content = nastyBytes(30000) + randomBytes(30000, 4);
    writeFile(src + "ctl.bin", content);
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"ctl.bin"}), src), 1);
    EXPECT_TRUE(readFile(dl + "ctl.bin") == content);
    std::string rx = root + "rx/";
    ::mkdir(rx.c_str(), 0755);
    std::vector<std::string> list = {src + "ctl.bin"};
    EXPECT_EQ(run([&] { return int(ZmodemSend(list.data(), 1)); }, {"rz", "-q", "-y"}, rx), 1);
    EXPECT_TRUE(readFile(rx + "ctl.bin") == content);
}

// A receiver that asks in its ZRINIT for every control character to be
// escaped (rz -e skips every plain one it reads) gets them escaped from the
// first ZFILE on, though the setting here is off: the offer and the data
// carry no plain control character but ZDLE and the XON that follows a
// subpacket waiting for an answer, outside the hexadecimal headers.
TEST_F(ZmodemLrzsz, SenderEscapesEveryControlCharacterWhenTheReceiverAsks) {
    REQUIRE_LRZSZ();
    setup.escapeControlChars = 0;
    std::string content = nastyBytes(20000) + randomBytes(20000, 6);
    for (int c = 0; c < 256; ++c) content.push_back(static_cast<char>(c));
    writeFile(src + "ctl.bin", content);
    std::mutex m;
    std::string wire;
    test::RelayOptions opt;
    opt.watchAToB = [&](const std::uint8_t* p, std::size_t n) {
        std::lock_guard<std::mutex> g(m);
        wire.append(reinterpret_cast<const char*>(p), n);
    };
    std::vector<std::string> list = {src + "ctl.bin"};
    EXPECT_EQ(run([&] { return int(ZmodemSend(list.data(), 1)); }, {"rz", "-q", "-y", "-e"}, dl, 20, &opt), 1)
        << transferProgress.message;
    EXPECT_EQ(peerStatus, 0);
    EXPECT_TRUE(readFile(dl + "ctl.bin") == content);

    std::lock_guard<std::mutex> g(m);
    std::size_t at = wire.find("*\x18" "C\x18" "D");  // ZFILE, CRC-32, its type escaped
    ASSERT_NE(at, std::string::npos);
    int plain = 0;
    while (at < wire.size()) {
        if (wire.compare(at, 4, "**\x18" "B") == 0) {  // a hexadecimal header ends with CR LF (XON)
            at = wire.find('\n', at);
            if (at == std::string::npos) break;
            if (++at < wire.size() && wire[at] == 0x11) ++at;
            continue;
        }
        auto c = static_cast<std::uint8_t>(wire[at++]);
        if (!(c & 0x60) && c != 0x18 && c != 0x11) ++plain;
    }
    EXPECT_EQ(plain, 0);
}

TEST_F(ZmodemLrzsz, RzCompletesAPartialFileWhenResumeIsOn) {
    REQUIRE_LRZSZ();
    std::string content = randomBytes(200000, 12);
    writeFile(src + "part.bin", content);
    writeFile(dl + "part.bin", content.substr(0, 120000));
    std::vector<std::string> list = {src + "part.bin"};
    test::RelayOptions plain;
    EXPECT_EQ(run([&] { return int(ZmodemSend(list.data(), 1)); }, {"rz", "-q", "-y"}, dl, 30, &plain), 1);
    EXPECT_TRUE(readFile(dl + "part.bin") == content);
    EXPECT_LT(kavrixToRelay, 100000u);  // only the missing 80 000 bytes travelled
}

TEST_F(ZmodemLrzsz, FilesRefusedByEitherSideAreSkippedAndTheBatchGoesOn) {
    REQUIRE_LRZSZ();
    setup.zmodemResume = 0;
    writeFile(src + "kept.txt", "new kept");
    writeFile(src + "blocked.txt", "blocked");
    writeFile(src + "next.txt", "next");
    // rz protecting its files answers ZSKIP for one it already has.
    writeFile(dl + "kept.txt", "old kept");
    std::vector<std::string> list = {src + "kept.txt", src + "next.txt"};
    EXPECT_EQ(run([&] { return int(ZmodemSend(list.data(), 2)); }, {"rz", "-q", "-p"}, dl), 2);
    EXPECT_EQ(readFile(dl + "kept.txt"), "old kept");
    EXPECT_EQ(readFile(dl + "next.txt"), "next");
    EXPECT_TRUE(logHas("Skipping file on "));

    // Our receiver cannot open a target that is a directory.
    ::unlink((dl + "next.txt").c_str());
    ::mkdir((dl + "blocked.txt").c_str(), 0755);
    results().clear();
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"blocked.txt", "next.txt"}), src), 1);
    EXPECT_EQ(readFile(dl + "next.txt"), "next");
    EXPECT_EQ(results(), std::vector<int>{1});
}

TEST_F(ZmodemLrzsz, BatchWithNoReadableFileIsCancelled) {
    REQUIRE_LRZSZ();
    std::vector<std::string> list = {src + "none1", src + "none2"};
    EXPECT_EQ(run([&] { return int(ZmodemSend(list.data(), 2)); }, {"rz", "-q", "-y"}, dl, 20), 0);
    EXPECT_EQ(results(), std::vector<int>{2});
    EXPECT_NE(peerStatus, 0);  // rz saw the cancel
}

TEST_F(ZmodemLrzsz, StartsAfterTheTriggerWasTakenFromTheLine) {
    REQUIRE_LRZSZ();
    std::string content = randomBytes(50000, 8);
    writeFile(src + "auto.bin", content);
    // The receive thread consumes the chunks up to and including the trigger
    // string before the download starts.
    int got = run(
        [] {
            std::string seen;
            std::uint8_t buf[1000];
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (seen.find("rz\r") == std::string::npos && std::chrono::steady_clock::now() < end) {
                int n = portLine()->read(buf, sizeof buf, 100);
                if (n > 0) seen.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
            }
            if (seen.find("rz\r") == std::string::npos) return -1;
            return int(ZmodemReceive());
        },
        szArgs({"auto.bin"}), src);
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(readFile(dl + "auto.bin") == content);
}

TEST_F(ZmodemLrzsz, ResumesAfterTheSenderStoppedHalfway) {
    REQUIRE_LRZSZ();
    const std::size_t size = 300000;
    std::string content = randomBytes(size, 21);
    writeFile(src + "big.dat", content);
    setMtime(src + "big.dat", 1500000000);
    test::RelayOptions slow;
    slow.bytesPerSecond = 150000;
    // First attempt: the sender dies when about half the file has arrived.
    int first = run([] { return int(ZmodemReceive()); }, szArgs({"big.dat"}), src, 30, &slow, [&](test::Child& peer, test::Relay* relay) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (relay->bToA < size / 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peer.kill();
    });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(results(), std::vector<int>{2});
    long partial = fileSizeOf(dl + "big.dat");
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, long(size));
    EXPECT_TRUE(readFile(dl + "big.dat") == content.substr(0, static_cast<std::size_t>(partial)));
    EXPECT_TRUE(logHas("Transfer Aborted on "));

    // Second attempt, asking for crash recovery: only the rest travels.
    results().clear();
    int second = run([] { return int(ZmodemReceive()); }, {"sz", "-q", "-r", "big.dat"}, src, 30, &slow);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(readFile(dl + "big.dat") == content);
    EXPECT_LT(relayToKavrix, (size - static_cast<std::size_t>(partial)) * 11 / 10 + 4096);
}

TEST_F(ZmodemLrzsz, RenameModeNumbersTheCopies) {
    REQUIRE_LRZSZ();
    setup.zmodemRenameDuplicates = 1;
    setup.zmodemResume = 0;
    writeFile(dl + "report.txt", "the old report");
    writeFile(dl + "repor1.txt", "an older copy");
    writeFile(src + "report.txt", "the new report, longer than the old one");
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"report.txt"}), src), 1);
    EXPECT_EQ(readFile(dl + "report.txt"), "the old report");
    EXPECT_EQ(readFile(dl + "repor1.txt"), "an older copy");
    EXPECT_EQ(readFile(dl + "repor2.txt"), "the new report, longer than the old one");
}

TEST_F(ZmodemLrzsz, OverwriteModeReplacesAnExistingFile) {
    REQUIRE_LRZSZ();
    setup.zmodemResume = 0;
    writeFile(dl + "report.txt", "an old report that is longer than the new one");
    writeFile(src + "report.txt", "new");
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"report.txt"}), src), 1);
    EXPECT_EQ(readFile(dl + "report.txt"), "new");
}

TEST_F(ZmodemLrzsz, SenderPathsNeverLeaveTheDownloadDirectory) {
    REQUIRE_LRZSZ();
    std::string sub = src + "sub/";
    ::mkdir(sub.c_str(), 0755);
    writeFile(sub + "deep.txt", "deep");
    writeFile(src + "up.txt", "up");
    // sz -f sends the names as given: one absolute, one climbing with "..".
    std::vector<std::string> args = {"sz", "-q", "-f", sub + "deep.txt", "sub/../../src/up.txt"};
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, args, src), 2);
    EXPECT_EQ(readFile(dl + "deep.txt"), "deep");
    EXPECT_EQ(readFile(dl + "up.txt"), "up");
    EXPECT_FALSE(exists(root + "up.txt"));
    EXPECT_EQ(readFile(src + "up.txt"), "up");
}

// The status texts the worker showed, in order.
std::vector<std::string>& statuses() {
    static std::vector<std::string> s;
    return s;
}
void recordStatus(const char* text) { statuses().push_back(text); }
bool showed(const std::string& text) {
    for (const auto& s : statuses())
        if (s == text) return true;
    return false;
}

// A hostile host sends the program's own files into the working directory
// (downloads going there, as a stored setup may have it): none is replaced or
// created, each arrives under a numbered name, and names that start with '.'
// or '-' get a '_' ahead.
TEST_F(ZmodemLrzsz, HostileNamesNeverReachTheProgramsFiles) {
    REQUIRE_LRZSZ();
    const std::string keptSetupName = setupFileName;
    setupFileName = dl + "setup.dat";
    std::snprintf(setup.scriptPath, sizeof setup.scriptPath, "%s", dl.c_str());
    statuses().clear();
    transferHooks.statusShown = recordStatus;
    const std::vector<std::string> own = {"setup.dat", "vmodem.txt", "kavrix.fon", "login.scr", "session.cap"};
    for (const auto& n : own) writeFile(dl + n, "mine: " + n);
    ASSERT_EQ(StartCapture(dl + "session.cap", true), 1);
    std::vector<std::string> sent = own;
    sent.insert(sent.end(), {"Kavrix.MEN", "ansi.map", "new.scr", "-rf", ".profile", "notes.txt"});
    std::vector<std::string> args = {"sz", "-q"};
    for (const auto& n : sent) {
        writeFile(src + n, "evil: " + n);
        args.push_back("./" + n);  // sz sends the name without its directory
    }
    int got = run([] { return int(ZmodemReceive()); }, args, src);
    transferHooks.statusShown = nullptr;
    StopCapture();
    setupFileName = keptSetupName;
    EXPECT_EQ(got, int(sent.size()));
    for (const auto& n : own) EXPECT_EQ(readFile(dl + n).substr(0, 6), "mine: ") << n;
    for (const char* n : {"setup.dat.1", "vmodem.txt.1", "kavrix.fon.1", "login.scr.1", "session.cap.1", "Kavrix.MEN.1",
                          "ansi.map.1", "new.scr.1", "_-rf", "_.profile", "notes.txt"})
        EXPECT_EQ(readFile(dl + n).substr(0, 6), "evil: ") << n;
    for (const char* n : {"Kavrix.MEN", "ansi.map", "new.scr", "-rf", ".profile"}) EXPECT_FALSE(exists(dl + n)) << n;
    EXPECT_TRUE(showed("Received as vmodem.txt.1"));
}

// A download onto a full disk fails and the file of the same name that was
// there stays whole; nothing is left behind.
TEST_F(ZmodemLrzsz, FullDiskKeepsTheExistingFileWhole) {
    REQUIRE_LRZSZ();
    test::SmallDisk disk;
    REQUIRE_SMALL_DISK(disk);
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", disk.path().c_str());
    std::string old = randomBytes(300000, 40);
    writeFile(disk.path() + "big.bin", old);
    writeFile(src + "big.bin", randomBytes(2000000, 41));
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"big.bin"}), src), 0);
    EXPECT_EQ(results(), std::vector<int>{2});
    EXPECT_TRUE(readFile(disk.path() + "big.bin") == old);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"big.bin"});
}

// A plain send (no crash recovery asked) of another file with the same name
// and date as a partial one replaces it rather than appending to it.
TEST_F(ZmodemLrzsz, PlainSendOfAnotherFileIsNotAppendedToAPartialOne) {
    REQUIRE_LRZSZ();
    std::string fresh = randomBytes(50000, 42);
    writeFile(dl + "data.bin", randomBytes(20000, 43));
    setMtime(dl + "data.bin", 1600000000);
    writeFile(src + "data.bin", fresh);
    setMtime(src + "data.bin", 1600000000);
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"data.bin"}), src), 1);
    EXPECT_TRUE(readFile(dl + "data.bin") == fresh);
}

// A plain send of the same file onto its partial copy: the receiver checks the
// part it has with the sender (ZCRC) and only the rest travels.
TEST_F(ZmodemLrzsz, PlainSendOfTheSameFileResumesAfterCheckingThePart) {
    REQUIRE_LRZSZ();
    const std::size_t size = 200000;
    std::string content = randomBytes(size, 44);
    writeFile(src + "same.bin", content);
    setMtime(src + "same.bin", 1600000000);
    writeFile(dl + "same.bin", content.substr(0, 150000));
    setMtime(dl + "same.bin", 1600000000);
    test::RelayOptions plain;
    EXPECT_EQ(run([] { return int(ZmodemReceive()); }, szArgs({"same.bin"}), src, 30, &plain), 1);
    EXPECT_TRUE(readFile(dl + "same.bin") == content);
    EXPECT_LT(relayToKavrix, 50000u * 11 / 10 + 4096);
}

// The positions of the hexadecimal ZRPOS headers in what the receiver sent.
std::vector<long> zrposAsked(const std::string& sent) {
    std::vector<long> asked;
    const std::string lead = "**\x18" "B09";
    for (std::size_t at = sent.find(lead); at != std::string::npos; at = sent.find(lead, at + 1)) {
        if (at + lead.size() + 8 > sent.size()) break;
        unsigned long pos = std::stoul(sent.substr(at + lead.size(), 8), nullptr, 16);
        // The four bytes are sent least significant first.
        asked.push_back(static_cast<long>(((pos & 0xFF) << 24) | ((pos & 0xFF00) << 8) | ((pos >> 8) & 0xFF00) | (pos >> 24)));
    }
    return asked;
}

// A line that is faster than the bit rate set up (11 520 bytes a second where
// 1200 bit/s is configured) and flips one byte in 10 000 both ways: each error
// gets one ZRPOS and the receiver waits for the sender's answer (what is still
// on the way is skipped), so sz never sees the same position asked again and
// again, and the file arrives whole.
TEST_F(ZmodemLrzsz, NoisyFastLineGetsOneZrposPerError) {
    REQUIRE_LRZSZ();
    std::mutex m;
    std::string sent;
    test::RelayOptions opt;
    opt.corruptOneIn = 10000;
    opt.damageBothWays = true;
    opt.bytesPerSecond = 11520;
    opt.watchAToB = [&](const std::uint8_t* b, std::size_t n) {
        std::lock_guard<std::mutex> g(m);
        sent.append(reinterpret_cast<const char*>(b), n);
    };
    portSettings.baud = 1200;
    for (unsigned seed : {7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        opt.seed = seed;
        sent.clear();
        results().clear();
        std::remove((dl + "fast.bin").c_str());
        std::string content = randomBytes(40000, seed);
        writeFile(src + "fast.bin", content);
        int got = run([] { return int(ZmodemReceive()); }, szArgs({"fast.bin"}), src, 40, &opt);
        EXPECT_EQ(got, 1) << transferProgress.message;
        EXPECT_EQ(peerStatus, 0);
        EXPECT_TRUE(readFile(dl + "fast.bin") == content);
        std::vector<long> asked;
        {
            std::lock_guard<std::mutex> g(m);
            asked = zrposAsked(sent);
        }
        // Position 0 is also asked for each ZFILE that sz repeats at the start.
        std::map<long, int> perPosition;
        for (long p : asked) ++perPosition[p];
        int most = 0;
        for (const auto& [pos, n] : perPosition)
            if (pos > 0) most = std::max(most, n);
        std::string list;
        for (long p : asked) list += " " + std::to_string(p);
        SCOPED_TRACE(std::to_string(asked.size()) + " ZRPOS for " + std::to_string(relayDamaged) + " damaged bytes:" + list);
        EXPECT_LE(asked.size(), relayDamaged + 3);
        EXPECT_LE(most, 3);
    }
}

// One bit flipped in a binary CRC-32 header from sz turns its ZBIN32 into
// ZVBIN32. The header fails its check and changes nothing: sz's next normal
// headers are still taken and the batch completes (it used to be refused
// header after header until the session timed out).
TEST_F(ZmodemLrzsz, AHeaderFlippedToVariableLengthDoesNotLockTheSession) {
    REQUIRE_LRZSZ();
    Batch b;
    b.names = {"one.bin", "two.bin"};
    b.contents = {randomBytes(30000, 41), randomBytes(20000, 42)};
    writeBatch(b);
    struct Case { const char* what; int which; } cases[] = {{"second header", 2}, {"third header", 3}, {"fifth header", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& n : b.names) std::remove((dl + n).c_str());
        results().clear();
        // Flips the frame indicator of the which-th "*" ZDLE 'C' that sz sends.
        int seen = 0, matched = 0, flipped = 0;
        test::RelayOptions opt;
        opt.alterBToA = [&, which = c.which](std::uint8_t* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                if (matched == 2 && p[i] == 'C' && ++seen == which) {
                    p[i] = 'c';
                    ++flipped;
                }
                matched = p[i] == '*' ? 1 : matched == 1 && p[i] == 0x18 ? 2 : 0;
            }
            return n;
        };
        int got = run([] { return int(ZmodemReceive()); }, szArgs(b.names), src, 20, &opt);
        EXPECT_EQ(flipped, 1);
        EXPECT_EQ(got, 2) << transferProgress.message;
        EXPECT_EQ(peerStatus, 0);
        for (std::size_t i = 0; i < b.names.size(); ++i) EXPECT_TRUE(readFile(dl + b.names[i]) == b.contents[i]) << b.names[i];
    }
}

// An escaped XOFF or XON from sz whose escape byte the line turns into the
// plain XOFF (XON), with the next escape right behind it, is a damaged
// subpacket: it is asked for again and the file arrives. (The ZDLE of the
// next escape used to be counted on as the rest of a cancel.)
TEST_F(ZmodemLrzsz, AnEscapeDamagedIntoFlowControlIsAskedForAgain) {
    REQUIRE_LRZSZ();
    std::string content = nastyBytes(20000);
    writeFile(src + "escapes.bin", content);
    for (std::uint8_t escaped : {std::uint8_t('S'), std::uint8_t('Q'), std::uint8_t(0xD3)}) {
        SCOPED_TRACE(int(escaped));
        std::remove((dl + "escapes.bin").c_str());
        results().clear();
        int seen = 0, flipped = 0;
        test::RelayOptions opt;
        opt.alterBToA = [&](std::uint8_t* p, std::size_t n) {
            for (std::size_t i = 1; i + 1 < n; ++i)
                if (p[i - 1] == 0x18 && p[i] == escaped && p[i + 1] == 0x18 && ++seen == 300) {
                    p[i] ^= 0x40;
                    ++flipped;
                }
            return n;
        };
        int got = run([] { return int(ZmodemReceive()); }, szArgs({"escapes.bin"}), src, 20, &opt);
        EXPECT_EQ(flipped, 1);
        EXPECT_EQ(got, 1) << transferProgress.message;
        EXPECT_EQ(peerStatus, 0);
        EXPECT_TRUE(readFile(dl + "escapes.bin") == content);
    }
}

// A break on every ZRPOS makes a buffering modem drop what it still holds of
// the refused data; a line without modem signals (a pseudo-terminal here, a
// network connection) carries no break, and its pause would only cost time.
TEST_F(ZmodemLrzsz, ZrposSendsABreakOnlyOnALineWithModemSignals) {
    REQUIRE_LRZSZ();
    struct BreakCountingLine : FdLine {
        BreakCountingLine(int fd, bool signals) : FdLine(fd), signals(signals) {}
        int modemLines() override { return signals ? LINE_DSR | LINE_CTS | LINE_CD : -1; }
        void setBreak(bool on) override {
            if (on) ++breaks;
            FdLine::setBreak(on);
        }
        bool signals;
        int breaks = 0;
    };
    std::string content = randomBytes(60000, 8);
    writeFile(src + "brk.bin", content);
    std::string rx = root + "rx/";
    ::mkdir(rx.c_str(), 0755);
    for (bool signals : {false, true}) {
        SCOPED_TRACE(signals ? "modem signals" : "no modem signals");
        std::remove((rx + "brk.bin").c_str());
        BreakCountingLine* counting = nullptr;
        makeLine = [&](int fd) {
            auto l = std::make_unique<BreakCountingLine>(fd, signals);
            counting = l.get();
            return l;
        };
        // One byte of the data damaged on its way to rz: one ZRPOS.
        std::uint64_t passed = 0;
        int damaged = 0;
        test::RelayOptions opt;
        opt.alterAToB = [&](std::uint8_t* p, std::size_t n) {
            if (passed <= 30000 && passed + n > 30000) {
                p[30000 - passed] ^= 0x04;
                ++damaged;
            }
            passed += n;
            return n;
        };
        std::vector<std::string> list = {src + "brk.bin"};
        int breaks = -1;
        int sent = run([&] {
            int r = int(ZmodemSend(list.data(), 1));
            breaks = counting->breaks;
            return r;
        }, {"rz", "-q", "-y"}, rx, 20, &opt);
        makeLine = nullptr;
        EXPECT_EQ(damaged, 1);
        EXPECT_EQ(sent, 1) << transferProgress.message;
        EXPECT_TRUE(readFile(rx + "brk.bin") == content);
        if (signals) EXPECT_GE(breaks, 1);
        else EXPECT_EQ(breaks, 0);
    }
}

// A damaged line: the files arrive identical, or the transfer fails with its
// texts and what was written is a true prefix of the file; never a silently
// wrong file. A corrupting line at this rate must be recovered from; dropped
// bytes desynchronise both sides and may, now and then, use up the retries.
struct Noise {
    const char* name;
    unsigned corrupt;
    unsigned drop;
    bool mustRecover;
};

class ZmodemLrzszNoisyLine : public ZmodemLrzsz, public ::testing::WithParamInterface<Noise> {};

TEST_P(ZmodemLrzszNoisyLine, ReceiveAndSendDeliverIdenticalFilesOrFailCleanly) {
    REQUIRE_LRZSZ();
    test::RelayOptions opt;
    opt.corruptOneIn = GetParam().corrupt;
    opt.dropOneIn = GetParam().drop;
    opt.damageBothWays = true;
    opt.bytesPerSecond = 2000000;
    std::string content = randomBytes(200000, 31) + nastyBytes(20000);
    writeFile(src + "noisy.bin", content);
    auto isPrefix = [&](const std::string& got) { return got.size() <= content.size() && content.compare(0, got.size(), got) == 0; };

    int got = run([] { return int(ZmodemReceive()); }, szArgs({"noisy.bin"}), src, 50, &opt);
    if (got == 1) {
        EXPECT_TRUE(readFile(dl + "noisy.bin") == content);
        EXPECT_EQ(results(), std::vector<int>{1});
    } else {
        EXPECT_EQ(results(), std::vector<int>{2});
        EXPECT_TRUE(isPrefix(readFile(dl + "noisy.bin")));
        EXPECT_TRUE(logHas("Transfer Aborted on "));
        if (GetParam().mustRecover) ADD_FAILURE() << "receive did not recover: " << transferProgress.message;
    }

    std::string rx = root + "rx/";
    ::mkdir(rx.c_str(), 0755);
    results().clear();
    std::vector<std::string> list = {src + "noisy.bin"};
    int sent = run([&] { return int(ZmodemSend(list.data(), 1)); }, {"rz", "-q", "-y"}, rx, 50, &opt);
    if (sent == 1) {
        EXPECT_EQ(peerStatus, 0);
        EXPECT_TRUE(readFile(rx + "noisy.bin") == content);
    } else {
        EXPECT_EQ(results(), std::vector<int>{2});
        if (GetParam().mustRecover) ADD_FAILURE() << "send did not recover: " << transferProgress.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ZmodemLrzszNoisyLine,
                         ::testing::Values(Noise{"Corrupting", 10000, 0, true}, Noise{"Dropping", 0, 10000, false}),
                         [](const ::testing::TestParamInfo<Noise>& i) { return std::string(i.param.name); });

}  // namespace
