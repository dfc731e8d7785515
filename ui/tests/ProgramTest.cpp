// The program end to end: a pseudo-terminal as the device, the receive thread,
// the capture of what arrives, and the kavrix executable run headless.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/Port.h"
#include "dial/DialDirectory.h"
#include "tests/support/PeerReady.h"
#include "tests/support/Program.h"
#include "tests/support/Pty.h"
#include "ui/Program.h"
#include "ui/Wiring.h"
#include "ui/tests/HubFixture.h"

extern char** environ;

namespace kv::test {
namespace {

class CaptureTest : public HubTest, public ::testing::WithParamInterface<int> {};

TEST_P(CaptureTest, AnsiSessionIsCapturedRawOrStripped) {
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    ASSERT_LT(pty.name.size(), sizeof setup.deviceName);
    setup.emulation = EMULATION_ANSI;
    setup.stripAnsiCapture = static_cast<std::uint16_t>(GetParam());
    setup.initString[0] = 0;
    setup.monitorDcd = 0;
    wireSubsystems();
    wireTerminalWindow(terminal, hub);
    ASSERT_EQ(StartCapture(dir + "cap", false), 1);
    OpenPort(pty.name.c_str(), 1, 0);
    const std::string session = "\x1b[31mHello\x1b[0m\r\n";
    ASSERT_EQ(write(pty.master, session.data(), session.size()), static_cast<ssize_t>(session.size()));
    for (int i = 0; i < 200 && screen.character(0, 4) != 'o'; ++i) host.pump(10);
    ClosePort();
    drain();
    StopCapture();
    unwireSubsystems();
    EXPECT_EQ(screen.character(0, 0), 'H');
    EXPECT_EQ(readFile(dir + "cap"), (GetParam() ? std::string("Hello\r\n") : session) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(StripOffAndOn, CaptureTest, ::testing::Values(0, 1));

// The process runKavrix started last (for a `during` that ends it early).
pid_t runningKavrix = 0;

// Runs kavrix with a bounded wait; `during` runs while it does, with the
// program's standard input. Returns its exit status (-1 when it had to be killed).
int runKavrix(const std::vector<std::string>& args, const std::string& errFile, const std::string& configHome,
              const std::function<void(int stdinFd)>& during, const std::vector<std::string>& extraEnv = {}) {
    int in[2];
    if (pipe(in) != 0) return -2;
    pid_t pid = startProgram(KAVRIX_PROGRAM, args,
                             {.home = configHome, .errFile = errFile, .stdinFd = in[0], .closeFds = {in[1]}, .env = extraEnv});
    close(in[0]);
    if (pid == 0) {
        close(in[1]);
        return -2;
    }
    runningKavrix = pid;
    if (during) during(in[1]);
    close(in[1]);
    return finishProgram(pid, std::chrono::seconds(30));
}

// The host side of a session: waits for the program to open the device, then
// writes the greeting and reads what comes back.
std::function<void(int)> hostSession(PtyPair& pty, const std::string& typed, std::string& fromProgram) {
    return [&pty, typed, &fromProgram](int stdinFd) {
        fromProgram = pty.readFor(800);
        const char host[] = "Hello from host\r\n";
        if (write(pty.master, host, sizeof host - 1) < 0) {}
        if (!typed.empty() && write(stdinFd, typed.data(), typed.size()) < 0) {}
        fromProgram += pty.readFor(700);
    };
}

TEST_F(HubTest, HeadlessProgramShowsWhatArrivesAndSendsWhatIsTyped) {
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    std::string dump = dir + "screen.txt", err = dir + "stderr.txt", sent;
    int rc = runKavrix({"--headless", "--quit-after", "2", "--device", pty.name, "--working-directory", dir,
                        "--dump-screen", dump},
                       err, dir, hostSession(pty, "typed\r", sent));
    EXPECT_EQ(rc, 0) << readFile(err);
    EXPECT_NE(readFile(dump).find("Hello from host"), std::string::npos) << readFile(dump);
    EXPECT_NE(sent.find("typed\r"), std::string::npos) << sent;
    // The exit went through the questions of the Exit command, answered by default.
    std::string log = readFile(err);
    EXPECT_NE(log.find("box: Kavrix: Close: "), std::string::npos) << log;
    // The device of the command line was for this run only.
    std::string saved = readFile(dir + "setup.dat");
    ASSERT_GE(saved.size(), 7000u);
    EXPECT_STREQ(saved.c_str(), "COM1");
}

TEST_F(HubTest, DesktopProgramOnPtyQuitsAfterTheTimeAndDumpsItsScreen) {
    // Tests and screenshots run the desktop for a while and read its screen.
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    std::string dump = dir + "screen.txt", err = dir + "stderr.txt", sent;
    int rc = runKavrix({"--quit-after", "3", "--device", pty.name, "--working-directory", dir, "--dump-screen", dump},
                       err, dir, hostSession(pty, "", sent), {"QT_QPA_PLATFORM=offscreen"});
    std::string log = readFile(err);
    if (log.find("headless") != std::string::npos) GTEST_SKIP() << "built without the desktop: " << log;
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(readFile(dump).find("Hello from host"), std::string::npos) << readFile(dump) << log;
    // The Exit questions were answered by their defaults and reported.
    EXPECT_NE(log.find("box: Kavrix: Close: "), std::string::npos) << log;
}

TEST_F(HubTest, StartupScriptRunsOnceTheWindowIsUp) {
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    { std::ofstream(dir + "startup.scr") << "puts \"first\\n\"\nwait_for \"from host\"\nputs \"answered\\n\"\n"; }
    std::string err = dir + "stderr.txt", sent;
    int rc = runKavrix({"--headless", "--quit-after", "2", "--device", pty.name, "--working-directory", dir}, err,
                       dir, hostSession(pty, "", sent));
    EXPECT_EQ(rc, 0) << readFile(err);
    std::size_t first = sent.find("first\r"), answered = sent.find("answered\r");
    EXPECT_NE(first, std::string::npos) << sent;
    EXPECT_NE(answered, std::string::npos) << sent;
    EXPECT_LT(first, answered);
    EXPECT_NE(readFile(err).find("dialog: Kavrix - " + dir + "startup.scr -> 1"), std::string::npos) << readFile(err);
}

// A saved setup whose scripts run without their dialog, on a line that gets
// no modem strings.
bool saveQuietScriptSetup(const std::string& dir) {
    setSetupDefaults(setup, dir);
    setup.showScriptDialog = 0;
    setup.initString[0] = 0;
    setup.hangupString[0] = 0;
    setupFileName = dir + "setup.dat";
    return saveSetup() == 1;
}

TEST_F(HubTest, StartupScriptRunsWithTheScriptDialogHidden) {
    ASSERT_TRUE(saveQuietScriptSetup(dir));
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    { std::ofstream(dir + "startup.scr") << "puts \"hidden\\n\"\n"; }
    std::string err = dir + "stderr.txt", sent;
    int rc = runKavrix({"--headless", "--quit-after", "2", "--device", pty.name, "--working-directory", dir}, err,
                       dir, [&](int) { sent = pty.readFor(1500); });
    EXPECT_EQ(rc, 0) << readFile(err);
    EXPECT_NE(sent.find("hidden\r"), std::string::npos) << sent << readFile(err);
}

TEST_F(HubTest, ScriptOpenedFromTheDesktopRunsWhateverItsPathLength) {
    // A Script Folder link or a file manager passes the whole path, often
    // longer than the setup's 79-character script field.
    ASSERT_TRUE(saveQuietScriptSetup(dir));
    const std::string folder = dir + std::string(90, 'd') + "/";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder + "opened from the desktop.scr") << "puts \"long path\\n\"\n"; }
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    std::string err = dir + "stderr.txt", sent;
    int rc = runKavrix({"--headless", "--quit-after", "2", "--device", pty.name, "--working-directory", dir,
                        folder + "opened from the desktop.scr"},
                       err, dir, [&](int) { sent = pty.readFor(1500); });
    EXPECT_EQ(rc, 0) << readFile(err);
    EXPECT_NE(sent.find("long path\r"), std::string::npos) << sent << readFile(err);
}

TEST_F(HubTest, ZmodemSendOfTheHostStartsTheAutomaticDownload) {
    if (access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed";
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    std::filesystem::create_directories(dir + "host");
    std::string payload;
    for (int i = 0; i < 30000; ++i) payload += static_cast<char>((i * 7919) >> 3);
    { std::ofstream(dir + "host/payload.bin", std::ios::binary) << payload; }
    // No modem on this line: an initialisation string left unread would be the
    // first thing the sender sees.
    setSetupDefaults(setup, dir);
    setup.initString[0] = 0;
    setup.hangupString[0] = 0;
    setupFileName = dir + "setup.dat";
    ASSERT_EQ(saveSetup(), 1);
    std::string err = dir + "stderr.txt";
    int szStatus = -1;
    int rc = runKavrix({"--headless", "--quit-after", "4", "--device", pty.name, "--working-directory", dir}, err,
                       dir, [&](int) {
                           test::waitForPeerOnLine(pty.name, "kavrix");
                           pty.readFor(800);
                           std::string cmd = "timeout 20 sz -q " + dir + "host/payload.bin <&" +
                                             std::to_string(pty.master) + " >&" + std::to_string(pty.master) + " 2>" + dir + "sz.err";
                           szStatus = std::system(cmd.c_str());
                       });
    EXPECT_EQ(rc, 0) << readFile(err);
    EXPECT_EQ(szStatus, 0) << readFile(dir + "sz.err");
    std::string received = readFile(dir + "download/payload.bin");  // a new setup downloads into download/
    EXPECT_EQ(received.size(), payload.size()) << readFile(err);
    EXPECT_TRUE(received == payload);
}

// A host that sends file after file (`sz a; sz b ...`): each new sender starts
// while the last download may still be saying goodbye, and each file arrives.
TEST_F(HubTest, HeadlessBackToBackZmodemSendsOfTheHostAllArrive) {
    if (access("/usr/bin/sz", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed";
    PtyPair pty{MasterUse::Peer};
    ASSERT_GE(pty.master, 0);
    std::filesystem::create_directories(dir + "host");
    constexpr int kRuns = 10;
    const int gapsMs[] = {0, 500, 1000, 2000};
    std::vector<std::string> payloads;
    for (int r = 0; r < kRuns; ++r) {
        std::string p;
        for (int i = 0; i < 8000 + r * 1111; ++i) p += static_cast<char>((i * 7919 + r * 31) >> 3);
        std::ofstream(dir + "host/file" + std::to_string(r) + ".bin", std::ios::binary) << p;
        payloads.push_back(p);
    }
    setSetupDefaults(setup, dir);
    setup.initString[0] = 0;
    setup.hangupString[0] = 0;
    setupFileName = dir + "setup.dat";
    ASSERT_EQ(saveSetup(), 1);
    std::string err = dir + "stderr.txt";
    std::vector<int> szStatus(kRuns, -1);
    runKavrix({"--headless", "--quit-after", "100", "--device", pty.name, "--working-directory", dir}, err, dir,
              [&](int) {
                  test::waitForPeerOnLine(pty.name, "kavrix");
                  pty.readFor(800);
                  for (int r = 0; r < kRuns; ++r) {
                      std::string cmd = "timeout 10 sz -q " + dir + "host/file" + std::to_string(r) + ".bin <&" +
                                        std::to_string(pty.master) + " >&" + std::to_string(pty.master) + " 2>>" +
                                        dir + "sz.err";
                      szStatus[r] = std::system(cmd.c_str());
                      std::this_thread::sleep_for(std::chrono::milliseconds(gapsMs[r % 4]));
                  }
                  pty.readFor(1500);
                  kill(runningKavrix, SIGTERM);
              });
    for (int r = 0; r < kRuns; ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        EXPECT_EQ(szStatus[r], 0) << readFile(dir + "sz.err");
        EXPECT_TRUE(readFile(dir + "download/file" + std::to_string(r) + ".bin") == payloads[r]) << readFile(err);
    }
}

TEST_F(HubTest, HeadlessProgramRefusesUnknownOptionsAndEndsWithoutADevice) {
    std::string err = dir + "stderr.txt";
    EXPECT_EQ(runKavrix({"--frobnicate"}, err, dir, nullptr), 2);
    EXPECT_NE(readFile(err).find("unknown option --frobnicate"), std::string::npos);
    // Device closed when idle: nothing opened, the program still runs and quits on time.
    setSetupDefaults(setup, dir);
    setup.closeDeviceWhenIdle = 1;
    setupFileName = dir + "setup.dat";
    ASSERT_EQ(saveSetup(), 1);
    EXPECT_EQ(runKavrix({"--headless", "--quit-after", "0", "--working-directory", dir}, err, dir, nullptr), 0)
        << readFile(err);
}

// A setup file the program cannot take is kept and the user told once; a FIFO
// in its place neither stops the start nor is replaced.
TEST_F(HubTest, HeadlessProgramKeepsAnUnknownSetupFileAndSaysSoOnce) {
    std::string err = dir + "stderr.txt";
    setSetupDefaults(setup, dir);
    setText(setup.version, "9.99");
    std::string future(reinterpret_cast<const char*>(&setup), sizeof setup);
    { std::ofstream(dir + "setup.dat", std::ios::binary) << future; }
    // The built-in modem as the device: the default COM1 is the machine's real ttyS0.
    std::vector<std::string> args = {"--headless", "--quit-after", "0", "--working-directory", dir, "--device", "VMODEM"};
    ASSERT_EQ(runKavrix(args, err, dir, nullptr), 0) << readFile(err);
    EXPECT_NE(readFile(err).find("it was kept as setup.dat.bak"), std::string::npos) << readFile(err);
    EXPECT_TRUE(readFile(dir + "setup.dat.bak") == future);
    ASSERT_EQ(runKavrix(args, err, dir, nullptr), 0) << readFile(err);
    EXPECT_EQ(readFile(err).find("setup.dat.bak"), std::string::npos) << readFile(err);

    unlink((dir + "setup.dat").c_str());
    ASSERT_EQ(mkfifo((dir + "setup.dat").c_str(), 0600), 0);
    ASSERT_EQ(runKavrix(args, err, dir, nullptr), 0) << "the program must not wait on the FIFO";
    EXPECT_NE(readFile(err).find("setup.dat is not a regular file"), std::string::npos) << readFile(err);
    struct stat st;
    ASSERT_EQ(lstat((dir + "setup.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(HubTest, SecondInstanceTakesTheNextQueueNumber) {
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    createInstanceQueue();
    EXPECT_EQ(instanceNumber, 0u);
    EXPECT_EQ(instanceQueueName, "\\QUEUES\\KAVRIX\\KV0.QUE");
    // Another program holds KV0 meanwhile (a lock of another open file description).
    int other = open((dir + "kavrix/KV0.QUE").c_str(), O_RDWR);
    closeInstanceQueue();
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    createInstanceQueue();
    EXPECT_EQ(instanceNumber, 1u);
    EXPECT_EQ(instanceQueueName, "\\QUEUES\\KAVRIX\\KV1.QUE");
    closeInstanceQueue();
    close(other);
    createInstanceQueue();  // a number given back is free again
    EXPECT_EQ(instanceNumber, 0u);
    closeInstanceQueue();
    unsetenv("XDG_RUNTIME_DIR");
}

// The lock directory must be this user's own: a symbolic link planted in its
// place, or a directory others can write, is refused and nothing is created in it.
TEST_F(HubTest, InstanceLockDirectoryMustBeAPrivateDirectory) {
    std::string elsewhere = dir + "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "kavrix").c_str()), 0);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    host.reports.clear();
    createInstanceQueue();
    closeInstanceQueue();
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/KV0.QUE"));
    ASSERT_FALSE(host.reports.empty());
    EXPECT_NE(host.reports.back().find("kavrix is a symbolic link"), std::string::npos) << host.reports.back();

    // A directory others may write into.
    unlink((dir + "kavrix").c_str());
    ASSERT_EQ(mkdir((dir + "kavrix").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir + "kavrix").c_str(), 0777), 0);
    host.reports.clear();
    createInstanceQueue();
    closeInstanceQueue();
    EXPECT_FALSE(std::filesystem::exists(dir + "kavrix/KV0.QUE"));
    ASSERT_FALSE(host.reports.empty());
    EXPECT_NE(host.reports.back().find("mode 0777, 0700 is needed"), std::string::npos) << host.reports.back();
    unsetenv("XDG_RUNTIME_DIR");

    // The same rules for any directory, and a missing one is created 0700.
    std::string problem;
    mode_t mask = umask(077);
    int fd = openPrivateDirectory(dir + "fresh", problem);
    umask(mask);
    EXPECT_GE(fd, 0) << problem;
    if (fd >= 0) close(fd);
    struct stat st;
    ASSERT_EQ(lstat((dir + "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    { std::ofstream(dir + "plain") << "x"; }
    EXPECT_EQ(openPrivateDirectory(dir + "plain", problem), -1);
    EXPECT_NE(problem.find("is not a directory"), std::string::npos) << problem;
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir + "fresh").c_str(), 65534, 65534), 0);
        EXPECT_EQ(openPrivateDirectory(dir + "fresh", problem), -1);
        EXPECT_NE(problem.find("belongs to another user"), std::string::npos) << problem;
    }
}

TEST_F(HubTest, NamedEntryIsDialedAtStartInsteadOfTheStartupScript) {
    setSetupDefaults(setup, dir);
    setup.initString[0] = 0;
    setup.hangupString[0] = 0;
    setupFileName = dir + "setup.dat";
    ASSERT_EQ(saveSetup(), 1);
    setDialWorkingDirectory(dir);
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    initNewEntry(dialDirectory[0], "Board");
    putField(dialDirectory[0].number, "5551234");
    writeDirectory(1);
    { std::ofstream(dir + "startup.scr") << "puts \"script\\n\"\n"; }
    PtyPair pty{MasterUse::Peer};  // a line where nobody answers the dial string
    ASSERT_GE(pty.master, 0);
    std::string err = dir + "stderr.txt", sent;
    EXPECT_EQ(runKavrix({"--headless", "--quit-after", "5", "--device", pty.name, "--working-directory", dir,
                         "Board"},
                        err, dir, [&](int) { sent = pty.readFor(4500); }),
              0);
    std::string log = readFile(err);
    EXPECT_EQ(sent.find("script"), std::string::npos) << sent;
    EXPECT_NE(log.find("dialog: Dialing - Board -> "), std::string::npos) << log;
    EXPECT_EQ(log.find("dialog: Kavrix - "), std::string::npos) << log;
}

TEST_F(HubTest, CommandLineNamesSetupScriptAndEntry) {
    setSetupDefaults(setup, dir);
    setup.baudRate = 19200;
    setupFileName = dir + "other.dat";
    ASSERT_EQ(saveSetup(), 1);
    ProgramOptions o;
    o.workingDirectory = dir;
    o.args = {"other.dat", "LOGIN.SCR", "My Board With A Very Long Name"};
    readCommandLine(o);
    EXPECT_EQ(setupFileName, dir + "other.dat");
    EXPECT_EQ(+setup.baudRate, 19200u);
    EXPECT_EQ(getText(setup.startupScript), "LOGIN.SCR");
    EXPECT_EQ(startupEntryName, "My Board With A Very");  // cut to the entry-name field
    EXPECT_EQ(+setup.dialAutoSelectedAtStart, 1);
    o.args = {};
    readCommandLine(o);
    EXPECT_EQ(setupFileName, dir + "setup.dat");
    EXPECT_TRUE(startupEntryName.empty());
}


// A VT100 host that clears the screen during a burst: 24 000 numbered lines with
// a clear (ESC[2J ESC[H, a reset, a change of the column mode) before every
// 24th. Each clear refreshes the window on its own;
// every received byte must still be shown exactly once and in order, which the
// stripped capture and the extended scroll-back (both fed by what is shown)
// record. The program runs 24 times, eight side by side, each on its own
// pseudo-terminal; the host ends each session once a cursor report shows that
// the whole burst was taken.
TEST_F(HubTest, HeadlessClearsDuringABurstShowEveryByteOnce) {
    constexpr int kRuns = 24;  // eight at a time
    constexpr int kLines = 24000;
    // The ways a host clears the screen, taken in turn.
    const char* const clears[] = {"\x1b[2J\x1b[H", "\x1b[2J\x1b[H", "\x1b" "c", "\x1b[?3h", "\x1b[2J\x1b[H", "\x1b[?3l"};
    std::string stream, shown;
    for (int i = 0; i < kLines; ++i) {
        if (i % 24 == 0) stream += clears[(i / 24) % 6];
        char line[16];
        std::snprintf(line, sizeof line, "%05d\r\n", i);
        stream += line;
        shown += std::string(line, 5) + "\r\n";  // CR gives CR LF, LF nothing
    }
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::string> dirs;
    for (int r = 0; r < kRuns; ++r) {
        std::string d = dir + "run" + std::to_string(r) + "/";
        std::filesystem::create_directories(d);
        setSetupDefaults(setup, d);
        setup.emulation = EMULATION_VT100;
        setup.initString[0] = 0;
        setup.hangupString[0] = 0;
        setup.showScriptDialog = 0;
        setup.stripAnsiCapture = 1;
        setup.saveExtScroll = 1;
        setup.extScrollBlocks = 64;
        setText(setup.capturePath, d);
        setupFileName = d + "setup.dat";
        ASSERT_EQ(saveSetup(), 1);
        // The script ends the program once the host says the burst is over.
        { std::ofstream(d + "startup.scr") << "capture_on(\"cap.txt\")\nputs \"ready\\n\"\nwait_for \"BYE\"\nexit\n"; }
        ptys.push_back(std::make_unique<PtyPair>(MasterUse::Peer));
        ASSERT_GE(ptys.back()->master, 0);
        dirs.push_back(d);
    }
    std::vector<int> rcs(kRuns, -3);
    std::vector<std::thread> runs;
    for (int r = 0; r < kRuns; ++r) {
        if (r % 8 == 0)
            for (auto& t : runs) t.join();
        if (r % 8 == 0) runs.clear();
        runs.emplace_back([&, r] {
            PtyPair& pty = *ptys[r];
            rcs[r] = runKavrix({"--headless", "--quit-after", "25", "--device", pty.name, "--working-directory",
                                dirs[r]},
                               dirs[r] + "stderr.txt", dirs[r], [&](int) {
                                   std::string got;
                                   for (int i = 0; i < 40 && got.find("ready") == std::string::npos; ++i)
                                       got += pty.readFor(100);
                                   const char* p = stream.data();
                                   std::size_t left = stream.size();
                                   while (left > 0) {
                                       ssize_t w = write(pty.master, p, left);
                                       if (w <= 0) break;
                                       p += w;
                                       left -= static_cast<std::size_t>(w);
                                   }
                                   // The cursor report comes once everything before it was shown.
                                   const char ask[] = "\x1b[6n";
                                   if (write(pty.master, ask, sizeof ask - 1) < 0) {}
                                   got.clear();
                                   for (int i = 0; i < 200 && got.find('R') == std::string::npos; ++i)
                                       got += pty.readFor(100);
                                   if (write(pty.master, "BYE", 3) < 0) {}
                               });
        });
    }
    for (auto& t : runs) t.join();
    for (int r = 0; r < kRuns; ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        EXPECT_EQ(rcs[r], 0) << readFile(dirs[r] + "stderr.txt");
        auto drop = [](std::string& s, const std::string& tail) {
            if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0)
                s.resize(s.size() - tail.size());
        };
        std::string cap = readFile(dirs[r] + "cap.txt");
        std::string scroll = readFile(dirs[r] + "escroll.dat");
        drop(cap, "\r\n");  // closing the capture ends its line
        // The end of the session may be shown in part before the exit.
        for (const char* bye : {"BYE", "BY", "B"}) {
            drop(cap, bye);
            drop(scroll, bye);
        }
        EXPECT_EQ(cap.size(), shown.size());
        EXPECT_TRUE(cap == shown) << "capture differs at byte " << std::mismatch(cap.begin(), cap.end(), shown.begin(), shown.end()).first - cap.begin();
        EXPECT_EQ(scroll.size(), shown.size());
        EXPECT_TRUE(scroll == shown) << "scroll-back differs at byte "
                                     << std::mismatch(scroll.begin(), scroll.end(), shown.begin(), shown.end()).first - scroll.begin();
    }
}

}  // namespace
}  // namespace kv::test
