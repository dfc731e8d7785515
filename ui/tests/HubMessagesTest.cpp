// The menu as data, the user messages and their menu effects, disconnect,
// the emulation switch and the FTP result.
#include <cstring>
#include <set>

#include "core/Port.h"
#include "dial/DialDirectory.h"
#include "platform/Devices.h"
#include "dial/Dialer.h"
#include "core/Port.h"
#include "platform/TestLine.h"
#include "tests/support/Pty.h"
#include "transfer/TransferHooks.h"
#include "ui/StatusLine.h"
#include "ui/Wiring.h"
#include "ui/tests/HubFixture.h"

namespace kv::test {
namespace {

// Works on the static table alone, so it uses neither the fixture nor a host. The texts are
// compared exactly, including the blank after "Send &Break " and the empty accelerators. Parent 0
// marks an entry of the menu bar itself, as MENU_HANGUP is.
TEST(MenuTable, ItemsCarryTheirIdsTextsAndAccelerators) {
    struct Case { int id; const char* text; const char* accel; int parent; };
    const Case cases[] = {
        {CMD_EXIT, "E&xit", "F3", MENU_FILE},
        {CMD_COPY, "&Copy", "Ctrl+Ins", MENU_EDIT},
        {CMD_SEND_BREAK, "Send &Break ", "Ctrl+Break", MENU_CONNECT},
        {CMD_DOWNLOAD, "&Download...", "Pgdn", MENU_TRANSFER},
        {CMD_START_CONT_PRINT, "Start continuous printing", "", MENU_PRINT_CONTINUOUS},
        {CMD_START_LOGGING, "Start Logging", "", MENU_LOGFILE},
        {CMD_CHAT, "C&hat", "", MENU_OPTIONS},
        {CMD_PRODUCT_INFO, "&Product Information", "", MENU_HELP},
        {MENU_HANGUP, "&Hangup!", "", 0},
    };
    for (const Case& c : cases) {
        const MenuItem* item = findMenuItem(c.id);
        // An assertion that ends the test is needed here, because the next lines dereference the
        // item.
        ASSERT_NE(item, nullptr) << c.id;
        EXPECT_EQ(item->text, c.text) << c.id;
        EXPECT_EQ(item->accelerator, c.accel) << c.id;
        EXPECT_EQ(parentMenuOf(c.id), c.parent) << c.id;
    }
    // The table keeps text and accelerator apart. The full text joins them with a tab.
    EXPECT_EQ(menuItemFullText(*findMenuItem(CMD_DIAL)), "&Dial...\tAlt+D");
    // A tilde becomes the mnemonic mark "&", while a literal ampersand is doubled so that it is
    // not taken for a second mark: "P~rint & go" gives "P&rint && go".
    EXPECT_EQ(tildeToAmpersand("P~rint & go"), "P&rint && go");
}

TEST(MenuTable, EveryCommandIdAppearsOnceAndStopItemsStartDisabled) {
    std::vector<int> ids = menuCommandIds();
    // The set drops duplicates, so equal sizes prove that no id occurs twice. It also serves for
    // the lookups below, which check that these ids are present at all.
    std::set<int> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    for (int id : {CMD_SAVE_SETUP, CMD_START_SCRIPT, CMD_FILE_IMPORT, CMD_EXTENDED_SCROLL, CMD_STOP_WAVE,
                   CMD_INIT_MODEM, CMD_COMM_ERROR, CMD_FTP, CMD_PORT_SETUP, CMD_DIAL_SETUP, CMD_MODEM_SETUP,
                   CMD_PROMPTS_SETUP, CMD_KEYMAP_SETUP, CMD_POPUP_SETUP, CMD_STATUS_LINE_SETUP,
                   CMD_MULTIMEDIA_SETUP, CMD_HELP_FOR_HELP, CMD_MACRO_FIRST, CMD_MACRO_LAST})
        EXPECT_TRUE(unique.count(id)) << id;
    // Looks at the enabled state stored in the table, which applies before a hub exists. The state
    // after creation is checked through the host in the next test.
    for (int id : {CMD_CANCEL_CAPTURE, CMD_CANCEL_SCRIPT, CMD_CANCEL_GENERATOR, CMD_CANCEL_LOGGING,
                   CMD_CANCEL_CONT_PRINT, CMD_SCRIPT_DIALOG})
        EXPECT_FALSE(findMenuItem(id)->enabled) << id;
}

TEST_F(HubTest, CreationSetsMacroNamesAndTheStartStopPairs) {
    // SetUp has already built a hub with the default names. The menu takes the macro names when
    // the hub is created, so the window is destroyed and made again after the change. Index 2
    // belongs to CMD_MACRO_FIRST + 2, and its tilde arrives as an ampersand.
    setText(setup.macroName[2], "Lo~gin");
    destroyHubWindow();
    hub = createHubWindow();
    EXPECT_EQ(host.menuItemText(CMD_MACRO_FIRST + 2), "Lo&gin");
    EXPECT_TRUE(enabled(CMD_START_SCRIPT));
    EXPECT_FALSE(enabled(CMD_CANCEL_SCRIPT));
    EXPECT_FALSE(enabled(CMD_SCRIPT_DIALOG));
    EXPECT_TRUE(enabled(CMD_START_CONT_PRINT));
    EXPECT_FALSE(enabled(CMD_CANCEL_CONT_PRINT));
    EXPECT_TRUE(host.timerRunning(hub, TIMER_CONNECT_CLOCK));
}

TEST_F(HubTest, UserMessagesSwitchTheirMenuItems) {
    // Lists the items a message must leave enabled and those it must leave disabled. For
    // WMU_CARRIER_DETECT the second list belongs to WMU_CARRIER_LOST instead, which is why the
    // same three ids stand in both.
    struct Case {
        std::uint32_t msg;
        std::vector<int> on, off;
    };
    const Case cases[] = {
        {WMU_CARRIER_DETECT, {CMD_HANGUP, CMD_UPLOAD, CMD_DOWNLOAD}, {CMD_HANGUP, CMD_UPLOAD, CMD_DOWNLOAD}},
        {WMU_TRANSFER_DONE, {CMD_UPLOAD, CMD_DOWNLOAD}, {}},
        {WMU_SCRIPT_ENDED, {CMD_START_SCRIPT, CMD_START_GENERATOR},
         {CMD_CANCEL_SCRIPT, CMD_SCRIPT_DIALOG, CMD_CANCEL_GENERATOR}},
        {WMU_PRINT_DONE, {CMD_PRINT_SCREEN, CMD_PRINT_BUFFER, CMD_PRINT_SELECTED, CMD_START_CONT_PRINT}, {}},
        {WMU_IMPORT_DONE, {CMD_FILE_IMPORT}, {}},
        {WMU_PASTE_DONE, {CMD_COPY, CMD_APPEND, CMD_PASTE}, {}},
        {WMU_CAPTURE_STARTED, {CMD_CANCEL_CAPTURE}, {CMD_START_CAPTURE}},
    };
    for (const Case& c : cases) {
        // Start from the opposite state so each effect is visible.
        for (int id : c.on) host.setMenuItemEnabled(id, false);
        for (int id : c.off) host.setMenuItemEnabled(id, true);
        // Carrier detect and carrier lost are tested as a pair, the second starting from the state
        // the first has left. The general check below cannot serve here, since it would demand
        // that the same items be enabled and disabled at once.
        if (c.msg == WMU_CARRIER_DETECT) {
            message(c.msg);
            for (int id : c.on) EXPECT_TRUE(enabled(id)) << c.msg << " " << id;
            message(WMU_CARRIER_LOST);
            for (int id : c.off) EXPECT_FALSE(enabled(id)) << "carrier lost " << id;
            continue;
        }
        message(c.msg);
        for (int id : c.on) EXPECT_TRUE(enabled(id)) << c.msg << " " << id;
        for (int id : c.off) EXPECT_FALSE(enabled(id)) << c.msg << " " << id;
    }
}

TEST_F(HubTest, AutomaticDownloadOnlyWhileDownloadIsEnabled) {
    int zmodem = 0, cisb = 0;
    // Stands in for a transfer: it counts the call and disables the Download item, as a running
    // download would. That menu state is what makes the hub ignore the next two automatic
    // requests, including the one for the other protocol.
    registerCommandHandler(HANDLER_AUTO_ZMODEM, [&](HWND, MPARAM) {
        ++zmodem;
        setMenuItemEnabled(CMD_DOWNLOAD, false);
    });
    registerCommandHandler(HANDLER_AUTO_CISB, [&](HWND, MPARAM) { ++cisb; });
    message(WMU_AUTO_DOWNLOAD);
    message(WMU_AUTO_DOWNLOAD);  // a download runs now: ignored
    message(WMU_AUTO_CISB_DOWNLOAD);
    EXPECT_EQ(zmodem, 1);
    EXPECT_EQ(cisb, 0);
    // The end of the transfer enables Download again, so the same request that was dropped above
    // now reaches its handler.
    message(WMU_TRANSFER_DONE);
    message(WMU_AUTO_CISB_DOWNLOAD);
    EXPECT_EQ(cisb, 1);
    // Both handlers refer to counters on this test's stack, so the registrations must be removed
    // before the function returns.
    registerCommandHandler(HANDLER_AUTO_ZMODEM, nullptr);
    registerCommandHandler(HANDLER_AUTO_CISB, nullptr);
}

TEST_F(HubTest, UnregisteredCommandsDoNothingVisible) {
    command(CMD_DIAL_SETUP);
    command(CMD_KEYMAP_SETUP);
    // An id that belongs to no command must pass through as quietly as the known ones that have no
    // handler.
    command(12345);
    EXPECT_TRUE(host.reports.empty());
    EXPECT_FALSE(quitQueued());
}

TEST_F(HubTest, DisconnectLogsTheDateAndTheChargeOfTheCall) {
    ASSERT_EQ(StartLogging(dir), 1);
    callRate = 0.25f;
    // The start is set in relation to the real clock and connectNow to match it, so the call lasts
    // 61 seconds by either measure. A slow run does no harm, because the charge changes only at
    // 120 seconds.
    connectStart = static_cast<std::int32_t>(std::time(nullptr)) - 61;
    connectNow = connectStart + 61;
    onlineFlag = 1;
    baseTitle() = "Kavrix";
    host.setMenuItemEnabled(CMD_HANGUP, true);
    message(WMU_CARRIER_LOST);
    // Logging is stopped before the file is read, so that the complete text is on disk.
    StopLogging();
    std::string log = readFile(dir + "kavrix.log");
    // 61 seconds: one whole minute plus one.
    ASSERT_NE(log.find("Charge for this connection was $0.50 \r\n"), std::string::npos) << log;
    ASSERT_EQ(log.compare(0, 16, "Disconnected on "), 0) << log;
    // "Disconnected on " is 16 characters long, so the date runs from there to the line end. It
    // must have the 24 characters of the ctime layout without its newline, "Www Mmm dd hh:mm:ss
    // yyyy": index 3 is the blank after the weekday and index 13 the colon after the hour.
    std::string date = log.substr(16, log.find("\r\n") - 16);
    EXPECT_EQ(date.size(), 24u) << date;
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[13], ':');
    EXPECT_EQ(host.title(), "Kavrix - Offline");
    EXPECT_FALSE(enabled(CMD_HANGUP));
    EXPECT_FALSE(quitQueued());  // no entry connected: no exit on hang-up
}

TEST_F(HubTest, OnlyACallThatWasConnectedLogsItsEnd) {
    // The receive thread reports a missing carrier at start too: no call, no
    // "Disconnected on" and no charge.
    ASSERT_EQ(StartLogging(dir), 1);
    onlineFlag = 0;
    message(WMU_CARRIER_LOST);
    StopLogging();
    // An empty file also shows that starting and stopping the log add no lines of their own.
    EXPECT_EQ(readFile(dir + "kavrix.log"), "");
}

TEST_F(HubTest, ACallTheDialerDidNotPlaceIsOnlineInTheTitleUntilTheCarrierGoes) {
    connectedEntry = -1;  // a typed ATDT
    baseTitle() = "Kavrix";
    message(WMU_CARRIER_DETECT);
    EXPECT_EQ(host.title(), "Kavrix - Online");
    message(WMU_CARRIER_LOST);
    EXPECT_EQ(host.title(), "Kavrix - Offline");
    host.setTitle("Kavrix - Board - 2400");  // the dialer's title of its call stays
    // With an entry number of 0 or more the title belongs to the dialer, and carrier detect must
    // not replace it. With -1, as above, the hub builds the title from baseTitle().
    connectedEntry = 0;
    message(WMU_CARRIER_DETECT);
    EXPECT_EQ(host.title(), "Kavrix - Board - 2400");
    // connectedEntry is a global that the fixture does not reset, so it is put back to "no entry"
    // for the tests that follow.
    connectedEntry = -1;
}

TEST_F(HubTest, CallTimeIsMeasuredWithTheStatusLineOff) {
    setup.statusLine = 0;
    callRate = 0.10f;
    message(WMU_CARRIER_DETECT);
    ASSERT_EQ(onlineFlag, 1);
    // Moving the start back replaces waiting. 125 seconds are two whole minutes, plus one makes
    // three, and 3 * 0.10 gives the $0.30 expected below. There are 55 seconds to spare before the
    // next minute would change the sum.
    connectStart -= 125;  // the call has lasted two minutes and five seconds
    ASSERT_EQ(StartLogging(dir), 1);
    message(WMU_CARRIER_LOST);
    StopLogging();
    std::string log = readFile(dir + "kavrix.log");
    EXPECT_NE(log.find("Charge for this connection was $0.30 \r\n"), std::string::npos) << log;
    setup.statusLine = 1;
}

TEST_F(HubTest, DisconnectOfADialedCallUpdatesTheEntryAndEndsWhenAsked) {
    setDialWorkingDirectory(dir);
    setText(setup.dialDirectoryFile, "kavrix.fon");
    // Clears the whole directory first, so that the expense total checked below comes from this
    // call alone.
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    initNewEntry(dialDirectory[0], "Board");
    writeDirectory(1);
    // Marks entry 0 as the one on the line. This is what lets the hang-up book the call to an
    // entry and makes exitOnHangup take effect.
    connectedEntry = 0;
    callRate = 0.10f;
    connectStart = static_cast<std::int32_t>(std::time(nullptr)) - 130;
    connectNow = connectStart + 130;
    onlineFlag = 1;
    setup.exitOnHangup = 1;
    setup.queueDialOnHangup = 0;
    message(WMU_CARRIER_LOST);
    // The entry is released once the call has been booked.
    EXPECT_EQ(connectedEntry, -1);
    std::uint32_t minutes = dialDirectory[0].lastCallMinutes;  // packed fields: copy first
    float expense = dialDirectory[0].totalExpense;
    // Minutes and charge are counted differently. 130 / 60 gives 2 whole minutes for the entry,
    // while the charge adds one more: 3 * 0.10 = 0.30.
    EXPECT_EQ(minutes, 2u);
    EXPECT_NEAR(expense, 0.30f, 1e-5);
    EXPECT_TRUE(quitQueued());
    setup.exitOnHangup = 0;
}

TEST_F(HubTest, CarrierLossStopsTheCapture) {
    setup.stripAnsiCapture = 1;
    ASSERT_EQ(StartCapture(dir + "cap.txt", false), 1);
    // StartCapture is called directly here, so the message is sent by hand to put the menu pair
    // into its running state. Otherwise the change back after the carrier loss would not be
    // visible.
    message(WMU_CAPTURE_STARTED);
    message(WMU_CARRIER_LOST);
    EXPECT_FALSE(CaptureActive());
    EXPECT_TRUE(enabled(CMD_START_CAPTURE));
    EXPECT_FALSE(enabled(CMD_CANCEL_CAPTURE));
    // Nothing was received, yet with stripAnsiCapture set the closed file holds one line end.
    EXPECT_EQ(readFile(dir + "cap.txt"), "\r\n");
}

TEST_F(HubTest, EmulationSwitchSetsTheLineLength) {
    setup.lastColumn = 131;
    message(WMU_SET_EMULATION, EMULATION_VT100);
    // The unary plus turns both sides into plain integer values, so the macro compares and prints
    // numbers and binds no reference to the setup field.
    EXPECT_EQ(+setup.emulation, +EMULATION_VT100);
    EXPECT_EQ(terminalWindow().displayLastColumn(), 131);
    message(WMU_SET_EMULATION, EMULATION_TTY);
    EXPECT_EQ(+setup.emulation, +EMULATION_TTY);
    // Columns count from 0, so 79 means 80 columns. TTY uses this width although setup.lastColumn
    // still says 131, which VT100 followed.
    EXPECT_EQ(terminalWindow().displayLastColumn(), 79);
    message(WMU_SET_EMULATION, 999);  // unknown codes change nothing
    EXPECT_EQ(+setup.emulation, +EMULATION_TTY);
}

// The menu shows the keys that do Upload / Download in the emulation in force.
TEST_F(HubTest, EmulationSwitchShowsTheMenusPageKeys) {
    message(WMU_SET_EMULATION, EMULATION_VT220);
    EXPECT_EQ(host.menuItemText(CMD_UPLOAD), "&Upload...\tAlt+Pgup");
    EXPECT_EQ(host.menuItemText(CMD_DOWNLOAD), "&Download...\tAlt+Pgdn");
    // Switching from VT220 to VT100 shows that the "Alt+" is taken away again and not just added.
    message(WMU_SET_EMULATION, EMULATION_VT100);
    EXPECT_EQ(host.menuItemText(CMD_UPLOAD), "&Upload...\tPgup");
    EXPECT_EQ(host.menuItemText(CMD_DOWNLOAD), "&Download...\tPgdn");
}

TEST_F(HubTest, FtpResultIsShownAndTheCommandComesBack) {
    host.setMenuItemEnabled(CMD_FTP, false);
    // The message carries the record as a pointer. It is allocated with malloc and not freed here,
    // since it passes to the receiver with the message, so a local variable would not do.
    auto* ok = static_cast<FtpResultRecord*>(std::malloc(sizeof(FtpResultRecord)));
    *ok = FtpResultRecord{0, 100, 100, 5000};  // within one second: no division by zero
    message(WMU_FTP_DONE, reinterpret_cast<MPARAM>(ok));
    auto* bad = static_cast<FtpResultRecord*>(std::malloc(sizeof(FtpResultRecord)));
    *bad = FtpResultRecord{7, 0, 0, 0};
    message(WMU_FTP_DONE, reinterpret_cast<MPARAM>(bad));
    ASSERT_EQ(host.reports.size(), 2u);
    // Both times are 100, and the elapsed time then counts as one second: 5000 / 1 gives a CPS of
    // 5000.
    EXPECT_EQ(host.reports[0], "box: FTP Transfer Complete: Filesize = 5000, CPS = 5000 -> OK");
    EXPECT_EQ(host.reports[1], "box: FTP Transfer Error: Error during FTP transfer. Error code 7. -> OK");
    EXPECT_TRUE(enabled(CMD_FTP));
}

TEST_F(HubTest, ChatAsksBeforeSwitchingOnAndMarksTheSetup) {
    setup.chatMode = 0;
    host.scriptedAnswers = {MBID_NO};
    command(CMD_CHAT);
    EXPECT_EQ(+setup.chatMode, 0);
    // The setup counts as modified even though the answer was No and chatMode kept its value.
    EXPECT_TRUE(setupModified);
    command(CMD_CHAT);  // default button: Yes
    EXPECT_EQ(+setup.chatMode, 1);
    EXPECT_TRUE(host.isMenuItemChecked(CMD_CHAT));
    command(CMD_CHAT);
    EXPECT_EQ(+setup.chatMode, 0);
    EXPECT_FALSE(host.isMenuItemChecked(CMD_CHAT));
    // One box for the refused attempt and one for the accepted attempt.
    EXPECT_EQ(host.reports.size(), 2u);  // switching off asks nothing
}

TEST_F(HubTest, PortSetupReopensTheDeviceOnlyAfterOk) {
    std::vector<std::string> calls;
    int answer = DID_CANCEL;
    // The hooks write into one list, so the comparison at the end checks the order of the steps as
    // well as their presence. The answer is captured by reference, which lets the test change it
    // between commands.
    hubHooks.runSetupDialog = [&](int id, HWND) {
        calls.push_back("dialog " + std::to_string(id));
        return answer;
    };
    hubHooks.portIsOpen = [] { return true; };
    hubHooks.restoreSavedDcb = [&] { calls.push_back("dcb"); };
    hubHooks.closePort = [&] { calls.push_back("close"); };
    hubHooks.openPort = [&](const char* name, int wait, int retry) {
        calls.push_back(std::string("open ") + name + " " + std::to_string(wait) + " " + std::to_string(retry));
    };
    setText(setup.deviceName, "COM2");
    setup.closeDeviceWhenIdle = 0;
    command(CMD_PORT_SETUP);
    answer = DID_OK;
    command(CMD_PORT_SETUP);
    setup.closeDeviceWhenIdle = 1;
    command(CMD_PORT_SETUP);
    // The first command is cancelled and leaves only its dialog. The second restores the saved
    // DCB, closes the port and opens it again. The third, with closeDeviceWhenIdle set, does the
    // same but leaves the port closed.
    EXPECT_EQ(calls, (std::vector<std::string>{"dialog 202", "dialog 202", "dcb", "close", "open COM2 0 1",
                                                "dialog 202", "dcb", "close"}));
}

TEST_F(HubTest, StatusLineSetupLaysOutOnlyWhenTheSettingChanged) {
    int layouts = 0;
    hubHooks.layout = [&] { ++layouts; };
    // OK without a change must not cause a layout. The second dialog flips the setting before it
    // answers OK, and that gives exactly one.
    hubHooks.runSetupDialog = [](int, HWND) { return DID_OK; };
    command(CMD_STATUS_LINE_SETUP);
    EXPECT_EQ(layouts, 0);
    hubHooks.runSetupDialog = [](int, HWND) {
        setup.statusLine = setup.statusLine ? 0 : 1;
        return DID_OK;
    };
    command(CMD_STATUS_LINE_SETUP);
    EXPECT_EQ(layouts, 1);
}

TEST_F(HubTest, HangUpAsksFirstThenDropsDtrAndSendsTheHangupString) {
    // The first end is the program's device, and the second plays the modem, recording DTR changes
    // and receiving what is sent.
    auto ends = TestLine::createPair();
    AttachLine(ends.first.get());
    setup.dtrHangup = 1;
    setup.promptOnHangup = 1;
    setText(setup.hangupString, "ATH^M");
    host.scriptedAnswers = {MBID_CANCEL};
    command(CMD_HANGUP);
    EXPECT_TRUE(ends.second->peerDtrChanges().empty());
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0], "box: Warning!: Select OK to hangup phone. -> Cancel");
    // The single scripted answer is used up, so this box gets its default button and the hang-up
    // goes ahead.
    command(CMD_HANGUP);
    AttachLine(nullptr);
    // DTR is dropped and then raised again, so the line is left ready for another call.
    EXPECT_EQ(ends.second->peerDtrChanges(), (std::vector<bool>{false, true}));
    std::uint8_t buf[16];
    int n = ends.second->read(buf, sizeof buf, 200);
    // The "^M" of the setup string is sent as a control character: the modem end receives ATH, CR
    // and LF. The check on n keeps a failed or empty read from becoming a huge length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n > 0 ? static_cast<std::size_t>(n) : 0), "ATH\r\n");
}

