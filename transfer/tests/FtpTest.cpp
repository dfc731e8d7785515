/*
 * Checks FTP transfers at two levels. The FtpTransfer tests start a Python FTP server as a child
 * process, load the FTP library and move files between temporary directories, either by calling
 * the library's entries directly or by way of the dialog and its job thread. The FtpDialog test
 * replaces the entries in the global ftpApi with recording stubs, to see what the dialog passes on
 * without any network. Settings, library entries and the user interface pointer are globals, so
 * each test that changes them has to put them back. The last tests cover where the library is
 * looked for and what happens when it is missing.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "transfer/Ftp.h"
#include "transfer/tests/XyTestSupport.h"

using namespace kv;
using namespace kv::test;

namespace {

// The server binds to port 0, so the system picks a free port and parallel runs do not collide.
// The port is printed as the first line, flushed at once because output to a pipe is otherwise
// buffered and the parent would wait for it. The short delay after a failed login keeps the
// refused login test quick.
const char kServerScript[] = R"(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user("alice", "s3cret pass", sys.argv[1], perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.auth_failed_timeout = 0.05
server = FTPServer(("127.0.0.1", 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(timeout=0.2)
)";

// A pyftpdlib server on 127.0.0.1 serving root, ended with the test.
class FtpServer {
public:
    // Starts the server and returns once its port is known. A failure is not reported here: port_
    // stays 0, which the fixture checks with an ASSERT.
    explicit FtpServer(const std::string& root, const std::string& scriptPath) {
        writeFile(scriptPath, kServerScript);
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        // The child's standard output becomes the pipe. The timeout command ends the server after
        // 60 seconds even if the test program dies before its destructor runs. If exec fails,
        // _exit leaves without running the parent's exit handlers in the copied process.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl("/usr/bin/timeout", "timeout", "60", "/usr/bin/python3", scriptPath.c_str(), root.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        // A read may return only part of the line, so reading goes on until the newline. It stops
        // when nothing arrives for 10 seconds, or when the child has closed its end. The text is
        // then empty or partial, and atoi gives 0 for an empty one.
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[64];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        port_ = std::atoi(line.c_str());
    }
    ~FtpServer() {
        // The process signalled is the timeout command, which passes SIGTERM on to the server it
        // runs.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs. The loop therefore waits
            // up to 300 times 10 ms, or 3 seconds, and also collects the child so that no zombie
            // remains.
            for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

bool havePyftpdlib() {
    // The import is tried with the same interpreter that later runs the server, since another
    // Python on the machine may have different modules.
    return std::system("timeout 20 /usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") == 0;
}

// Gives each test its own server, a directory it serves (remote), a local directory and one for
// the server script. A test file is prepared and checked directly on disk on either side, so only
// the transfer itself goes through FTP.
class FtpTransfer : public ::testing::Test {
protected:
    std::string remote, local, work;
    std::unique_ptr<FtpServer> server;
    RecordingHost host;

    // Member initialisers run before SetUp, so this copy is taken before downloadPath is changed.
    kv::Setup savedSetup = setup;  // the settings the other tests expect

    void SetUp() override {
#ifndef KV_FTPAPI_PATH
        GTEST_SKIP() << "the FTP library is not built (no libcurl)";
#else
        // TearDown still runs after a skip. The server pointer is then null and the directory
        // names are empty.
        if (!havePyftpdlib()) GTEST_SKIP() << "pyftpdlib is not installed";
        remote = makeTempDir();
        local = makeTempDir();
        work = makeTempDir();
        ::setenv("KAVRIX_FTPAPI", KV_FTPAPI_PATH, 1);
        std::snprintf(setup.downloadPath, sizeof setup.downloadPath, "%s", local.c_str());
        ASSERT_TRUE(LoadFtpLibrary());
        server = std::make_unique<FtpServer>(remote, work + "server.py");
        ASSERT_GT(server->port(), 0);
        setUi(&host);
#endif
    }
    void TearDown() override {
        setup = savedSetup;
        // The server is stopped before the directories it serves are removed.
        server.reset();
        UnloadFtpLibrary();
        setUi(nullptr);
        for (const auto& d : {remote, local, work}) removeTree(d);
    }
    // Joins the local directory and localName, so an empty localName passes the directory itself,
    // ending in '/'. Mode "w" replaces and "a" appends; type 1 is ASCII and 3 is binary. The
    // result is 0 on success or an error code.
    int get(const std::string& localName, const std::string& remoteName, const char* mode, int type,
            const char* password = "s3cret pass") {
        return ftpApi.ftpget(server->host().c_str(), "alice", password, "", (local + localName).c_str(),
                             remoteName.c_str(), mode, type);
    }
    int put(const std::string& localName, const std::string& remoteName, const char* mode, int type) {
        return ftpApi.ftpput(server->host().c_str(), "alice", "s3cret pass", "", (local + localName).c_str(),
                             remoteName.c_str(), mode, type);
    }
};

#if defined(KV_BUILD_TREE) && defined(KV_CMAKE)
TEST_F(FtpTransfer, TheInstalledBackendMovesFilesAgainstARealServer) {
    // What `cmake --install` ships is the backend an installed program loads.
    const std::string prefix = makeTempDir();
    std::string cmd = "timeout 120 " + std::string(KV_CMAKE) + " --install '" + KV_BUILD_TREE + "' --prefix '" +
                      prefix + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string installed = prefix + "lib/kavrix/libftpapi.so";
    ASSERT_EQ(::access(installed.c_str(), R_OK), 0) << installed;
    // SetUp has already loaded the library from the build tree. It is unloaded first, so that the
    // calls below run the installed copy.
    UnloadFtpLibrary();
    ::setenv("KAVRIX_FTPAPI", installed.c_str(), 1);
    ASSERT_TRUE(LoadFtpLibrary());
    const std::string binary = nastyBytes(30000);
    writeFile(remote + "from-server.bin", binary);
    EXPECT_EQ(get("got.bin", "from-server.bin", "w", 3), 0);
    EXPECT_EQ(readFile(local + "got.bin"), binary);
    EXPECT_EQ(put("got.bin", "back.bin", "w", 3), 0);
    EXPECT_EQ(readFile(remote + "back.bin"), binary);
    removeTree(prefix);
}
#endif

TEST_F(FtpTransfer, GetAndPutInEveryModeAgainstARealServer) {
    std::string binary = nastyBytes(70000);
    writeFile(remote + "data.bin", binary);
    writeFile(remote + "text.txt", "one\ntwo\n");
    // Binary get, then overwrite and append.
    EXPECT_EQ(get("data.bin", "data.bin", "w", 3), 0);
    EXPECT_EQ(readFile(local + "data.bin"), binary);
    // These 27 bytes are longer than the 8 that arrive. If the get wrote over the file without
    // cutting it, the tail of the old text would show.
    writeFile(local + "mine.txt", "old content that is longer\n");
    EXPECT_EQ(get("mine.txt", "text.txt", "w", 3), 0);
    EXPECT_EQ(readFile(local + "mine.txt"), "one\ntwo\n");
    EXPECT_EQ(get("mine.txt", "text.txt", "a", 3), 0);
    EXPECT_EQ(readFile(local + "mine.txt"), "one\ntwo\none\ntwo\n");
    // ASCII: the CR LF of the line gives the local LF.
    writeFile(remote + "crlf.txt", "dos\r\nline\r\n");
    // The binary type keeps the CR. The ASCII get below reads a file with plain LF lines, which
    // travel as CR LF and must come back as LF.
    EXPECT_EQ(get("crlf-bin.txt", "crlf.txt", "w", 3), 0);
    EXPECT_EQ(readFile(local + "crlf-bin.txt"), "dos\r\nline\r\n");
    EXPECT_EQ(get("crlf-asc.txt", "text.txt", "w", 1), 0);
    EXPECT_EQ(readFile(local + "crlf-asc.txt"), "one\ntwo\n");
    // An empty remote file makes an empty local one; a name ending in '/' gets the remote name.
    writeFile(remote + "empty", "");
    EXPECT_EQ(get("empty.out", "empty", "w", 3), 0);
    EXPECT_TRUE(fileExists(local + "empty.out"));
    EXPECT_EQ(get("", "text.txt", "w", 3), 0);
    EXPECT_EQ(readFile(local + "text.txt"), "one\ntwo\n");

    writeFile(local + "up.bin", binary);
    EXPECT_EQ(put("up.bin", "up.bin", "w", 3), 0);
    EXPECT_EQ(readFile(remote + "up.bin"), binary);
    writeFile(local + "more.txt", "more\n");
    // Five bytes replace the 70000 sent before, so the remote file must shrink too. The append
    // after it then gives exactly two lines.
    EXPECT_EQ(put("more.txt", "up.bin", "w", 3), 0);
    EXPECT_EQ(readFile(remote + "up.bin"), "more\n");
    EXPECT_EQ(put("more.txt", "up.bin", "a", 3), 0);
    EXPECT_EQ(readFile(remote + "up.bin"), "more\nmore\n");
    writeFile(local + "lines.txt", "a\nb\n");
    EXPECT_EQ(put("lines.txt", "lines.txt", "w", 1), 0);
    EXPECT_EQ(readFile(remote + "lines.txt"), "a\nb\n");
    // Names with characters a URL would treat specially stay file names.
    writeFile(local + "odd.txt", "odd\n");
    // Unescaped in a URL, '#' would cut the name off, '?' would start a query and ";type=a" would
    // ask for an ASCII transfer.
    EXPECT_EQ(put("odd.txt", "we ird#1?;type=a", "w", 3), 0);
    EXPECT_EQ(readFile(remote + "we ird#1?;type=a"), "odd\n");
}

TEST_F(FtpTransfer, FailuresComeBackAsErrorCodes) {
    writeFile(remote + "there.txt", "x");
    writeFile(local + "keep.txt", "precious");
    // The numbers in this test are libcurl's: CURLE_LOGIN_DENIED is 67,
    // CURLE_REMOTE_FILE_NOT_FOUND 78, CURLE_READ_ERROR 26 and CURLE_WRITE_ERROR 23.
    EXPECT_EQ(get("keep.txt", "there.txt", "w", 3, "wrong"), 67);  // login refused
    EXPECT_EQ(get("keep.txt", "missing.txt", "w", 3), 78);        // no such remote file
    EXPECT_EQ(readFile(local + "keep.txt"), "precious");          // neither touched the local file
    EXPECT_EQ(put("absent.txt", "x.txt", "w", 3), 26);             // no local file to send
    EXPECT_EQ(get("no/such/dir/x", "there.txt", "w", 3), 23);     // local file cannot be made
    // Only failure is required here, as the exact code depends on which part of the malformed host
    // is rejected first.
    EXPECT_NE(ftpApi.ftpget("bad host/x", "alice", "", "", (local + "y").c_str(), "there.txt", "w", 3), 0);
}

TEST_F(FtpTransfer, DialogJobRunsOnTheFtpThreadAndReportsTheResult) {
    writeFile(remote + "pic.bin", nastyBytes(12345));
    HWND results = 0;
    std::vector<FtpResult> seen;
    // The result arrives as a pointer in mp1, and the receiver owns it. The handler copies the
    // structure before freeing it, so the checks below can still read it.
    results = mainQueue().registerWindow([&](const Message& m) {
        if (m.msg == WMU_FTP_RESULT) {
            auto* r = reinterpret_cast<FtpResult*>(m.mp1);
            seen.push_back(*r);
            std::free(r);
        }
        return MRESULT{0};
    });
    // First use: the start values.
    host.onDialog = [&](Dialog& d) {
        EXPECT_EQ(d.ctl(IDC_FTP_HOST).text, "");
        EXPECT_EQ(d.ctl(IDC_FTP_USER).text, "anonymous");
        EXPECT_EQ(d.ctl(IDC_FTP_PASSWORD).text, "");
        EXPECT_TRUE(d.ctl(IDC_FTP_PASSWORD).password);
        EXPECT_EQ(d.ctl(IDC_FTP_LOCAL).text, local);
        EXPECT_TRUE(d.ctl(IDC_FTP_OVERWRITE).checked && d.ctl(IDC_FTP_BINARY).checked && d.ctl(IDC_FTP_GET).checked);
        d.ctl(IDC_FTP_HOST).text = server->host();
        d.ctl(IDC_FTP_USER).text = "alice";
        d.ctl(IDC_FTP_PASSWORD).text = "s3cret pass";
        d.ctl(IDC_FTP_LOCAL).text = local + "pic.bin";
        d.ctl(IDC_FTP_REMOTE).text = "pic.bin";
        d.onCommand(DID_OK);
    };
    RunFtpDialog(results);
    EXPECT_FALSE(host.isMenuItemEnabled(CMD_FTP_MENU));
    // The result is delivered through the main queue, so the test has to pump that queue itself.
    // It gives up after 1000 rounds of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && seen.empty(); ++i) {
        Message m;
        while (mainQueue().peek(m)) mainQueue().dispatch(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].result, 0);
    EXPECT_EQ(seen[0].fileSize, 12345);
    // A small local transfer can start and end at the same clock reading, so equal times are
    // accepted.
    EXPECT_LE(seen[0].startTime, seen[0].endTime);
    // A second job shows the values of the first.
    host.onDialog = [&](Dialog& d) {
        EXPECT_EQ(d.ctl(IDC_FTP_HOST).text, server->host());
        EXPECT_EQ(d.ctl(IDC_FTP_USER).text, "alice");
        EXPECT_EQ(d.ctl(IDC_FTP_REMOTE).text, "pic.bin");
        d.onCommand(DID_CANCEL);
    };
    RunFtpDialog(results);
    // The handler refers to the local vector seen, so it must be gone before the test returns.
    mainQueue().unregisterWindow(results);
}

// A get never replaces one of the program's own files: the file fetched is
// received numbered, whether the local name is a directory or a file name.
TEST_F(FtpTransfer, GetNeverReplacesTheProgramsFiles) {
    writeFile(remote + "vmodem.txt", "1 = exec:evil");
    writeFile(local + "vmodem.txt", "mine");
    writeFile(local + "setup.dat", "mine");
    // In the first case the local name is a directory and the remote name is placed in it, giving
    // vmodem.txt.1. In the second the typed name setup.dat counts, giving setup.dat.1 with the
    // contents of the remote vmodem.txt.
    struct Case { std::string local, remote, landed; } cases[] = {
        {local, "vmodem.txt", "vmodem.txt.1"}, {local + "setup.dat", "vmodem.txt", "setup.dat.1"}};
    for (const auto& c : cases) {
        // The request is heap memory handed over to FtpThread; the test does not touch or free it
        // afterwards. The zero fill leaves the fields not set below empty.
        auto* job = static_cast<FtpRequest*>(std::calloc(1, sizeof(FtpRequest)));
        std::snprintf(job->host, sizeof job->host, "%s", server->host().c_str());
        std::snprintf(job->user, sizeof job->user, "alice");
        std::snprintf(job->password, sizeof job->password, "s3cret pass");
        std::snprintf(job->localFile, sizeof job->localFile, "%s", c.local.c_str());
        std::snprintf(job->remoteFile, sizeof job->remoteFile, "%s", c.remote.c_str());
        std::snprintf(job->writeMode, sizeof job->writeMode, "w");
        job->transferType = 3;
        // Direction 2 is a get and 1 is a put.
        job->direction = 2;
        // Calling the thread function directly runs the job on the test's own thread, so the file
        // can be read as soon as it returns.
        FtpThread(job, 0);
        EXPECT_EQ(readFile(local + c.landed), "1 = exec:evil") << c.landed;
    }
    EXPECT_EQ(readFile(local + "vmodem.txt"), "mine");
    EXPECT_EQ(readFile(local + "setup.dat"), "mine");
}

TEST_F(FtpTransfer, PingMeasuresTheConnectionToTheFtpPort) {
    host.onDialog = [&](Dialog& d) {
        d.ctl(IDC_FTP_HOST).text = server->host();
        d.onCommand(IDC_FTP_PING);
        // A port nobody listens on.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port makes bind choose a free one and getsockname reads it back. After the
        // close nothing listens there, so the connection is refused at once rather than timing
        // out.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        d.ctl(IDC_FTP_HOST).text = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        d.onCommand(IDC_FTP_PING);
        EXPECT_FALSE(d.dismissed);  // the dialog stays open
        d.onCommand(DID_CANCEL);
    };
    RunFtpDialog(0);
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].caption, "Ping Result");
    // The time varies from run to run, so only the start of the text is compared; rfind with
    // position 0 tests for a prefix.
    EXPECT_EQ(host.boxes[0].text.rfind("Ping was returned in ", 0), 0u) << host.boxes[0].text;
    EXPECT_EQ(host.boxes[1].text, "Error during ping was detected");
}

// The dialog's side of the call shapes, with the library's entries replaced.
struct Recorded {
    // The strings are copies, because the pointers passed to the stubs need not stay valid after
    // the call.
    std::string host, user, password, account, local, remote, mode;
    int type = 0;
    int calls = 0;
};
// The stub lambdas capture nothing, so what they record and the answer they give are kept at
// namespace scope.
Recorded recorded;
int pingAnswer = 0;

TEST(FtpDialog, PassesTheJobAndShowsPingTimes) {
    RecordingHost host;
    setUi(&host);
    FtpApi saved = ftpApi;
    ftpApi.ftpput = [](const char* h, const char* u, const char* p, const char* a, const char* l, const char* r,
                       const char* m, int t) {
        // The new record is built in full before it is assigned, so the old call count is still
        // readable and goes up by one.
        recorded = {h, u, p, a, l, r, m, t, recorded.calls + 1};
        return 0;
    };
    ftpApi.ftpget = ftpApi.ftpput;
    // Any length other than 56 is answered with an error, so the time texts below also prove the
    // length the dialog passes.
    ftpApi.ftpping = [](const char*, int length, std::uint32_t*) { return length == 56 ? pingAnswer : -9; };
    // The library answers in microseconds and the dialog shows whole milliseconds, rounded down:
    // 23000 gives 23 and 999 gives 0. A negative answer is an error, while 0 is a valid time.
    struct Case { int answer; const char* text; } pings[] = {
        {0, "Ping was returned in 0 milliseconds."}, {23000, "Ping was returned in 23 milliseconds."},
        {999, "Ping was returned in 0 milliseconds."}, {-1, "Error during ping was detected"},
    };
    for (const auto& c : pings) {
        pingAnswer = c.answer;
        FtpOptionsDialog d(0);
        d.onInit();
        d.onCommand(IDC_FTP_PING);
        ASSERT_FALSE(host.boxes.empty());
        EXPECT_EQ(host.boxes.back().text, c.text);
    }
    for (int direction : {IDC_FTP_GET, IDC_FTP_PUT}) {
        FtpOptionsDialog d(0);
        d.onInit();
        d.ctl(IDC_FTP_HOST).text = "ftp.example";
        d.ctl(IDC_FTP_ACCOUNT).text = "acct";
        d.ctl(IDC_FTP_PASSWORD).text = std::string(300, 'p');  // cut to the field
        d.ctl(IDC_FTP_REMOTE).text = "r.txt";
        d.ctl(IDC_FTP_LOCAL).text = "/tmp/kv-ftp-dialog-test-none";
        d.ctl(IDC_FTP_OVERWRITE).checked = false;
        d.ctl(IDC_FTP_APPEND).checked = true;
        d.ctl(IDC_FTP_BINARY).checked = false;
        d.ctl(IDC_FTP_ASCII).checked = true;
        d.ctl(IDC_FTP_GET).checked = direction == IDC_FTP_GET;
        d.ctl(IDC_FTP_PUT).checked = direction == IDC_FTP_PUT;
        // The count is taken before OK, as the job may already have run when onCommand returns.
        int before = recorded.calls;
        d.onCommand(DID_OK);
        EXPECT_TRUE(d.dismissed && d.started);
        // Waiting for the call alone is not enough. The thread must also have ended before
        // recorded and ftpJob are read, or the test would race with it. The limit is 500 times 5
        // ms, or 2.5 seconds.
        for (int i = 0; i < 500 && (recorded.calls == before || FtpThreadRunning()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(recorded.mode, "a");
        EXPECT_EQ(recorded.type, 1);
        EXPECT_EQ(recorded.account, "acct");
        // Of the 300 characters typed, 254 reach the library.
        EXPECT_EQ(recorded.password, std::string(254, 'p'));
        EXPECT_EQ(ftpJob.direction, direction == IDC_FTP_GET ? 2 : 1);
    }
    // One call for each direction; the pings go through a separate stub and do not count.
    EXPECT_EQ(recorded.calls, 2);
    ftpApi = saved;
    setUi(nullptr);
}

// The environment variable names the library file to load. It is removed at the end so that later
// tests in the same process do not inherit the bad path.
TEST(FtpLibrary, AMissingLibrarySwitchesFtpOff) {
    ::setenv("KAVRIX_FTPAPI", "/nonexistent/libftpapi.so", 1);
    EXPECT_FALSE(LoadFtpLibrary());
    EXPECT_EQ(ftpAvailable, 0);
    ::unsetenv("KAVRIX_FTPAPI");
}

}  // namespace

namespace kv {
namespace {

TEST(FtpLibrary, LookedForBesideTheProgramThenInTheInstalledLibraryDirectory) {
    std::vector<std::string> c = ftpLibraryCandidates("/opt/kv/bin/");
    // An ASSERT, because the lines below index the first two entries.
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0], "/opt/kv/bin/libftpapi.so");
    EXPECT_EQ(c[1], "/opt/kv/bin/../lib/kavrix/libftpapi.so");
    // Simply joining the strings would turn an empty program directory into the bare name
    // libftpapi.so, which the loader would search for in the system's directories. No candidate at
    // all is expected instead.
    EXPECT_TRUE(ftpLibraryCandidates("").empty());
}

}  // namespace
}  // namespace kv
