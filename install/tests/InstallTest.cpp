// kavrix-install run headless into temporary directories: what lands where,
// the host files' texts, what a second install keeps, the host-only form, the
// REXX libraries loading in Regina from where they were placed, and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install/Installer.h"
#include "tests/support/Files.h"

namespace fs = std::filesystem;

namespace {

using kv::test::readFile;

// Writes a file, making its directories first.
void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    kv::test::writeFile(path, text);
}

// Each piece keeps its line ending, so comparisons cover "\r\n" as well. A last line without a
// newline is kept too: for "a\nb" the first pass yields "a\n" and moves start to 2, the second
// finds no newline, sets end to 2 and yields "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        out.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return out;
}

// Single quotes make the shell take blanks, $ and backslashes literally; s must not hold a single
// quote itself.
std::string shq(const std::string& s) { return "'" + s + "'"; }

// SetUp builds a source folder and points HOME and the XDG variables into the temporary directory.
// The installer is a child process and inherits them, so profile, desktop entries and data land
// under root, where the tests look. Clearing the two library variables before each test keeps one
// test's search path out of the next.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        root = tmp.path;
        src = root + "/src/";
        dest = root + "/kv/";
        host = root + "/hostdir";  // typed without the trailing separator
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::unsetenv("REGINA_ADDON_DIR");
        ::unsetenv("LD_LIBRARY_PATH");
        // The shipped files as they are, programs as stand-ins, and the real
        // libraries when they are built.
        const char* sourceDir = std::getenv("KAVRIX_SOURCE_DIR");
        // A skip raised in SetUp also keeps the test body from running.
        if (!sourceDir) GTEST_SKIP() << "KAVRIX_SOURCE_DIR is not set (run through ctest)";
        fs::create_directories(src + "help");
        for (const auto& e : fs::directory_iterator(std::string(sourceDir) + "/dist"))
            fs::copy_file(e.path(), src + e.path().filename().string());
        // The program is a short text so that a later install can be told from an earlier one by
        // its contents.
        writeFile(src + "kavrix", "program 1");
        writeFile(src + "kavrix-render", "render 1");
        writeFile(src + "help/index.html", "<html></html>");
#ifdef KAVRIX_REXXLIB_DIR
        for (const char* lib : {"librxkvx32.so", "librxkavrix.so"})
            if (fs::exists(std::string(KAVRIX_REXXLIB_DIR) + "/" + lib))
                fs::copy_file(std::string(KAVRIX_REXXLIB_DIR) + "/" + lib, src + lib);
#endif
        if (!fs::exists(src + "librxkvx32.so")) {
            writeFile(src + "librxkvx32.so", "stand-in");
            writeFile(src + "librxkavrix.so", "stand-in");
            realLibraries = false;
        }
    }

    // Returns the installer's exit status, or -1 when the shell did not exit normally; timeout
    // reports 124 when the minute runs out. The two paths are quoted here, so an empty destination
    // still arrives as an argument, but extra goes in as it is and callers quote their own values.
    // Each run overwrites out.txt, so the file holds the output of the latest install only.
    int install(const std::string& destination, const std::string& extra = "") {
        std::string cmd = "timeout 60 " + std::string(KAVRIX_INSTALL_PROGRAM) + " --headless --source " + shq(src) +
                          " --destination " + shq(destination) + " " + extra + " >" + root + "/out.txt 2>&1";
        int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string hostArgs() const {
        return "--host " + shq(host) + " --first Ann --last Lee --password s3cret --baud 9600";
    }

    kv::test::TempDir tmp{"kvinstall"};
    std::string root, src, dest, host;
    bool realLibraries = true;
};

