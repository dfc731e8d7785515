/*
 * Checks the dialing directory from its file up to its dialog: conversion of old records, loading
 * of damaged files, sorting, selection states, and the edits, table and dial queue of the
 * directory dialog. The tests share the global dialDirectory, setup and directoryTableSort, so the
 * fixture resets them around each test. A dialog test usually stores entries with setDirectory,
 * runs the dialog against a fake user interface whose handler plays the user, and then looks at
 * the boxes shown, the table or the queue. Where the file matters, the directory is loaded again
 * first, so that the values compared come from disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "config/PortNames.h"
#include "dial/DirectoryDialog.h"
#include "platform/Devices.h"
#include "dial/Dialer.h"
#include "dial/tests/DialTestSupport.h"

namespace kv {
namespace {

using test::TempDir;

class DirectoryTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        test::resetSetup(dir.slashed());
        std::memset(&dialDirectory, 0, sizeof dialDirectory);
        directoryTableSort = {};
    }
    // Resetting in SetUp alone would come too late for the dialog tests: their DirectoryDialog is
    // a member of the fixture, built before SetUp runs, and a new dialog takes up the remembered
    // sort.
    void TearDown() override { directoryTableSort = {}; }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < directoryCount(); ++i) out.emplace_back(dialDirectory[i].name);
        return out;
    }
};

TEST_F(DirectoryTest, OldFileOfTenRecordsIsConvertedAndRewritten) {
    // Each emulation number stands at the same index as the key map the conversion must pick for
    // it. Record 7 takes index 7 % 5 = 2, so 162 must give tty.map; 0 gives key.map.
    const std::uint16_t emulations[] = {145, 161, 162, 174, 0};
    const char* maps[] = {"vt220.map", "vt100.map", "tty.map", "ansi.map", "key.map"};
    std::string old;
    for (int i = 0; i < 10; ++i) {
        DialEntry e{};
        putField(e.name, "Old " + std::to_string(i));
        putField(e.number, "555-010" + std::to_string(i));
        e.emulation = emulations[i % 5];
        e.timesCalled = static_cast<std::uint16_t>(i);
        old.append(reinterpret_cast<const char*>(&e), kOldDialEntrySize);
    }
    ASSERT_EQ(old.size(), 1220u);
    dir.write("kavrix.fon", old);
    // Leftovers in the table must not survive as an eleventh entry.
    putField(dialDirectory[10].name, "Leftover");

    ASSERT_EQ(loadDirectory(), 1);
    ASSERT_EQ(directoryCount(), 10);
    for (int i = 0; i < 10; ++i) {
        const DialEntry& e = dialDirectory[i];
        EXPECT_EQ(getField(e.name), "Old " + std::to_string(i));
        // The unary plus hands EXPECT_EQ a temporary value. The macro takes its arguments by
        // reference, and in records of 287 bytes the wider fields cannot all be aligned for that.
        EXPECT_EQ(+e.timesCalled, i);
        EXPECT_STREQ(e.keyMap, maps[i % 5]);
        EXPECT_STREQ(e.device, "Default");
        EXPECT_EQ(+e.totalMinutes, 0u);
        EXPECT_EQ(+e.lastCallMinutes, 0u);
        EXPECT_EQ(+e.totalExpense, 0.0f);
    }
    std::string now = dir.read("kavrix.fon");
    ASSERT_EQ(now.size(), 11u * kDialEntrySize);
    EXPECT_EQ(now[10 * kDialEntrySize], '\0');  // the end record
    // Loading the rewritten file gives the same ten entries.
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    ASSERT_EQ(loadDirectory(), 1);
    EXPECT_EQ(directoryCount(), 10);
    EXPECT_STREQ(dialDirectory[9].keyMap, "key.map");
}

TEST_F(DirectoryTest, DamagedFilesLoadOnlyWholeRecordsAndKeepTextsInTheirFields) {
    EXPECT_EQ(loadDirectory(), 0);  // missing file: table untouched

    DialEntry a = test::makeEntry("Alpha", "1");
    DialEntry b = test::makeEntry("Beta", "2");
    // The name and number are filled to their last byte, so the loader has to put in the ending
    // NUL itself; otherwise strlen below would run on into the next field.
    std::memset(b.name, 'B', sizeof b.name);        // no terminating NUL
    std::memset(b.number, '7', sizeof b.number);
    std::string bytes(reinterpret_cast<const char*>(&a), sizeof a);
    bytes.append(reinterpret_cast<const char*>(&b), sizeof b);
    bytes.append(100, 'x');  // a record cut short: neither 287- nor 122-byte records
    dir.write("kavrix.fon", bytes);

    // The 674 bytes hold two whole records and no end record, so the last 100 bytes must not turn
    // into a third entry.
    ASSERT_EQ(loadDirectory(), 1);
    ASSERT_EQ(directoryCount(), 2);
    EXPECT_EQ(std::strlen(dialDirectory[1].name), 20u);
    EXPECT_EQ(std::strlen(dialDirectory[1].number), 20u);
    EXPECT_EQ(dir.read("kavrix.fon").size(), bytes.size());  // left for the next full write
}

TEST_F(DirectoryTest, SortKeysWithTheirTieRules) {
    struct Row { const char* name; const char* baud; std::int32_t last; };
    // Three rows share the time 5 and two baud rates occur twice, so that the tie rules have
    // something to decide. The escape \xC4 ends before the r because r is not a hexadecimal digit;
    // a name going on with a to f would need the literal split.
    std::vector<Row> rows = {{"delta", "9600", 5}, {"Charlie", "1200", 7}, {"bravo", "115200", 5},
                             {"Alpha", "9600", 9}, {"echo", "", 5}, {"\xC4rger", "1200", 1}};
    // Sorting reorders the table itself, so each case starts again from the order of rows; the tie
    // rule for "Last On" depends on that.
    auto load = [&] {
        std::vector<DialEntry> es;
        for (auto& r : rows) {
            DialEntry e = test::makeEntry(r.name, "1");
            putField(e.baud, r.baud);
            e.lastCalled = r.last;
            es.push_back(e);
        }
        test::setDirectory(es);
    };
    load();
    // The sort order is twice the column number, plus one for descending. As text, the empty rate
    // comes first and 115200 stands before 1200, because its second character is the smaller one.
    // \xC4rger and Charlie tie at 1200 and go by name.
    setup.dialSortOrder = 2 * 2;  // "Baud Rate" ascending: text order, ties by name
    sortDirectory();
    EXPECT_EQ(names(), (std::vector<std::string>{"echo", "bravo", "\xC4rger", "Charlie", "Alpha", "delta"}));

    load();
    setup.dialSortOrder = 2 * 3 + 1;  // "Last On" descending: equal times keep their order
    sortDirectory();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Charlie", "delta", "bravo", "echo", "\xC4rger"}));

    load();
    // As a signed byte 0xC4 is -60, which is below the 65 of A.
    setup.dialSortOrder = 0;  // "Name": upper-cased, signed bytes (the 0xC4 name first)
    sortDirectory();
    EXPECT_EQ(names(), (std::vector<std::string>{"\xC4rger", "Alpha", "bravo", "Charlie", "delta", "echo"}));
}

TEST_F(DirectoryTest, SelectionStatesAtStartUpAndWhenSwitchingDirectories) {
    test::setDirectory({test::makeEntry("One", "1", SELECT_AUTO_DONE), test::makeEntry("Two", "2", SELECT_ONCE),
                        test::makeEntry("Three", "3", SELECT_NONE), test::makeEntry("Four", "4", SELECT_AUTO)});
    // The finished automatic entry becomes automatic again, the entry picked once is cleared, and
    // the one named here is picked instead; Four, already automatic, stays as it is.
    normalizeSelections("Three");
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    ASSERT_EQ(loadDirectory(), 1);  // every change was written back
    EXPECT_EQ(+dialDirectory[0].selectState, SELECT_AUTO);
    EXPECT_EQ(+dialDirectory[1].selectState, SELECT_NONE);
    EXPECT_EQ(+dialDirectory[2].selectState, SELECT_ONCE);
    EXPECT_EQ(+dialDirectory[3].selectState, SELECT_AUTO);

    // Entry 0 is set back to done and stored before the switch. selectDirectory is given no entry
    // name, so Three loses its pick here instead of gaining one.
    dialDirectory[0].selectState = SELECT_AUTO_DONE;
    writeEntry(0);
    selectDirectory("kavrix.fon");
    EXPECT_EQ(+dialDirectory[0].selectState, SELECT_AUTO);
    EXPECT_EQ(+dialDirectory[2].selectState, SELECT_NONE);
    EXPECT_STREQ(setup.dialDirectoryFile, "kavrix.fon");
}

class DirectoryDialogTest : public DirectoryTest {
protected:
    test::FakeUi fake;
    DirectoryDialog dialog;
    // Runs the dialog; `act` drives it by control id while it is open.
    int run(std::function<void(DirectoryDialog&)> act) {
        // The handler may be called for more than one dialog, so it tells them apart by address:
        // the dialog under test goes to act, another one gets nameAnswer typed in and OK pressed.
        // With nameAnswer null, such a dialog is left unanswered.
        fake.dialogHandler = [&](Dialog& d) {
            if (&d == &dialog) act(dialog);
            else if (nameAnswer) { d.ctl(NAME_FIELD).text = *nameAnswer; d.onCommand(DID_OK); }
        };
        return ui().runDialog(dialog);
    }
    const std::string* nameAnswer = nullptr;
};

TEST_F(DirectoryDialogTest, RenameToTheSameNameInOtherCaseIsRefused) {
    test::setDirectory({test::makeEntry("Alpha", "1"), test::makeEntry("Beta", "2")});
    std::string answer = "BETA";
    nameAnswer = &answer;
    // The comparison of names ignores case and does not leave out the entry being renamed, so BETA
    // collides with Beta itself.
    run([](DirectoryDialog& d) {
        d.ctl(DD_LIST).selection = {1};
        d.onControl(DD_LIST, NOTIFY_SELECTED);
        d.onCommand(DD_CHANGE);
    });
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].caption, "Error!");
    EXPECT_EQ(fake.boxes[0].text, "Duplicate entries are not allowed!");
    loadDirectory();
    EXPECT_STREQ(dialDirectory[1].name, "Beta");
}

TEST_F(DirectoryDialogTest, DeviceIsAListAndALongNameIsKeptUnderAnAlias) {
    ::setenv("XDG_CONFIG_HOME", (dir.slashed() + "config").c_str(), 1);
    usePortAliases();
    test::setDirectory({test::makeEntry("Alpha", "1"), test::makeEntry("Beta", "2")});
    const std::string link = "/tmp/a/long/path/to/the/port/ttyV3";
    run([&](DirectoryDialog& d) {
        d.ctl(DD_LIST).selection = {1};
        d.onControl(DD_LIST, NOTIFY_SELECTED);
        EXPECT_EQ(d.ctl(DD_DEVICE).type, ControlType::ComboBox);
        const auto& items = d.ctl(DD_DEVICE).items;
        EXPECT_NE(std::find(items.begin(), items.end(), "VMODEM - built-in Hayes modem"), items.end());
        EXPECT_NE(std::find(items.begin(), items.end(), "Default"), items.end());
        // Typed key by key: no prefix gets an alias and nothing is cut.
        for (std::size_t n = 1; n <= link.size(); ++n) {
            d.ctl(DD_DEVICE).text = link.substr(0, n);
            d.onControl(DD_DEVICE, NOTIFY_CHANGED);
        }
        EXPECT_TRUE(portAliases().empty());
        // Saving settles the text: the path of 34 characters is stored as the short name ttyV3,
        // and devicePathForName leads back to the path.
        d.onCommand(DD_SAVE);
        EXPECT_STREQ(dialDirectory[1].device, "ttyV3");
        // A choice from the list is complete at once, so it is stored without Save, and the
        // description after the port name is dropped.
        d.ctl(DD_DEVICE).text = "ttyUSB0 - FT232R USB UART (FTDI, A50285BI)";
        d.onControl(DD_DEVICE, NOTIFY_SELECTED);
        EXPECT_STREQ(dialDirectory[1].device, "ttyUSB0");
    });
    EXPECT_EQ(devicePathForName("ttyV3"), link);
    EXPECT_EQ(portAliases().size(), 1u);  // only the complete name got one
    // The resolver is global, so it is taken out again before the next test.
    setPortAliasResolver(nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(DirectoryDialogTest, EditsAddAndDialFillTheQueue) {
    test::setDirectory({test::makeEntry("Zulu", "9"), test::makeEntry("Alpha", "1", SELECT_ONCE)});
    std::string answer = "Mike";
    nameAnswer = &answer;
    int result = run([this](DirectoryDialog& d) {
        // Opening sorted the file by name and selected the entry in state 3.
        EXPECT_EQ(d.ctl(DD_LIST).items, (std::vector<std::string>{"Alpha", "Zulu"}));
        EXPECT_EQ(d.ctl(DD_LIST).selection, (std::vector<int>{0}));
        d.onCommand(DD_ADD);
        EXPECT_EQ(d.ctl(DD_LIST).items, (std::vector<std::string>{"Alpha", "Mike", "Zulu"}));
        ASSERT_EQ(d.shownEntry(), 1);
        d.ctl(DD_NUMBER).text = "555-0100";
        d.onControl(DD_NUMBER, NOTIFY_CHANGED);
        // Choices are not always stored as they are shown: index 21, Default, is stored as an
        // empty text, index 1 of the stop bits, 1.5, as 3, and an empty device as Default. The
        // checks after the run read these back.
        d.ctl(DD_BAUD).selected = 21;  // "Default"
        d.onControl(DD_BAUD, NOTIFY_CHANGED);
        d.ctl(DD_STOPBITS).selected = 1;  // "1.5"
        d.onControl(DD_STOPBITS, NOTIFY_CHANGED);
        d.ctl(DD_DEVICE).text = "";
        d.onControl(DD_DEVICE, NOTIFY_CHANGED);
        d.ctl(DD_LIST).selection = {};
        d.onCommand(DD_DIAL);  // nothing selected: says so and stays open
        EXPECT_FALSE(d.dismissed);
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].text, "No entry is selected: select the entries to dial in the list.");
        // The selection is given as 2, 1, but the entries are queued in list order, as 1, 2.
        d.ctl(DD_LIST).selection = {2, 1};
        d.onCommand(DD_DIAL);
    });
    EXPECT_EQ(result, 1);
    ASSERT_EQ(dialQueueCount, 2);
    EXPECT_EQ(dialQueue[0], 1);
    EXPECT_EQ(dialQueue[1], 2);
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    loadDirectory();
    const DialEntry& mike = dialDirectory[1];
    EXPECT_STREQ(mike.name, "Mike");
    EXPECT_STREQ(mike.number, "555-0100");
    EXPECT_STREQ(mike.baud, "");
    EXPECT_STREQ(mike.stopBits, "3");
    EXPECT_STREQ(mike.device, "Default");
    EXPECT_EQ(+mike.selectState, SELECT_ONCE);
    EXPECT_EQ(+dialDirectory[0].selectState, SELECT_NONE);  // the full write cleared its 3
}

TEST_F(DirectoryDialogTest, DeleteAsksAndRemovesOnlyThatEntry) {
    test::setDirectory({test::makeEntry("A", "1"), test::makeEntry("B", "2"), test::makeEntry("C", "3")});
    // The answers are used up one per box: Cancel leaves the three entries, then OK removes B. The
    // selection is not set again, so it must survive the Cancel.
    fake.answers = {MBID_CANCEL, MBID_OK};
    run([](DirectoryDialog& d) {
        d.ctl(DD_LIST).selection = {1};
        d.onCommand(DD_DELETE);
        EXPECT_EQ(d.ctl(DD_LIST).items.size(), 3u);
        d.onCommand(DD_DELETE);
        EXPECT_EQ(d.ctl(DD_LIST).items, (std::vector<std::string>{"A", "C"}));
    });
    EXPECT_EQ(fake.boxes[0].text, "Select OK to delete this entry.");
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(dir.read("kavrix.fon").size(), 3u * kDialEntrySize);
}

TEST_F(DirectoryDialogTest, DialInfoShowsAndResetsTheTotals) {
    DialEntry e = test::makeEntry("A", "1");
    e.totalMinutes = 90;
    e.totalExpense = 20.7f;
    e.lastCallMinutes = 3;
    e.phoneRate = 0.25f;
    e.protocol = 232;
    test::setDirectory({e});
    // The dialog is driven directly, without runDialog, so onInit has to be called to fill the
    // fields. The last call costs 3 minutes * 0.25 = 0.75.
    DialInfoDialog info(0);
    info.onInit();
    EXPECT_EQ(info.ctl(DI_TOTAL_TIME).text, "90 minutes");
    EXPECT_EQ(info.ctl(DI_TOTAL_EXPENSE).text, "$20.70");
    EXPECT_EQ(info.ctl(DI_LAST_EXPENSE).text, "$0.75");
    EXPECT_EQ(info.ctl(DI_PROTOCOL).text, "Ymodem Bat");
    EXPECT_EQ(info.ctl(DI_LAST_CALLED).text.size(), 24u);
    info.onCommand(DI_RESET);
    EXPECT_EQ(info.ctl(DI_TOTAL_TIME).text, "0 minutes");
    // The reset has to reach the file at once, since nothing is saved afterwards.
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    loadDirectory();
    EXPECT_EQ(+dialDirectory[0].totalExpense, 0.0f);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(DirectoryDialogTest, APrefixClickResortsWhenTheListIsSortedByPrefix) {
    setup.dialSortOrder = 7 * 2;  // "Dial Prefix" ascending, ties by name
    test::setDirectory({test::makeEntry("A", "1"), test::makeEntry("B", "2")});
    run([](DirectoryDialog& d) {
        d.ctl(DD_LIST).selection = {0};
        d.onControl(DD_LIST, NOTIFY_SELECTED);
        EXPECT_TRUE(d.ctl(DD_PREFIX1).checked);
        // The radio now unchecked must not store its own prefix when it reports; only the checked
        // one counts. A then has prefix 3 and B still a lower one, so A moves to the second place
        // and the selection goes with it.
        d.ctl(DD_PREFIX1).checked = false;  // a host reports both radios of the group
        d.onControl(DD_PREFIX1, NOTIFY_CHANGED);
        d.ctl(DD_PREFIX3).checked = true;
        d.onControl(DD_PREFIX3, NOTIFY_CHANGED);
        EXPECT_EQ(d.ctl(DD_LIST).items, (std::vector<std::string>{"B", "A"}));
        EXPECT_EQ(d.ctl(DD_LIST).selection, (std::vector<int>{1}));
    });
    loadDirectory();
    EXPECT_STREQ(dialDirectory[1].name, "A");
    EXPECT_EQ(+dialDirectory[1].prefixIndex, 3);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(DirectoryDialogTest, TheTableShowsEachEntryAndASortKeepsTheSelectionOnItsEntry) {
    DialEntry a = test::makeEntry("Alpha", "555-0100");
    a.timesCalled = 12;
    a.lastCalled = 1700000000;
    putField(a.device, "ttyUSB0");
    DialEntry b = test::makeEntry("Bravo", "555-0199");
    b.timesCalled = 3;
    b.lastCalled = 1700000000 - 86400;
    DialEntry c = test::makeEntry("Charlie", "555-0123");  // never called
    test::setDirectory({a, b, c});
    run([](DirectoryDialog& d) {
        Control& list = d.ctl(DD_LIST);
        EXPECT_EQ(list.type, ControlType::Table);
        EXPECT_EQ(list.columns, (std::vector<std::string>{"Name", "Number", "Last Called", "Times Called", "Device"}));
        ASSERT_EQ(list.rows.size(), 3u);
        EXPECT_EQ(list.rows[0][1], "555-0100");
        EXPECT_EQ(list.rows[0][3], "12");
        EXPECT_EQ(list.rows[0][4], "ttyUSB0");
        EXPECT_EQ(list.rows[2][2], "");  // never called
        EXPECT_EQ(list.rows[2][4], "Default");
        // The date sorts as text: year first, to the minute.
        ASSERT_EQ(list.rows[0][2].size(), 16u);
        EXPECT_LT(list.rows[1][2], list.rows[0][2]);

        list.selection = {1};
        list.selected = 1;
        d.onControl(DD_LIST, NOTIFY_SELECTED);
        // The counts are compared as numbers: 0, 3, 12 gives entries 2, 1, 0, where a text sort
        // would put 12 before 3. The list's selection holds entry numbers, not positions on the
        // screen.
        sortTableBy(list, 3);  // "Times Called", fewest first
        d.onControl(DD_LIST, NOTIFY_SORTED);
        EXPECT_EQ(tableOrder(list), (std::vector<int>{2, 1, 0}));
        EXPECT_EQ(list.selection, (std::vector<int>{1}));
        EXPECT_EQ(d.shownEntry(), 1);
        EXPECT_EQ(d.ctl(DD_NUMBER).text, "555-0199");
        // An edited number shows in the table at once.
        d.ctl(DD_NUMBER).text = "555-0142";
        d.onControl(DD_NUMBER, NOTIFY_CHANGED);
        EXPECT_EQ(list.rows[1][1], "555-0142");

        // Of several selected, the fields show the highlighted one, else the
        // one shown first; Dial queues them in the order shown.
        list.selection = {0, 2};
        list.selected = 0;
        d.onControl(DD_LIST, NOTIFY_SELECTED);
        EXPECT_EQ(d.ctl(DD_NUMBER).text, "555-0100");
        // Entry 1 is not among the selected 0 and 2. In the shown order 2, 1, 0 the first selected
        // one is 2.
        list.selected = 1;  // highlighted but not selected
        d.onControl(DD_LIST, NOTIFY_SELECTED);
        EXPECT_EQ(d.shownEntry(), 2);  // "Charlie", called least, is shown first
        EXPECT_EQ(d.ctl(DD_NUMBER).text, "555-0123");
        d.onCommand(DD_DIAL);
    });
    EXPECT_EQ(std::vector<int>(dialQueue, dialQueue + dialQueueCount), (std::vector<int>{2, 0}));
    // Opened again, the table keeps the sort the user chose.
    DirectoryDialog again;
    EXPECT_EQ(again.ctl(DD_LIST).sortColumn, 3);
    EXPECT_FALSE(again.ctl(DD_LIST).sortDescending);
}

TEST_F(DirectoryDialogTest, EnterOrDoubleClickDialsTheHighlightedEntryWithTheOthersSelected) {
    struct Case { std::vector<int> selection; int highlighted; int notify; std::vector<int> queue; };
    // The highlighted entry joins the selected ones: 0 with 2 highlighted gives 0, 2, and an entry
    // that is both is queued once. With nothing selected and no highlight, given as -1, the queue
    // stays empty, one box appears and the run ends with 2.
    for (const Case& c : {Case{{}, 1, NOTIFY_ENTER, {1}},
                          Case{{0}, 2, NOTIFY_DOUBLECLICK, {0, 2}},
                          Case{{2}, 2, NOTIFY_DOUBLECLICK, {2}},
                          Case{{}, -1, NOTIFY_ENTER, {}}}) {
        test::setDirectory({test::makeEntry("A", "1"), test::makeEntry("B", "2"), test::makeEntry("C", "3")});
        // A fresh dialog hides the fixture's own, so no control state carries over between cases;
        // the handler is therefore set here and not by run, which serves the fixture's dialog.
        DirectoryDialog dialog;
        fake.boxes.clear();
        fake.dialogHandler = [&](Dialog&) {
            Control& list = dialog.ctl(DD_LIST);
            list.selection = c.selection;
            list.selected = c.highlighted;
            dialog.onControl(DD_LIST, c.notify);
        };
        int result = ui().runDialog(dialog);
        std::vector<int> queue(dialQueue, dialQueue + dialQueueCount);
        EXPECT_EQ(queue, c.queue) << c.highlighted;
        EXPECT_EQ(result, c.queue.empty() ? 2 : 1) << c.highlighted;
        EXPECT_EQ(fake.boxes.size(), c.queue.empty() ? 1u : 0u) << c.highlighted;
    }
}

TEST_F(DirectoryDialogTest, HelpOpensTheDirectorysPage) {
    test::setDirectory({test::makeEntry("A", "1")});
    std::vector<int> panels;
    dialerHooks.showHelp = [&](int panel) {
        panels.push_back(panel);
        return true;
    };
    run([](DirectoryDialog& d) { d.onCommand(DD_HELP); });
    // The hook is global and refers to the local panels, so it must not outlive the test.
    dialerHooks.showHelp = nullptr;
    EXPECT_EQ(panels, (std::vector<int>{DIRECTORY_HELP_PANEL}));
    EXPECT_EQ(DIRECTORY_HELP_PANEL, 210);  // help/panel210.html
}

// The letter after "~" in each push button of a dialog.
std::string mnemonicsOf(const Dialog& d) {
    std::string letters;
    for (const Control& c : d.controls) {
        std::size_t at = c.label.find('~');
        // A label ending in ~ has no letter and is passed over. Letters are put in lower case, so
        // that ~A and ~a count as the same; the cast keeps tolower away from negative values, for
        // which it is undefined.
        if (c.type == ControlType::PushButton && at != std::string::npos && at + 1 < c.label.size())
            letters += static_cast<char>(std::tolower(static_cast<unsigned char>(c.label[at + 1])));
    }
    return letters;
}

TEST_F(DirectoryDialogTest, ButtonsHaveDistinctMnemonicsAndTheLineSettingsAreDropDowns) {
    DirectoryDialog directory;
    DialingDialog dialing;
    NameDialog name(ADD_NAME_DIALOG_ID, "Add Name");
    // The list holds pointers because the three dialogs are of different classes, and copies as
    // Dialog would lose their own part. After sorting, a letter used twice stands next to itself,
    // which adjacent_find reports.
    for (const Dialog* d : std::initializer_list<const Dialog*>{&directory, &dialing, &name}) {
        std::string letters = mnemonicsOf(*d);
        std::string sorted = letters;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << d->title << ": " << letters;
    }
    EXPECT_EQ(mnemonicsOf(directory).size(), 8u);  // every button has one
    test::setDirectory({test::makeEntry("A", "1")});
    run([](DirectoryDialog& d) {
        struct Field { int id; std::size_t items; };
        for (Field f : {Field{DD_TERMINAL, 4}, Field{DD_BAUD, 22}, Field{DD_PARITY, 5}, Field{DD_DATABITS, 4},
                        Field{DD_STOPBITS, 3}}) {
            const Control& c = d.ctl(f.id);
            EXPECT_EQ(c.type, ControlType::ComboBox) << f.id;
            EXPECT_TRUE(c.readOnly) << f.id;  // a choice of the list only
            EXPECT_EQ(c.items.size(), f.items) << f.id;
        }
        // Choosing in a drop-down stores the entry's setting.
        d.ctl(DD_LIST).selection = {0};
        d.onControl(DD_LIST, NOTIFY_SELECTED);
        // Parity is stored as the text of the choice, the terminal as a number: index 3 gives 145,
        // the number that the conversion of old files maps to vt220.map.
        d.ctl(DD_PARITY).selected = 2;  // "Odd"
        d.onControl(DD_PARITY, NOTIFY_SELECTED);
        d.ctl(DD_TERMINAL).selected = 3;  // "VT220"
        d.onControl(DD_TERMINAL, NOTIFY_SELECTED);
        EXPECT_STREQ(dialDirectory[0].parity, "Odd");
        EXPECT_EQ(+dialDirectory[0].emulation, 145);
    });
}

}  // namespace
}  // namespace kv
