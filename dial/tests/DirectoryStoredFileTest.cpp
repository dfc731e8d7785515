// Dialing directories and modem.dat as stored files: old and odd files are
// kept as .bak before they are rewritten, writes that cannot complete leave
// the old file whole and say so, and what is not a regular file is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "dial/ModemDb.h"
#include "dial/tests/DialTestSupport.h"
#include "platform/tests/StoredFileTestSupport.h"

namespace kv {
namespace {

using test::TempDir;

// Builds a file in the old format by copying only the first kOldDialEntrySize bytes of each entry,
// which works because the old record is the leading part of DialEntry. No end record follows the
// last one.
std::string oldRecords(int count) {
    std::string old;
    for (int i = 0; i < count; ++i) {
        DialEntry e{};
        putField(e.name, "Old " + std::to_string(i));
        putField(e.number, "555-010" + std::to_string(i));
        putField(e.memo, "memo " + std::to_string(i));
        e.emulation = 174;
        old.append(reinterpret_cast<const char*>(&e), kOldDialEntrySize);
    }
    return old;
}

// Builds a file in the present format: whole entries, then one zeroed entry as the end record. Two
// entries give three records.
std::string records(const std::vector<DialEntry>& entries) {
    std::string bytes;
    for (const DialEntry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    DialEntry end{};
    bytes.append(reinterpret_cast<const char*>(&end), sizeof end);
    return bytes;
}

// Gives each test an empty directory of its own and a cleared table; dialDirectory is global, so
// entries of an earlier test would otherwise be counted. The message boxes a test causes collect
// in fake.boxes.
class DirectoryStoredFileTest : public ::testing::Test {
protected:
    TempDir dir;
    test::FakeUi fake;
    void SetUp() override {
        test::resetSetup(dir.slashed());
        std::memset(&dialDirectory, 0, sizeof dialDirectory);
    }
    // Moves both the setup and the dialing code to another directory, for tests that need a file
    // system of their own.
    void useDirectory(const std::string& wd) {
        test::resetSetup(wd);
        setDialWorkingDirectory(wd);
    }
};

// Old files were often padded with 0x1A to a whole number of 128-byte blocks.
TEST_F(DirectoryStoredFileTest, PaddedOldFileConvertsEveryRecordAndIsKeptAsBackup) {
    struct Case {
        int records;
        std::size_t paddedTo;
    };
    // Ten old records of 122 bytes make 1220, padded by 60 to ten blocks of 128; three make 366,
    // padded by 18 to 384. The last case has no padding at all.
    for (Case c : {Case{10, 1280}, Case{3, 384}, Case{10, 1220}}) {
        SCOPED_TRACE(std::to_string(c.records) + " records in " + std::to_string(c.paddedTo) + " bytes");
        std::string old = oldRecords(c.records);
        old.resize(c.paddedTo, '\x1A');
        dir.write("kavrix.fon", old);
        // A backup left by the previous case would otherwise stand where this case must create its
        // own.
        std::remove(dir.file("kavrix.fon.bak").c_str());
        std::memset(&dialDirectory, 0, sizeof dialDirectory);
        ASSERT_EQ(loadDirectory(), 1);
        ASSERT_EQ(directoryCount(), c.records);
        for (int i = 0; i < c.records; ++i) {
            EXPECT_EQ(getField(dialDirectory[i].name), "Old " + std::to_string(i));
            EXPECT_EQ(getField(dialDirectory[i].memo), "memo " + std::to_string(i));
            EXPECT_STREQ(dialDirectory[i].device, "Default");
        }
        EXPECT_TRUE(dir.read("kavrix.fon.bak") == old);
        std::string now = dir.read("kavrix.fon");
        ASSERT_EQ(now.size(), std::size_t(c.records + 1) * kDialEntrySize);
        EXPECT_EQ(now[std::size_t(c.records) * kDialEntrySize], '\0');
    }
}

TEST_F(DirectoryStoredFileTest, FileOfAnOddLengthIsKeptAsBackupBeforeItIsRewritten) {
    std::string bytes = records({test::makeEntry("Alpha", "1"), test::makeEntry("Beta", "2")});
    // Three records of 287 bytes and 100 more make 961, a multiple of neither 287 nor 122, so the
    // length fits neither record size.
    bytes.append(100, 'x');
    dir.write("kavrix.fon", bytes);
    ASSERT_EQ(loadDirectory(), 1);
    writeEntry(0);
    EXPECT_TRUE(dir.read("kavrix.fon.bak") == bytes);
    EXPECT_EQ(dir.read("kavrix.fon").size() % kDialEntrySize, 0u);
}

// A write on a full disk: the old directory stays whole, with its end record,
// and the user hears of it.
TEST_F(DirectoryStoredFileTest, WritesOnAFullDiskLeaveTheOldFileWhole) {
    kvtest::SmallTmpfs fs;
    KV_SKIP_WITHOUT_TMPFS(fs);
    useDirectory(fs.path());
    std::vector<DialEntry> entries;
    for (int i = 0; i < 5; ++i) entries.push_back(test::makeEntry(("Board " + std::to_string(i)).c_str(), "555"));
    std::string before = records(entries);
    kvtest::putFile(fs.path() + "kavrix.fon", before);
    ASSERT_EQ(loadDirectory(), 1);
    // The disk is filled only after the load, so that the writes below are the first to meet it.
    // Forty entries and the end record need 41 * 287 = 11767 bytes where the old file has 1722.
    fs.fill();
    for (int i = 5; i < 40; ++i) initNewEntry(dialDirectory[i], ("New " + std::to_string(i)).c_str());
    writeDirectory();
    EXPECT_TRUE(kvtest::fileBytes(fs.path() + "kavrix.fon") == before);
    ASSERT_FALSE(fake.boxes.empty());
    EXPECT_NE(fake.boxes.back().text.find("kavrix.fon"), std::string::npos) << fake.boxes.back().text;
    // Entries past the end of the file need new blocks too.
    fake.boxes.clear();
    writeEntry(39);
    EXPECT_TRUE(kvtest::fileBytes(fs.path() + "kavrix.fon") == before);
    EXPECT_FALSE(fake.boxes.empty());
}

TEST_F(DirectoryStoredFileTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(dir.file("kavrix.fon").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("modem.dat").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The three reads
    // therefore run in a child, whose result shows whether all of them refused.
    auto result = kvtest::runInChild([&] {
        std::vector<std::string> names;
        ModemRecord r{};
        return loadDirectory() == 0 && findModem("Hayes 2400", r) == 0 && !modemNames(names);
    });
    EXPECT_EQ(result, kvtest::ChildResult::Passed) << kvtest::childResultName(result);
    initNewEntry(dialDirectory[0], "Alpha");
    writeDirectory();
    // Putting a new file in place by a rename would leave a regular file here, so the type of the
    // path is checked as well as the message.
    EXPECT_TRUE(kvtest::isFifo(dir.file("kavrix.fon")));
    ASSERT_FALSE(fake.boxes.empty());
    EXPECT_NE(fake.boxes.back().text.find("not a regular file"), std::string::npos) << fake.boxes.back().text;
}

TEST_F(DirectoryStoredFileTest, ModemFileUpdatesOnAFullDiskLeaveTheOldFileWhole) {
    kvtest::SmallTmpfs fs;
    KV_SKIP_WITHOUT_TMPFS(fs);
    useDirectory(fs.path());
    ModemRecord a{};
    std::strcpy(a.modemName, "Alpha");
    std::strcpy(a.initString, "ATZ");
    std::string before(reinterpret_cast<const char*>(&a), sizeof a);
    kvtest::putFile(modemFileName(), before);
    fs.fill();
    // Forty records with new names, each of which would lengthen the file; every call has to
    // return false and leave the record of Alpha as it was.
    std::vector<ModemRecord> more(40, a);
    for (std::size_t i = 0; i < more.size(); ++i) {
        std::snprintf(more[i].modemName, sizeof more[i].modemName, "Modem %zu", i);
        EXPECT_FALSE(storeModem(more[i]));
    }
    EXPECT_TRUE(kvtest::fileBytes(modemFileName()) == before);
    ModemRecord r{};
    EXPECT_EQ(findModem("Alpha", r), 1);
}

TEST_F(DirectoryStoredFileTest, ModemFileKeepsItsModeAndRecords) {
    ModemRecord a{}, b{};
    std::strcpy(a.modemName, "Alpha");
    std::strcpy(b.modemName, "Beta");
    ASSERT_TRUE(createModemFile(a));
    // 0604 is a mode a newly created file is unlikely to get, so it shows whether an update
    // carries the old mode over. The append, the replacement and the deletion below must all keep
    // it.
    ASSERT_EQ(::chmod(modemFileName().c_str(), 0604), 0);
    EXPECT_TRUE(storeModem(b));
    std::strcpy(a.initString, "AT&F");
    EXPECT_TRUE(storeModem(a));
    EXPECT_TRUE(deleteModem("Beta"));
    EXPECT_EQ(kvtest::fileMode(modemFileName()), 0604u);
    std::vector<std::string> names;
    ASSERT_TRUE(modemNames(names));
    // A single Alpha also shows that storing it again replaced its record instead of adding a
    // second.
    EXPECT_EQ(names, std::vector<std::string>{"Alpha"});
    ModemRecord r{};
    ASSERT_EQ(findModem("Alpha", r), 1);
    EXPECT_STREQ(r.initString, "AT&F");
}

}  // namespace
}  // namespace kv
