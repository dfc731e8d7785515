// The setup dialogs of the Options menu: Cancel stores nothing, OK stores and
// marks the setup changed, and each dialog's own conversions and after-effects.
#include <cstring>
#include <fstream>

#include "config/dialogs/tests/DialogTestSupport.h"
#include "config/Profile.h"
#include "core/Receive.h"

namespace {

using namespace kv;
using kvtest::DialogTest;

// The two loops over this table are the only generic checks a dialog gets, so a new setup dialog
// has to be added here to be covered by them.
const int kTemplates[] = {PORT_SETUP_DIALOG,   PROTOCOL_SETUP_DIALOG, PATHS_SETUP_DIALOG,       SCREEN_SETUP_DIALOG,
                          TERMINAL_SETUP_DIALOG, MACROS_SETUP_DIALOG, DIAL_SETUP_DIALOG,        STATUS_LINE_SETUP_DIALOG,
                          PROMPTS_SETUP_DIALOG,  MULTIMEDIA_SETUP_DIALOG};

// Compares raw bytes, so a change in any field shows up without naming the fields here. Padding
// bytes, if there are any, count as well.
bool sameRecord(const kv::Setup& a, const kv::Setup& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Each pass opens the same dialog twice, first to change everything and cancel, then to press OK
// without touching anything.
TEST_F(DialogTest, EveryDialogCancelStoresNothingAndOkMarksTheSetupChanged) {
    // Font cell fixed up front so the Screen dialog's first-use fill does not count as a change.
    setup.fontIndex = 2;
    setup.fontCellWidth = 8;
    setup.fontCellHeight = 16;
    for (int id : kTemplates) {
        SCOPED_TRACE(id);
        // Taken anew on each pass, because the OK of the previous dialog may have stored values of
        // its own.
        kv::Setup before = setup;
        int result = run(id, [](Dialog& d) {
            // The user changes every text and box, then thinks better of it.
            for (Control& c : d.controls) {
                // "42" reads as a number as well as plain text, so numeric entries also get a
                // value they could store.
                if (c.type == ControlType::Entry) c.text = "42";
                if (c.type == ControlType::CheckBox) c.checked = !c.checked;
            }
            d.onCommand(DID_CANCEL);
        });
        EXPECT_EQ(result, DID_CANCEL);
        EXPECT_TRUE(sameRecord(before, setup));
        EXPECT_FALSE(setupModified);

        // No control is touched here, so it is the OK itself that sets the flag, not a difference
        // found in the record.
        result = run(id, [](Dialog& d) { d.onCommand(DID_OK); });
        EXPECT_EQ(result, DID_OK);
        EXPECT_TRUE(setupModified);
        // Without this reset the flag from this OK would make the Cancel check of the next dialog
        // fail.
        setupModified = false;
    }
    // An id that belongs to no setup dialog comes back with the Cancel code, so a caller sees it
    // as a dialog that stored nothing.
    EXPECT_EQ(runSetupDialog(4711, window.hwnd), DID_CANCEL);
}

// Showing a field and reading it back must be exact inverses. A conversion that loses something,
// such as a rounded number or a doubled slash, changes a byte of the record here.
TEST_F(DialogTest, OkWithoutChangesKeepsTheStoredValues) {
    // What the dialogs show reads back into the same fields (the directory
    // fields of the defaults already end in '/').
    setup.fontIndex = 2;
    setup.fontCellWidth = 8;
    setup.fontCellHeight = 16;
    for (int id : kTemplates) {
        if (id == PORT_SETUP_DIALOG) continue;  // Port Setup also fills the line settings in use
        SCOPED_TRACE(id);
        kv::Setup before = setup;
        run(id, [](Dialog& d) { d.onCommand(DID_OK); });
        EXPECT_TRUE(sameRecord(before, setup));
    }
}

// A block is 4096, and the typed size is divided with the remainder dropped: 10000 gives 2 blocks,
// 8191 gives 1 and 4096 gives 1. Empty or non-numeric text counts as 0.
TEST_F(DialogTest, ExtendedScrollSizeIsStoredInWholeBlocks) {
    int rebuilds = 0;
    setupDialogHooks.rebuildExtScrollBack = [&] { ++rebuilds; };
    struct Case {
        const char* text;
        unsigned blocks;
        // Running total, not a count for the single case. The buffer is rebuilt only when the
        // block count changes: 8191 takes it from 2 to 1 and the total to 2, then 4096 stays at 1
        // block and the total stays at 2.
        int rebuilds;
    } cases[] = {{"10000", 2, 1}, {"8191", 1, 2}, {"4096", 1, 2}, {"", 0, 3}, {"abc", 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        run(SCREEN_SETUP_DIALOG, [&](Dialog& d) {
            d.ctl(SC_EXT_SCROLL_SIZE).text = c.text;
            d.onCommand(DID_OK);
        });
        EXPECT_EQ(setup.extScrollBlocks, c.blocks);
        EXPECT_EQ(rebuilds, c.rebuilds);
    }
    // With no blocks the entry shows "0", neither blank nor the "abc" typed last.
    run(SCREEN_SETUP_DIALOG, [](Dialog& d) { EXPECT_EQ(d.ctl(SC_EXT_SCROLL_SIZE).text, "0"); });
}

TEST_F(DialogTest, ScreenSetupFontColoursAndSavedFiles) {
    // The hooks stand in for the display, so the list of cells and the default one are known
    // whatever machine the test runs on.
    setupDialogHooks.fontCellSizes = [] { return std::vector<FontCell>{{8, 16}, {10, 20}}; };
    setupDialogHooks.defaultFontCell = [] { return FontCell{10, 20}; };
    // Keeps the cells in the order they are applied, which the check further down relies on.
    std::vector<FontCell> applied;
    setupDialogHooks.applyFontCell = [&](FontCell c) { applied.push_back(c); };
    // This value means that no font has been chosen yet. It triggers the first-use fill when the
    // dialog opens.
    setup.fontIndex = 0xFFFF;
    // The attribute packs the background in the high four bits and the foreground in the low four,
    // so 0x17 agrees with the colours 1 and 7 set below.
    setup.textAttribute = 0x17;
    setup.foregroundColor = 7;
    setup.backgroundColor = 1;
    // Both saved files exist and both save options are on, but only one box is cleared later. That
    // shows each option removes its own file only.
    std::ofstream(wd + "scroll.dat") << "x";
    std::ofstream(wd + "escroll.dat") << "x";
    setup.saveScreen = 1;
    setup.saveExtScroll = 1;
    run(SCREEN_SETUP_DIALOG, [&](Dialog& d) {
        // First use: the display's default cell is taken and selected.
        EXPECT_EQ(d.ctl(SC_FONT).items, (std::vector<std::string>{"8 X 16", "10 X 20"}));
        EXPECT_EQ(d.ctl(SC_FONT).text, "10 X 20");
        // The index is already in the setup record while the dialog is still open. The first-use
        // fill does not wait for OK.
        EXPECT_EQ(setup.fontIndex, 1);
        pick(d, SC_FONT, "8 X 16");
        pick(d, SC_FOREGROUND, "Yellow");
        d.ctl(SC_SAVE_SCREEN).checked = false;
        d.onCommand(DID_OK);
    });
    // The stored index is the place in the list, and "8 X 16" is the first entry.
    EXPECT_EQ(setup.fontIndex, 0);
    EXPECT_EQ(setup.fontCellWidth, 8);
    EXPECT_EQ(setup.fontCellHeight, 16);
    // The default cell from the first-use fill comes first, then the cell the user picked.
    EXPECT_EQ(applied, (std::vector<FontCell>{{10, 20}, {8, 16}}));
    auto messages = window.drain();
    // Font, colours and save options all changed, yet the window gets a single message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, WM_USER + 27);
    EXPECT_EQ(setup.foregroundColor, 14);
    // Only the low half follows the new foreground: background 1 times 16 plus yellow 14 is 0x1E.
    EXPECT_EQ(setup.textAttribute, 0x1E);
    EXPECT_EQ(setup.saveScreen, 0);
    // Storing the cleared box also deletes the file saved earlier, while the extended scroll file
    // stays because its box is still ticked.
    EXPECT_FALSE(std::filesystem::exists(wd + "scroll.dat"));
    EXPECT_TRUE(std::filesystem::exists(wd + "escroll.dat"));
}

// Starts each test in ANSI emulation with three key map files in the working directory, and
// catches the key map path the dialog hands to the program. The tests look at that path and at the
// window's messages to tell whether a switch really took place.
class TerminalSetupTest : public DialogTest {
protected:
    void SetUp() override {
        // The base set-up goes first, so nothing it puts into the setup record can overwrite the
        // values set below.
        DialogTest::SetUp();
        // The files are empty since only their names matter here. There is deliberately none for
        // TTY or VT220.
        for (const char* f : {"ansi.map", "vt100.map", "mine.map"}) std::ofstream(wd + f) << "";
        setup.emulation = EMULATION_ANSI;
        // The dialog shows this field the other way round: 1 here means the TE_SEND_DEL box is
        // clear.
        setup.backspaceSendsBs = 1;
        setupDialogHooks.setKeyMapFile = [this](const std::string& path) { keyMapFile = path; };
    }
    // The button state is set before the notification goes out, so the handler already finds the
    // new emulation selected when it swaps the key map entry.
    void clickEmulation(Dialog& d, int id) {
        radio(d, {TE_TTY, TE_ANSI, TE_VT100, TE_VT220}, id);
        d.onControl(id, NOTIFY_CHANGED);
    }
    // Stays empty until the dialog calls the hook, so an empty string means no key map was
    // switched.
    std::string keyMapFile;
};

// Clicking an emulation swaps the key map shown, but the choice lives in the dialog alone until
// OK. Cancel must leave the record, the message queue and the key map in use as they were.
TEST_F(TerminalSetupTest, CancelAfterClickingVt100ChangesNothing) {
    kv::Setup before = setup;
    int result = run(TERMINAL_SETUP_DIALOG, [&](Dialog& d) {
        EXPECT_EQ(d.ctl(TE_KEY_MAP).text, "ansi.map");
        d.ctl(TE_KEY_MAP).text = "mine.map";
        clickEmulation(d, TE_VT100);
        // The name typed for ANSI gives way to the one stored for VT100.
        EXPECT_EQ(d.ctl(TE_KEY_MAP).text, "vt100.map");
        d.ctl(TE_SEND_DEL).checked = !d.ctl(TE_SEND_DEL).checked;
        d.onCommand(DID_CANCEL);
    });
    EXPECT_EQ(result, DID_CANCEL);
    EXPECT_TRUE(sameRecord(before, setup));
    EXPECT_TRUE(window.drain().empty());
    EXPECT_TRUE(keyMapFile.empty());
}

// The dialog remembers one key map name per emulation while the user clicks around. On OK all of
// them are stored, but only the one for the emulation selected last is put to use.
TEST_F(TerminalSetupTest, OkKeepsTheKeyMapOfEachEmulationAndSwitches) {
    run(TERMINAL_SETUP_DIALOG, [&](Dialog& d) {
        EXPECT_FALSE(d.ctl(TE_SEND_DEL).checked);
        d.ctl(TE_KEY_MAP).text = "mine.map";
        clickEmulation(d, TE_VT100);
        clickEmulation(d, TE_ANSI);
        EXPECT_EQ(d.ctl(TE_KEY_MAP).text, "mine.map");  // remembered for ANSI
        clickEmulation(d, TE_VT220);
        // Gives VT220 the same file as VT100, which shows that the two names are kept in separate
        // fields.
        d.ctl(TE_KEY_MAP).text = "vt100.map";
        d.ctl(TE_SEND_DEL).checked = true;
        radio(d, {TE_80_COLUMNS, TE_132_COLUMNS}, TE_132_COLUMNS);
        d.onCommand(DID_OK);
    });
    EXPECT_STREQ(setup.keyMapAnsi, "mine.map");
    // VT100 was visited but its entry was not edited, so it keeps its name and does not pick up
    // "mine.map" from the emulation shown before it.
    EXPECT_STREQ(setup.keyMapVt100, "vt100.map");
    EXPECT_STREQ(setup.keyMapVt220, "vt100.map");
    // TTY was never selected, so its name survives although no such file exists in the directory.
    EXPECT_STREQ(setup.keyMapTty, "tty.map");
    // The record keeps the bare name, while the program is given the full path.
    EXPECT_EQ(keyMapFile, wd + "vt100.map");
    // Ticking the box stores 0, the reverse of the tick.
    EXPECT_EQ(setup.backspaceSendsBs, 0);
    // The field holds the last column counted from zero, so 132 columns are stored as 131.
    EXPECT_EQ(setup.lastColumn, 131);
    auto messages = window.drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, WM_USER + 28);
    // The switch is sent to the window as one message that carries the new emulation.
    EXPECT_EQ(messages[0].mp1, static_cast<MPARAM>(EMULATION_VT220));
}

// The record counts minutes while the dialog shows hours and minutes: 125 is shown as 02:05, and
// 01:30 is stored as 90.
TEST_F(DialogTest, StatusLineWarningsAreHoursAndMinutes) {
    setup.firstWarningMinutes = 125;
    run(STATUS_LINE_SETUP_DIALOG, [](Dialog& d) {
        EXPECT_EQ(d.ctl(SL_FIRST_WARNING).text, "02:05");
        d.ctl(SL_FIRST_WARNING).text = "01:30";
        // Text without a colon is taken as hours, so "3" becomes 3 * 60 = 180 minutes.
        d.ctl(SL_SECOND_WARNING).text = "3";
        d.onCommand(DID_OK);
    });
    EXPECT_EQ(setup.firstWarningMinutes, 90);
    EXPECT_EQ(setup.secondWarningMinutes, 180);
    // Each side of the colon is read on its own and an unreadable side counts as 0. Minutes above
    // 59 are accepted: 999 * 60 + 99 = 60039. Results too large for 16 bits stop at 65535, as 9999
    // * 60 = 599940 does, instead of wrapping round.
    struct Case {
        const char* text;
        unsigned minutes;
    } cases[] = {{"00:00", 0}, {":45", 45}, {"x:15", 15}, {"1:xx", 60}, {"", 0}, {"999:99", 60039}, {"9999:0", 65535}};
    for (const Case& c : cases) EXPECT_EQ(readHoursMinutes(c.text), c.minutes) << c.text;
}

// One number holds both the sort key and the direction: key index times 2, plus 1 for descending.
// The test reads such a number into the controls and builds another from them.
TEST_F(DialogTest, DialSetupSortOrderDirectoryAndAdd) {
    std::ofstream(wd + "kavrix.fon") << "";
    // Stands in for the file name prompt. Returning true means that the user confirmed the name.
    setupDialogHooks.enterFileName = [](HWND, std::string& name) {
        name = "new.fon";
        return true;
    };
    setup.dialSortOrder = 11;  // "Upload CPS", descending
    run(DIAL_SETUP_DIALOG, [&](Dialog& d) {
        // 11 / 2 gives key 5, and the remainder 1 ticks the descending button.
        EXPECT_EQ(d.ctl(DS_SORT).selected, 5);
        EXPECT_TRUE(d.ctl(DS_DESCENDING).checked);
        EXPECT_EQ(d.ctl(DS_PHONE_RATE).text, "0.23");
        d.onCommand(DS_ADD);
        EXPECT_EQ(d.ctl(DS_DIRECTORY).items, (std::vector<std::string>{"kavrix.fon", "new.fon"}));
        d.ctl(DS_DIRECTORY).selected = 1;
        pick(d, DS_SORT, "Name");
        radio(d, {DS_ASCENDING, DS_DESCENDING}, DS_DESCENDING);
        d.ctl(DS_PHONE_RATE).text = "0.5";
        d.onControl(DS_SORT, NOTIFY_DOUBLECLICK);  // acts as OK
    });
    EXPECT_TRUE(setupModified);
    // "Name" is key 0, so descending order gives 0 * 2 + 1 = 1.
    EXPECT_EQ(setup.dialSortOrder, 1);
    EXPECT_STREQ(setup.dialDirectoryFile, "new.fon");
    // Adding a directory creates its file as well as its list entry.
    EXPECT_TRUE(std::filesystem::exists(wd + "new.fon"));
    EXPECT_FLOAT_EQ(setup.phoneRate, 0.5f);

    // Nothing selected in the sort list (a stored order beyond the keys): the order stays.
    setup.dialSortOrder = 18;
    run(DIAL_SETUP_DIALOG, [](Dialog& d) {
        // 18 / 2 points at key 9, which the list does not have.
        EXPECT_EQ(d.ctl(DS_SORT).selected, -1);
        d.onCommand(DID_OK);
    });
    // Computing the order from a selection of -1 would give a negative number, so the stored value
    // has to be left alone.
    EXPECT_EQ(setup.dialSortOrder, 18);
}

TEST_F(DialogTest, ProtocolSetupCodesAndTheTriggerWindow) {
    setup.autoZmodem = 0;
    // A non-zero fill, so that the clearing checked at the end can be seen.
    std::memset(triggerWindow, 'r', sizeof triggerWindow - 1);
    run(PROTOCOL_SETUP_DIALOG, [](Dialog& d) {
        EXPECT_TRUE(d.ctl(PR_OVERWRITE).checked);
        d.ctl(PR_AUTO_ZMODEM).checked = true;
        d.ctl(PR_KERMIT_EOL).text = "10";
        // Text that is not a number is stored as code 0, and the dialog still closes with OK.
        d.ctl(PR_KERMIT_QUOTE).text = "nonsense";
        d.ctl(PR_IMPORT_DELAY).text = "1234567890123";  // only 9 characters are read
        radio(d, {PR_OVERWRITE, PR_RENAME}, PR_RENAME);
        radio(d, {PR_CRC32, PR_CRC16}, PR_CRC16);
        d.onCommand(DID_OK);
    });
    EXPECT_EQ(setup.autoZmodem, 1);
    EXPECT_EQ(setup.kermitEol, 10);
    EXPECT_EQ(setup.kermitQuote, 0);
    // The first nine digits of the thirteen typed. Nine digits always fit in 32 bits.
    EXPECT_EQ(setup.importDelayMs, 123456789u);
    EXPECT_EQ(setup.zmodemRenameDuplicates, 1);
    EXPECT_EQ(setup.zmodemCrc32, 0);
    // Accepting the dialog with auto ZMODEM switched on empties the window of what it held before.
    EXPECT_EQ(triggerWindow[0], 0);
}

// The two Kermit switches have no field in the setup file: their boxes show and
// set the profile keys, Cancel leaves the profile alone, and the setup record
// stays as it was.
TEST_F(DialogTest, ProtocolSetupKermitSwitchesAreKeptInTheProfile) {
    // Returns a marker for an absent key, so that "never written" can be told from a stored "0".
    auto key = [](const char* name) {
        std::string value;
        return queryProfileString(PROFILE_APPLICATION, name, value) ? value : std::string("(none)");
    };
    kv::Setup before = setup;
    run(PROTOCOL_SETUP_DIALOG, [](Dialog& d) {
        EXPECT_FALSE(d.ctl(PR_KERMIT_BASIC).checked);
        EXPECT_FALSE(d.ctl(PR_KERMIT_RELIABLE).checked);
        d.ctl(PR_KERMIT_BASIC).checked = d.ctl(PR_KERMIT_RELIABLE).checked = true;
        d.onCommand(DID_CANCEL);
    });
    EXPECT_EQ(key(PROFILE_KEY_KERMIT_BASIC), "(none)");
    EXPECT_EQ(key(PROFILE_KEY_KERMIT_RELIABLE), "(none)");
    // OK with both boxes left off writes nothing either.
    run(PROTOCOL_SETUP_DIALOG, [](Dialog& d) { d.onCommand(DID_OK); });
    // The unticked box matches the absent key, so OK has nothing to write.
    EXPECT_EQ(key(PROFILE_KEY_KERMIT_BASIC), "(none)");
    run(PROTOCOL_SETUP_DIALOG, [](Dialog& d) {
        d.ctl(PR_KERMIT_RELIABLE).checked = true;
        d.onCommand(DID_OK);
    });
    EXPECT_EQ(key(PROFILE_KEY_KERMIT_BASIC), "(none)");
    // Only the switch that changed gets a key. The other one stays absent instead of being written
    // as "0".
    EXPECT_EQ(key(PROFILE_KEY_KERMIT_RELIABLE), "1");
    writeProfileString(PROFILE_APPLICATION, PROFILE_KEY_KERMIT_BASIC, "1");
    run(PROTOCOL_SETUP_DIALOG, [](Dialog& d) {
        EXPECT_TRUE(d.ctl(PR_KERMIT_BASIC).checked);
        // The greyed box still shows its stored value; greying does not clear it.
        EXPECT_TRUE(d.ctl(PR_KERMIT_RELIABLE).checked);
        // The basic protocol does not stream: the second box is greyed with the first one on.
        EXPECT_FALSE(d.ctl(PR_KERMIT_RELIABLE).enabled);
        d.ctl(PR_KERMIT_BASIC).checked = false;
        // Changing the tick alone does not tell the dialog, so the notification is sent by hand to
        // update the second box.
        d.onControl(PR_KERMIT_BASIC, 0);
        EXPECT_TRUE(d.ctl(PR_KERMIT_RELIABLE).enabled);
        d.ctl(PR_KERMIT_BASIC).checked = true;
        d.onControl(PR_KERMIT_BASIC, 0);
        EXPECT_FALSE(d.ctl(PR_KERMIT_RELIABLE).enabled);
        d.ctl(PR_KERMIT_RELIABLE).checked = false;
        d.onCommand(DID_OK);
    });
    EXPECT_EQ(key(PROFILE_KEY_KERMIT_BASIC), "1");
    // A key that already exists is set to "0", not removed, and this works even while its box is
    // greyed.
    EXPECT_EQ(key(PROFILE_KEY_KERMIT_RELIABLE), "0");
    EXPECT_TRUE(sameRecord(before, setup));
}

TEST_F(DialogTest, PathsSetupKeepsCaseAddsSlashAndSwitchesLogging) {
    // No slash at the end, so the test can see one being added.
    std::string newWd = wd + "Work";
    std::filesystem::create_directory(newWd);
    run(PATHS_SETUP_DIALOG, [&](Dialog& d) {
        EXPECT_EQ(d.ctl(PA_WORKING).text, wd);
        d.ctl(PA_CALL_LOGGING).checked = true;
        // Capitals and a space show that the path is stored as typed. The directory need not
        // exist.
        d.ctl(PA_DOWNLOAD).text = "/tmp/Down Loads";
        d.ctl(PA_WORKING).text = newWd;
        d.ctl(PA_STARTUP_SCRIPT).text = "Start.scr";
        d.onCommand(DID_OK);
    });
    EXPECT_STREQ(setup.downloadPath, "/tmp/Down Loads/");
    // This is a file name, not a directory, so no slash is added.
    EXPECT_STREQ(setup.startupScript, "Start.scr");
    // The new working directory takes effect at once and is also kept in the profile, checked
    // next.
    EXPECT_EQ(dialWorkingDirectory(), newWd + "/");
    std::string stored;
    EXPECT_TRUE(queryProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, stored));
    EXPECT_EQ(stored, newWd + "/");
    auto messages = window.drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].msg, WM_COMMAND);
    EXPECT_EQ(messages[0].mp1, 10050u);
}

