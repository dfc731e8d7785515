// REXX scripts run by the program itself, headless: the script is the
// start-up script on the command line, the device a pseudo-terminal whose far
// end is this test (drawing a screen, answering prompts) or a real peer
// (lrzsz, C-Kermit) started when the script asks for it. Each script writes
// its answers to a result file; the test reads it and the files moved.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/Program.h"
#include "tests/support/Pty.h"
#include "tests/support/Relay.h"

namespace kv::test {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool reginaPresent() { return ::access("/usr/bin/regina", X_OK) == 0; }

// "key value" lines of a result file; a key without a value maps to "".
std::map<std::string, std::string> readResults(const std::string& path) {
    std::map<std::string, std::string> r;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::size_t sp = line.find(' ');
        r[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return r;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The test's end of the line: reads what the script puts on it and writes
// what a host would answer.
class FarEnd {
public:
    explicit FarEnd(int fd) : fd_(fd) {}
    // Waits for `text`; what came before it and the text itself are taken.
    bool expect(const std::string& text, int ms) {
        auto until = Clock::now() + milliseconds(ms);
        for (;;) {
            std::size_t at = seen_.find(text);
            if (at != std::string::npos) {
                seen_.erase(0, at + text.size());
                return true;
            }
            auto left = duration_cast<milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) > 0) {
                char buf[512];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
    }
    const std::string& seen() const { return seen_; }

private:
    int fd_;
    std::string seen_;
};

class RexxHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        if (!reginaPresent()) GTEST_SKIP() << "Regina REXX is not installed";
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.path + "/";
        ASSERT_TRUE(line.ok() && far.ok());
        // The program's device is a pty of its own; a relay joins it to the
        // pty whose slave the far end (test or peer) uses, as a null-modem
        // cable would.
        farName = ::ptsname(far.master);
        ASSERT_EQ(::symlink(::ptsname(line.master), (dir + "tty").c_str()), 0);
        cable = std::make_unique<Relay>(line.takeMaster(), far.takeMaster(), RelayOptions{});

        std::memset(&setup, 0, sizeof setup);
        setSetupDefaults(setup, dir);
        setup.initString[0] = 0;  // no modem on this line
        setup.hangupString[0] = 0;
        setup.emulation = 174;  // ANSI
        setup.stripAnsiCapture = 0;
        setup.localEcho = 0;
        setText(setup.capturePath, dir);
        setText(setup.downloadPath, dir + "down/");
        std::filesystem::create_directories(dir + "down");
        std::filesystem::create_directories(dir + "dl");
        setupFileName = dir + "setup.dat";
        ASSERT_EQ(saveSetup(), 1);
    }

    // Runs the program with `script` as its start-up script, the far end's
    // dialogue in `farEnd` meanwhile. When the script has written `lastLine` and
    // `afterScript` has run, the program is closed as Ctrl+C does; a run that
    // does not end in time is killed. Returns the exit status, -1 when it had
    // to be killed.
    int runScript(const std::string& script, const std::vector<std::string>& extraEnv,
                  const std::function<void(FarEnd&)>& farEnd,
                  const std::function<void(FarEnd&)>& afterScript = nullptr, int limitSeconds = 25) {
        // The device name field holds 11 characters: a relative link.
        std::vector<std::string> env = {"KAVRIX_TEST_RESULT=" + result(), "KAVRIX_TEST_DIR=" + dir};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
        pid_t pid = startProgram(KAVRIX_PROGRAM,
                                 {"--headless", "--quit-after", std::to_string(limitSeconds), "--device", "./tty",
                                  "--working-directory", dir, "--dump-screen", dir + "screen.txt",
                                  std::string(KAVRIX_PROGRAM_SCRIPTS) + "/" + script},
                                 {.home = dir, .errFile = dir + "stderr.txt", .cwd = dir, .env = env});
        if (pid == 0) return -2;
        auto deadline = Clock::now() + seconds(limitSeconds);
        FarEnd end(far.slave);
        if (farEnd) farEnd(end);
        // The script's last line, then a moment for its session to end.
        while (Clock::now() < deadline && readResults(result()).count(lastLine) == 0)
            std::this_thread::sleep_for(milliseconds(50));
        std::this_thread::sleep_for(milliseconds(300));
        if (afterScript) afterScript(end);
        ::kill(pid, SIGINT);
        return finishProgram(pid, seconds(10));
    }

    std::string result() const { return dir + "result.txt"; }
    // The results of a run whose session started: the scripts' first line
    // is "started", the descriptor and the device name the session was given.
    std::map<std::string, std::string> startedResults() const {
        auto r = readResults(result());
        EXPECT_EQ(r.count("started"), 1u) << "the start-up script's session never started\n" << log();
        EXPECT_NE(r["started"].find(" ./tty"), std::string::npos) << r["started"];
        return r;
    }
    std::string log() const { return readFile(dir + "stderr.txt"); }
    kv::Setup savedSetup() const {
        kv::Setup s{};
        std::string bytes = readFile(dir + "setup.dat");
        if (bytes.size() >= sizeof s) std::memcpy(&s, bytes.data(), sizeof s);
        return s;
    }

    TempDir tmp{"kvrxp"};
    std::string lastLine = "done";
    std::string dir, farName;
    PtyPair line, far;
    std::unique_ptr<Relay> cable;
};

TEST_F(RexxHeadless, RequestsAnswerForTheScreenTheFarEndDrew) {
    const std::string esc = "\x1b";
    const std::string captured = esc + "[1mBold" + esc + "[0m then STOP";
    auto t0 = Clock::now();
    int rc = runScript("screen.cmd", {}, [&](FarEnd& end) {
        ASSERT_TRUE(end.expect("SCREEN?\r", 15000)) << end.seen() << log();
        // Clear, a text at row 5 column 10, the cursor left at row 12 column 34.
        end.send(esc + "[2J" + esc + "[5;10HHello REXX" + esc + "[12;34H");
        ASSERT_TRUE(end.expect("CAPTURE?\r", 10000)) << end.seen() << log();
        end.send(captured);
    }, [&](FarEnd& end) {
        // The session has ended: the program reads the line again.
        end.send("\r\nBack at the terminal");
        std::this_thread::sleep_for(milliseconds(700));
    });
    auto took = duration_cast<milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(rc, 0) << log();
    auto r = startedResults();
    EXPECT_EQ(r["drawn"], "1");
    // The cursor, 0-based grid row and column. Clearing the screen started a
    // new page two rows below the bottom of the first (row 25), so the far
    // end's row 12 is grid row 27 + 11.
    EXPECT_EQ(r["row"], "38");
    EXPECT_EQ(r["column"], "33");
    EXPECT_EQ(r["line"], "[]");
    EXPECT_EQ(r["text"], "[Hello REXX]");
    EXPECT_EQ(r["before"], "[    ]");
    // Row 240 and the display's last column (79 in ANSI) cannot be read; 78 can.
    EXPECT_EQ(r["row240"], "[]");
    EXPECT_EQ(r["lastcol"], "[]");
    EXPECT_EQ(r["col78"], "[ ]");
    EXPECT_EQ(r["row242"], "[]");
    // A second capture is refused while the first runs; it holds the raw bytes.
    EXPECT_EQ(r["capture"], "1 0");
    EXPECT_EQ(r["captured"], "1");
    EXPECT_EQ(r["capoff"], "1");
    EXPECT_EQ(r["capoff2"], "0");
    std::string capture = readFile(dir + "cap.txt");
    EXPECT_NE(capture.find(captured), std::string::npos) << capture;
    EXPECT_EQ(capture.find("Hello REXX"), std::string::npos) << capture;
    EXPECT_FALSE(std::filesystem::exists(dir + "cap2.txt"));
    EXPECT_EQ(r["option"], "[]");
    EXPECT_EQ(r["dlpath"], "1");
    EXPECT_EQ(r["dial"], "0");
    EXPECT_EQ(r["dialfast"], "1");
    EXPECT_EQ(r["copy"], "[]");
    EXPECT_EQ(r["append"], "[]");
    EXPECT_EQ(r["paste"], "[hello world]");
    EXPECT_EQ(r["memo"], "[]");
    // The unknown code got no reply: the next request read its own answer.
    EXPECT_EQ(r["unknown"], "38");
    // Count 201 is an incorrect call that never reaches the program.
    EXPECT_EQ(r.count("big"), 0u);
    EXPECT_EQ(r["syntax"], "40");
    EXPECT_EQ(r["after"], "47");  // after the captured text
    // The option and the download path are the program's settings now.
    kv::Setup saved = savedSetup();
    EXPECT_EQ(saved.localEcho, 1);
    EXPECT_EQ(getText(saved.downloadPath), dir + "dl/");
    EXPECT_NE(readFile(dir + "screen.txt").find("Back at the terminal"), std::string::npos) << readFile(dir + "screen.txt");
    EXPECT_LT(took, 20000) << log();
}

// A peer run on the far end's line for one step of transfer.cmd, bounded.
int runPeer(const std::vector<std::string>& args, int fd, const std::string& where, int seconds = 20) {
    Child peer;
    if (!peer.start(args, fd, where, seconds)) return -2;
    return peer.wait((seconds + 5) * 1000);
}

TEST_F(RexxHeadless, ZmodemBothWaysAgainstLrzsz) {
    if (!have("sz") || !have("rz")) GTEST_SKIP() << "lrzsz is not installed";
    std::filesystem::create_directories(dir + "peer");
    const std::string incoming = pattern(48000, 1), outgoing = pattern(24000, 2);
    writeFile(dir + "peer/in.bin", incoming);
    writeFile(dir + "out.bin", outgoing);
    int szExit = -3, rzExit = -3;
    int rc = runScript("transfer.cmd", {"KAVRIX_TEST_STEPS=zrecv zsend", "KAVRIX_TEST_FILE=" + dir + "out.bin"},
                       [&](FarEnd& end) {
                           ASSERT_TRUE(end.expect("zrecv?\r", 15000)) << end.seen() << log();
                           szExit = runPeer({"sz", "-q", "in.bin"}, far.slave, dir + "peer");
                           ASSERT_TRUE(end.expect("zsend?\r", 10000)) << end.seen() << log();
                           rzExit = runPeer({"rz", "-q", "-y"}, far.slave, dir + "peer");
                       });
    EXPECT_EQ(rc, 0) << log();
    auto r = startedResults();
    EXPECT_EQ(szExit, 0);
    EXPECT_EQ(rzExit, 0);
    // Each request answers with the number of files moved, once moved; the
    // download went to the folder the script set.
    for (const char* step : {"zrecv_s", "zsend_s"}) RecordProperty(step, r[step]);
    EXPECT_EQ(r["zrecv"], "1") << log();
    EXPECT_EQ(r["zsend"], "1") << log();
    EXPECT_TRUE(readFile(dir + "dl/in.bin") == incoming) << "the received file differs";
    EXPECT_TRUE(readFile(dir + "peer/out.bin") == outgoing) << "the sent file differs";
}

TEST_F(RexxHeadless, KermitBothWaysAgainstCKermit) {
    if (!have("kermit")) GTEST_SKIP() << "C-Kermit is not installed";
    std::filesystem::create_directories(dir + "peer");
    const std::string outgoing = pattern(30000, 3), incoming = pattern(20000, 4);
    writeFile(dir + "out.bin", outgoing);
    writeFile(dir + "peer/in.bin", incoming);
    int receiverExit = -3, senderExit = -3;
    // C-Kermit opens the line itself; its standard input and output stay quiet.
    int none = ::open("/dev/null", O_RDWR);
    int rc = runScript("transfer.cmd", {"KAVRIX_TEST_STEPS=ksend krecv", "KAVRIX_TEST_FILE=" + dir + "out.bin"},
                       [&](FarEnd& end) {
                           ASSERT_TRUE(end.expect("ksend?\r", 15000)) << end.seen() << log();
                           receiverExit = runPeer({"kermit", "-Y", "-l", farName, "-b", "115200", "-i", "-q", "-P", "-r"},
                                                  none, dir + "peer");
                           ASSERT_TRUE(end.expect("krecv?\r", 10000)) << end.seen() << log();
                           senderExit = runPeer({"kermit", "-Y", "-l", farName, "-b", "115200", "-i", "-q", "-P", "-s",
                                                 "in.bin"},
                                                none, dir + "peer");
                       });
    ::close(none);
    EXPECT_EQ(rc, 0) << log();
    auto r = startedResults();
    EXPECT_EQ(receiverExit, 0);
    EXPECT_EQ(senderExit, 0);
    for (const char* step : {"ksend_s", "krecv_s"}) RecordProperty(step, r[step]);
    EXPECT_EQ(r["ksend"], "1") << log();
    EXPECT_EQ(r["krecv"], "1") << log();
    EXPECT_TRUE(readFile(dir + "peer/out.bin") == outgoing) << "the sent file differs";
    EXPECT_TRUE(readFile(dir + "dl/in.bin") == incoming) << "the received file differs";
}

// Whether the process has gone (a zombie nobody reaps counts as gone).
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The file behind a named semaphore, and its inode (0 when there is none).
std::string semaphoreFile(const std::string& name) { return "/dev/shm/sem." + name.substr(name.find_first_not_of('/')); }
ino_t inodeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class RexxHeadlessClosing : public RexxHeadless {
protected:
    // Closes the program while wait.cmd waits on a silent line; notes the
    // session's semaphore file and its inode as they were while it ran.
    void closeWhileWaiting() {
        lastLine = "waiting";
        auto t0 = Clock::now();
        rc = runScript("wait.cmd", {}, nullptr, [&](FarEnd&) {
            semaphore = semaphoreFile(readResults(result())["session"]);
            inode = inodeOf(semaphore);
        });
        took = duration_cast<milliseconds>(Clock::now() - t0).count();
        r = startedResults();
        // It existed while the session ran; one left behind is removed here
        // (a new one of the same name may belong to another program by now).
        leftBehind = inode != 0 && inodeOf(semaphore) == inode;
        if (leftBehind) std::filesystem::remove(semaphore);
    }
    int rc = -3;
    long long took = 0;
    std::map<std::string, std::string> r;
    std::string semaphore;
    ino_t inode = 0;
    bool leftBehind = false;
};

TEST_F(RexxHeadlessClosing, ClosingTheProgramEndsAScriptStillWaiting) {
    closeWhileWaiting();
    EXPECT_EQ(rc, 0) << log();
    EXPECT_LT(took, 15000) << log();
    EXPECT_EQ(r.count("done"), 0u);
    pid_t rexx = static_cast<pid_t>(std::atol(r["waiting"].c_str()));
    ASSERT_GT(rexx, 1) << r["waiting"];
    for (int i = 0; i < 40 && !processGone(rexx); ++i) std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(processGone(rexx)) << "the script's interpreter outlived the program";
    if (!processGone(rexx)) ::kill(rexx, SIGKILL);
}

// The program waits, when it closes, for the session's thread to finish its
// cleanup: no named semaphore is left in /dev/shm.
TEST_F(RexxHeadlessClosing, ClosingTheProgramRemovesTheSessionSemaphore) {
    closeWhileWaiting();
    EXPECT_EQ(rc, 0) << log();
    EXPECT_NE(inode, 0u) << semaphore;
    EXPECT_FALSE(leftBehind) << semaphore << " was left behind";
}

}  // namespace
}  // namespace kv::test
