// Where every received file goes (the one placement rule of all protocols) and
// the temporary file it is written to before it takes its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/Setup.h"
#include "core/Capture.h"
#include "tests/support/Files.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"
#include "transfer/TransferHooks.h"

using namespace kv;
using kv::test::readFile;
using kv::test::TempDir;
using kv::test::writeFile;

namespace {

// Points the global settings at a fresh temporary directory for each test. Each settings name
// given in SetUp is one that PlacePeerFile is expected to protect, so the tests can pair a name
// with the setting that makes it special.
class DownloadPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        // The setup object and the setup file name are globals shared with the rest of the test
        // program. They are copied before the first change, and TearDown puts the copies back.
        keptSetup = setup;
        keptSetupName = setupFileName;
        wd = work.path + "/";
        dl = wd + "download/";
        setText(setup.scriptPath, wd + "scripts/");
        setText(setup.downloadPath, dl);
        setText(setup.dialDirectoryFile, "club.fon");
        setText(setup.popupMenuFile, "mine.mnu");
        setText(setup.keyMapVt220, "keys.vt");
        setText(setup.startupScript, "begin.scr");
        setupFileName = wd + "other.dat";
        ::mkdir((wd + "scripts").c_str(), 0755);
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body early, so a capture may still be open here. It is
        // stopped while the test's settings are still in force.
        StopCapture();
        setup = keptSetup;
        setupFileName = keptSetupName;
    }
    TempDir work;
    std::string wd, dl;
    kv::Setup keptSetup;
    std::string keptSetupName;
};

TEST_F(DownloadPlacement, ProtectedAndHiddenNamesAreChanged) {
    // A protected name gets ".1" appended, whatever its case. A leading '-' or '.' gets '_' in
    // front, and directories are dropped. The rules add up: "dir/-x.fon" loses "dir/", becomes
    // "_-x.fon" and, being a .fon file, lands as "_-x.fon.1". The name "other.scr" stays, as only
    // the startup script is protected outside the script directory.
    struct Case { const char* sent; const char* landed; } cases[] = {
        {"notes.txt", "notes.txt"},        {"setup.dat", "setup.dat.1"},     {"SETUP.DAT", "SETUP.DAT.1"},
        {"other.dat", "other.dat.1"},      {"vmodem.txt", "vmodem.txt.1"},   {"modem.dat", "modem.dat.1"},
        {"kavrix.fon", "kavrix.fon.1"},    {"Any.FON", "Any.FON.1"},         {"club.fon", "club.fon.1"},
        {"vt100.map", "vt100.map.1"},      {"Kavrix.men", "Kavrix.men.1"},   {"mine.mnu", "mine.mnu.1"},
        {"keys.vt", "keys.vt.1"},          {"scroll.dat", "scroll.dat.1"},   {"escroll.dat", "escroll.dat.1"},
        {"kavrix.log", "kavrix.log.1"},    {"begin.scr", "begin.scr.1"},     {"-rf", "_-rf"},
        {".profile", "_.profile"},         {"../.bashrc", "_.bashrc"},       {"dir/-x.fon", "_-x.fon.1"},
        {"other.scr", "other.scr"},
    };
    for (const auto& c : cases) {
        DownloadTarget t = PlacePeerFile(c.sent);
        EXPECT_EQ(t.path, dl + c.landed) << c.sent;
        EXPECT_EQ(t.name, c.landed) << c.sent;
    }
    // Nothing usable as a file name is left of "..", and an empty path tells the caller so.
    EXPECT_TRUE(PlacePeerFile("..").path.empty());
    // The first number not in use; the download directory was made on first use.
    writeFile(dl + "vmodem.txt.1", "x");
    EXPECT_EQ(PlacePeerFile("vmodem.txt").name, "vmodem.txt.2");
}

