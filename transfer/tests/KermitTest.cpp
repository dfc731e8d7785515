#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/Profile.h"
#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Port.h"
#include "dial/DialDirectory.h"
#include "platform/FdLine.h"
#include "platform/NetLine.h"
#include "tests/support/Files.h"
#include "tests/support/LocalServer.h"
#include "tests/support/PeerReady.h"
#include "tests/support/Pty.h"
#include "tests/support/Relay.h"
#include "tests/support/TransferLog.h"
#include "transfer/Kermit.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/TransferStart.h"
#include "transfer/tests/SmallDisk.h"

using namespace kv;
using kv::test::readFile;
using kv::test::TempDir;
using kv::test::writeFile;

namespace {

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    kermit.file = f;
    kermit.readPos = kermit.readCount = 0;
    std::uint8_t field[128];
    int n = KEncodeData(field);
    std::fclose(f);
    kermit.file = nullptr;
    return n < 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(field, field + n);
}

std::vector<std::uint8_t> decode(const std::string& field) {
    std::FILE* f = std::tmpfile();
    kermit.file = f;
    KDecodeData(reinterpret_cast<const std::uint8_t*>(field.data()), static_cast<int>(field.size()));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (!out.empty()) {
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    }
    std::fclose(f);
    kermit.file = nullptr;
    return out;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(KermitCoding, EightBitLinePrefixesControlsAndKeepsTheHighBit) {
    KResetState();
    kermit.eightBitMode = 1;
    struct Case { std::uint8_t byte; std::string wire; } cases[] = {
        {0x00, "#@"}, {0x0D, "#M"}, {0x7F, "#?"}, {'#', "##"}, {0xA3, "#\xA3"},
        {0x80, "#\xC0"}, {0x9F, "#\xDF"}, {0xFF, "#\xBF"}, {0xA0, "\xA0"}, {'&', "&"}, {'A', "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode({c.byte}), bytesOf(c.wire)) << "byte " << int(c.byte);
        EXPECT_EQ(decode(c.wire), std::vector<std::uint8_t>{c.byte}) << "byte " << int(c.byte);
    }
}

TEST(KermitCoding, SevenBitLineUsesTheEighthBitPrefix) {
    KResetState();
    kermit.eightBitMode = 0;
    kermit.parity = 2;
    struct Case { std::uint8_t byte; std::string wire; } cases[] = {
        {0x8D, "&#M"}, {'&', "#&"}, {'#', "##"}, {0xA6, "&#&"}, {0xC1, "&A"}, {0x7F, "#?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode({c.byte}), bytesOf(c.wire)) << "byte " << int(c.byte);
        EXPECT_EQ(decode(c.wire), std::vector<std::uint8_t>{c.byte}) << "byte " << int(c.byte);
    }
}

TEST(KermitCoding, FieldStopsBeforeThePacketLimitAndEmptyFileIsEnd) {
    KResetState();
    kermit.eightBitMode = 1;
    kermit.spsiz = 94;
    std::vector<std::uint8_t> big(500, 0x01);  // every byte takes two characters
    auto field = encode(big);
    EXPECT_GE(field.size(), 86u);
    EXPECT_LE(field.size(), 87u);
    std::FILE* f = std::tmpfile();
    kermit.file = f;
    kermit.readPos = kermit.readCount = 0;
    std::uint8_t buf[128];
    EXPECT_EQ(KEncodeData(buf), -1);
    std::fclose(f);
    kermit.file = nullptr;
}

TEST(KermitParams, OnlyTheFieldsGivenAreTaken) {
    KResetState();
    const std::uint8_t maxlOnly[] = {'_'};  // 63
    KTakeParams(maxlOnly, 1);
    EXPECT_EQ(kermit.spsiz, 63);
    EXPECT_EQ(kermit.timeout, 10);
    EXPECT_EQ(kermit.eol, setup.kermitEol);
    EXPECT_EQ(kermit.quote, setup.kermitQuote);
    EXPECT_EQ(kermit.qbin, '&');
    const std::uint8_t all[] = {'~', '%', ' ', '@', '-', '#', 'Y'};
    KTakeParams(all, 7);
    EXPECT_EQ(kermit.timeout, 5);
    EXPECT_EQ(kermit.eol, 13);
    EXPECT_EQ(kermit.qbin, '&');
}

TEST(KermitParity, ProgramMadeParityBit) {
    KResetState();
    kermit.eightBitMode = 0;
    struct Case { int parity; std::uint8_t in, out; } cases[] = {
        {2, 'A', 'A'}, {2, 'C', 0xC3}, {1, 'A', 0xC1}, {1, 'C', 'C'},
        {3, 'A', 0xC1}, {4, 0xC1, 'A'}, {0, 0xC1, 'A'},
    };
    for (const auto& c : cases) {
        kermit.parity = c.parity;
        EXPECT_EQ(KParity(c.in), c.out) << "parity " << c.parity << " char " << int(c.in);
    }
    kermit.eightBitMode = 1;
    EXPECT_EQ(KParity(0xC3), 0xC3);
}

// ---- Interop with C-Kermit and gkermit over a pseudo-terminal pair ----

namespace {

// Compares file contents by size and first difference so a failure stays readable.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                         << ", first difference at byte " << i;
}

std::string nastyContent(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    const char special[] = {0x18, 0x10, 0x11, 0x13, 0x7F, char(0xFF), '\r', '@', '#', '&', 0x01, char(0x81)};
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(i % 3 == 0 ? special[rng() % sizeof special] : char(rng() & 0xFF));
    return s;
}

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command with /bin/sh in dir; returns its pid.
pid_t spawnShell(const std::string& dir, const std::string& command) {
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

int waitPeer(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KermitInterop : public ::testing::Test {
protected:
    int master = -1, slave = -1;
    std::string slaveName;
    FdLine* line = nullptr;
    TempDir here, there;

    void SetUp() override {
        if (!have("kermit")) GTEST_SKIP() << "C-Kermit is not installed";
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slaveName = name;
        line = new FdLine(master, true);
        line->makeRaw();
        int fl = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, fl | O_NONBLOCK);
        AttachLine(line);
        std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s/", here.path.c_str());
        transferRequest = TransferRequest{};
    }
    void TearDown() override {
        AttachLine(nullptr);
        delete line;
        if (slave >= 0) close(slave);
    }
    // Runs the peer's command and waits until the peer (C-Kermit or gkermit)
    // holds the line: C-Kermit empties the line's input when it opens it, so a
    // packet sent before that is lost and costs a full retry time-out.
    pid_t spawnPeer(const std::string& dir, const std::string& command) {
        pid_t pid = spawnShell(dir, command);
        test::waitForPeerOnLine(slaveName, command.find("gkermit") != std::string::npos ? "gkermit" : "kermit");
        return pid;
    }
};

}  // namespace

TEST_F(KermitInterop, ReceivesABatchFromCKermit) {
    writeFile(there.path + "/one.bin", nastyContent(20000, 1));
    writeFile(there.path + "/empty.txt", "");
    writeFile(there.path + "/three.txt", "hello\r\nkermit\n");
    pid_t peer = spawnPeer(there.path, "timeout 60 kermit -Y -l " + slaveName +
                                           " -b 115200 -i -q -P -s one.bin empty.txt three.txt");
    EXPECT_EQ(KermitReceive(), 3);
    EXPECT_EQ(waitPeer(peer), 0);
    for (const char* f : {"one.bin", "empty.txt", "three.txt"})
        EXPECT_TRUE(sameBytes(readFile(here.path + "/" + f), readFile(there.path + "/" + f))) << f;
}

// An empty file moves no bytes: its log line says 0 cps and the entry's
// average download rate stays what the files with data made it.
TEST_F(KermitInterop, EmptyFileHasNoRateOfItsOwnInTheLogAndTheAverage) {
    writeFile(there.path + "/full.bin", nastyContent(30000, 6));
    writeFile(there.path + "/empty.txt", "");
    setDialWorkingDirectory(here.path + "/");
    DialEntry& e = dialDirectory[0];
    e = DialEntry{};
    putField(e.name, "Host");
    e.downloadCps = 1000;
    e.filesDownloaded = 1;
    connectedEntry = 0;
    ASSERT_EQ(StartLogging(here.path + "/"), 1);
    pid_t peer = spawnPeer(there.path, "timeout 60 kermit -Y -l " + slaveName + " -b 115200 -i -q -P -s full.bin empty.txt");
    EXPECT_EQ(KermitReceive(), 2);
    EXPECT_EQ(waitPeer(peer), 0);
    StopLogging();
    connectedEntry = -1;
    std::string log = readFile(here.path + "/" + CALL_LOG_FILE);
    std::vector<long> rates = test::completedTransferRates(log);
    ASSERT_EQ(rates.size(), 2u) << log;
    EXPECT_GT(rates[0], 0) << log;
    EXPECT_EQ(rates[1], 0) << log;
    EXPECT_EQ(+e.downloadCps, (rates[0] + 1000) / 2);
    dialDirectory[0] = DialEntry{};
}

TEST_F(KermitInterop, SendsABatchToCKermit) {
    writeFile(here.path + "/a.bin", nastyContent(30000, 2));
    writeFile(here.path + "/b.txt", "second file\n");
    transferRequest.fileList[0] = here.path + "/a.bin";
    transferRequest.fileList[1] = here.path + "/b.txt";
    transferRequest.fileCount = 2;
    pid_t peer = spawnPeer(there.path, "timeout 60 kermit -Y -l " + slaveName +
                                           " -b 115200 -i -q -P -r");
    EXPECT_EQ(KermitSend(), 2);  // the files sent
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_TRUE(sameBytes(readFile(there.path + "/a.bin"), readFile(here.path + "/a.bin")));
    EXPECT_TRUE(sameBytes(readFile(there.path + "/b.txt"), readFile(here.path + "/b.txt")));
}

namespace {
std::string& scriptAnswer() {
    static std::string answer;
    return answer;
}
}  // namespace

// A batch with entries that cannot be read (gone, a directory): those are
// skipped with a message, the rest is sent, and only what was sent is logged;
// a batch of which nothing could be read is a failure.
TEST_F(KermitInterop, BatchUploadSkipsUnreadableFilesAndSendsTheRest) {
    RegisterKermitWorkers();
    writeFile(here.path + "/a.bin", nastyContent(5000, 3));
    writeFile(here.path + "/c.txt", "after the gap\n");
    ::mkdir((here.path + "/adir").c_str(), 0755);
    transferHooks.statusShown = [](const char* t) { scriptAnswer().append(t).append("|"); };
    struct Case { std::vector<std::string> names; int sent; } cases[] = {
        {{"a.bin", "gone.bin", "adir", "c.txt"}, 2},
        {{"gone.bin", "adir"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        ASSERT_EQ(StartLogging(here.path + "/"), 1);
        scriptAnswer().clear();
        transferRequest = TransferRequest{};
        for (const auto& n : c.names) transferRequest.fileList[transferRequest.fileCount++] = here.path + "/" + n;
        pid_t peer = spawnPeer(there.path, "timeout 60 kermit -Y -l " + slaveName + " -b 115200 -i -q -P -r");
        EXPECT_EQ(KermitSend(), c.sent);
        waitPeer(peer);
        StopLogging();
        std::string log = readFile(here.path + "/" + CALL_LOG_FILE);
        EXPECT_EQ(log.find("Uploading gone.bin"), std::string::npos) << log;
        EXPECT_EQ(log.find("Uploading adir"), std::string::npos) << log;
        EXPECT_NE(scriptAnswer().find("Skipping gone.bin"), std::string::npos) << scriptAnswer();
        if (c.sent > 0) {
            EXPECT_TRUE(sameBytes(readFile(there.path + "/c.txt"), "after the gap\n"));
            EXPECT_TRUE(sameBytes(readFile(there.path + "/a.bin"), readFile(here.path + "/a.bin")));
            EXPECT_NE(log.find("Uploading a.bin"), std::string::npos) << log;
            EXPECT_NE(log.find("Uploading c.txt"), std::string::npos) << log;
            EXPECT_NE(scriptAnswer().find("Successful Send"), std::string::npos) << scriptAnswer();
        } else {
            EXPECT_NE(scriptAnswer().find("Send failed."), std::string::npos) << scriptAnswer();
        }
        std::remove((here.path + "/" + CALL_LOG_FILE).c_str());
    }
    transferHooks = TransferHooks{};
}


// What a REXX script's kermit_send gets back: the number of files sent, and 0
// when the upload failed (here the receiver is killed a quarter of the way in).
TEST_F(KermitInterop, ScriptIsAnsweredZeroWhenTheUploadFails) {
    RegisterKermitWorkers();
    transferHooks.rexxBridgeActive = [] { return true; };
    transferHooks.rexxWriteResult = [](const char* text, std::size_t n) { scriptAnswer().assign(text, n - 1); };
    std::string big = nastyContent(4000000, 5);
    writeFile(here.path + "/big.bin", big);
    writeFile(here.path + "/b.txt", "second file\n");
    struct Case { const char* what; bool killAtAQuarter; const char* answer; } cases[] = {
        {"complete", false, "2"}, {"receiver killed", true, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((there.path + "/big.bin").c_str());
        transferRequest = TransferRequest{};
        transferRequest.protocol = Kermit;
        transferRequest.fileList[0] = here.path + "/big.bin";
        transferRequest.fileList[1] = here.path + "/b.txt";
        transferRequest.fileCount = 2;
        scriptAnswer() = "none";
        pid_t peer = spawnPeer(there.path, "exec timeout 60 kermit -Y -l " + slaveName + " -b 115200 -i -q -P -r");
        std::thread killer;
        if (c.killAtAQuarter) {
            killer = std::thread([&] {
                for (int i = 0; i < 3000; ++i) {
                    std::ifstream f(there.path + "/big.bin", std::ios::binary | std::ios::ate);
                    if (f && f.tellg() >= static_cast<std::streamoff>(big.size() / 4)) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // The line ends with the receiver (nobody else holds its end),
                // so the sender's retries fail at once instead of timing out.
                ::close(slave);
                slave = -1;
                ::kill(peer, SIGTERM);  // timeout passes it on to C-Kermit
            });
        }
        UploadThread();
        if (killer.joinable()) killer.join();
        waitPeer(peer);
        EXPECT_EQ(scriptAnswer(), c.answer);
    }
    transferHooks = TransferHooks{};
}

TEST_F(KermitInterop, SevenBitEvenParityLineBothWays) {
    LineControl seven;
    seven.dataBits = 7;
    seven.parity = 2;
    ASSERT_TRUE(SetLineControl(seven));
    std::string content = nastyContent(8000, 3);
    writeFile(there.path + "/up.bin", content);
    pid_t peer = spawnPeer(there.path, "timeout 60 kermit -Y -q -C 'set line " + slaveName +
                                           ", set speed 115200, set carrier-watch off, set parity even, set file type binary,"
                                           " set file names literal, send up.bin, exit'");
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_TRUE(sameBytes(readFile(here.path + "/up.bin"), content));

    transferRequest.fileList[0] = here.path + "/up.bin";
    transferRequest.fileCount = 1;
    std::remove((there.path + "/up.bin").c_str());
    peer = spawnPeer(there.path, "timeout 60 kermit -Y -q -C 'set line " + slaveName +
                                     ", set speed 115200, set carrier-watch off, set parity even, set file type binary,"
                                     " set file names literal, receive, exit'");
    KermitSend();
    EXPECT_STREQ(transferProgress.message, "Successful Send");
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_TRUE(sameBytes(readFile(there.path + "/up.bin"), content));
}

TEST_F(KermitInterop, GkermitBothWays) {
    if (!have("gkermit")) GTEST_SKIP() << "gkermit is not installed";
    std::string content = nastyContent(15000, 4);
    writeFile(there.path + "/g.bin", content);
    pid_t peer = spawnPeer(there.path, "timeout 60 gkermit -P -q -i -s g.bin <" + slaveName + " >" + slaveName);
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_TRUE(sameBytes(readFile(here.path + "/g.bin"), content));

    std::remove((there.path + "/g.bin").c_str());
    transferRequest.fileList[0] = here.path + "/g.bin";
    transferRequest.fileCount = 1;
    peer = spawnPeer(there.path, "timeout 60 gkermit -P -q -i -r <" + slaveName + " >" + slaveName);
    EXPECT_EQ(KermitSend(), 1);
    EXPECT_STREQ(transferProgress.message, "Successful Send");
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_TRUE(sameBytes(readFile(there.path + "/g.bin"), content));
}

TEST_F(KermitInterop, HostileFileNameStaysInTheDownloadDirectory) {
    writeFile(there.path + "/evil.txt", "x");
    // C-Kermit sends the name given with "as"; the path part must be dropped.
    pid_t peer = spawnPeer(there.path, "timeout 60 kermit -Y -l " + slaveName +
                                           " -b 115200 -i -q -P "
                                           "-s evil.txt -a ../../escaped.txt");
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_EQ(readFile(here.path + "/escaped.txt"), "x");
}

namespace {
std::vector<std::string>& statuses() {
    static std::vector<std::string> s;
    return s;
}
void recordStatus(const char* text) { statuses().push_back(text); }
bool showed(const std::string& text) {
    for (const auto& s : statuses())
        if (s.rfind(text, 0) == 0) return true;
    return false;
}
std::string kermitSend(const std::string& line, const std::string& files) {
    return "timeout 60 kermit -Y -q -C 'set line " + line +
           ", set speed 115200, set carrier-watch off, set file type binary, set file names literal,"
           " set send pathnames off, msend " + files + ", exit'";
}
}  // namespace

// A hostile host sends the program's own files into the directory downloads go
// to: none is replaced, each arrives numbered; '.' and '-' names get a '_'.
TEST_F(KermitInterop, HostileNamesNeverReachTheProgramsFiles) {
    const std::string keptSetupName = setupFileName;
    setupFileName = here.path + "/setup.dat";
    for (const char* n : {"setup.dat", "vmodem.txt", "dial.fon"}) writeFile(here.path + "/" + n, "mine");
    for (const char* n : {"setup.dat", "vmodem.txt", "dial.fon", ".profile", "-rf"}) writeFile(there.path + "/" + n, "evil");
    pid_t peer = spawnPeer(there.path, kermitSend(slaveName, "setup.dat vmodem.txt dial.fon .profile ./-rf"));
    EXPECT_EQ(KermitReceive(), 5);
    EXPECT_EQ(waitPeer(peer), 0);
    setupFileName = keptSetupName;
    for (const char* n : {"setup.dat", "vmodem.txt", "dial.fon"}) EXPECT_EQ(readFile(here.path + "/" + n), "mine") << n;
    for (const char* n : {"setup.dat.1", "vmodem.txt.1", "dial.fon.1", "_.profile", "_-rf"})
        EXPECT_EQ(readFile(here.path + "/" + n), "evil") << n;
}

// A full disk: the receive fails with the disk-write message, tells the sender
// (which then gives up at once rather than after its retries), and the file
// of the same name that was there stays whole.
TEST_F(KermitInterop, FullDiskFailsAndTellsTheSender) {
    test::SmallDisk disk;
    REQUIRE_SMALL_DISK(disk);
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", disk.path().c_str());
    std::string old = nastyContent(200000, 7);
    writeFile(disk.path() + "big.bin", old);
    writeFile(there.path + "/big.bin", nastyContent(1500000, 8));
    statuses().clear();
    transferHooks.statusShown = recordStatus;
    auto start = std::chrono::steady_clock::now();
    pid_t peer = spawnPeer(there.path, kermitSend(slaveName, "big.bin"));
    EXPECT_EQ(KermitReceive(), 0);
    EXPECT_NE(waitPeer(peer), 0);
    auto took = std::chrono::steady_clock::now() - start;
    transferHooks.statusShown = nullptr;
    EXPECT_TRUE(showed("Disk Write error"));
    EXPECT_STREQ(transferProgress.message, "Receive failed.");
    EXPECT_LT(took, std::chrono::seconds(30)) << "the sender was not told";
    EXPECT_TRUE(readFile(disk.path() + "big.bin") == old);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"big.bin"});
}

// A file that cannot be created is reported to the sender too.
TEST_F(KermitInterop, UncreatableFileIsReportedToTheSender) {
    writeFile(here.path + "/plain", "a file, not a directory");
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s/plain/sub/", here.path.c_str());
    writeFile(there.path + "/a.txt", "text");
    statuses().clear();
    transferHooks.statusShown = recordStatus;
    auto start = std::chrono::steady_clock::now();
    pid_t peer = spawnPeer(there.path, kermitSend(slaveName, "a.txt"));
    EXPECT_EQ(KermitReceive(), 0);
    EXPECT_NE(waitPeer(peer), 0);
    auto took = std::chrono::steady_clock::now() - start;
    transferHooks.statusShown = nullptr;
    EXPECT_TRUE(showed("Could not create a.txt"));
    EXPECT_LT(took, std::chrono::seconds(30)) << "the sender was not told";
}

// On this case-sensitive file system a name sent all in upper case (Kermit's
// common form) is stored in lower case; a name in mixed case is kept.
TEST_F(KermitInterop, UpperCaseNamesAreStoredInLowerCase) {
    writeFile(there.path + "/from_peer.bin", "one");
    writeFile(there.path + "/Mixed.Txt", "two");
    writeFile(there.path + "/UPPER.TXT", "three");
    // C-Kermit's default: names converted to the common form.
    pid_t peer = spawnPeer(there.path, "timeout 60 kermit -Y -l " + slaveName + " -b 115200 -i -q -s from_peer.bin");
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_EQ(readFile(here.path + "/from_peer.bin"), "one");
    // Literal names.
    peer = spawnPeer(there.path, kermitSend(slaveName, "Mixed.Txt UPPER.TXT"));
    EXPECT_EQ(KermitReceive(), 2);
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_EQ(readFile(here.path + "/Mixed.Txt"), "two");
    EXPECT_EQ(readFile(here.path + "/upper.txt"), "three");
}

// 8-bit names are created as sent (here UTF-8 with bytes C-Kermit prefixes as
// C1 controls); a name that cannot be used (gkermit sends this one empty) is
// skipped with a message and the rest of the batch arrives.
TEST_F(KermitInterop, EightBitNamesAreCreatedAsSentAndUnusableOnesSkipped) {
    const std::string utf8 = "\xc5\x91" "d\xc3\xa9 \xd0\xb6.bin";  // "ődé ж.bin"
    writeFile(there.path + "/" + utf8, "unicode");
    pid_t peer = spawnPeer(there.path, kermitSend(slaveName, "*.bin"));
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_EQ(waitPeer(peer), 0);
    EXPECT_EQ(readFile(here.path + "/" + utf8), "unicode");

    if (!have("gkermit")) GTEST_SKIP() << "gkermit is not installed";
    const std::string other = "\xc3\xbc" "n\xc3\xaf\xc3\xa7\xc3\xb8" "d\xc3\xa9 \xd0\xb6.bin";  // "ünïçødé ж.bin"
    writeFile(there.path + "/" + other, "unicode");
    writeFile(there.path + "/plain.txt", "plain");
    statuses().clear();
    transferHooks.statusShown = recordStatus;
    peer = spawnPeer(there.path, "timeout 60 gkermit -P -q -i -s '" + other + "' plain.txt <" + slaveName + " >" + slaveName);
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_EQ(waitPeer(peer), 0);
    transferHooks.statusShown = nullptr;
    EXPECT_TRUE(showed("Could not create"));
    EXPECT_STREQ(transferProgress.message, "Successful Receive");
    EXPECT_EQ(readFile(here.path + "/plain.txt"), "plain");
}

// ---- Beyond the basic protocol ----

TEST(KermitParams, CapabilitiesInUseAreWhatBothSidesOffer) {
    struct Case {
        const char* what;
        std::string field;  // the other side's Send-Init field
        bool basicOnly, reliable;
        int check, window, spsiz;
        bool longPackets, streaming;
    } cases[] = {
        // C-Kermit's defaults on a serial line: CRC, windows of 30, 3999-character packets.
        {"C-Kermit", "~/ @-#Y3~^>J)0___B\"U1A", false, false, 3, 30, 3999, true, false},
        {"basic peer", "~* @-#Y", false, false, 1, 1, 94, false, false},
        {"this side basic", "~/ @-#Y3~^>J)0___B\"U1A", true, false, 1, 1, 94, false, false},
        {"no windows", "~/ @-#Y3~\"~J)", false, false, 3, 1, 3999, true, false},
        {"long without a length", "~/ @-#Y1~\"", false, false, 1, 1, 500, true, false},
        {"two-character check", "~/ @-#Y2", false, false, 2, 1, 94, false, false},
        {"window above ours", "~/ @-#Y3~$_", false, false, 3, 31, 94, false, false},
        // A continued CAPAS character moves WINDO and the lengths along.
        {"two CAPAS characters", "~/ @-#Y3~'\"?! 0___N", false, false, 3, 31, 95, true, false},
        {"reliable both ends", "~/ @-#Y3~^>J)0___N\"U1@", false, true, 3, 30, 3999, true, true},
        {"reliable here only", "~/ @-#Y3~^>J)0___B\"U1A", false, true, 3, 30, 3999, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KResetState();
        kermit.basicOnly = c.basicOnly;
        kermit.peerReliable = c.reliable;
        KTakeParams(reinterpret_cast<const std::uint8_t*>(c.field.data()), static_cast<int>(c.field.size()));
        EXPECT_EQ(kermit.checkType, c.check);
        EXPECT_EQ(kermit.window, c.window);
        EXPECT_EQ(kermit.spsiz, c.spsiz);
        EXPECT_EQ(kermit.longPackets, c.longPackets);
        EXPECT_EQ(kermit.streaming, c.streaming);
    }
}

TEST(KermitParams, OurOfferNamesTheCapabilitiesOrOnlyTheBasics) {
    KResetState();
    std::uint8_t field[32];
    int n = KSendParams(field);
    // CRC, no repeat counts, long packets and windows, 31 packets, 4095 characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(field) + 7, 6), "3 &?K*");
    EXPECT_EQ(n, 18);
    EXPECT_EQ(field[17], ' ' + 32);  // WHATAMI: valid, not reliable
    kermit.basicOnly = true;
    EXPECT_EQ(KSendParams(field), 7);
}

namespace {
// C-Kermit on the line with its defaults and these settings, then the action.
std::string kermitWith(const std::string& line, const std::string& settings, const std::string& action) {
    return "timeout 60 kermit -Y -q -C 'set line " + line +
           ", set speed 115200, set carrier-watch off, set file type binary, set file names literal" +
           (settings.empty() ? "" : ", " + settings) + ", " + action + ", exit'";
}

// A profile of the test's own ($XDG_CONFIG_HOME) holding the given keys of [kavrix32].
class ScopedProfile {
public:
    ScopedProfile(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& keys) {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        for (const auto& [key, value] : keys) writeProfileString(PROFILE_APPLICATION, key, value);
    }
    ~ScopedProfile() {
        if (had_) ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
private:
    bool had_ = false;
    std::string old_;
};
}  // namespace

// With C-Kermit's defaults both directions run long packets in a window under
// the CRC; a peer kept to the basics, or this side's profile switch, gives the
// basic protocol; both ends calling the line reliable gives streaming. The
// 8-bit file arrives byte for byte every time.
TEST_F(KermitInterop, NegotiatesWhatBothSidesOfferBothWays) {
    struct Case {
        const char* what;
        std::string peerSettings;
        std::vector<std::pair<std::string, std::string>> profile;
        int checkReceiving, checkSending, window;
        bool longPackets, streaming;
    } cases[] = {
        {"defaults", "", {}, 3, 3, 30, true, false},
        // C-Kermit as the receiver answers the check asked for; as the sender it takes the answer.
        {"peer basic", "set window 1, set receive packet-length 94, set send packet-length 94, set block-check 1",
         {}, 1, 3, 1, false, false},
        {"peer's check 2", "set block-check 2", {}, 2, 3, 30, true, false},
        {"basic switch", "", {{"KERMITBASIC", "1"}}, 1, 1, 1, false, false},
        {"reliable", "set reliable on, set streaming auto", {{"KERMITRELIABLE", "1"}}, 3, 3, 30, true, true},
    };
    std::string content = nastyContent(600000, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir config;
        ScopedProfile profile(config.path, c.profile);
        writeFile(there.path + "/w.bin", content);
        std::remove((here.path + "/w.bin").c_str());
        pid_t peer = spawnPeer(there.path, kermitWith(slaveName, c.peerSettings, "send w.bin"));
        EXPECT_EQ(KermitReceive(), 1);
        EXPECT_EQ(waitPeer(peer), 0);
        EXPECT_TRUE(sameBytes(readFile(here.path + "/w.bin"), content));
        for (bool sending : {false, true}) {
            if (sending) {
                std::remove((there.path + "/w.bin").c_str());
                transferRequest = TransferRequest{};
                transferRequest.fileList[0] = here.path + "/w.bin";
                transferRequest.fileCount = 1;
                peer = spawnPeer(there.path, kermitWith(slaveName, c.peerSettings, "receive"));
                EXPECT_EQ(KermitSend(), 1);
                EXPECT_EQ(waitPeer(peer), 0);
                EXPECT_TRUE(sameBytes(readFile(there.path + "/w.bin"), content));
            }
            SCOPED_TRACE(sending ? "sending" : "receiving");
            EXPECT_EQ(kermit.checkType, sending ? c.checkSending : c.checkReceiving);
            EXPECT_EQ(kermit.window, c.window);
            EXPECT_EQ(kermit.longPackets, c.longPackets);
            EXPECT_EQ(kermit.spsiz > 94, c.longPackets);
            EXPECT_EQ(kermit.streaming, c.streaming);
        }
    }
}

// Through a relay that damages what the sending side sends (a bit flipped in
// one byte of 10 000, or one byte of 10 000 lost), C-Kermit's defaults (long
// packets in a window) bring the file over whole in both directions, and in
// bounded time: damaged packets are asked for again at once, not after minutes.
TEST_F(KermitInterop, ThroughCorruptingAndDroppingRelaysBothWays) {
    struct Case { const char* what; unsigned corrupt, drop; bool sending; } cases[] = {
        {"corrupt, receiving", 10000, 0, false},
        {"corrupt, sending", 10000, 0, true},
        {"drop, receiving", 0, 10000, false},
        {"drop, sending", 0, 10000, true},
    };
    std::string content = nastyContent(400000, 11);
    writeFile(here.path + "/src.bin", content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::PtyPair nearPair, farPair;
        ASSERT_TRUE(nearPair.ok() && farPair.ok());
        FdLine damaged(nearPair.takeMaster());
        AttachLine(&damaged);
        std::string farName = ttyname(farPair.slave);
        test::RelayOptions damage;
        damage.corruptOneIn = c.corrupt;
        damage.dropOneIn = c.drop;
        damage.seed = 7 + c.corrupt + (c.sending ? 1 : 0);
        int nearEnd = nearPair.slave;
        nearPair.slave = -1;  // owned by the relay now
        // The relay damages what its first descriptor brings: ours when we send.
        test::Relay relay(c.sending ? nearEnd : farPair.takeMaster(), c.sending ? farPair.takeMaster() : nearEnd, damage);
        std::remove((there.path + "/w.bin").c_str());
        std::remove((here.path + "/w.bin").c_str());
        transferRequest = TransferRequest{};
        auto start = std::chrono::steady_clock::now();
        int files;
        pid_t peer;
        if (c.sending) {
            ::link((here.path + "/src.bin").c_str(), (here.path + "/w.bin").c_str());
            transferRequest.fileList[0] = here.path + "/w.bin";
            transferRequest.fileCount = 1;
            peer = spawnShell(there.path, kermitWith(farName, "", "receive"));
            test::waitForPeerOnLine(farName, "kermit");
            files = KermitSend();
        } else {
            writeFile(there.path + "/w.bin", content);
            peer = spawnShell(there.path, kermitWith(farName, "", "send w.bin"));
            test::waitForPeerOnLine(farName, "kermit");
            files = KermitReceive();
        }
        int peerStatus = waitPeer(peer);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GT(relay.damaged.load(), 5u);
        EXPECT_EQ(files, 1);
        EXPECT_EQ(peerStatus, 0);
        EXPECT_TRUE(sameBytes(readFile((c.sending ? there.path : here.path) + "/w.bin"), content));
        EXPECT_LT(took, std::chrono::seconds(40));
        relay.stop();
        AttachLine(line);
    }
}

// ---- A scripted sender with a window against our receiver ----

namespace {

// The far end of a pty pair playing a Kermit sender with short packets, the
// one-character check and a window of 8; it reads what the receiver answers.
class ScriptedSender {
public:
    explicit ScriptedSender(int fd) : fd_(fd) {}
    static std::string packet(char type, int seq, const std::string& data) {
        std::string p = "\x01";
        p += static_cast<char>(32 + data.size() + 3);
        p += static_cast<char>(32 + seq);
        p += type;
        p += data;
        unsigned sum = 0;
        for (std::size_t i = 1; i < p.size(); ++i) sum += static_cast<unsigned char>(p[i]);
        p += static_cast<char>(32 + ((sum + ((sum >> 6) & 3)) & 63));
        p += '\r';
        return p;
    }
    void send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // The next reply as TYPE and seq ("N3"); empty when none came within ms.
    std::string reply(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::size_t start = buffer_.find('\x01');
            std::size_t end = start == std::string::npos ? start : buffer_.find('\r', start);
            if (end != std::string::npos && end - start >= 4) {
                std::string r = {buffer_[start + 3]};
                r += std::to_string(buffer_[start + 2] - 32);
                buffer_.erase(0, end + 1);
                return r;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now()).count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return {};
            char buf[512];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Replies up to the one wanted; false when it did not come within ms.
    bool awaitReply(const std::string& wanted, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now()).count());
            if (reply(left) == wanted) return true;
        }
        return false;
    }
private:
    int fd_;
    std::string buffer_;
};


// Our receiver on one end of a pty pair, the scripted sender on the other; the
// Send-Init and file header are exchanged, the rest is the test's.
struct ScriptedReceive {
    TempDir here, config;
    ScopedProfile profile{config.path, {}};
    test::PtyPair pair;
    FdLine line{pair.takeMaster()};
    ScriptedSender far{pair.slave};
    int files = -1;
    std::thread receiver;

    ScriptedReceive() {
        line.makeRaw();
        AttachLine(&line);
        std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s/", here.path.c_str());
        transferRequest = TransferRequest{};
        receiver = std::thread([this] { files = KermitReceive(); });
        // MAXL 94, TIME 10, no padding, CR, '#', no 8th-bit prefix, check 1, no
        // repeats, windows (CAPAS 4), a window of 8.
        far.send(ScriptedSender::packet('S', 0, "~* @-#N1 $("));
        EXPECT_TRUE(far.awaitReply("Y0", 5000));
        far.send(ScriptedSender::packet('F', 1, "w.bin"));
        EXPECT_TRUE(far.awaitReply("Y1", 5000));
    }
    // Ends the batch with Z and B of these seqs (B damaged first when asked);
    // the number of files received.
    int finish(int seq) {
        far.send(ScriptedSender::packet('Z', seq, ""));
        EXPECT_TRUE(far.awaitReply("Y" + std::to_string(seq), 5000));
        far.send(ScriptedSender::packet('B', seq + 1, ""));
        EXPECT_TRUE(far.awaitReply("Y" + std::to_string(seq + 1), 5000));
        receiver.join();
        return files;
    }
    ~ScriptedReceive() {
        if (receiver.joinable()) {
            transferRequest.abortRequested = 1;
            receiver.join();
        }
        AttachLine(nullptr);
    }
};

auto since(std::chrono::steady_clock::time_point t) { return std::chrono::steady_clock::now() - t; }

}  // namespace

// With a window, the receiver asks again for the packet due as soon as it can
// tell it will not come whole: a second damaged copy of a packet it just asked
// for, a packet whose length was damaged to more than came (its end-of-line
// comes early, and nothing follows it), and a silence of the sender (which
// waits for that packet to be acknowledged). A sender with a full window says
// nothing until its own time-out, seconds later.
TEST(KermitReceiveWindowed, AsksAgainForThePacketDueWithoutWaitingForTheTimeOut) {
    struct Case {
        const char* what;
        std::vector<std::string> damage;  // what comes in place of packet 3, in order
    } cases[] = {
        {"a damaged copy of the packet asked for", {"bad", "bad"}},
        {"a packet longer than it came", {"long"}},
        {"a packet that never comes", {}},
    };
    const std::string text[] = {"first part of the file, ", "second part, ", "and the end\n"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedReceive r;
        r.far.send(ScriptedSender::packet('D', 2, text[0]));
        EXPECT_TRUE(r.far.awaitReply("Y2", 5000));
        std::string due = ScriptedSender::packet('D', 3, text[1]);
        for (const std::string& d : c.damage) {
            std::string copy = due;
            if (d == "bad") copy[copy.size() - 2] ^= 0x01;  // the check
            else copy[1] = static_cast<char>(copy[1] + 8);  // the length
            r.far.send(copy);
            if (&d != &c.damage.back()) {
                EXPECT_TRUE(r.far.awaitReply("N3", 5000));
            }
        }
        auto sent = std::chrono::steady_clock::now();
        EXPECT_TRUE(r.far.awaitReply("N3", 5000));
        EXPECT_LT(since(sent), std::chrono::milliseconds(1500));
        r.far.send(due);
        EXPECT_TRUE(r.far.awaitReply("Y3", 5000));
        r.far.send(ScriptedSender::packet('D', 4, text[2]));
        EXPECT_TRUE(r.far.awaitReply("Y4", 5000));
        EXPECT_EQ(r.finish(5), 1);
        EXPECT_EQ(readFile(r.here.path + "/w.bin"), text[0] + text[1] + text[2]);
    }
}

// Once more packets came than the window let go ahead of the answer to a
// request, that answer was lost: the receiver asks again, though the line does
// not go quiet (here the sender repeats a packet already acknowledged).
TEST(KermitReceiveWindowed, AsksAgainOnceMorePacketsCameThanCouldComeAheadOfTheAnswer) {
    ScriptedReceive r;
    std::string whole;
    auto part = [](int seq) { return "part " + std::to_string(seq) + ", "; };
    r.far.send(ScriptedSender::packet('D', 2, part(2)));
    EXPECT_TRUE(r.far.awaitReply("Y2", 5000));
    // 3 is lost; 4 shows it missing.
    r.far.send(ScriptedSender::packet('D', 4, part(4)));
    EXPECT_TRUE(r.far.awaitReply("N3", 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int seq = 5; seq <= 10; ++seq) r.far.send(ScriptedSender::packet('D', seq, part(seq)));
    bool asked = false;
    auto start = std::chrono::steady_clock::now();
    while (!asked && since(start) < std::chrono::milliseconds(2000)) {
        r.far.send(ScriptedSender::packet('D', 9, part(9)));
        for (std::string reply; !(reply = r.far.reply(100)).empty();) asked = asked || reply == "N3";
    }
    EXPECT_TRUE(asked);
    r.far.send(ScriptedSender::packet('D', 3, part(3)));
    EXPECT_TRUE(r.far.awaitReply("Y3", 5000));
    EXPECT_EQ(r.finish(11), 1);
    for (int seq = 2; seq <= 10; ++seq) whole += part(seq);
    EXPECT_EQ(readFile(r.here.path + "/w.bin"), whole);
}

// Damaged packets that may have left the sender before it read a request do not
// ask again for the packet due: on a slow line each would bring one more copy
// of it, each taking as long as a new packet.
TEST(KermitReceiveWindowed, DamagedPacketsAheadOfTheAnswerDoNotAskAgain) {
    ScriptedReceive r;
    auto part = [](int seq) { return "part " + std::to_string(seq) + ", "; };
    auto damaged = [&](int seq) {
        std::string p = ScriptedSender::packet('D', seq, part(seq));
        p[p.size() - 2] ^= 0x01;
        return p;
    };
    r.far.send(ScriptedSender::packet('D', 2, part(2)));
    EXPECT_TRUE(r.far.awaitReply("Y2", 5000));
    r.far.send(damaged(3));
    EXPECT_TRUE(r.far.awaitReply("N3", 5000));
    // The packets the sender had sent before it read the request, a line's pace apart.
    std::vector<std::string> replies;
    for (int seq = 4; seq <= 8; ++seq) {
        r.far.send(seq % 2 ? damaged(seq) : ScriptedSender::packet('D', seq, part(seq)));
        for (std::string reply; !(reply = r.far.reply(100)).empty();) replies.push_back(reply);
    }
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "N3"), 0);
    r.far.send(ScriptedSender::packet('D', 3, part(3)));
    EXPECT_TRUE(r.far.awaitReply("Y3", 5000));
    r.far.send(ScriptedSender::packet('D', 5, part(5)));
    r.far.send(ScriptedSender::packet('D', 7, part(7)));
    EXPECT_TRUE(r.far.awaitReply("Y7", 5000));
    EXPECT_EQ(r.finish(9), 1);
    std::string whole;
    for (int seq = 2; seq <= 8; ++seq) whole += part(seq);
    EXPECT_EQ(readFile(r.here.path + "/w.bin"), whole);
}

// Between files a damaged packet is asked for again at once, not left to the
// sender's time-out.
TEST(KermitReceiveWindowed, ADamagedPacketAfterTheFileIsAskedForAgain) {
    ScriptedReceive r;
    r.far.send(ScriptedSender::packet('D', 2, "all of it"));
    EXPECT_TRUE(r.far.awaitReply("Y2", 5000));
    r.far.send(ScriptedSender::packet('Z', 3, ""));
    EXPECT_TRUE(r.far.awaitReply("Y3", 5000));
    std::string end = ScriptedSender::packet('B', 4, "");
    end[end.size() - 2] ^= 0x01;
    r.far.send(end);
    auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(r.far.awaitReply("N4", 5000));
    EXPECT_LT(since(sent), std::chrono::milliseconds(1500));
    r.far.send(ScriptedSender::packet('B', 4, ""));
    EXPECT_TRUE(r.far.awaitReply("Y4", 5000));
    r.receiver.join();
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(readFile(r.here.path + "/w.bin"), "all of it");
}

namespace {

// C-Kermit with its defaults, in remote mode on a pseudo-terminal behind
// socat on 127.0.0.1 (the far end runs `script`), and `net` connected to it
// and attached as the port's line; the socat process.
const std::string kFarKermit = "timeout --foreground 60 kermit -Y -i -q -P -C 'set delay 0'";

pid_t farKermitOverTcp(const std::string& dir, const std::string& script, NetLine& net) {
    writeFile(dir + "/far.sh", script + "\n");
    int port = test::freePort();
    pid_t socat = spawnShell(dir, "exec timeout 90 socat TCP-LISTEN:" + std::to_string(port) +
                                      ",bind=127.0.0.1,reuseaddr EXEC:'sh far.sh',pty,raw,echo=0,setsid,ctty");
    for (int i = 0; i < 200 && !net.connect("127.0.0.1", port, 1000); ++i) usleep(25000);
    if (net.connected()) AttachLine(&net);
    return socat;
}

}  // namespace

// A network connection is a reliable line: over raw TCP, with C-Kermit's
// defaults on the far end (in remote mode on a pseudo-terminal behind socat),
// both directions stream, and the files arrive byte for byte.
TEST(KermitNetInterop, ATcpConnectionStreamsBothWaysWithCKermitsDefaults) {
    if (!have("kermit") || !have("socat")) GTEST_SKIP() << "C-Kermit or socat is not installed";
    TempDir here, there, config;
    ScopedProfile profile(config.path, {});
    const std::string down = nastyContent(300000, 5), up = nastyContent(200000, 6);
    writeFile(there.path + "/down.bin", down);
    writeFile(here.path + "/up.bin", up);
    NetLine net(NetKind::Tcp);
    pid_t socat = farKermitOverTcp(there.path, kFarKermit + " -s down.bin && exec " + kFarKermit + " -r", net);
    ASSERT_TRUE(net.connected());
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s/", here.path.c_str());
    transferRequest = TransferRequest{};
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_TRUE(kermit.streaming);
    transferRequest = TransferRequest{};
    transferRequest.fileList[0] = here.path + "/up.bin";
    transferRequest.fileCount = 1;
    EXPECT_EQ(KermitSend(), 1);
    EXPECT_TRUE(kermit.streaming);
    EXPECT_EQ(waitPeer(socat), 0);
    AttachLine(nullptr);
    EXPECT_TRUE(sameBytes(readFile(here.path + "/down.bin"), down));
    EXPECT_TRUE(sameBytes(readFile(there.path + "/up.bin"), up));
}

// A streaming sender gets no answers to wait for, and a NAK ends its transfer
// ("NAK received on reliable link"): a sender that pauses longer than the
// receiver's short wait (a slow source, a stalled network) is waited for.
TEST(KermitNetInterop, AStreamingSenderThatPausesIsWaitedForNotAskedAgain) {
    if (!have("kermit") || !have("socat")) GTEST_SKIP() << "C-Kermit or socat is not installed";
    TempDir here, there, config;
    ScopedProfile profile(config.path, {});
    const std::string down = nastyContent(200000, 7);
    writeFile(there.path + "/a.bin", down.substr(0, 80000));
    writeFile(there.path + "/b.bin", down.substr(80000));
    NetLine net(NetKind::Tcp);
    pid_t socat = farKermitOverTcp(there.path, "(cat a.bin; sleep 4; cat b.bin) | " + kFarKermit + " -s - -a down.bin", net);
    ASSERT_TRUE(net.connected());
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s/", here.path.c_str());
    transferRequest = TransferRequest{};
    EXPECT_EQ(KermitReceive(), 1);
    EXPECT_TRUE(kermit.streaming);
    EXPECT_EQ(waitPeer(socat), 0);
    AttachLine(nullptr);
    EXPECT_TRUE(sameBytes(readFile(here.path + "/down.bin"), down));
}
