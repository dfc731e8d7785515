// Reading and replacing stored files: only regular files are read, never
// waiting on a FIFO or device, within a size limit; a save replaces the file
// whole or leaves it as it was.
#include "platform/StoredFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/VModemTargets.h"
#include "platform/tests/StoredFileTestSupport.h"

namespace kv {
namespace {

// Gives the running test a fresh directory under /tmp and removes it afterwards, so files can have
// fixed names and others() can account for whatever a save left in it.
class StoredFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvstoredXXXXXX";
        // mkdtemp() fills in the X's in place, so tmpl must be a writable array and holds the real
        // name only after this call.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
    }
    // The mode is put back first: a test that ended early while the directory was 0500 would
    // otherwise leave entries that cannot be removed.
    void TearDown() override {
        ::chmod(dir.c_str(), 0700);
        std::filesystem::remove_all(dir);
    }
    // Names in the directory other than the given ones (temporaries left behind).
    std::vector<std::string> others(std::initializer_list<std::string> known) {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(dir)) {
            std::string n = e.path().filename();
            if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
        }
        return out;
    }
    std::string dir;
};

TEST_F(StoredFileTest, OnlyRegularFilesAreReadAndNothingWaits) {
    std::string fifo = dir + "fifo", zero = dir + "zero", sub = dir + "sub", plain = dir + "plain";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    std::filesystem::create_directory(sub);
    kvtest::putFile(plain, "hello");
    auto result = kvtest::runInChild([&] {
        // Starts non-empty, so finding it empty after the FIFO is refused proves that the reader
        // cleared it.
        std::string bytes = "x";
        return readStoredFile(fifo, bytes, 100) == StoredStatus::NotRegular && bytes.empty() &&
               readStoredFile(zero, bytes, 100) == StoredStatus::NotRegular &&
               readStoredFile(sub, bytes, 100) == StoredStatus::NotRegular &&
               readStoredFile(dir + "none", bytes, 100) == StoredStatus::Missing &&
               readStoredFile(plain, bytes, 100) == StoredStatus::Ok && bytes == "hello";
    });
    EXPECT_EQ(result, kvtest::ChildResult::Passed) << kvtest::childResultName(result);
    std::string bytes;
    // The limit is inclusive: "hello" is 5 bytes, so 3 gives TooLarge with the first 3 bytes
    // handed over, while 5 gives Ok.
    EXPECT_EQ(readStoredFile(plain, bytes, 3), StoredStatus::TooLarge);
    EXPECT_EQ(bytes, "hel");
    EXPECT_EQ(readStoredFile(plain, bytes, 5), StoredStatus::Ok);
    EXPECT_EQ(storedFileProblem(fifo, StoredStatus::NotRegular), "fifo is not a regular file and was not used");
}

TEST_F(StoredFileTest, SaveReplacesWholeKeepsTheModeAndFollowsLinks) {
    std::string path = dir + "setup.dat";
    // The umask belongs to the whole process, so it is fixed here to make 0644 predictable and put
    // back after the last save that depends on it.
    mode_t mask = ::umask(022);
    ASSERT_TRUE(writeStoredFile(path, "one"));
    EXPECT_EQ(kvtest::fileMode(path), 0644u) << "a new file follows the umask";
    ASSERT_TRUE(writeStoredFile(dir + "private", "p", nullptr, 0600));
    EXPECT_EQ(kvtest::fileMode(dir + "private"), 0600u);
    // 0640 differs from the 0644 a new file gets here, so the later check can tell a kept mode
    // from a fresh one.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeStoredFile(path, "two"));
    ::umask(mask);
    EXPECT_EQ(kvtest::fileBytes(path), "two");
    EXPECT_EQ(kvtest::fileMode(path), 0640u);
    // The target is relative and resolves beside the link, so the save has to reach setup.dat in
    // this directory.
    std::filesystem::create_symlink("setup.dat", dir + "link.dat");
    ASSERT_TRUE(writeStoredFile(dir + "link.dat", "three"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "link.dat"));
    EXPECT_EQ(kvtest::fileBytes(path), "three");
    EXPECT_TRUE(others({"setup.dat", "private", "link.dat"}).empty());
}

