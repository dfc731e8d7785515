// The setup file as a stored file: what is not a regular file is never read
// or replaced, a file this program cannot take is kept as setup.dat.bak, and
// a save that cannot complete leaves the old file whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "SetupTestSupport.h"
#include "platform/tests/StoredFileTestSupport.h"

using namespace kv;
using kvtest::readFile;
using kvtest::recordBytes;
using kvtest::writeFile;

namespace {

class SetupStoredFileTest : public kvtest::SetupFileTest {
protected:
    void TearDown() override {
        setupProblem.clear();
        kvtest::SetupFileTest::TearDown();
    }
};

TEST_F(SetupStoredFileTest, FifoInPlaceOfTheSetupFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(setupFileName.c_str(), 0600), 0);
    auto result = kvtest::runInChild([&] {
        loadSetup();
        return getText(setup.version) == "2.33" && setupProblem.find("not a regular file") != std::string::npos;
    });
    EXPECT_EQ(result, kvtest::ChildResult::Passed) << kvtest::childResultName(result);
    EXPECT_TRUE(kvtest::isFifo(setupFileName));
    setup = defaults();
    EXPECT_EQ(saveSetup(), 0);
    EXPECT_TRUE(kvtest::isFifo(setupFileName));
    EXPECT_NE(setupProblem.find("not a regular file"), std::string::npos) << setupProblem;
}

// A record this program cannot read is kept as setup.dat.bak before the
// defaults replace it, and the user is told once.
TEST_F(SetupStoredFileTest, UnknownOrDamagedFileIsKeptAsBackup) {
    kv::Setup future = defaults();
    setText(future.version, "2.40");
    setText(future.deviceName, "ttyUSB7");
    kv::Setup current = defaults();
    setText(current.deviceName, "ttyS3");
    std::string garbage(7180, '\0');
    unsigned seed = 99;
    for (char& c : garbage) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"newer version", recordBytes(future) + std::string(180, '\x11')},
        {"garbage", garbage},
        {"current record cut at 4096 bytes", recordBytes(current).substr(0, 4096)},
    };
    std::string backup = setupFileName + ".bak";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(backup.c_str());
        writeFile(setupFileName, c.bytes);
        setupProblem.clear();
        loadSetup();
        EXPECT_EQ(getText(setup.version), "2.33");
        EXPECT_TRUE(readFile(backup) == c.bytes) << "the old file is kept whole";
        EXPECT_NE(setupProblem.find("setup.dat.bak"), std::string::npos) << setupProblem;
        // The rewritten file loads without another word.
        setupProblem.clear();
        loadSetup();
        EXPECT_EQ(setupProblem, "");
    }
}

TEST_F(SetupStoredFileTest, GoodFilesMakeNoBackup) {
    kv::Setup old = defaults();
    setText(old.version, "2.32");
    writeFile(setupFileName, recordBytes(old));
    loadSetup();
    EXPECT_FALSE(std::filesystem::exists(setupFileName + ".bak"));
    EXPECT_EQ(setupProblem, "");
}

// An older record converted on a full disk: the conversion cannot be stored,
// which is said, and the old file stays as it was.
TEST_F(SetupStoredFileTest, ConversionOnAFullDiskLeavesTheOldFileWhole) {
    kvtest::SmallTmpfs fs;
    KV_SKIP_WITHOUT_TMPFS(fs);
    setupFileName = fs.path() + "setup.dat";
    kv::Setup old = defaults();
    setText(old.version, "2.32");
    std::string before = recordBytes(old).substr(0, 3000);
    writeFile(setupFileName, before);
    fs.fill();
    loadSetup();
    EXPECT_EQ(getText(setup.version), "2.33") << "the record in memory is converted";
    EXPECT_TRUE(readFile(setupFileName) == before);
    EXPECT_NE(setupProblem.find("setup.dat"), std::string::npos) << setupProblem;
    setupModified = true;
    EXPECT_EQ(saveSetup(), 0);
    EXPECT_TRUE(setupModified);
    EXPECT_TRUE(readFile(setupFileName) == before);
    WindowSlot s{SWP_RESTORE, 1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(saveWindowSlot(2, s), 0);
    EXPECT_TRUE(readFile(setupFileName) == before);
}

TEST_F(SetupStoredFileTest, SaveKeepsTheFileModeAndFollowsALink) {
    setup = defaults();
    ASSERT_EQ(saveSetup(), 1);
    ASSERT_EQ(::chmod(setupFileName.c_str(), 0640), 0);
    ASSERT_EQ(saveSetup(), 1);
    EXPECT_EQ(kvtest::fileMode(setupFileName), 0640u);
    // A setup file kept elsewhere behind a link: the target is saved, the link stays.
    std::string target = dir.file("real.dat");
    std::filesystem::rename(setupFileName, target);
    std::filesystem::create_symlink(target, setupFileName);
    setText(setup.deviceName, "ttyS9");
    ASSERT_EQ(saveSetup(), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(setupFileName));
    EXPECT_TRUE(readFile(target).substr(0, 7000) == recordBytes(setup));
}

}  // namespace
