// SSH lines against OpenSSH's sshd started here on 127.0.0.1 with throw-away
// host and user keys (HOME points at a temporary directory for the test).
#ifdef KAVRIX_HAVE_SSH
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SshLine.h"
#include "platform/Telnet.h"
#include "platform/UiCalls.h"
#include "tests/support/Files.h"
#include "tests/support/LocalServer.h"
#include "tests/support/Sshd.h"

namespace kv {
namespace {

using test::readFile;

class SshPeerTest : public ::testing::Test {
protected:
    std::string dir, oldHome;
    std::unique_ptr<test::Sshd> sshd;
    int port = 0;
    void SetUp() override {
        if (!test::Sshd::installed()) GTEST_SKIP() << "OpenSSH's sshd is not installed";
        char tmpl[] = "/tmp/kvsshXXXXXX";
        dir = std::string(mkdtemp(tmpl)) + "/";
        // A plain shell: a login shell with line editing may drop keys typed while it starts.
        sshd = std::make_unique<test::Sshd>(dir, test::Sshd::Mode::Key, test::Sshd::kPlainShell);
        ASSERT_TRUE(sshd->running()) << sshd->log();
        port = sshd->port();
        if (const char* h = std::getenv("HOME")) oldHome = h;
        setenv("HOME", dir.c_str(), 1);
    }
    void TearDown() override {
        setSshHostKeyQuestion(nullptr);
        setSshPasswordSource(nullptr);
        if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
        sshd.reset();
        // A session of the far end may outlive its server for a moment and
        // still make its ready mark while the tree goes: try again then.
        std::error_code ec;
        for (int i = 0; i < 50 && !dir.empty() && std::filesystem::exists(dir); ++i) {
            std::filesystem::remove_all(dir, ec);
            if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    SshAddress address() const {
        SshAddress a;
        a.host = "127.0.0.1";
        a.port = port;
        a.user = test::Sshd::user();
        return a;
    }
};

TEST_F(SshPeerTest, UnknownHostKeyIsAskedAboutAndRecorded) {
    SshLine refused;
    std::string error;
    EXPECT_FALSE(refused.connect(address(), error));
    EXPECT_EQ(error, "host key not accepted");
    std::string asked;
    setSshHostKeyQuestion([&](const std::string& text, bool changed) {
        asked = text;
        return !changed;
    });
    SshLine line;
    ASSERT_TRUE(line.connect(address(), error)) << error << readFile(dir + "sshd.log");
    EXPECT_NE(asked.find("is not known. Key fingerprint SHA256:"), std::string::npos) << asked;
    EXPECT_NE(readFile(dir + ".ssh/known_hosts").find("ssh-ed25519"), std::string::npos);
    asked.clear();
    auto descriptors = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const std::size_t before = descriptors();
    {
        SshLine again;
        ASSERT_TRUE(again.connect(address(), error)) << error;
        EXPECT_EQ(asked, "");  // known now
    }
    EXPECT_EQ(descriptors(), before);  // none left behind by the line
}

TEST_F(SshPeerTest, ShellOnAPseudoTerminalEchoesAndEndingItDropsCarrier) {
    setSshHostKeyQuestion([](const std::string&, bool) { return true; });
    SshLine line;
    std::string error;
    ASSERT_TRUE(line.connect(address(), error)) << error;
    EXPECT_TRUE(line.carrierDetect());
    EXPECT_LT(line.modemLines(), 0);
    std::string got;
    std::mutex gm;
    std::atomic<bool> stop{false}, lost{false};
    std::thread reader([&] {
        std::uint8_t b[4096];
        while (!stop) {
            int n = line.read(b, sizeof b, 20);
            if (n < 0) lost = true;
            if (n > 0) {
                std::lock_guard<std::mutex> g(gm);
                got.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
            }
        }
    });
    auto waitFor = [&](const std::string& want) {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> g(gm);
                if (got.find(want) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const bool shell = sshd->waitForShell(10000);
    EXPECT_TRUE(shell) << sshd->log();
    if (!shell) {
        stop = true;
        reader.join();
        return;
    }
    const std::string cmd = "echo $TERM-$((6*7)); stty size\r";
    for (char c : cmd) line.write(reinterpret_cast<const std::uint8_t*>(&c), 1);
    EXPECT_TRUE(waitFor("24 80")) << got << sshd->log();
    EXPECT_NE(got.find("dumb-42"), std::string::npos) << got;  // the terminal type without a source: dumb
    const std::string bye = "exit\r";
    line.write(reinterpret_cast<const std::uint8_t*>(bye.data()), bye.size());
    for (int i = 0; i < 3000 && !lost; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    reader.join();
    EXPECT_TRUE(lost);
    EXPECT_FALSE(line.carrierDetect());
}

// The line of a dialing entry answers as a small modem; a hang-up during the
// dial leaves it unconnected.
TEST_F(SshPeerTest, DialingLineAnswersLikeAModem) {
    std::atomic<bool> hungUp{false}, holdQuestion{false};
    setSshHostKeyQuestion([&](const std::string&, bool) {
        while (holdQuestion && !hungUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    SshLine line;
    line.dialLikeAModem();
    std::string got;
    auto readUntil = [&](const std::string& want, bool* lost = nullptr) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::uint8_t b[4096];
            int n = line.read(b, sizeof b, 20);
            if (n > 0) got.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
            if (n < 0) {
                if (lost) *lost = true;
                break;
            }
        }
        return got.find(want) != std::string::npos;
    };
    auto type = [&](const std::string& s) { line.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    const std::string number = address().user + "@127.0.0.1:" + std::to_string(port);
    type("ATZ\r");
    EXPECT_TRUE(readUntil("\r\nOK\r\n")) << got;
    type("ATDT bad host\r");
    EXPECT_TRUE(readUntil("\r\nERROR\r\n")) << got;
    // Hung up while the host key is being asked about: no connection.
    holdQuestion = true;
    type("ATDT" + number + "\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line.setDtr(false);
    hungUp = true;
    EXPECT_TRUE(readUntil("\r\nNO CARRIER\r\n")) << got;
    EXPECT_FALSE(line.carrierDetect());
    holdQuestion = false;
    got.clear();
    std::filesystem::remove(dir + "shell-ready");  // a session of the abandoned dial may have started
    type("ATDT" + number + "\r");
    EXPECT_TRUE(readUntil("\r\nCONNECT 9600\r\n")) << got;
    EXPECT_TRUE(line.carrierDetect());
    ASSERT_TRUE(sshd->waitForShell(10000)) << sshd->log();
    type("echo hi-$((6*7)); exit\r");
    bool lost = false;
    EXPECT_TRUE(readUntil("\r\nNO CARRIER\r\n", &lost)) << got;
    EXPECT_NE(got.find("hi-42"), std::string::npos) << got;
    readUntil("never", &lost);
    EXPECT_TRUE(lost);
    EXPECT_FALSE(line.carrierDetect());
}

// A question the user leaves open (a dialog nobody answers): it holds the
// dial thread, not the line. Released by the test at the end.
struct OpenQuestion {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int inside = 0, asked = 0;
    bool wait() {
        std::unique_lock<std::mutex> l(m);
        ++inside;
        ++asked;
        cv.notify_all();
        cv.wait(l, [&] { return released; });
        --inside;
        cv.notify_all();
        return false;
    }
    bool waitAsked(int ms) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return asked > 0; });
    }
    void release() {
        std::unique_lock<std::mutex> l(m);
        released = true;
        cv.notify_all();
        cv.wait(l, [&] { return inside == 0; });
    }
};

// Runs f on a thread of its own and says whether it ended within ms; when it
// did not, `unstick` lets it end (so a fault fails the test and does not hang it).
bool endsWithin(int ms, const std::function<void()>& f, const std::function<void()>& unstick) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        f();
        done = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool inTime = done;
    if (!inTime) unstick();
    t.join();
    return inTime;
}

// What ends a dial under way: a hang-up (the modem answers NO CARRIER at
// once, and the line ends at once after it), or the end of the line itself.
enum class DialEnd { HangUp, Destroy };

void dialThenEnd(const std::string& number, DialEnd how, const std::function<bool()>& dialUnderWay,
                 const std::function<void()>& unstick) {
    auto line = std::make_unique<SshLine>();
    line->dialLikeAModem();
    const std::string dial = "ATDT" + number + "\r";
    line->write(reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size());
    ASSERT_TRUE(dialUnderWay());
    if (how == DialEnd::HangUp) {
        std::string got;
        EXPECT_TRUE(endsWithin(
            2000,
            [&] {
                line->setDtr(false);
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (got.find("NO CARRIER") == std::string::npos && std::chrono::steady_clock::now() < until) {
                    std::uint8_t b[256];
                    int n = line->read(b, sizeof b, 20);
                    if (n > 0) got.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
                }
            },
            unstick))
            << got;
        EXPECT_NE(got.find("\r\nNO CARRIER\r\n"), std::string::npos) << got;
        EXPECT_FALSE(line->carrierDetect());
    }
    EXPECT_TRUE(endsWithin(2000, [&] { line.reset(); }, unstick));
}

TEST_F(SshPeerTest, HostKeyQuestionLeftOpenHoldsNeitherHangUpNorTheLinesEnd) {
    for (DialEnd how : {DialEnd::HangUp, DialEnd::Destroy}) {
        SCOPED_TRACE(how == DialEnd::HangUp ? "hang-up" : "end of the line");
        OpenQuestion q;
        setSshHostKeyQuestion([&](const std::string&, bool) { return q.wait(); });
        dialThenEnd(address().user + "@127.0.0.1:" + std::to_string(port), how, [&] { return q.waitAsked(10000); },
                    [&] { q.release(); });
        q.release();
        setSshHostKeyQuestion(nullptr);
    }
    EXPECT_EQ(readFile(dir + ".ssh/known_hosts"), "");  // the key was not taken
}

TEST_F(SshPeerTest, PasswordQuestionLeftOpenHoldsNeitherHangUpNorTheLinesEnd) {
    if (!test::Sshd::passwordModeAvailable()) GTEST_SKIP() << "a password server needs root and mount namespaces";
    sshd.reset();
    sshd = std::make_unique<test::Sshd>(dir, test::Sshd::Mode::Password);
    ASSERT_TRUE(sshd->running()) << sshd->log();
    setSshHostKeyQuestion([](const std::string&, bool) { return true; });
    for (DialEnd how : {DialEnd::HangUp, DialEnd::Destroy}) {
        SCOPED_TRACE(how == DialEnd::HangUp ? "hang-up" : "end of the line");
        OpenQuestion q;
        setSshPasswordSource([&](const std::string&, std::string&, bool) { return q.wait(); });
        dialThenEnd("root@127.0.0.1:" + std::to_string(sshd->port()), how, [&] { return q.waitAsked(10000); },
                    [&] { q.release(); });
        q.release();
        setSshPasswordSource(nullptr);
    }
}

// On the desktop the question is a dialog on the user-interface thread, the
// very thread that ends the line. Ended while its dialog waits to be shown,
// the line ends at once and the dialog never opens.
TEST_F(SshPeerTest, LineEndedOnTheUserInterfaceThreadDropsTheQuestionNotYetShown) {
    setUiThread();  // the test's thread plays the user-interface thread
    std::atomic<int> handedOver{0}, shown{0}, answered{0};
    setSshHostKeyQuestion([&](const std::string&, bool) {
        ++handedOver;
        bool yes = false;
        runOnUiThread([&] {
            ++shown;
            yes = true;
        });
        ++answered;
        return yes;
    });
    auto line = std::make_unique<SshLine>();
    line->dialLikeAModem();
    const std::string dial = "ATDT" + address().user + "@127.0.0.1:" + std::to_string(port) + "\r";
    line->write(reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size());
    for (int i = 0; i < 1000 && handedOver == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(handedOver, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the call is waiting for this thread now
    auto t0 = std::chrono::steady_clock::now();
    line.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    serveUiCalls();  // what this thread's event loop runs next
    EXPECT_EQ(shown, 0);
    clearUiThread();  // lets a call still waiting go
    for (int i = 0; i < 500 && answered == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(readFile(dir + ".ssh/known_hosts"), "");
}

// A far end that takes the connection and then says nothing (a listening
// socket nobody accepts from): the dial ends at once all the same.
TEST_F(SshPeerTest, SilentFarEndHoldsNeitherHangUpNorTheLinesEnd) {
    for (DialEnd how : {DialEnd::HangUp, DialEnd::Destroy}) {
        SCOPED_TRACE(how == DialEnd::HangUp ? "hang-up" : "end of the line");
        int silentPort = 0;
        int listener = test::listenLoopback(silentPort);
        dialThenEnd(
            "root@127.0.0.1:" + std::to_string(silentPort), how,
            [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            },
            [&] { ::shutdown(listener, SHUT_RDWR); });
        ::close(listener);
    }
}

// A server asking for the password through keyboard-interactive (PAM, no
// password method): its prompt goes to the password source, hidden and
// naming user and host; a wrong answer is asked for again, Cancel ends.
TEST_F(SshPeerTest, KeyboardInteractivePromptGoesToThePasswordSource) {
    if (!test::Sshd::keyboardInteractiveModeAvailable()) GTEST_SKIP() << "a PAM server needs root and mount namespaces";
    sshd.reset();
    sshd = std::make_unique<test::Sshd>(dir, test::Sshd::Mode::KeyboardInteractive);
    ASSERT_TRUE(sshd->running()) << sshd->log();
    setSshHostKeyQuestion([](const std::string&, bool) { return true; });
    struct Case {
        std::vector<std::string> answers;  // given in turn; past the end: cancelled
        bool in;
        std::size_t asked;
    };
    const Case cases[] = {
        {{test::Sshd::kPassword}, true, 1},
        {{"wrong", test::Sshd::kPassword}, true, 2},
        {{"wrong"}, false, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, bool>> asked;
        setSshPasswordSource([&](const std::string& prompt, std::string& answer, bool hidden) {
            asked.emplace_back(prompt, hidden);
            if (asked.size() > c.answers.size()) return false;
            answer = c.answers[asked.size() - 1];
            return true;
        });
        SshAddress a = address();
        a.user = "root";
        a.port = sshd->port();
        SshLine line;
        std::string error;
        EXPECT_EQ(line.connect(a, error), c.in) << error << sshd->log();
        ASSERT_EQ(asked.size(), c.asked) << sshd->log();
        for (const auto& [prompt, hidden] : asked) {
            EXPECT_EQ(prompt, "(root@127.0.0.1) Password:");
            EXPECT_TRUE(hidden);
        }
    }
    EXPECT_NE(sshd->log().find("Accepted keyboard-interactive/pam for root"), std::string::npos) << sshd->log();
}

// A far end that reads nothing closes its window: a bounded write gives up
// in its time, the line still reads, and a hang-up ends a blocked write.
TEST_F(SshPeerTest, FarEndThatReadsNothingNeitherBlocksTheLineNorTheHangUp) {
    sshd.reset();
    sshd = std::make_unique<test::Sshd>(dir, test::Sshd::Mode::Key, "stty raw -echo; exec sleep 20");
    ASSERT_TRUE(sshd->running()) << sshd->log();
    port = sshd->port();
    setSshHostKeyQuestion([](const std::string&, bool) { return true; });
    SshLine line;
    std::string error;
    ASSERT_TRUE(line.connect(address(), error)) << error;
    std::atomic<bool> timedOut{false};
    std::thread writer([&] {
        // The far side buffers a few MiB at most; then its window stays shut.
        std::vector<std::uint8_t> chunk(64 * 1024, 'x');
        for (int i = 0; i < 1000 && !timedOut; ++i) {
            int k = line.writeSome(chunk.data(), chunk.size(), 200);
            if (k == 0) timedOut = true;
            if (k < 0) break;
        }
    });
    for (int i = 0; i < 1000 && !timedOut; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(timedOut);
    if (!timedOut) line.setDtr(false);  // a stuck write would hold the test
    writer.join();
    std::uint8_t b[64];
    auto r0 = std::chrono::steady_clock::now();
    EXPECT_GE(line.read(b, sizeof b, 50), 0);  // what the far terminal echoed before raw mode, or quiet
    EXPECT_LT(std::chrono::steady_clock::now() - r0, std::chrono::seconds(1));
    int result = 0;
    std::thread blocked([&] {
        std::vector<std::uint8_t> chunk(64 * 1024, 'y');
        result = line.write(chunk.data(), chunk.size());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    line.setDtr(false);
    blocked.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(line.carrierDetect());
}

// The terminal's size changing while connected reaches the far pseudo-terminal.
TEST_F(SshPeerTest, WindowChangeReachesTheFarTerminal) {
    setSshHostKeyQuestion([](const std::string&, bool) { return true; });
    std::atomic<int> columns{80}, rows{24};
    setTelnetTerminalSource([&] { return TelnetTerminal{"vt100", columns.load(), rows.load()}; });
    SshLine line;
    std::string error;
    ASSERT_TRUE(line.connect(address(), error)) << error;
    std::string got;
    auto runUntil = [&](const std::string& want, int ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::uint8_t b[4096];
            int n = line.read(b, sizeof b, 20);
            if (n > 0) got.append(reinterpret_cast<char*>(b), static_cast<std::size_t>(n));
        }
        return got.find(want) != std::string::npos;
    };
    ASSERT_TRUE(sshd->waitForShell(10000)) << sshd->log();
    const std::string ask = "stty size\r";
    line.write(reinterpret_cast<const std::uint8_t*>(ask.data()), ask.size());
    EXPECT_TRUE(runUntil("24 80")) << got;
    columns = 132;
    rows = 30;
    got.clear();
    runUntil("never-seen", 400);  // the reader notices the change meanwhile
    line.write(reinterpret_cast<const std::uint8_t*>(ask.data()), ask.size());
    EXPECT_TRUE(runUntil("30 132")) << got;
    setTelnetTerminalSource(nullptr);
}

}  // namespace
}  // namespace kv
#endif
