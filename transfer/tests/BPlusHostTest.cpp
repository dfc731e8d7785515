// B+ transfers against the host simulator (bplus_host.py) over a pty pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "core/tests/PortTestSupport.h"
#include "platform/Devices.h"
#include "platform/FdLine.h"
#include "tests/support/Files.h"
#include "transfer/tests/SmallDisk.h"
#include "transfer/BPlus.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"
#include "transfer/TransferStart.h"

using namespace kv;
using kv::test::readFile;
using kv::test::TempDir;
using kv::test::writeFile;

namespace {

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Every byte value, the protocol's control bytes and the high range often.
std::string nastyContent(std::size_t n, unsigned seed) {
    // The fixed seed makes a failing transfer repeatable. A third of the bytes come from the
    // special list, so quoting is exercised all through the file, not just by chance.
    std::mt19937 rng(seed);
    const char special[] = {0x03, 0x05, 0x10, 0x11, 0x13, 0x15, 0x00, char(0x91), char(0x93), char(0x83), 'B'};
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(i % 3 == 0 ? special[rng() % sizeof special] : char(rng() & 0xFF));
    return s;
}

::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // Reports a position instead of printing kilobytes of binary. If one string is the beginning
    // of the other, the position is the length of the shorter one.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                         << ", first difference at byte " << i;
}

// A bit-by-bit CRC-16 (0x1021, initial 0xFFFF), apart from the table the program uses.
unsigned crcBitwise(const std::string& data) {
    // Each byte enters at the top of the register, and eight shifts then apply the polynomial
    // whenever the bit falling out is 1. The masks keep the value to 16 bits, because unsigned is
    // wider.
    unsigned v = 0xFFFF;
    for (unsigned char c : data) {
        v ^= static_cast<unsigned>(c) << 8;
        for (int k = 0; k < 8; ++k) v = (v & 0x8000) ? ((v << 1) ^ 0x1021) & 0xFFFF : (v << 1) & 0xFFFF;
    }
    return v;
}

// Each text passed to the status hook, in order. It is global because the hook's lambda captures
// nothing.
std::vector<std::string> shown;
std::string cancelOn;  // the user presses Cancel when this text is shown

// The program's end is the pty master, wrapped in an FdLine; the simulator opens the slave by name
// as its terminal. Files the program stores or sends lie in here, the host's files and its report
// in there. A test starts the host, runs the worker on its own thread, then collects the host's
// exit status before it reads the report.
class BPlusHost : public ::testing::Test {
protected:
    int master = -1, slave = -1;
    std::string slaveName;
    FdLine* line = nullptr;
    TempDir here, there;
    std::string reportPath;
    pid_t peer = -1;

    void SetUp() override {
        // TearDown also runs after a skip, so it has to cope with members that still hold their
        // initial values: line is null, and slave and peer are -1.
        if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slaveName = name;
        termios t;
        // Without raw mode the terminal layer would echo bytes, translate line ends and act on
        // control characters such as 0x03 and 0x11, all of which occur in the test data.
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        line = new FdLine(master, true);
        line->makeRaw();
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        AttachLine(line);
        // Drops bytes an earlier test may have left in the shared input buffer, which would
        // otherwise be read as the start of this transfer.
        protocolInput.count = protocolInput.position = 0;
        std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s/", here.path.c_str());
        setup.cisBRecovery = 1;
        portSettings.baud = 38400;
        transferRequest = TransferRequest{};
        // Pauses return at once, so the tests do not spend their time sleeping.
        transferHooks.sleep = [](int) {};
        shown.clear();
        cancelOn.clear();
        // Runs inside the worker, so a cancel falls at a known point of the transfer and not after
        // some delay. The text must match cancelOn exactly.
        transferHooks.statusShown = [](const char* text) {
            shown.emplace_back(text);
            if (!cancelOn.empty() && cancelOn == text) transferRequest.abortRequested = 1;
        };
        ASSERT_EQ(BPlusInit(), 1);
        bplusLink.byteTimeout = 5;  // a lost host ends a test in under a minute
        reportPath = there.path + "/report.txt";
    }
    void TearDown() override {
        // A test that stopped at a failed ASSERT has not collected its host yet. Doing it here
        // leaves no child process behind to disturb the next test.
        if (peer > 0) waitPeer();
        BPlusRelease();
        cisBHooks = CisBHooks{};
        // A null worker clears the entry, so later tests do not find the B+ workers still
        // registered. The automatic protocol has an entry for downloads only.
        for (auto [protocol, direction] : {std::pair{CisB, kUploadDirection}, {CisB, kDownloadDirection},
                                           {CisBAuto, kDownloadDirection}})
            registerTransferWorker(protocol, direction, nullptr);
        transferHooks = TransferHooks{};
        AttachLine(nullptr);
        delete line;
        if (slave >= 0) close(slave);
    }

