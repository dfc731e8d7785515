// The transfer framework without a peer: shared operations, the statistics
// window, the Download/Upload commands with presets, drops and file lists.
#include <gtest/gtest.h>

#include <cstring>

#include "config/Setup.h"
#include "core/Port.h"
#include "dial/DialDirectory.h"
#include "transfer/Transfer.h"
#include "transfer/TransferDialogs.h"
#include "transfer/TransferStart.h"
#include "transfer/XmodemIo.h"
#include "transfer/tests/XyTestSupport.h"

namespace kv {
namespace {

using test::RecordingHost;

// Checks the transfer framework inside one process, with a recorded user interface and no line or
// peer. The first group calls free helpers directly: checksums, block layout, names, estimates and
// averages. The fixture group runs the commands, whose worker thread reports by posting messages,
// so a test starts a command, waits for the thread, drains the queue and only then looks at
// windows and recorded messages. The last group covers the file dialog's remembered directories.
// They share global state such as transferRequest, setup, connectedEntry, dialDirectory and
// transferHooks, so a test must set what it relies on and clear what would disturb the next.
TEST(TransferShared, Crc16XmodemMatchesTheStandardCheckValue) {
    const char* text = "123456789";
    EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(text), 9), 0x31C3);
    // With length 0 nothing is read, so the null pointer is allowed, and the CRC's start value of
    // 0 comes back unchanged.
    EXPECT_EQ(Crc16Xmodem(nullptr, 0), 0);
}

TEST(TransferShared, ProtocolControlIdsMapBothWays) {
    const std::pair<std::uint16_t, std::uint16_t> table[] = {
        {228, Xmodem1K}, {230, YmodemG}, {232, YmodemBatch}, {233, XmodemCrc}, {234, XmodemChecksum},
        {231, Zmodem},   {711, Ascii},   {150, CisB},        {222, Kermit},    {221, IndFile}};
    for (auto [id, protocol] : table) {
        EXPECT_EQ(ProtocolFromControlId(id), protocol) << id;
        EXPECT_EQ(ControlIdFromProtocol(protocol), id) << protocol;
    }
}

TEST(TransferShared, EstimateUsesBlocksPerMinuteOfTheBitRate) {
    // The bit rate is a global setting; it is put back after the loop so that later tests see the
    // old one.
    auto saved = portSettings.baud;
    struct Case { std::uint32_t baud; long blocks; int minutes, seconds; };
    // The rows fit 11 blocks a minute for each 300 bit/s, rounded down but not below one: 2400
    // gives 88, 110 gives 4 and 50 gives 1. So 8 blocks at 110 bit/s take two minutes.
    const Case cases[] = {
        {2400, 100, 1, 8},     // 88 blocks a minute: 12/88 of a minute = 8.18 s
        {2400, 88, 1, 0},
        {9600, 0, 0, 0},
        {300, 11, 1, 0},
        {110, 8, 2, 0},        // below 300 bit/s: 4 blocks a minute, not a division by zero
        {50, 3, 3, 0},         // never less than one block a minute
    };
    for (const auto& c : cases) {
        portSettings.baud = c.baud;
        // Starting from -1 shows a result that was never written, which a start of 0 would hide in
        // the rows that expect 0.
        std::int16_t m = -1, s = -1;
        EstimateTransferTime(c.blocks, m, s);
        EXPECT_EQ(m, c.minutes) << c.baud << " " << c.blocks;
        EXPECT_EQ(s, c.seconds) << c.baud << " " << c.blocks;
    }
    portSettings.baud = saved;
}

TEST(TransferShared, JoinDownloadPathAppendsOrReplaces) {
    char buf[32];
    // The buffer is both input and output: it must hold the directory before the call, so it is
    // filled again for each case.
    std::strcpy(buf, "/dl/");
    JoinDownloadPath(buf, sizeof buf, "file.txt");
    EXPECT_STREQ(buf, "/dl/file.txt");
    std::strcpy(buf, "/dl/");
    JoinDownloadPath(buf, sizeof buf, "/elsewhere/f");
    EXPECT_STREQ(buf, "/elsewhere/f");
    std::strcpy(buf, "/dl/");
    // The size passed is 10, not the real 32: nine characters and the terminator. "/dl/" takes
    // four, which leaves five for "avery".
    JoinDownloadPath(buf, 10, "averylongname");
    EXPECT_STREQ(buf, "/dl/avery");  // cut to the buffer, always terminated
}