TEST_F(DownloadPlacement, TheStatusSaysWhenANameWasChanged) {
    // Being static, the string can be written by a lambda that captures nothing.
    static std::string shown;
    transferHooks.statusShown = [](const char* t) { shown = t; };
    DownloadTarget t = PlacePeerFile("setup.dat");
    transferHooks.statusShown = nullptr;
    EXPECT_TRUE(t.renamed);
    EXPECT_EQ(shown, "Received as setup.dat.1");
    EXPECT_FALSE(PlacePeerFile("plain.txt").renamed);
}

TEST_F(DownloadPlacement, CaptureFileAndScriptsOfTheScriptDirectoryAreProtected) {
    // Downloads going into the script directory, as a stored setup may have it.
    std::string scripts = wd + "scripts/";
    setText(setup.downloadPath, scripts);
    // The name "login" has no script extension, so it is protected only because a file of that
    // name already lies in the script directory.
    writeFile(scripts + "login", "an existing script without an extension");
    ASSERT_EQ(StartCapture(scripts + "today.cap", false), 1);
    struct Case { const char* sent; const char* landed; } cases[] = {
        {"new.scr", "new.scr.1"}, {"run.cmd", "run.cmd.1"}, {"login", "login.1"},
        {"today.cap", "today.cap.1"}, {"fresh.txt", "fresh.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlacePeerFile(c.sent).name, c.landed) << c.sent;
    StopCapture();
    // A typed name keeps its directory but not a protected name.
    EXPECT_EQ(PlaceTypedFile(wd + "setup.dat").path, wd + "setup.dat.1");
    // The '_' rule is for names sent by the peer. A hidden name the user typed is kept as typed.
    EXPECT_EQ(PlaceTypedFile(wd + "elsewhere/.hidden").path, wd + "elsewhere/.hidden");
}

TEST_F(DownloadPlacement, AFileTakesItsNameOnlyWhenComplete) {
    ::mkdir(dl.c_str(), 0755);
    const std::string target = dl + "data.bin";
    writeFile(target, "the old contents");
    ::chmod(target.c_str(), 0640);

    DownloadFile d;
    ASSERT_TRUE(DownloadCreate(d, target));
    ASSERT_TRUE(DownloadWrite(d, "new", 3));
    EXPECT_EQ(readFile(target), "the old contents");
    // The result is false because the partial data is dropped in favour of the existing file.
    // Below, with no such file, the same call returns true.
    EXPECT_FALSE(DownloadFinish(d, false));  // incomplete: the old file stays
    EXPECT_EQ(readFile(target), "the old contents");

    ASSERT_TRUE(DownloadCreate(d, target));
    ASSERT_TRUE(DownloadWrite(d, "new", 3));
    EXPECT_TRUE(DownloadFinish(d, true));
    EXPECT_EQ(readFile(target), "new");
    struct stat st {};
    ::stat(target.c_str(), &st);
    // The mask strips the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the mode of the file it replaced";

    // With no file of that name an incomplete one is kept, to be resumed.
    ASSERT_TRUE(DownloadCreate(d, dl + "part.bin"));
    ASSERT_TRUE(DownloadWrite(d, "half", 4));
    EXPECT_TRUE(DownloadFinish(d, false));
    ASSERT_TRUE(DownloadContinue(d, dl + "part.bin"));
    ASSERT_TRUE(DownloadWrite(d, "+rest", 5));
    EXPECT_TRUE(DownloadFinish(d, true));
    EXPECT_EQ(readFile(dl + "part.bin"), "half+rest");

    // Continuing never follows a link.
    ASSERT_EQ(::symlink(target.c_str(), (dl + "link.bin").c_str()), 0);
    EXPECT_FALSE(DownloadContinue(d, dl + "link.bin"));
    int entries = 0;
    // The iterator skips "." and "..", so a name starting with a dot can only be a leftover. The
    // link and the finished files do not count.
    for (const auto& e : std::filesystem::directory_iterator(dl)) entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0) << "no temporary file is left behind";
}

}  // namespace