// Two dialogs share the test because both act on more than the record: one updates the menu and
// the button group, the other has to cope with sound that cannot be switched on.
TEST_F(DialogTest, MacrosRenameTheMenuAndMultimediaReportsAMissingInterface) {
    std::vector<int> groups;
    setupDialogHooks.setButtonGroup = [&](int group, int) { groups.push_back(group); };
    run(MACROS_SETUP_DIALOG, [](Dialog& d) {
        d.ctl(KM_NAME_FIRST + 9).text = "Logon";
        // The ^M stays as the two characters typed; storing does not turn it into a control
        // character.
        d.ctl(KM_COMMAND_FIRST + 9).text = "guest^M";
        d.onCommand(DID_OK);
    });
    EXPECT_STREQ(setup.macroName[9], "Logon");
    EXPECT_STREQ(setup.macroText[9], "guest^M");
    EXPECT_EQ(host.menuTexts[9036], "Logon");
    EXPECT_EQ(groups, std::vector<int>{2101});

    // Clearing the field from inside the hook imitates a failed sound start. The dialog notices
    // that the option it just stored is off again and reports it.
    setupDialogHooks.stopSound = [] { setup.multimediaSounds = 0; };  // interface not found
    run(MULTIMEDIA_SETUP_DIALOG, [](Dialog& d) {
        d.ctl(MM_USE_SOUNDS).checked = true;
        d.ctl(MM_BUSY).text = "/usr/share/sounds/busy.wav";
        d.onCommand(DID_OK);
    });
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, "Multimedia error!");
    // It names the library a Linux system needs, in words with their spaces.
    EXPECT_NE(host.boxes[0].text.find("detected. The SDL2_mixer audio library"), std::string::npos) << host.boxes[0].text;
    EXPECT_EQ(setup.multimediaSounds, 0);
    // The failure turns off the sound option only; the file names entered are still stored.
    EXPECT_STREQ(setup.soundBusy, "/usr/share/sounds/busy.wav");
}

}  // namespace