// A transfer a REXX script started ends with the worker resuming the receive
// thread; the end of the transfer suspends it again while the script owns the
// device, so what the host sends next is the script's to read and is not
// shown. Without a script the terminal shows it.
TEST_F(HubTest, EndOfATransferGivesTheDeviceBackToTheScriptThatOwnsIt) {
    // Static, so that the hook's lambda can read it without a capture.
    static bool scriptOwnsDevice;
    auto savedHook = transferHooks.rexxBridgeActive;
    // A pty has no modem behind it and no carrier line, so the init string is emptied and carrier
    // monitoring is switched off before the port is opened.
    setup.initString[0] = 0;
    setup.monitorDcd = 0;
    for (bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "a script owns the device" : "no script");
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        wireSubsystems();
        wireTerminalWindow(terminal, hub);
        scriptOwnsDevice = owned;
        transferHooks.rexxBridgeActive = [] { return scriptOwnsDevice; };
        ASSERT_EQ(OpenPort(pty.name.c_str(), 1, 0), 1);
        if (owned) SuspendReceiveThread();  // the script's session takes the device
        ResumeReceiveThread();              // the transfer worker's last step
        message(WMU_TRANSFER_DONE);
        const std::string text = owned ? "for the script" : "for the screen";
        ASSERT_EQ(::write(pty.master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Searches just the cursor's row, which is enough because the text is short and has no
        // line end.
        auto shown = [&] {
            std::string row;
            for (int c = 0; c < 80; ++c) row += static_cast<char>(screen.character(screen.cursorRow, c));
            return row.find(text) != std::string::npos;
        };
        std::string scriptRead;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Stops as soon as either side has the whole text, or after three seconds. Pumping
        // delivers what the receive thread has queued for the terminal. PortRead is called only
        // when a script owns the device, since otherwise it would compete with that thread.
        while (std::chrono::steady_clock::now() < until && !shown() && scriptRead.size() < text.size()) {
            host.pump(10);
            if (owned) {
                std::uint8_t buf[64];
                int n = PortRead(buf, sizeof buf);
                if (n > 0) scriptRead.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
            }
        }
        // Gives text that went to the wrong side a little more time to show up before the checks.
        host.pump(100);
        EXPECT_EQ(shown(), !owned);
        EXPECT_EQ(scriptRead, owned ? text : std::string());
        // The order matters: the receive thread is released before the port closes, and the queue
        // is drained while the subsystems are still wired, so that no message of this round
        // reaches the next one.
        ResumeReceiveThread();  // the script's session has ended
        ClosePort();
        drain();
        unwireSubsystems();
    }
    transferHooks.rexxBridgeActive = savedHook;
}

}  // namespace
}  // namespace kv::test