    void startHost(const std::string& args) {
        const char* src = std::getenv("KAVRIX_SOURCE_DIR");
        std::string script = std::string(src ? src : "..") + "/transfer/tests/bplus_host.py";
        // Two limits keep a stuck host from blocking the blocking waitpid forever: the script is
        // given 30 seconds, and the timeout command ends it after 40.
        std::string command = "timeout 40 python3 " + script + " --tty " + slaveName + " --report " + reportPath +
                              " --timeout 30 " + args;
        peer = fork();
        if (peer == 0) {
            int devnull = open("/dev/null", O_RDWR);
            // Standard input and output go to /dev/null because the host talks through the pty it
            // opens by name. Standard error stays, so a Python error still shows in the test log.
            dup2(devnull, 0);
            dup2(devnull, 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves without running the exit handlers and
            // flushing the buffers the child has copied from the test program.
            _exit(127);
        }
    }
    int waitPeer() {
        int status = 0;
        waitpid(peer, &status, 0);
        // Marks the host as collected, so TearDown does not wait for it a second time.
        peer = -1;
        // A host killed by a signal gives -1, which matches none of the statuses the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string report() { return readFile(reportPath); }

    // The menu start: the transfer thread answers as after ENQ, then the host decides.
    std::uint16_t runManual(int direction) {
        // The worker function is called directly, not through StartTransferThread, so its return
        // value is the result of the transfer and the test goes on only when it has ended.
        transferRequest.protocol = CisB;
        return direction == kUploadDirection ? UploadThread() : DownloadThread();
    }
    bool wasShown(const std::string& text) {
        for (const auto& s : shown)
            if (s == text) return true;
        return false;
    }
};

}  // namespace

TEST_F(BPlusHost, DownloadWithCrcAndFullPackets) {
    std::string data = nastyContent(5000, 1);
    writeFile(there.path + "/file.bin", data);
    startHost("--mode download --file " + there.path + "/file.bin --name FILE.BIN --info");
    EXPECT_EQ(runManual(kDownloadDirection), 1);
    // The host has to agree that the transfer went well. Its report is read after it has exited,
    // when the file is complete.
    EXPECT_EQ(waitPeer(), 0) << report();
    EXPECT_TRUE(sameBytes(readFile(here.path + "/FILE.BIN"), data));
    std::string r = report();
    EXPECT_NE(r.find("enq-ok\n"), std::string::npos) << r;
    // This side's parameters: 2 ahead both ways, 8 blocks, CRC, level 1, the
    // default quote set, download resume 2, file information.
    EXPECT_NE(r.find("plus 2b0202080101001400d40000000000020001\n"), std::string::npos) << r;
    EXPECT_NE(r.find("done\n"), std::string::npos) << r;
    EXPECT_TRUE(wasShown("Check = CRC"));
    EXPECT_STREQ(transferProgress.fileSize, "5000");
    EXPECT_STREQ(transferProgress.protocolName, "CIS B");
}

TEST_F(BPlusHost, ShortPlusPacketMeansChecksumAndNoResume) {
    std::string data = nastyContent(3000, 2);
    writeFile(there.path + "/short.txt", data);
    // A file of this name is already there, which would invite a resume. The short packet does not
    // offer one, so the old text must be gone and no resume request may reach the host.
    writeFile(here.path + "/short.txt", "an older partial copy");
    startHost("--mode download --file " + there.path + "/short.txt --short-plus");
    EXPECT_EQ(runManual(kDownloadDirection), 1);
    EXPECT_EQ(waitPeer(), 0) << report();
    EXPECT_TRUE(sameBytes(readFile(here.path + "/short.txt"), data));
    EXPECT_EQ(report().find("resume"), std::string::npos);
    EXPECT_TRUE(wasShown("Check = Checksum"));
}

TEST_F(BPlusHost, CorruptedPacketAndHighQuotingStillDeliverTheFile) {
    std::string data = nastyContent(6000, 3);
    writeFile(there.path + "/q.bin", data);
    startHost("--mode download --file " + there.path + "/q.bin --corrupt 1 --quote 91,93,00");
    EXPECT_EQ(runManual(kDownloadDirection), 1);
    EXPECT_EQ(waitPeer(), 0) << report();
    EXPECT_TRUE(sameBytes(readFile(here.path + "/q.bin"), data));
    // The damaged packet must have been refused once. Without this check the test would also pass
    // if the host had never damaged anything.
    EXPECT_NE(report().find("nak\n"), std::string::npos) << report();
}

TEST_F(BPlusHost, AutomaticStartReadsTheFirstPacketAfterItsLeadIn) {
    std::string data = nastyContent(2500, 4);
    writeFile(there.path + "/auto.bin", data);
    startHost("--mode download --file " + there.path + "/auto.bin");
    // What the receive loop does: answer the ENQ, then take DLE 'B' off the line.
    SetProtocolLine(true);
    // The protocol mode is switched on before this answer, since the host's next bytes already
    // belong to the first packet.
    BPlusAnswerEnq();
    // Taking these two bytes here means that the worker must start at the sequence digit. The zero
    // receiveErrors at the end shows that it did not stumble over the absent lead-in.
    EXPECT_EQ(ReadProtocolByte(10), 0x10);
    EXPECT_EQ(ReadProtocolByte(10), 'B');
    transferRequest.protocol = CisBAuto;
    EXPECT_EQ(DownloadThread(), 1);
    EXPECT_EQ(waitPeer(), 0) << report();
    EXPECT_TRUE(sameBytes(readFile(here.path + "/auto.bin"), data));
    EXPECT_EQ(bplusTransfer.receiveErrors, 0u);
}

TEST_F(BPlusHost, UploadSurvivesAHostNakWithPacketsOutstanding) {
    std::string data = nastyContent(9000, 5);
    writeFile(here.path + "/up.bin", data);
    startHost("--mode upload --file " + there.path + "/got.bin --name up.bin --nak 2 --quote 91,00");
    EXPECT_EQ(runManual(kUploadDirection), 1);
    EXPECT_EQ(waitPeer(), 0) << report();
    EXPECT_TRUE(sameBytes(readFile(there.path + "/got.bin"), data));
    EXPECT_NE(report().find("refused 2\n"), std::string::npos) << report();
    EXPECT_GE(bplusTransfer.sendErrors, 1u);
    // File bytes count once, although the refused packet and those after it went over the line
    // again.
    EXPECT_EQ(bplusTransfer.bytesSent, 9000);
}

TEST_F(BPlusHost, ResumeSendsLengthAndCrcOfThePartialFile) {
    std::string data = nastyContent(30000, 6);
    writeFile(there.path + "/big.bin", data);
    // The partial file is a true beginning of the big one, so the host accepts its CRC and sends
    // the rest. With other contents it would prove nothing about joining the two parts.
    writeFile(here.path + "/big.bin", data.substr(0, 10000));
    startHost("--mode download --file " + there.path + "/big.bin");
    EXPECT_EQ(runManual(kDownloadDirection), 1);
    EXPECT_EQ(waitPeer(), 0) << report();
    EXPECT_TRUE(sameBytes(readFile(here.path + "/big.bin"), data));
    std::string r = report();
    // The CRC covers just the 10000 bytes already here, and it is worked out by the separate
    // bitwise routine, so a fault in the program's table could not hide.
    EXPECT_NE(r.find("resume 10000 " + std::to_string(crcBitwise(data.substr(0, 10000))) + "\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("refused-resume"), std::string::npos) << r;
    EXPECT_STREQ(transferProgress.protocolName, "Resume CIS B");
}

TEST_F(BPlusHost, RefusedResumeStartsTheFileOver) {
    std::string data = nastyContent(4000, 7);
    writeFile(there.path + "/again.bin", data);
    // Writing 4000 bytes over these 6000 without cutting the file would leave 2000 old bytes at
    // the end, which the comparison would show.
    writeFile(here.path + "/again.bin", std::string(6000, 'x'));  // longer than the new file
    startHost("--mode download --file " + there.path + "/again.bin --refuse-resume");
    EXPECT_EQ(runManual(kDownloadDirection), 1);
    EXPECT_EQ(waitPeer(), 0) << report();
    EXPECT_TRUE(sameBytes(readFile(here.path + "/again.bin"), data));
    EXPECT_NE(report().find("refused-resume\n"), std::string::npos);
}

TEST_F(BPlusHost, HostileNamesStayInTheDownloadDirectory) {
    writeFile(there.path + "/x.txt", "payload");
    startHost("--mode download --file " + there.path + "/x.txt --name ../../evil.txt");
    EXPECT_EQ(runManual(kDownloadDirection), 1);
    EXPECT_EQ(waitPeer(), 0) << report();
    // The directories in the host's name are dropped and the last part is used, so the transfer
    // succeeds under a harmless name instead of failing.
    EXPECT_EQ(readFile(here.path + "/evil.txt"), "payload");
    EXPECT_FALSE(exists(here.path + "/../evil.txt"));

    // An upload of a file outside the download directory is refused.
    writeFile(there.path + "/secret.txt", "secret");
    // For an upload the host names the file it wants. An absolute path into the other directory
    // must be refused even though the file exists and can be read.
    startHost("--mode upload --file " + there.path + "/got.txt --name " + there.path + "/secret.txt");
    EXPECT_EQ(runManual(kUploadDirection), 0);
    // The simulator exits with 4 here and in the full disk test, where the program sends it a
    // failure packet.
    EXPECT_EQ(waitPeer(), 4) << report();
    EXPECT_NE(report().find("failure MCannot access file \n"), std::string::npos) << report();
    EXPECT_FALSE(exists(there.path + "/got.txt"));
}

TEST_F(BPlusHost, FailuresAreReportedBothWays) {
    // Each case gives the host's arguments, what the host must have recorded, what the user must
    // have seen, and the status text that triggers a cancel, if there is one. The cancelled
    // download has a file name of its own, so nothing it leaves can pass for a partial f.bin in
    // the last case.
    struct Case { std::string args; std::string hostSaw; std::string shownText; std::string cancel; } cases[] = {
        {"--mode download --direction X", "failure NNot implemented\n", "Invalid transfer direction", ""},
        {"--mode download --type Z", "failure NNot implemented\n", "Invalid transfer type", ""},
        {"--mode download --name cancel.bin", "failure ATransfer cancelled\n", "Transfer abort acknowledged", "Check = CRC"},
        {"--mode download --fail-after 2", "sent-failure\n", "B protocol Failure: Host gave up", ""},
    };
    writeFile(there.path + "/f.bin", nastyContent(5000, 8));
    for (const auto& c : cases) {
        // These three outlive a transfer. An abort flag left from the cancelled case would stop
        // the next one as well, and an old status text could satisfy its check.
        shown.clear();
        cancelOn = c.cancel;
        transferRequest.abortRequested = 0;
        startHost(c.args + " --file " + there.path + "/f.bin");
        EXPECT_EQ(runManual(kDownloadDirection), 0) << c.args;
        // Collected before the report is read and before the next host opens the same terminal.
        waitPeer();
        EXPECT_NE(report().find(c.hostSaw), std::string::npos) << c.args << "\n" << report();
        EXPECT_TRUE(wasShown(c.shownText)) << c.args;
    }
    // The partial file of the failed download stays for a later resume.
    EXPECT_EQ(readFile(here.path + "/f.bin").size(), 2048u);
}

// A full disk: the download fails with "Disk write error", the host is told,
// and the file of the same name that was there stays whole.
TEST_F(BPlusHost, FullDiskFailsAndKeepsTheOldFile) {
    test::SmallDisk disk;
    REQUIRE_SMALL_DISK(disk);
    std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", disk.path().c_str());
    // With recovery on, as SetUp leaves it, the old big.bin could be offered as a partial file to
    // continue. Here it has to be a finished file that is being replaced.
    setup.cisBRecovery = 0;
    const std::string old = nastyContent(200000, 9);
    writeFile(disk.path() + "big.bin", old);
    writeFile(there.path + "/big.bin", nastyContent(1500000, 10));
    startHost("--mode download --file " + there.path + "/big.bin --name big.bin");
    EXPECT_EQ(runManual(kDownloadDirection), 0);
    EXPECT_EQ(waitPeer(), 4) << report();
    EXPECT_NE(report().find("failure IDisk write error"), std::string::npos) << report();
    EXPECT_TRUE(wasShown("Disk write error"));
    // Compared inside EXPECT_TRUE so that a failure does not print 200000 bytes of binary.
    EXPECT_TRUE(readFile(disk.path() + "big.bin") == old);
    // Nothing but the old file may remain; a leftover partial copy would keep the small disk full.
    EXPECT_EQ(disk.names(), std::vector<std::string>{"big.bin"});
}

namespace {

// The whole automatic start: the receive loop sees the host's ENQ and answers
// it, sees DLE 'B' and asks the client window for the download, which runs on
// the transfer thread.
struct BPlusReceiveLoop : ::testing::Test {
    test::PortStateGuard guard;
    test::RecordingUi rec;
    int master = -1, slave = -1;
    std::string slaveName;
    TempDir here, there;

    void SetUp() override {
        if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
        setUi(&rec);
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slaveName = name;
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        // The opener works on a duplicate, so closing the port leaves master open for TearDown to
        // close. The non-blocking flag belongs to the open file description that both descriptors
        // share, and so it holds for master too.
        int fd = master;
        registerInProcessDevice("KVBPLUS", [fd]() -> std::unique_ptr<Line> {
            int copy = dup(fd);
            if (copy < 0) return nullptr;
            fcntl(copy, F_SETFL, fcntl(copy, F_GETFL) | O_NONBLOCK);
            auto line = std::make_unique<FdLine>(copy, true);
            line->makeRaw();
            return line;
        });
        std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s/", here.path.c_str());
        setup.autoCisB = 1;
        portSettings.baud = 38400;
        transferRequest = TransferRequest{};
        ASSERT_EQ(BPlusInit(), 1);
        bplusLink.byteTimeout = 5;
    }
    void TearDown() override {
        // The transfer thread uses the port and the B+ buffers, so it has to finish before either
        // is taken away.
        WaitTransferThread(60000);
        ClosePort();
        BPlusRelease();
        for (auto [protocol, direction] : {std::pair{CisB, kUploadDirection}, {CisB, kDownloadDirection},
                                           {CisBAuto, kDownloadDirection}})
            registerTransferWorker(protocol, direction, nullptr);
        transferHooks = TransferHooks{};
        // The opener remembers the number of master. It is removed before the close, since the
        // system may give that number to another file.
        registerInProcessDevice("KVBPLUS", nullptr);
        setUi(nullptr);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

}  // namespace

TEST_F(BPlusReceiveLoop, HostEnqStartsTheDownload) {
    test::UiThread uiThread;
    std::atomic<int> starts{0};
    // Plays the client window. Other messages are ignored, and the count shows whether one ENQ
    // leads to more than one start.
    uiThread.onClient = [&](const Message& m) {
        if (m.msg != WMU_AUTO_CISB) return;
        ++starts;
        // Protocol and direction are set before the thread starts, because they select the worker
        // it runs.
        transferRequest.protocol = CisBAuto;
        transferRequest.transferDirection = kDownloadDirection;
        StartTransferThread();
    };
    // The port is open before the host is started, so the receive loop is already listening when
    // the ENQ arrives.
    ASSERT_EQ(OpenPort("KVBPLUS", 1, 0), 1);
    std::string data = nastyContent(7000, 9);
    writeFile(there.path + "/host.bin", data);
    std::string report = there.path + "/report.txt";
    const char* src = std::getenv("KAVRIX_SOURCE_DIR");
    std::string command = "timeout 40 python3 " + std::string(src ? src : "..") +
                          "/transfer/tests/bplus_host.py --tty " + slaveName + " --report " + report +
                          " --timeout 30 --send-enq --mode download --file " + there.path + "/host.bin";
    pid_t peer = fork();
    if (peer == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // The host finishes first, but the transfer thread may still be closing the file. Its end is
    // awaited below before the contents are compared.
    waitpid(peer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(report);
    EXPECT_TRUE(WaitTransferThread(20000));
    EXPECT_EQ(starts.load(), 1);
    EXPECT_TRUE(sameBytes(readFile(here.path + "/host.bin"), data));
    EXPECT_NE(readFile(report).find("enq-ok\n"), std::string::npos);
}