namespace {

using namespace kv;

// The caption a control of the dialog stands under: the last group box before it.
std::string groupOf(const Dialog& d, int id) {
    // Stays empty for a control that comes before the first group box.
    std::string caption;
    for (const Control& c : d.controls) {
        if (c.type == ControlType::GroupBox) caption = c.label;
        // The caption is updated before this check, so a group box asked for by its own id gives
        // its own label.
        if (c.id == id) return caption;
    }
    return "(missing)";
}

// The group is decided purely by the order of the controls, so moving one in the dialog's list can
// put it under another protocol. The dialog is only constructed here, not run.
TEST(ProtocolSetupLayout, EachOptionStandsUnderItsProtocolsCaption) {
    ProtocolSetupDialog d;
    const std::pair<int, const char*> cases[] = {
        {PR_AUTO_ZMODEM, "ZMODEM"},         {PR_AUTO_ZMODEM_STRING, "ZMODEM"}, {PR_RENAME, "ZMODEM"},
        {PR_RESUME, "ZMODEM"},              {PR_COMPARE_DATES, "ZMODEM"},      {PR_CRC16, "ZMODEM"},
        {PR_VARIABLE_HEADERS, "ZMODEM"},    {PR_ESCAPE_CONTROL, "ZMODEM"},     {PR_AUTO_CISB, "CompuServe B+"},
        {PR_CISB_RECOVERY, "CompuServe B+"}, {PR_KERMIT_8BIT, "Kermit"},       {PR_KERMIT_EOL, "Kermit"},
        {PR_KERMIT_QUOTE, "Kermit"},        {PR_KERMIT_PAD_COUNT, "Kermit"},   {PR_KERMIT_PAD_CHAR, "Kermit"},
        {PR_KERMIT_BASIC, "Kermit"},        {PR_KERMIT_RELIABLE, "Kermit"},
        {PR_IMPORT_DELAY, "ASCII File Import"}, {PR_VIEW_GIF, "Downloads"},
    };
    for (auto [id, caption] : cases) EXPECT_EQ(groupOf(d, id), caption) << id;
    // OK and Cancel stay at the end, outside the groups' order.
    EXPECT_EQ(d.controls[d.controls.size() - 2].id, DID_OK);
}

}  // namespace

