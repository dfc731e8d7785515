// Where a ZMODEM download lands: resume, overwrite and renamed copies, dates,
// the short-name retry and names from the sender that try to leave the
// download directory.
#include <sys/stat.h>
#include <sys/time.h>

#include "platform/TestLine.h"
#include "transfer/ZmodemReceiveFiles.h"
#include "transfer/tests/ZmodemTestSupport.h"

using namespace kv;
using namespace kv::ztest;

namespace {

// Checks where received files end up on disk and under which name. The naming functions are tested
// first with tables; the fixture tests then call the receiver's open and close steps directly, and
// the last test runs the whole receiver in a thread against prepared frames. The tests work
// through shared globals: setup is filled in before a target is opened, and zrx and
// transferProgress are read afterwards for path, offset and message. Data can be written only
// after a successful open, because it goes to the file handle that the open leaves in zrx.
TEST(ZmodemNames, RenamedCopiesAreNumberedInTheName) {
    // The digits overwrite the end of the stem as long as two characters of it remain: report with
    // 100 gives rep100. When fewer would be left, the number replaces the extension, so abc.txt
    // gives ab1.txt for 1 but abc.10 for 10.
    struct Case { const char* name; int i; const char* renamed; } cases[] = {
        {"report.txt", 1, "repor1.txt"}, {"report.txt", 9, "repor9.txt"}, {"report.txt", 10, "repo10.txt"},
        {"report.txt", 100, "rep100.txt"}, {"ab.txt", 1, "ab.1"}, {"ab.txt", 12, "ab.12"},
        {"abc.txt", 1, "ab1.txt"}, {"abc.txt", 10, "abc.10"}, {"readme", 3, "readm3"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZmodemRenamedName(c.name, c.i), c.renamed) << c.name << " " << c.i;
    EXPECT_EQ(ShortFileName("averyveryverylongname.text"), "averyver.tex");
    EXPECT_EQ(ShortFileName("short.c"), "short.c");
}

class ZmodemTarget : public ZmodemPeerTest {
protected:
    // ZFILE information: name NUL "length mtime mode"; an empty text when length < 0.
    // recover: the sender asks for crash recovery (ZCRECOV in ZFILE's conversion option).
    bool open(const std::string& name, long length, time_t mtime, bool recover = false) {
        // The NUL needs a counted string, since appending the literal "\0" would add nothing.
        std::string info = name + std::string(1, '\0');
        if (length >= 0) {
            char text[64];
            // The time goes out in octal: length 10 and time 1600000000 become "10 13727410000
            // 100644".
            std::snprintf(text, sizeof text, "%ld %lo %o", length, static_cast<long>(mtime), 0100644u);
            info += text;
        }
        info.push_back('\0');
        ZmodemDefaults();
        zmodem.conversion = recover ? 3 : 1;
        return ZmodemOpenTarget(reinterpret_cast<const std::uint8_t*>(info.data()), static_cast<int>(info.size()));
    }
    // Stands in for the receive loop, so it advances the byte count itself: a resumed file goes
    // from 5 to 10. A failed ASSERT here leaves only this helper, and the calling test carries on.
    void finish(const std::string& data) {
        std::fwrite(data.data(), 1, data.size(), zrx.file);
        zrx.received += static_cast<long>(data.size());
        ASSERT_TRUE(ZmodemCloseFile());
    }
    static void setMtime(const std::string& path, time_t t) {
        timeval tv[2] = {{t, 0}, {t, 0}};
        ::utimes(path.c_str(), tv);
    }
};

// Resume needs the setting, the sender's request, file information and a shorter existing file,
// plus an equal date unless dates are ignored. If one of these is lacking, the rename setting
// decides between fil1.dat and replacing file.dat; with no file in the way, the name is kept.
TEST_F(ZmodemTarget, ModeFollowsResumeDatesLengthAndRename) {
    const time_t when = 1600000000;
    struct Case {
        const char* what;
        bool resume, recover, compareDates, rename;
        std::string existing;
        time_t existingTime;
        long announced;
        bool withInfo;
        long expectReceived;
        const char* expectPath;  // file written, relative to the download directory
    } cases[] = {
        {"resume a shorter file of the same date", true, true, true, false, "12345", when, 10, true, 5, "file.dat"},
        {"no crash recovery asked: overwrite", true, false, true, false, "12345", when, 10, true, 0, "file.dat"},
        {"no crash recovery asked: rename", true, false, true, true, "12345", when, 10, true, 0, "fil1.dat"},
        {"overwrite a longer file", true, true, true, false, "123456789012", when, 10, true, 0, "file.dat"},
        {"overwrite when the minute differs", true, true, true, false, "12345", when + 60, 10, true, 0, "file.dat"},
        {"resume when dates are ignored", true, true, false, false, "12345", when + 60, 10, true, 5, "file.dat"},
        {"rename in place of overwrite", true, true, true, true, "12345", when + 60, 10, true, 0, "fil1.dat"},
        {"no information: no resume", true, true, true, false, "12345", when, -1, false, 0, "file.dat"},
        {"resume off: rename", false, true, true, true, "12345", when, 10, true, 0, "fil1.dat"},
        {"new file", true, true, true, true, "", 0, 10, true, 0, "file.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fil1.dat left by an earlier row would take the name the next rename expects. The star
        // stands outside the quotes so that the shell expands it.
        std::system(("rm -f '" + dl + "'*").c_str());
        if (!c.existing.empty()) {
            writeFile(dl + "file.dat", c.existing);
            // Must follow the write, which sets the modification time to now.
            setMtime(dl + "file.dat", c.existingTime);
        }
        setup.zmodemResume = c.resume;
        setup.zmodemCompareDates = c.compareDates;
        setup.zmodemRenameDuplicates = c.rename;
        ASSERT_TRUE(open("file.dat", c.announced, when, c.recover));
        EXPECT_EQ(zrx.received, c.expectReceived);
        EXPECT_EQ(zrx.path, dl + c.expectPath);
        EXPECT_EQ(zrx.announced, c.withInfo ? c.announced : 2000000000L);
        // What the finished file must start with: a resumed one ends as "12345ABCDE", a replaced
        // or renamed one as "ABCDE" alone.
        std::string before = c.expectReceived ? c.existing : std::string();
        // Looked at between open and close on purpose: even a row that overwrites must not have
        // truncated the old file yet, so a broken transfer would not cost the user that copy.
        if (!c.existing.empty()) {
            EXPECT_EQ(readFile(dl + "file.dat"), c.existing) << "whole until the new file is complete";
        }
        finish("ABCDE");
        EXPECT_EQ(readFile(dl + c.expectPath), before + "ABCDE");
        if (std::string(c.expectPath) != "file.dat" && !c.existing.empty()) {
            EXPECT_EQ(readFile(dl + "file.dat"), c.existing);
        }
        struct stat st {};
        ::stat((dl + c.expectPath).c_str(), &st);
        if (c.withInfo) {
            EXPECT_EQ(st.st_mtime, when);
        }
    }
}

TEST_F(ZmodemTarget, SenderNamesStayInTheDownloadDirectory) {
    struct Case { const char* sent; const char* landed; } cases[] = {
        {"../../escape.txt", "escape.txt"}, {"/etc/passwd", "passwd"}, {"C:\\dos\\name.txt", "name.txt"},
        {"dir/sub/file.bin", "file.bin"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(open(c.sent, 3, 1600000000)) << c.sent;
        EXPECT_EQ(zrx.path, dl + c.landed);
        finish("abc");
        EXPECT_EQ(readFile(dl + c.landed), "abc");
    }
    EXPECT_FALSE(exists(root + "escape.txt"));
    // "dir/.." shows that the check has to come after the directories are stripped, because only
    // then does ".." appear as the name.
    for (const char* refused : {"..", ".", "dir/.."}) EXPECT_FALSE(open(refused, 3, 1600000000)) << refused;
    EXPECT_STREQ(transferProgress.message, "Chk Download Path");
}

TEST_F(ZmodemTarget, ANameTheFileSystemRefusesIsTriedAsAShortName) {
    std::string longName = std::string(300, 'n') + ".data";
    // 305 characters exceed the 255-byte name limit of common file systems, so the open succeeds
    // only through the retry with eight characters of stem and three of extension.
    ASSERT_TRUE(open(longName, 3, 1600000000));
    EXPECT_EQ(zrx.path, dl + "nnnnnnnn.dat");
    finish("xyz");
    EXPECT_EQ(readFile(dl + "nnnnnnnn.dat"), "xyz");
}

// A scripted sender on an in-process line: the receiver answers ZFREECNT with
// the free space and a ZCOMMAND with ZCOMPL, and never runs the command.
TEST_F(ZmodemPeerTest, ACommandFromTheSenderIsAcknowledgedButNeverRun) {
    auto pair = TestLine::createPair();
    TestLine& far = *pair.second;
    std::string marker = root + "ran";
    // The sender's frames, made with the frame layer before the worker owns it.
    auto frames = [&](const std::function<void()>& make) {
        ZmodemDefaults();
        zmodem.line = pair.first.get();
        make();
        std::string out;
        std::uint8_t buf[4096];
        int n;
        while ((n = far.read(buf, sizeof buf, 50)) > 0) out.append(reinterpret_cast<char*>(buf), n);
        zmodem.line = nullptr;
        return out;
    };
    std::string freecnt = frames([] {
        ZSetPosition(0);
        ZSendHexHeader(ZFREECNT, zmodem.txHeader);
    });
    std::string command = frames([&] {
        ZSetPosition(0);
        ZSendBinaryHeader(ZCOMMAND, zmodem.txHeader);
        std::string text = "touch " + marker;
        // The extra byte sends the string's terminating NUL as part of the command.
        ZSendData(reinterpret_cast<const std::uint8_t*>(text.c_str()), static_cast<int>(text.size()) + 1, ZCRCW);
    });
    std::string fin = frames([] {
        ZSetPosition(0);
        ZSendHexHeader(ZFIN, zmodem.txHeader);
    });

    AttachLine(pair.first.get());
    std::atomic<int> got{-1};
    std::thread worker([&] { got = ZmodemReceive(); });
    // Kept between calls of expect, so replies that arrive in one read are not lost: each match
    // erases only the text up to its type digits.
    std::string seen;
    auto expect = [&](const std::string& hexType) {
        std::uint8_t buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The literal is split because B is a hex digit and would otherwise be read as part of the
        // \x18 escape.
        while (seen.find("\x18" "B" + hexType) == std::string::npos && std::chrono::steady_clock::now() < end) {
            int n = far.read(buf, sizeof buf, 100);
            if (n > 0) seen.append(reinterpret_cast<char*>(buf), n);
        }
        bool found = seen.find("\x18" "B" + hexType) != std::string::npos;
        std::size_t at = seen.find("\x18" "B" + hexType);
        std::string header = found ? seen.substr(at + 2, 10) : std::string();
        if (found) seen.erase(0, at + 2);
        return header;
    };
    // EXPECT rather than ASSERT from here to the join: an early return would destroy a joinable
    // std::thread, which terminates the program.
    EXPECT_FALSE(expect("01").empty());  // ZRINIT
    far.write(reinterpret_cast<const std::uint8_t*>(freecnt.data()), freecnt.size());
    std::string ack = expect("03");
    EXPECT_FALSE(ack.empty());
    EXPECT_NE(ack, "0300000000");  // the free bytes of the download directory
    far.write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
    EXPECT_FALSE(expect("0f").empty());  // ZCOMPL
    far.write(reinterpret_cast<const std::uint8_t*>(fin.data()), fin.size());
    EXPECT_FALSE(expect("08").empty());  // ZFIN
    far.write(reinterpret_cast<const std::uint8_t*>("OO"), 2);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got < 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (got < 0) transferRequest.abortRequested = 1;  // ends a worker that did not finish
    // The worker writes to got by reference and uses the line held by pair, so it has to end
    // before these locals do.
    worker.join();
    drainMessages();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(results(), std::vector<int>{1});
    EXPECT_FALSE(exists(marker));
}

}  // namespace
