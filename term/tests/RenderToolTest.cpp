// kavrix-render as a program: options, input from a file or stdin, the output format.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/Setup.h"

namespace kv::test {
namespace {

class RenderToolTest : public ::testing::Test {
protected:
    std::string dir, tool;
    void SetUp() override {
        // mkdtemp replaces the trailing X characters in place, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/kv-render-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const char* bin = std::getenv("KAVRIX_BINARY_DIR");
        tool = std::string(bin ? bin : ".") + "/term/kavrix-render";
        // A skip ends SetUp and keeps the test body from running, but TearDown still removes the
        // directory.
        if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "kavrix-render not built at " << tool;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Runs the tool with a 10 s limit; returns its output and sets status.
    std::string run(const std::string& args, int& status) {
        // The shell parses args, so callers quote their paths and may redirect stdin. At the limit
        // timeout exits with 124, a status no test here expects.
        std::string command = "timeout 10 '" + tool + "' " + args + " 2>/dev/null";
        std::FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        int rc = pclose(p);
        status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return out;
    }
};

TEST_F(RenderToolTest, AnsiPageWithAttributesCursorAndReplies) {
    std::string input = write("in.ans", "\x1b[1;31mHi\x1b[0m \xC4\r\n\x1b[6n");
    int status;
    std::string out = run("--emulation ansi --attributes '" + input + "'", status);
    EXPECT_EQ(status, 0);
    // After the text line comes a line with two hex digits per cell: bright red 0c for "H" and
    // "i", then 07 for columns 2 to 79.
    std::string expectedFirst = "Hi \xE2\x94\x80\n0c0c";  // code page 437 shown as UTF-8
    for (int c = 2; c < 80; ++c) expectedFirst += "07";
    EXPECT_EQ(out.substr(0, expectedFirst.size()), expectedFirst);
    int lines = 0;
    for (char c : out) lines += c == '\n';
    // Each of the 25 rows gives a text line and an attribute line; the cursor and replies lines
    // make it 52.
    EXPECT_EQ(lines, 2 * 25 + 2);
    // The cursor line counts from 0, the reply from 1: row 1, column 0 is answered with ESC [ 2 ;
    // 1 R, shown as hex.
    EXPECT_NE(out.find("\ncursor 1 0\nreplies 1b5b323b3152\n"), std::string::npos);
}

TEST_F(RenderToolTest, Vt220FromStdinWithASetupFile) {
    kv::Setup record;
    setSetupDefaults(record, dir + "/");
    record.vtPageLength = 11;  // ten usable rows
    std::string setupFile = write("setup.dat", std::string(reinterpret_cast<const char*>(&record), sizeof record));
    std::string input = write("in.vt", "abc\x1b[c");
    int status;
    std::string out = run("--emulation VT220 --setup '" + setupFile + "' - < '" + input + "'", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "abc\n\n\n\n\n\n\n\n\n\ncursor 0 3\nreplies 1b5b3f36323b313b323b3663\n");
}

TEST_F(RenderToolTest, BadArgumentsFail) {
    int status;
    // A bad or missing option gives status 2; a missing input file or a setup file of the wrong
    // size gives 1.
    run("--emulation vt52 /dev/null", status);
    EXPECT_EQ(status, 2);
    run("", status);
    EXPECT_EQ(status, 2);
    run("'" + dir + "/missing'", status);
    EXPECT_EQ(status, 1);
    run("--setup '" + write("short.dat", "x") + "' /dev/null", status);
    EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace kv::test