TEST(TransferShared, PeerFileNamesStayInsideTheDownloadDirectory) {
    // Slash, backslash and drive colon all end a directory part, and control bytes become
    // underscores. A name of which nothing usable is left, "." and ".." included, gives an empty
    // string. The literal with control bytes is split because a hex escape would otherwise swallow
    // the letters b and c after it.
    const std::pair<const char*, const char*> table[] = {
        {"report.txt", "report.txt"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/x.bin", "x.bin"},
        {"..\\..\\win\\boot.ini", "boot.ini"},
        {"C:autoexec.bat", "autoexec.bat"},
        {"a\x01" "b\x7F" "c", "a_b_c"},
        {"dir/", ""},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"x/..", ""},
        {".hidden", ".hidden"},
    };
    for (auto [in, out] : table) EXPECT_EQ(SafePeerFileName(in), out) << in;
}

TEST(TransferShared, BlockZeroGivesNameAndSizeUpToTheFirstBlank) {
    std::uint8_t data[128] = {};
    // 22 bytes are the name with its zero (9) and the 13 characters after it. The literal is split
    // because "\0" directly followed by "12" would be read as one octal escape.
    std::memcpy(data, "name.txt\0" "1234 5670 644", 22);
    std::string name, size;
    EXPECT_TRUE(XyParseBlockZero(data, sizeof data, name, size));
    EXPECT_EQ(name, "name.txt");
    EXPECT_EQ(size, "1234");
    // A name with no size field: size must come back empty, not keep the "1234" of the call
    // before.
    std::uint8_t bare[128] = {'a'};
    EXPECT_TRUE(XyParseBlockZero(bare, sizeof bare, name, size));
    EXPECT_EQ(size, "");
    // An empty name is how YMODEM marks the end of a batch, so the parser reports that there is no
    // file.
    std::uint8_t empty[128] = {};
    EXPECT_FALSE(XyParseBlockZero(empty, sizeof empty, name, size));
}