TEST_F(InstallTest, FullInstallCopiesTheListWritesProfileAndDesktopEntries) {
    ASSERT_EQ(install(dest, hostArgs()), 0) << readFile(root + "/out.txt");
    for (const char* f : {"capture.scr", "kavrix", "kavrix-render", "help/index.html", "plane.scr", "read.me",
                          "sample.cmd", "sample.scr", "license.doc", "librxkvx32.so", "librxkavrix.so"})
        EXPECT_TRUE(fs::exists(dest + f)) << f;
    EXPECT_FALSE(fs::exists(dest + "host.cmd"));  // the template is not part of the list
    // The licence goes to the host directory as well as to the destination.
    EXPECT_TRUE(fs::exists(host + "/license.doc"));
    // Regina's exact-case names lead to the same files.
    EXPECT_EQ(fs::read_symlink(dest + "libRxKvX32.so"), "librxkvx32.so");

    // The profile keeps the separator at the end of the directory, while the Path line of the
    // desktop entry below drops it: /kv/ in one, /kv in the other.
    EXPECT_NE(readFile(root + "/config/kavrix/kavrix32.ini").find("DIR=" + dest + "\n"), std::string::npos);

    std::string entry = readFile(root + "/data/applications/kavrix-2.33.desktop");
    EXPECT_NE(entry.find("Name=Kavrix 2.33\n"), std::string::npos);
    EXPECT_NE(entry.find("Path=" + root + "/kv\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(root + "/data/applications/kavrix-timer.desktop"));  // no timer shipped
    EXPECT_TRUE(fs::exists(root + "/data/desktop-directories/kavrix-folder.directory"));
    const std::string scripts = root + "/data/kavrix/Script Folder/";
    // The links start their scripts in the installed program; the program's
    // entry takes a script opened from the desktop.
    EXPECT_NE(readFile(scripts + "Kavrix Host.desktop").find("Exec=\"" + dest + "kavrix\" \"" + host + "/HOST.SCR\"\n"),
              std::string::npos) << readFile(scripts + "Kavrix Host.desktop");
    EXPECT_NE(readFile(scripts + "Sample Script.desktop").find("Exec=\"" + dest + "kavrix\" \"" + dest + "sample.scr\"\n"),
              std::string::npos);
    EXPECT_NE(entry.find("Exec=\"" + dest + "kavrix\" setup.dat %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=application/x-kavrix-script;\n"), std::string::npos) << entry;
    EXPECT_NE(readFile(root + "/data/mime/packages/kavrix.xml").find("*.scr"), std::string::npos);
    EXPECT_TRUE(fs::exists(scripts + "Airline Reservations.desktop"));
}

TEST_F(InstallTest, HostFilesHoldTheirExactTexts) {
    ASSERT_EQ(install(dest, hostArgs()), 0) << readFile(root + "/out.txt");
    const std::string h = host + "/";
    const std::string comment = "* File format is as follows ( one or more spaces indicate a new field );\r\n";
    // The user line follows the field order of its heading: first name, last name, password,
    // privilege 9, and "none" for the protocol logons.
    EXPECT_EQ(readFile(h + "HOSTPASS.FLE"),
              comment + "* first, last name, password, privilege, (protocol logons, last logon)\r\n*\r\n"
                        "Ann Lee s3cret 9 none\r\n");
    struct stat st{};
    ASSERT_EQ(::stat((h + "HOSTPASS.FLE").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. The password stands in this file as plain
    // text, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Directories are listed without a trailing separator, and a run of blanks divides path from
    // description, as the heading of the file says.
    EXPECT_EQ(readFile(h + "HOSTDIR.FLE"), comment + "* directory, description\r\n*\r\n" + host +
                                               "    Main Directory\r\n" + root + "/kv       Kavrix Directory\r\n");
    // The script is a single shell call that starts host.cmd by its full path, so it does not
    // depend on the working directory.
    EXPECT_EQ(readFile(h + "HOST.SCR"), "shell(\"" + h + "host.cmd\");\r\n");
    EXPECT_EQ(readFile(h + "HOSTNEWU.FLE"),
              "                                WELCOME TO KAVRIX\r\n\r\n"
              "To be allowed access to this Host mode please answer the following questions.\r\n\r\n");
    EXPECT_EQ(readFile(h + "HOSTHELP.FLE"),
              "                                KAVRIX HOST HELP\r\n\r\n"
              "Help for the operation and use of the menu items should be placed here.\r\n");
    std::string head = readFile(h + "HOSTHEAD.FLE");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(head.rfind("* File format is free format;\r\n*\r\n", 0), 0u);
    // Eight bytes are four "\r\n" pairs: the header must end in exactly these line breaks.
    EXPECT_EQ(head.substr(head.size() - 8), "\r\n\r\n\r\n\r\n");
    EXPECT_NE(head.find("HOST MODE"), std::string::npos);
    EXPECT_NE(head.find('\xC9'), std::string::npos);  // box drawing of code page 437

    // host.cmd: the keyed lines rewritten, every other line as in the template.
    std::vector<std::string> in = lines(readFile(src + "host.cmd")), out = lines(readFile(h + "host.cmd"));
    // Equal counts are needed before the loop below, which uses one index for both files.
    ASSERT_EQ(in.size(), out.size());
    // Each pair holds the start of a template line and the full line that must replace it. The
    // Baud value comes from the --baud argument in hostArgs; the modem string is expected although
    // no argument supplies it.
    const std::vector<std::pair<std::string, std::string>> edited = {
        {"header_file", "header_file  = \"" + h + "HOSTHEAD.FLE\"\r\n"},
        {"pass_file", "pass_file    = \"" + h + "HOSTPASS.FLE\"\r\n"},
        {"temp_file", "temp_file    = \"" + h + "HOST$$$$.FLE\"\r\n"},
        {"audit_file", "audit_file   = \"" + h + "HOSTAUDT.FLE\"\r\n"},
        {"help_file", "help_file    = \"" + h + "HOSTHELP.FLE\"\r\n"},
        {"dir_file", "dir_file     = \"" + h + "HOSTDIR.FLE\"\r\n"},
        {"newuser_file", "newuser_file = \"" + h + "HOSTNEWU.FLE\"\r\n"},
        {"upload_dir", "upload_dir   = \"" + h + "\"\r\n"},
        {"modem_string", "modem_string = \"ATS0=1\"\r\n"},
        {"Baud", "Baud         = \"9600\"\r\n"},
    };
    int seen = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::string expect = in[i];
        // A key counts only at the very start of a line, so a line that is indented or mentions
        // the name further on must come out as it was in the template.
        for (const auto& [key, line] : edited)
            if (in[i].rfind(key, 0) == 0) {
                expect = line;
                ++seen;
                break;
            }
        EXPECT_EQ(out[i], expect) << "line " << i + 1;
    }
    // Guards the loop itself: had the template lost a keyed line, the comparison would expect that
    // line nowhere and still pass.
    EXPECT_EQ(seen, 10);
}

TEST_F(InstallTest, SecondInstallReplacesProgramButKeepsSetupAndDirectories) {
    ASSERT_EQ(install(dest), 0) << readFile(root + "/out.txt");
    // The first install brings the modem profiles; the user's own are kept.
    EXPECT_EQ(fs::file_size(dest + "modem.dat") % 251, 0u);
    EXPECT_GE(fs::file_size(dest + "modem.dat"), 4u * 251);
    // Recognisable filler stands for the user's own data, so a shipped file copied over it would
    // be noticed at once.
    const std::string setupBytes(7000, '\x5A'), fonBytes(287 * 2, '\x11'), modemBytes(251, 'M');
    writeFile(dest + "setup.dat", setupBytes);
    writeFile(dest + "kavrix.fon", fonBytes);
    writeFile(dest + "modem.dat", modemBytes);
    // Changing the source between the two installs is what proves the replacement: "program 2" can
    // reach the destination only through the second copy.
    writeFile(src + "kavrix", "program 2");
    ASSERT_EQ(install(dest), 0) << readFile(root + "/out.txt");
    EXPECT_NE(readFile(root + "/out.txt").find("A version of Kavrix already exists."), std::string::npos);
    EXPECT_EQ(readFile(dest + "kavrix"), "program 2");
    EXPECT_EQ(readFile(dest + "setup.dat"), setupBytes);
    EXPECT_EQ(readFile(dest + "kavrix.fon"), fonBytes);
    EXPECT_EQ(readFile(dest + "modem.dat"), modemBytes);
}

// With no destination there is no program folder, profile or program entry, and the libraries go
// to lib under the user's data folder instead. The host link is still made, but the sample
// script's link is not, since sample.scr was not installed.
TEST_F(InstallTest, EmptyDestinationInstallsOnlyTheHostPartAndLibraries) {
    ASSERT_EQ(install("", hostArgs()), 0) << readFile(root + "/out.txt");
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(root + "/config/kavrix/kavrix32.ini"));
    EXPECT_FALSE(fs::exists(root + "/data/applications/kavrix-2.33.desktop"));
    for (const char* f : {"host.cmd", "HOST.SCR", "HOSTPASS.FLE", "HOSTDIR.FLE", "HOSTHEAD.FLE", "HOSTNEWU.FLE",
                          "HOSTHELP.FLE", "license.doc"})
        EXPECT_TRUE(fs::exists(host + "/" + f)) << f;
    EXPECT_TRUE(fs::exists(root + "/data/kavrix/lib/librxkvx32.so"));
    EXPECT_TRUE(fs::exists(root + "/data/kavrix/lib/librxkavrix.so"));
    EXPECT_TRUE(fs::exists(root + "/data/kavrix/Script Folder/Kavrix Host.desktop"));
    EXPECT_FALSE(fs::exists(root + "/data/kavrix/Script Folder/Sample Script.desktop"));
    // Without a destination the directory file names none.
    EXPECT_NE(readFile(host + "/HOSTDIR.FLE").find("\r\n       Kavrix Directory\r\n"), std::string::npos);
}

TEST_F(InstallTest, LibraryAlreadyOnTheSearchPathIsReplacedThere) {
    // The search path set below starts with a directory that does not exist, so the installer has
    // to pass over it to find the old copy in syslib.
    const std::string libs = root + "/syslib/";
    writeFile(libs + "librxkvx32.so", "old");
    ::setenv("LD_LIBRARY_PATH", ("/nonexistent:" + libs).c_str(), 1);
    ASSERT_EQ(install(dest), 0) << readFile(root + "/out.txt");
    EXPECT_EQ(readFile(libs + "librxkvx32.so"), readFile(src + "librxkvx32.so"));
    EXPECT_FALSE(fs::exists(dest + "librxkvx32.so"));
    EXPECT_TRUE(fs::exists(dest + "librxkavrix.so"));  // not found on the path: beside the program
}

TEST_F(InstallTest, LibrariesLoadInReginaFromWhereTheyWerePlaced) {
    if (!realLibraries || ::access("/usr/bin/regina", X_OK) != 0)
        GTEST_SKIP() << "the REXX libraries or regina are not built/installed here";
    ASSERT_EQ(install(dest), 0) << readFile(root + "/out.txt");
    // Each RxFuncAdd names a function and the library that holds it. RxKvX32 is spelled in mixed
    // case, so loading it depends on the links the installer makes beside the lower-case files.
    // The first Say prints two results with a blank between them, hence "1 2", and the second
    // prints "1".
    writeFile(root + "/load.rexx",
              "Call RxFuncAdd 'init_32dll','RxKvX32','init_32dll'\n"
              "Say init_32dll() dcd()\n"
              "Call RxFuncAdd 'init_dll','RxKavrix','init_dll'\n"
              "Say init_dll()\n");
    // The loader path kavrix gives its sessions, and Regina's own add-on directory.
    for (const char* var : {"LD_LIBRARY_PATH", "REGINA_ADDON_DIR"}) {
        // Starting in / keeps the current directory from helping the search. An inherited
        // LD_LIBRARY_PATH is removed before the assignment is applied, so each pass has just the
        // one variable under test.
        std::string cmd = "cd / && env -u LD_LIBRARY_PATH " + std::string(var) + "=" + shq(dest) +
                          " timeout 20 /usr/bin/regina " + root + "/load.rexx >" + root + "/rexx.txt 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << var;
        EXPECT_EQ(readFile(root + "/rexx.txt"), "1 2\n1\n") << var;
    }
}

TEST_F(InstallTest, MissingOrUnusableHostUserFieldsRefuseTheInstall) {
    // Every case leaves a single field unusable and names the option that must be reported. A
    // blank in the password would split it into two fields of HOSTPASS.FLE, and a double quote in
    // the host path would end the quoted string in HOST.SCR. That last case gives --host a second
    // time, and the later value is the one that counts.
    struct Case {
        const char* args;
        const char* field;
    } cases[] = {
        {"--first Ann --password pw", "--last"},
        {"--first Ann --last Lee", "--password"},
        {"--first Ann --last Lee --password 'two words'", "--password"},
        {"--first Ann --last Lee --password pw --host /tmp/quote\\\"d", "--host"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install(dest, "--host " + shq(host) + " " + c.args), 2) << c.args;
        // The same wording is expected for a value that is present but unusable, such as 'two
        // words', as for one that was left out.
        EXPECT_NE(readFile(root + "/out.txt").find(std::string(c.field) + " is missing"), std::string::npos)
            << readFile(root + "/out.txt");
        // The refusal must come before the password file is written.
        EXPECT_FALSE(fs::exists(host + "/HOSTPASS.FLE"));
    }
}

}  // namespace

namespace kv {
namespace {

#if defined(KAVRIX_BUILD_TREE) && defined(KAVRIX_CMAKE)
// cmake --install puts the programs in bin and every library the program loads
// at run time (the REXX libraries, the FTP backend) in lib/kavrix, where an
// installed program looks for them.
TEST(CmakeInstall, ProgramsAndRunTimeLibrariesLandWhereTheInstalledProgramLooks) {
    // Works on the finished build tree, so the backend has to be built before this test can say
    // anything.
    const std::string build = KAVRIX_BUILD_TREE;
    if (!fs::exists(build + "/transfer/ftp/libftpapi.so")) GTEST_SKIP() << "the FTP backend is not built";
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kavrix-prefix-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string prefix = tmpl;
    std::string cmd = "timeout 120 " + std::string(KAVRIX_CMAKE) + " --install " + shq(build) + " --prefix " +
                      shq(prefix) + " >" + prefix + "/out.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(prefix + "/out.txt");
    EXPECT_TRUE(fs::exists(prefix + "/bin/kavrix"));
    EXPECT_TRUE(fs::exists(prefix + "/lib/kavrix/libftpapi.so"));
    // The per-user installer's source folder carries the backend too.
    EXPECT_TRUE(fs::exists(prefix + "/share/kavrix/libftpapi.so"));
    // The installed program finds it (it says on stderr when FTP is off), and
    // a copy without it says so.
    auto ftpOff = [&](const std::string& program) {
        const std::string home = prefix + "/home";
        fs::create_directories(home + "/wd");
        std::string run = "cd " + shq(home) + " && env -i HOME=" + shq(home) + " XDG_CONFIG_HOME=" + shq(home) +
                          " XDG_RUNTIME_DIR=" + shq(home) + " PATH=/usr/bin:/bin timeout 30 " + shq(program) +
                          " --headless --quit-after 1 --device VMODEM --working-directory " + shq(home + "/wd") +
                          " </dev/null >/dev/null 2>" + shq(home + "/err.txt");
        EXPECT_EQ(std::system(run.c_str()), 0) << readFile(home + "/err.txt");
        return readFile(home + "/err.txt").find("FTP is off") != std::string::npos;
    };
    EXPECT_FALSE(ftpOff(prefix + "/bin/kavrix"));
    // Only the copy in lib/kavrix goes; the one in share/kavrix stays, so the message that follows
    // shows that the program does not fall back on the installer's folder.
    fs::remove(prefix + "/lib/kavrix/libftpapi.so");
    EXPECT_TRUE(ftpOff(prefix + "/bin/kavrix"));
    fs::remove_all(prefix);
}
#endif

}  // namespace
}  // namespace kv