#include "ui/Help.h"

namespace kv::test {
namespace {

TEST_F(HubTest, MissingHelpIsReportedAndTheProgramRunsOn) {
    setenv("KAVRIX_HELP_DIR", (dir + "nohelp").c_str(), 1);
    EXPECT_FALSE(createHelpInstance("", dir));
    ASSERT_EQ(host.reports.size(), 1u);
    // rfind with position 0 tests for a prefix, so the rest of the message is left open.
    EXPECT_EQ(host.reports[0].rfind("box: Help Creation Error: File Kavrix.hlp not found!", 0), 0u);
    // Without a help instance a panel request fails, even for a known panel.
    EXPECT_FALSE(displayHelpPanel(HELP_PANEL_KEYS));
    // Help present but a panel without a page: the error box, nothing opened.
    std::filesystem::create_directories(dir + "help");
    { std::ofstream(dir + "help/index.html") << "<html></html>"; }
    setenv("KAVRIX_HELP_DIR", (dir + "help").c_str(), 1);
    int shown = 0;
    // Counts the call and returns true, which reports the page as shown. The count stays at 1
    // below, proving that the unknown panel 999 never got as far as this hook.
    hubHooks.showHelp = [&](int) { return ++shown > 0; };
    ASSERT_TRUE(createHelpInstance("", dir));
    EXPECT_TRUE(displayHelpPanel(HELP_PANEL_INDEX));
    EXPECT_FALSE(displayHelpPanel(999));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(host.reports.back(), "box: Help Error Occurred: No help found for this topic. Error #999 -> OK");
    EXPECT_EQ(mainQueue().send(hub, HM_QUERY_KEYS_HELP), static_cast<MRESULT>(HELP_PANEL_KEYS));
    destroyHelpInstance();
    // The environment belongs to the whole process, so the variable must not stay behind for other
    // tests.
    unsetenv("KAVRIX_HELP_DIR");
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// A quiet line; with modem lines it remembers what was set.
struct ModemLine : kv::Line {
    // With modem lines the state starts as DTR, CD and CTS on and RTS off. The value -1 is how
    // modemLines() says that the device has none.
    explicit ModemLine(bool lines) : bits(lines ? LINE_DTR | LINE_CD | LINE_CTS : -1) {}
    int bits;
    int read(std::uint8_t*, std::size_t, int) override { return 0; }
    // Claims that all bytes were accepted, so a writer never waits or retries.
    int write(const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
    void flushInput() override {}
    void flushOutput() override {}
    void setBreak(bool) override {}
    bool carrierDetect() override { return true; }
    int receiveQueueCount() override { return 0; }
    int modemLines() override { return bits; }
    void setDtr(bool on) override { bits = on ? bits | LINE_DTR : bits & ~LINE_DTR; }
    void setRts(bool on) override { bits = on ? bits | LINE_RTS : bits & ~LINE_RTS; }
};

TEST_F(HubTest, DtrAndRtsAreToggledFromTheMenuAndTheModemLinesShown) {
    wireSubsystems();
    wireTerminalWindow(terminal, hub);
    ModemLine line(true);
    AttachLine(&line);
    // What the device layer says shows in the hint field.
    deviceNotice("Device back: ttyUSB0 reopened with the same settings");
    EXPECT_EQ(HintText(statusHint, 0), "Device back: ttyUSB0 reopened with the same settings");
    // Each signal keeps its place, and dashes as wide as its name show that it is off. DTR and
    // RTS, which the program sets itself, are not part of the text.
    EXPECT_EQ(ModemLinesText(), " CD --- CTS -- ");
    command(CMD_TOGGLE_DTR);
    command(CMD_TOGGLE_RTS);
    // DTR was on and is now off, RTS was off and is now on, and the signals from the other side
    // are untouched.
    EXPECT_EQ(line.bits, LINE_RTS | LINE_CD | LINE_CTS);
    // Sets the two incoming signals directly, as the far end would, so the next text must come
    // from a fresh reading of the line.
    line.bits |= LINE_DSR | LINE_RI;
    EXPECT_EQ(ModemLinesText(), " CD DSR CTS RI ");
    command(CMD_TOGGLE_RTS);
    EXPECT_EQ(line.bits & LINE_RTS, 0);
    EXPECT_TRUE(host.reports.empty());
    // A line without modem lines says so.
    ModemLine plain(false);
    AttachLine(&plain);
    EXPECT_EQ(ModemLinesText(), "");
    command(CMD_TOGGLE_DTR);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_EQ(host.reports[0], "box: Device error: The device has no modem control lines. -> OK");
    // The attached line is a local object, so it is detached before it goes out of scope.
    AttachLine(nullptr);
    unwireSubsystems();
}

}  // namespace
}  // namespace kv::test