TEST(TransferShared, BuiltBlocksPassTheirOwnChecks) {
    std::uint8_t data[1024];
    for (int i = 0; i < 1024; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    // The largest block is 3 header bytes, 1024 data bytes and 2 CRC bytes, 1029 in all.
    std::uint8_t out[1030];
    for (bool crc : {false, true}) {
        for (std::size_t len : {std::size_t{128}, std::size_t{1024}}) {
            std::size_t n = XyBuildBlock(out, 0xFE, data, len, crc);
            // Three header bytes plus either two CRC bytes or one checksum byte.
            EXPECT_EQ(n, len + (crc ? 5 : 4));
            EXPECT_EQ(out[0], len == 1024 ? XY_STX : XY_SOH);
            EXPECT_TRUE(XyHeaderOk(out[1], out[2]));
            // The third byte is the complement of the block number, so one changed bit in either
            // breaks the pair.
            EXPECT_FALSE(XyHeaderOk(out[1] ^ 0x01, out[2]));
            // The check starts behind the SOH or STX, at the block number, hence out + 1.
            EXPECT_TRUE(XyCheckOk(out + 1, len, crc));
            // Data begins at out[3], so this flips one bit in the middle of it. The block is built
            // afresh in the next round, so the damage does not carry over.
            out[3 + len / 2] ^= 0x10;
            EXPECT_FALSE(XyCheckOk(out + 1, len, crc));
        }
    }
}

TEST(TransferShared, RecordTransferStatsKeepsRunningAverages) {
    std::string dir = test::makeTempDir();
    setDialWorkingDirectory(dir);
    DialEntry& e = dialDirectory[0];
    putField(e.name, "Host");
    e.downloadCps = 100;
    e.filesDownloaded = 3;
    e.uploadCps = 0;
    e.filesUploaded = 0;
    connectedEntry = 0;
    RecordTransferStats(2, 500);  // (500 + 100 * 3) / 4
    // The first upload has no history to weigh in: (321 + 0 * 0) / 1 = 321, so the stored 0 does
    // not pull the average down.
    RecordTransferStats(1, 321);
    // The unary plus gives the macro a promoted copy of the field instead of a reference to it.
    EXPECT_EQ(+e.downloadCps, 200);
    EXPECT_EQ(+e.filesDownloaded, 4);
    EXPECT_EQ(+e.uploadCps, 321);
    EXPECT_EQ(+e.filesUploaded, 1);
    connectedEntry = -1;
    RecordTransferStats(2, 9999);  // no call: nothing recorded
    EXPECT_EQ(+e.downloadCps, 200);
    dialDirectory[0] = DialEntry{};
    test::removeTree(dir);
}

// ---- statistics window, commands, hand-over ---------------------------------

class TransferCommands : public ::testing::Test {
protected:
    void SetUp() override {
        setUi(&host);
        test::fastSleeps();
        transferRequest.presetProtocol = 0;
        transferRequest.fileCount = 0;
        connectedEntry = -1;
        dir = test::makeTempDir();
        // The client window only records what it is sent and carries nothing out. A test that
        // needs the end of a transfer handled therefore calls OnTransferDone() itself.
        client = mainQueue().registerWindow([this](const Message& m) {
            clientMessages.push_back(m);
            return MRESULT{0};
        });
        transferClientWindow = client;
    }
    void TearDown() override {
        // The order matters: the worker must have ended before its hooks and windows go, and what
        // it posted is delivered while the recording window is still registered.
        WaitTransferThread(5000);
        drain();
        transferClientWindow = 0;
        mainQueue().unregisterWindow(client);
        setUi(nullptr);
        transferHooks = TransferHooks{};
        test::removeTree(dir);
    }
    // Runs until the queue is empty, so messages posted by a handler during the loop are delivered
    // too.
    void drain() {
        Message m;
        while (mainQueue().peek(m)) mainQueue().dispatch(m);
    }
    // mp1 is compared for WM_COMMAND only; for other messages the number alone decides. Only
    // delivered messages are seen, so drain() has to come first.
    bool clientGot(std::uint32_t msg, MPARAM mp1 = 0) {
        for (const auto& m : clientMessages)
            if (m.msg == msg && (msg != WM_COMMAND || m.mp1 == mp1)) return true;
        return false;
    }
    RecordingHost host;
    HWND client = 0;
    std::vector<Message> clientMessages;
    std::string dir;
};

// Seconds on the test's own clock; at namespace scope so that a lambda without captures can read
// it.
double fakeNow = 0;

TEST_F(TransferCommands, StatisticsWindowFollowsTheWorkersPosts) {
    TransferStatisticsDialog w;
    // The clock is a static member shared by all statistics windows, so the real one is kept and
    // put back below.
    auto realClock = TransferStatisticsDialog::clock;
    TransferStatisticsDialog::clock = [] { return fakeNow; };
    transferRequest.transferDirection = 0;  // no thread
    fakeNow = 100;
    w.onInit();
    ASSERT_NE(transferStatisticsWindow, 0u);
    ShowTransferTimeLeft(411, 1);  // the workers' nominal figure, before any rate is measured
    ShowTransferBytes(500);        // no size yet: the bar stays
    drain();
    EXPECT_EQ(w.ctl(IDC_XFER_SLIDER).value, 0);
    EXPECT_EQ(w.ctl(IDC_XFER_BYTES).text, "500");
    EXPECT_EQ(w.ctl(IDC_XFER_TIMELEFT).text, "411:01");
    ShowTransferFileSize(100'000);
    fakeNow = 102;  // 20 000 bytes in two seconds
    // From 500 to 20,500 bytes in two seconds is 10,000 a second. The remaining 79,500 bytes need
    // 7.95 seconds, shown as 0:08, and the bar cuts 20.5 percent to 20.
    ShowTransferBytes(20'500);
    ShowTransferMessage("Crc Error");
    ShowTransferTimeLeft(3, 7);
    drain();
    EXPECT_EQ(w.ctl(IDC_XFER_SLIDER).value, 20);
    EXPECT_EQ(w.ctl(IDC_XFER_BYTES).text, "20500 of 100000");
    EXPECT_EQ(w.ctl(IDC_XFER_MESSAGE).text, "Crc Error");
    EXPECT_EQ(w.ctl(IDC_XFER_ELAPSED).text, "0:02");
    EXPECT_EQ(w.ctl(IDC_XFER_TIMELEFT).text, "0:08");  // measured, not the workers' 3:07
    fakeNow = 103;
    ShowTransferBytes(500'000);  // more than the size: the bar stops at 100
    drain();
    EXPECT_EQ(w.ctl(IDC_XFER_SLIDER).value, 100);
    EXPECT_EQ(w.ctl(IDC_XFER_TIMELEFT).text, "0:00");
    TransferStatisticsDialog::clock = realClock;
    // Static because the hook's lambda captures nothing, and because the hook stays installed
    // until TearDown, after the locals of this body are gone.
    static std::string result;
    transferHooks.resultShown = [](const char* text) { result = text; };
    ShowTransferFileName("/tmp/readme.txt");
    drain();
    // Cleared first, so that the 1 found below must come from the cancel.
    transferRequest.abortRequested = 0;
    w.onCommand(DID_CANCEL);
    EXPECT_EQ(result, "Transfer Aborted: /tmp/readme.txt");  // stays in view after the window closes
    EXPECT_TRUE(w.dismissed);
    EXPECT_EQ(transferRequest.abortRequested, 1);
    EXPECT_EQ(transferStatisticsWindow, 0u);
}

TEST_F(TransferCommands, PresetDownloadSkipsEveryDialogAndAnUnknownProtocolFails) {
    transferRequest.presetProtocol = 999;  // nobody registered it
    StartDownload();
    // The preset serves one start only: it moves into protocol and is reset, so the next download
    // asks again.
    EXPECT_EQ(transferRequest.presetProtocol, 0);
    EXPECT_EQ(transferRequest.protocol, 999);
    // Both commands stay disabled from the start until OnTransferDone().
    EXPECT_FALSE(host.isMenuItemEnabled(kDownloadCommand));
    EXPECT_FALSE(host.isMenuItemEnabled(kUploadCommand));
    ASSERT_EQ(host.dialogs, std::vector<int>{IDD_TRANSFER_STATISTICS});  // no protocol or name dialog
    ASSERT_TRUE(WaitTransferThread(5000));
    drain();
    TransferStatisticsDialog* w = currentTransferStatistics();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->dismissed);
    EXPECT_EQ(w->ctl(IDC_XFER_MESSAGE).text, "Protocol not available");
    EXPECT_TRUE(clientGot(WMU_XFER_DONE));
    OnTransferDone();
    EXPECT_TRUE(host.isMenuItemEnabled(kDownloadCommand));
}

TEST_F(TransferCommands, RegisteredWorkerGetsTheJoinedDownloadPath) {
    static std::string seenPath, typed;
    // The registry outlives the test, so the worker is taken out again with a null pointer at the
    // end.
    registerTransferWorker(Ascii, kDownloadDirection, [](const char* path) -> std::uint16_t {
        seenPath = path;
        PostTransferResult(true);
        return 1;
    });
    setText(setup.downloadPath, dir);
    transferHooks.enterFileName = [](char* name, std::size_t size) {
        std::snprintf(name, size, "%s", typed.c_str());
        return 1;
    };
    // The host calls this after onInit() and cancels any dialog still open afterwards, so DID_OK
    // must be sent here. 711 is the control for Ascii, the protocol registered above.
    host.onDialog = [](Dialog& d) {
        if (d.dialogId == IDD_PROTOCOLS_DOWNLOAD) {
            d.ctl(711).checked = true;
            d.ctl(IDC_SAVE_TO_DIAL_DIRECTORY).checked = false;
            d.onCommand(DID_OK);
        }
    };
    // A typed name that is one of the program's own files is received numbered.
    struct Case { const char* typed; const char* path; } cases[] = {
        {"capture.txt", "capture.txt"}, {"kavrix.fon", "kavrix.fon.1"}};
    for (const auto& c : cases) {
        typed = c.typed;
        StartDownload();
        ASSERT_TRUE(WaitTransferThread(5000));
        drain();
        EXPECT_EQ(seenPath, dir + c.path);
        EXPECT_TRUE(currentTransferStatistics()->dismissed);
        EXPECT_EQ(currentTransferStatistics()->result, 1);
        OnTransferDone();
    }
    registerTransferWorker(Ascii, kDownloadDirection, nullptr);
    setText(setup.downloadPath, "");
}

TEST_F(TransferCommands, NothingStartsWithoutAProtocolOrAName) {
    // Without an onDialog handler the recording host answers every dialog with DID_CANCEL.
    StartDownload();  // the protocol dialog is cancelled
    host.onDialog = [](Dialog& d) {
        d.ctl(233).checked = true;
        d.onCommand(DID_OK);
    };
    StartDownload();  // XMODEM, but the name dialog is missing: no name
    EXPECT_TRUE(host.isMenuItemEnabled(kDownloadCommand));
    // Two protocol dialogs and no statistics window: neither attempt got as far as starting a
    // transfer.
    EXPECT_EQ(host.dialogs, (std::vector<int>{IDD_PROTOCOLS_DOWNLOAD, IDD_PROTOCOLS_DOWNLOAD}));
    host.boxAnswer = MBID_NO;
    host.onDialog = [](Dialog& d) {
        d.ctl(221).checked = true;
        d.onCommand(DID_OK);
    };
    StartDownload();  // IND$FILE warning answered No
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Warning!");
    EXPECT_TRUE(host.isMenuItemEnabled(kDownloadCommand));
}

TEST_F(TransferCommands, DroppedDirectoryListsEveryFileBelowIt) {
    ::mkdir((dir + "d").c_str(), 0700);
    ::mkdir((dir + "d/sub").c_str(), 0700);
    ::mkdir((dir + "d/.git").c_str(), 0700);
    test::writeFile(dir + "d/a.txt", "a");
    test::writeFile(dir + "d/.hidden", "h");
    test::writeFile(dir + "d/sub/b.bin", "b");
    test::writeFile(dir + "d/.git/skip", "s");
    // The walk goes into sub and lists the dot file, but leaves out what lies in .git.
    HandOverFiles({dir + "d"});
    ASSERT_EQ(transferRequest.fileCount, 3);
    // Compared as a set, so the order in which the directory is read does not matter.
    std::set<std::string> names(transferRequest.fileList, transferRequest.fileList + 3);
    EXPECT_EQ(names, (std::set<std::string>{dir + "d/a.txt", dir + "d/.hidden", dir + "d/sub/b.bin"}));
    // No call: the first entry's protocol, as the drop help names it.
    EXPECT_EQ(transferRequest.presetProtocol, ProtocolFromControlId(dialDirectory[0].protocol));
    drain();
    EXPECT_TRUE(clientGot(WM_COMMAND, kUploadCommand));
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(TransferCommands, ThousandFilesAreCutAtEightHundred) {
    for (int i = 0; i < 1000; ++i) test::writeFile(dir + "f" + std::to_string(i), "");
    // The pattern is expanded by HandOverFiles itself; no shell is involved. Too many matches are
    // cut with a notice, not refused.
    HandOverFiles({dir + "f*"});
    EXPECT_EQ(transferRequest.fileCount, 800);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Maximum Files!");
    EXPECT_EQ(host.boxes[0].text, "The maximum number of files that can be sent at one time is 800.");
}

TEST_F(TransferCommands, NoValidNameShowsTheErrorAndClearsThePreset) {
    HandOverFileText(dir + "missing1\n" + dir + "missing2\n");
    EXPECT_EQ(transferRequest.fileCount, 0);
    EXPECT_EQ(transferRequest.presetProtocol, 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "File Open Error!");
    EXPECT_EQ(host.boxes[0].text, "No Valid File Names were passed.");
    // Drained before the check, since a command still waiting in the queue would otherwise go
    // unnoticed.
    drain();
    EXPECT_FALSE(clientGot(WM_COMMAND, kUploadCommand));
}

TEST_F(TransferCommands, ProtocolDialogStoresTheChoiceOnlyWhenAsked) {
    setDialWorkingDirectory(dir);
    setText(setup.dialDirectoryFile, "test.fon");
    putField(dialDirectory[0].name, "Host");
    dialDirectory[0].protocol = 232;
    connectedEntry = 0;
    ProtocolDialog d(false);
    d.onInit();
    EXPECT_TRUE(d.ctl(232).checked);
    EXPECT_TRUE(d.ctl(IDC_SAVE_TO_DIAL_DIRECTORY).checked);
    EXPECT_EQ(d.find(221), nullptr);  // no IND$FILE for uploads
    // The old button is cleared by hand so that only one is checked when OK reads the choice.
    d.ctl(232).checked = false;
    d.ctl(228).checked = true;
    d.ctl(IDC_SAVE_TO_DIAL_DIRECTORY).checked = false;
    d.onCommand(DID_OK);
    EXPECT_EQ(d.chosen, Xmodem1K);
    EXPECT_EQ(+dialDirectory[0].protocol, 232);
    // The file's existence shows whether a choice was saved, so the case that must not save has to
    // run before the one that does.
    EXPECT_FALSE(test::fileExists(directoryFileName()));
    // The save box is left as onInit() set it, and this time both the entry and the file change.
    ProtocolDialog again(true);
    again.onInit();
    again.ctl(232).checked = false;
    again.ctl(230).checked = true;
    again.onCommand(DID_OK);
    EXPECT_EQ(again.chosen, YmodemG);
    EXPECT_EQ(+dialDirectory[0].protocol, 230);
    EXPECT_TRUE(test::fileExists(directoryFileName()));
    dialDirectory[0] = DialEntry{};
    connectedEntry = -1;
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The file dialog starts where the previous choice was made, separately for
// uploads and scripts, until a changed path setting makes it forget.
std::string dialogStart;
std::vector<std::string> dialogAnswer;
// Stands in for the file dialog: keeps the pattern it was opened with and returns the prepared
// answer.
std::vector<std::string> recordingFileDialog(const std::string&, const std::string& pattern, bool) {
    dialogStart = pattern;
    return dialogAnswer;
}

TEST(TransferFileDialog, RemembersEachVariantsDirectoryUntilTheSettingChanges) {
    std::snprintf(setup.uploadPath, sizeof setup.uploadPath, "%s", "/up/");
    std::snprintf(setup.scriptPath, sizeof setup.scriptPath, "%s", "/scripts/");
    // Drops directories remembered from earlier in the same process, so that the first patterns
    // come from the settings.
    ForgetFileDialogDirectories(true, true);
    transferHooks.fileDialog = recordingFileDialog;

    dialogAnswer = {"/elsewhere/a.bin"};
    RunFileDialog(false);
    EXPECT_EQ(dialogStart, "/up/*");
    dialogAnswer = {"/my/scripts/s.scr"};
    RunFileDialog(false, true);
    EXPECT_EQ(dialogStart, "/scripts/*");

    // An empty answer means nothing was chosen; the later runs show that it does not replace the
    // remembered directory.
    dialogAnswer.clear();
    RunFileDialog(false);
    EXPECT_EQ(dialogStart, "/elsewhere/*");
    RunFileDialog(false, true);
    EXPECT_EQ(dialogStart, "/my/scripts/*");

    // The first flag forgets the upload directory, the second the script directory; each must
    // leave the other alone.
    ForgetFileDialogDirectories(true, false);
    RunFileDialog(false);
    EXPECT_EQ(dialogStart, "/up/*");
    RunFileDialog(false, true);
    EXPECT_EQ(dialogStart, "/my/scripts/*");
    ForgetFileDialogDirectories(false, true);
    RunFileDialog(false, true);
    EXPECT_EQ(dialogStart, "/scripts/*");
    // No fixture cleans up here, so the test removes its own hook.
    transferHooks = TransferHooks{};
}

}  // namespace
}  // namespace kv