namespace {

using namespace kv;
using kvtest::DialogTest;

// The cell size in the record wins over the stored index: index 0 would mean 8 X 16, but 9 X 18 is
// what is in use.
TEST_F(DialogTest, ScreenSetupShowsTheCellInUseAndOpeningItChangesNothing) {
    setupDialogHooks.fontCellSizes = [] { return std::vector<FontCell>{{8, 16}, {10, 20}}; };
    std::vector<FontCell> applied;
    setupDialogHooks.applyFontCell = [&](FontCell c) { applied.push_back(c); };
    // The terminal ended up with a cell the list does not name.
    setup.fontIndex = 0;
    setup.fontCellWidth = 9;
    setup.fontCellHeight = 18;
    run(SCREEN_SETUP_DIALOG, [](Dialog& d) {
        // The unknown cell is inserted in order of size, not appended, so entries after it move
        // down by one.
        EXPECT_EQ(d.ctl(SC_FONT).items, (std::vector<std::string>{"8 X 16", "9 X 18", "10 X 20"}));
        EXPECT_EQ(d.ctl(SC_FONT).text, "9 X 18");
        d.onCommand(DID_OK);
    });
    // OK applies the cell already in use. Taking the index at face value would have changed it to
    // 8 X 16.
    EXPECT_EQ(applied, (std::vector<FontCell>{{9, 18}}));
    EXPECT_EQ(setup.fontCellWidth, 9);
    EXPECT_EQ(setup.fontCellHeight, 18);
}

}  // namespace