TEST_F(StoredFileTest, FailedSaveLeavesTheOldFileAndSaysWhy) {
    std::string path = dir + "kavrix.fon";
    kvtest::putFile(path, "old directory");
    std::string problem;
    // Not a regular file: refused, never replaced.
    ASSERT_EQ(::mkfifo((dir + "fifo.men").c_str(), 0600), 0);
    EXPECT_FALSE(writeStoredFile(dir + "fifo.men", "x", &problem));
    // isFifo() uses lstat(), so a regular file or link put in the FIFO's place would be noticed.
    EXPECT_TRUE(kvtest::isFifo(dir + "fifo.men"));
    EXPECT_EQ(problem, "fifo.men: not a regular file; nothing was written");
    // Root is not held back by permission bits, so the refusal can only be provoked as another
    // user.
    if (::geteuid() != 0) {
        // Only the directory loses its write permission, not the file. The save fails all the
        // same, because replacing a file whole needs a new entry in the directory.
        ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
        EXPECT_FALSE(writeStoredFile(path, "new", &problem));
        EXPECT_EQ(kvtest::fileBytes(path), "old directory");
        EXPECT_NE(problem.find("kavrix.fon: cannot be saved"), std::string::npos) << problem;
        ::chmod(dir.c_str(), 0700);
    }

    kvtest::SmallTmpfs fs;
    // The skip returns from the test, so this part stands last, after the checks that need no
    // mount.
    KV_SKIP_WITHOUT_TMPFS(fs);
    std::string full = fs.path() + "kavrix.fon";
    std::string old(3000, 'o');
    kvtest::putFile(full, old);
    // The old file must be written before this, while blocks are still free. The 20000 new bytes
    // then find no room.
    fs.fill();
    EXPECT_FALSE(writeStoredFile(full, std::string(20000, 'n'), &problem));
    EXPECT_EQ(kvtest::fileBytes(full), old);
    EXPECT_NE(problem.find("No space left on device"), std::string::npos) << problem;
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(fs.path())) left.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "kavrix.fon"})) << "no temporary left behind";
}

TEST_F(StoredFileTest, NumbersFileIsReadWithinItsLimits) {
    std::string path = dir + "vmodem.txt";
    std::filesystem::create_symlink("/dev/zero", path);
    auto result = kvtest::runInChild([&] {
        VModemNumbers n = readVModemNumbers(path);
        return n.numbers.empty() && n.problems.size() == 1 &&
               n.problems[0].find("not a regular file") != std::string::npos;
    });
    EXPECT_EQ(result, kvtest::ChildResult::Passed) << kvtest::childResultName(result);
    // Removes the link itself, not /dev/zero, and frees the name for the FIFO.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    result = kvtest::runInChild([&] { return readVModemNumbers(path).numbers.empty(); });
    EXPECT_EQ(result, kvtest::ChildResult::Passed) << kvtest::childResultName(result);
    std::filesystem::remove(path);

    // A file past 1 MiB is not read at all; one with very many numbers keeps the first ones.
    kvtest::putFile(path, std::string(1024 * 1024 + 1, '#'));
    VModemNumbers big = readVModemNumbers(path);
    EXPECT_TRUE(big.numbers.empty());
    ASSERT_EQ(big.problems.size(), 1u);
    EXPECT_NE(big.problems[0].find("larger than 1 MiB"), std::string::npos) << big.problems[0];
    std::string many;
    // Each line is 14 bytes, as in "100000 = demo" plus the newline, so the file is 280000 bytes.
    // That is well under 1 MiB, and only the limit on the count can apply.
    for (int i = 0; i < 20000; ++i) many += std::to_string(100000 + i) + " = demo\n";
    kvtest::putFile(path, many);
    VModemNumbers n = readVModemNumbers(path);
    EXPECT_EQ(n.numbers.size(), kMaxVModemNumbers);
    EXPECT_EQ(n.numbers[0].number, "100000");
    // Stops here if the list is empty, since back() needs an element.
    ASSERT_FALSE(n.problems.empty());
    EXPECT_NE(n.problems.back().find("only the first"), std::string::npos) << n.problems.back();
}

}  // namespace
}  // namespace kv
