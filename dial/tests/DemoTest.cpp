/*
 * Runs the demo directory and the demo host end to end: the calls are dialed through a VModem and
 * go on as a dialogue, where the text awaited by readUntil shows that the host is ready for the
 * next send. Setup, the dialing table, the VModem directory and the download entry are globals, so
 * the tests point them at a TempDir, and those that place a call reset the VModem directory at
 * their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>

#include "dial/DemoHost.h"
#include "dial/DemoSetup.h"
#include "dial/ModemDb.h"
#include "dial/tests/DialTestSupport.h"
#include "platform/VModem.h"
#include "tests/support/ReadUntil.h"

namespace kv {
namespace {

using test::readUntil;

// Shares its name with the socket call, which is why the download test has to write ::send for its
// raw descriptor.
void send(Line& line, const std::string& text) { test::writeText(line, text); }

TEST(DemoTest, FirstRunPreparesADirectoryWhoseDemoBbsReachesTheDemoHost) {
    test::TempDir dir;
    test::resetSetup(dir.slashed());
    setupFileName = dir.file("setup.dat");
    EXPECT_TRUE(prepareDemoWorkingDirectory(dir.slashed(), true));
    EXPECT_STREQ(setup.deviceName, "VMODEM");
    EXPECT_EQ(dir.read("setup.dat").size(), 7000u);
    EXPECT_FALSE(prepareDemoWorkingDirectory(dir.slashed(), false));  // nothing is overwritten
    // The table is cleared so that the entry found next must have come from the directory file,
    // not from memory.
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    ASSERT_EQ(loadDirectory(), 1);
    ASSERT_EQ(directoryCount(), 1);
    EXPECT_STREQ(dialDirectory[0].name, "Demo BBS");
    // Modem Setup offers the shipped profiles, the default setup's among them.
    std::vector<std::string> modems;
    ASSERT_TRUE(modemNames(modems));
    EXPECT_GE(modems.size(), 4u);
    EXPECT_NE(std::find(modems.begin(), modems.end(), getText(setup.modemName)), modems.end());
    EXPECT_NE(std::find(modems.begin(), modems.end(), "VMODEM"), modems.end());
    VModemNumbers numbers = readVModemNumbers(dir.file("vmodem.txt"));
    EXPECT_TRUE(numbers.problems.empty());
    // The number in the entry must also be listed in vmodem.txt; that link is what lets the call
    // below reach the demo service.
    EXPECT_EQ(resolveDialed(numbers, dialDirectory[0].number).service, "demo");

    // The call: welcome, login with any name, the menu, the picture page, chat, goodbye.
    VModem m;
    // E0 turns the modem's command echo off, so the dial command itself does not come back in the
    // text that is read.
    send(m, std::string("ATE0DT") + dialDirectory[0].number + "\r");
    std::string got = readUntil(m, "login: ");
    EXPECT_NE(got.find("CONNECT"), std::string::npos);
    EXPECT_NE(got.find("Welcome to the Kavrix Demo BBS"), std::string::npos);
    send(m, "alice\r");
    EXPECT_NE(readUntil(m, "Your choice: ").find("Hello, alice!"), std::string::npos);
    send(m, "1");
    // ESC ( 0 selects the line drawing character set of a VT100.
    EXPECT_NE(readUntil(m, "Press any key").find("\x1b(0"), std::string::npos);
    send(m, " ");
    readUntil(m, "Your choice: ");
    send(m, "2");
    readUntil(m, "ends.");
    send(m, "hi there\r");
    EXPECT_NE(readUntil(m, "hi there").find("hi there"), std::string::npos);
    send(m, "\x1b");
    readUntil(m, "Your choice: ");
    send(m, "G");
    got = readUntil(m, "NO CARRIER");
    EXPECT_NE(got.find("Goodbye, alice."), std::string::npos) << got;
    EXPECT_NE(got.find("NO CARRIER"), std::string::npos) << got;
    EXPECT_FALSE(m.carrierDetect());
    setVModemDirectory("");
}

TEST(DemoTest, LaterStartsAndOtherDirectoriesGetNoDemoFiles) {
    // A user's own directory without a directory file shows an empty list, and
    // files the user deleted from the demo directory stay deleted.
    test::TempDir dir;
    test::resetSetup(dir.slashed());
    setupFileName = dir.file("setup.dat");
    EXPECT_FALSE(prepareDemoWorkingDirectory(dir.slashed(), false));
    struct stat st;
    EXPECT_NE(::stat(dir.file("vmodem.txt").c_str(), &st), 0);
    EXPECT_NE(::stat(dir.file(getText(setup.dialDirectoryFile)).c_str(), &st), 0);
    EXPECT_NE(::stat(dir.file("setup.dat").c_str(), &st), 0);
    EXPECT_NE(::stat(dir.file("modem.dat").c_str(), &st), 0);
}

TEST(DemoTest, TheDownloadEntryRunsOnTheCall) {
    registerDemoHost();
    bool ran = false;
    // The entry's function gets the descriptor of the running call and writes to it directly.
    // MSG_NOSIGNAL keeps a closed far end from ending the test program with SIGPIPE.
    setDemoDownload("Download a file", [&ran](int fd) {
        ran = true;
        ::send(fd, "[sending]", 9, MSG_NOSIGNAL);
    });
    test::TempDir dir;
    dir.write("vmodem.txt", "1 = demo\n");
    setVModemDirectory(dir.slashed());
    VModem m;
    send(m, "ATE0DT1\r");
    readUntil(m, "login: ");
    // A bare return is an empty name, and the menu must still follow.
    send(m, "\r");
    EXPECT_NE(readUntil(m, "Your choice: ").find("3) Download a file"), std::string::npos);
    send(m, "3");
    EXPECT_NE(readUntil(m, "[sending]").find("[sending]"), std::string::npos);
    EXPECT_TRUE(ran);
    // The function holds a reference to the local `ran`, so it is taken out before that variable
    // goes away.
    setDemoDownload("", nullptr);
    setVModemDirectory("");
}

}  // namespace
}  // namespace kv
