/*
 * Checks key maps from file bytes to keystroke: loading, saving, lookup, sending strings, matching
 * accelerators and editing in the dialog. The helpers header, record and mapFile build a map file
 * byte by byte, and the tests write it to keyMapFileName or compare a saved file with it.
 * loadKeyMap turns the file into the global keyMap, and the lookups, the senders and the dialog
 * work from that, so a map has to be loaded first. A test that writes no file gets the default
 * map, which loadKeyMap creates on the spot.
 */
#include <chrono>
#include <cstring>

#include "dial/DialDirectory.h"
#include "script/Interpreter.h"
#include "ui/keys/KeyMap.h"
#include "ui/keys/KeyMapDialog.h"
#include "ui/keys/tests/KeysFixture.h"

namespace kv {
namespace {

using test::le16;

// The fields stand in file order. List 0 ends up in keyMap.normalList and list 1 in
// keyMap.lockList, the keys as they act with Caps Lock on.
struct Rec {
    unsigned list, key, button, type, flags, command;
    std::string text;
};

std::string header(const std::string& text, unsigned count) {
    std::string h = text;
    // Zero bytes pad the text to 40, so with the two numbers after it the header takes 44 bytes
    // and the first record starts there.
    h.resize(40, '\0');
    return h + le16(count) + le16(437);
}

// Seven 16-bit numbers, 14 bytes, come before the text, which has no terminator: "<EXIT>" is
// stored with length 6 and the record takes 20 bytes.
std::string record(const Rec& r) {
    return le16(r.list) + le16(r.key) + le16(r.button) + le16(r.type) + le16(r.flags) + le16(r.command) +
           le16(static_cast<unsigned>(r.text.size())) + r.text;
}

// A negative count means the true number of records. Passing a larger one, such as 7 for five
// records, makes a header that promises more than the file holds.
std::string mapFile(const std::string& text, const std::vector<Rec>& recs, int count = -1) {
    std::string out = header(text, count < 0 ? static_cast<unsigned>(recs.size()) : static_cast<unsigned>(count));
    for (const Rec& r : recs) out += record(r);
    return out;
}

// The order matters twice: the default file is compared byte for byte, and the VT100 default is
// the tail of this table from index 10 on. One button may appear with several flags, as 111 does
// with 0x0122 and 0x0102; these are separate assignments.
const std::vector<Rec> kDefaultRecords = {
    {0, 0x20, 102, 3, 0x0202, 0, "<HELP>"},       {0, 0x22, 104, 4, 0x0102, 169, "<EXIT>"},
    {0, 0x23, 105, 1, 0x0122, 0x8004, "<SC_CLOSE>"}, {0, 0x24, 106, 1, 0x0122, 0x8008, "<SC_RESTORE>"},
    {0, 0x25, 107, 1, 0x0122, 0x8009, "<SC_NEXTFRAME>"}, {0, 0x26, 108, 1, 0x0122, 0x8001, "<SC_MOVE>"},
    {0, 0x27, 109, 1, 0x0122, 0x8000, "<SC_SIZE>"}, {0, 0x28, 110, 1, 0x0122, 0x8002, "<SC_MINIMIZE>"},
    {0, 0x29, 111, 1, 0x0122, 0x8003, "<SC_MAXIMIZE>"}, {0, 0x29, 111, 1, 0x0102, 0x8006, "<SC_APPMENU>"},
    {0, 0x1E, 191, 1, 0x0122, 0x8008, "<SC_RESTORE>"}, {0, 0x08, 171, 1, 0x0122, 0x8008, "<SC_RESTORE>"},
    {0, 0x0B, 193, 1, 0x0142, 0x8006, "<SC_APPMENU>"}, {0, 0x0B, 195, 1, 0x0142, 0x8006, "<SC_APPMENU>"},
    {0, 0x10, 194, 1, 0x0122, 0x8007, "<SC_SYSMENU>"}, {0, 0x0F, 101, 1, 0x010A, 0x8007, "<SC_SYSMENU>"},
    {0, 0x0F, 101, 1, 0x0112, 0x8011, "<SC_TASKMANAGER>"},
    {0, 0x68, 131, 4, 0x000C, 10049, "<CLIPBOARD PASTE>"}, {0, 0x52, 200, 4, 0x000C, 10049, "<CLIPBOARD PASTE>"},
    {0, 0x68, 131, 4, 0x0014, 10047, "<CLIPBOARD COPY>"}, {0, 0x52, 200, 4, 0x0014, 10047, "<CLIPBOARD COPY>"},
    {0, 0x68, 131, 4, 0x0024, 10490, "<CLIPBOARD APPEND>"}, {0, 0x52, 200, 4, 0x0024, 10490, "<CLIPBOARD APPEND>"},
};

class KeyMapTest : public test::KeysTest {
protected:
    // keyMap outlives the test object, so without this the next test would start with the records
    // loaded here.
    void TearDown() override {
        freeKeyMap();
        test::KeysTest::TearDown();
    }
};

TEST_F(KeyMapTest, DefaultMapsHoldTheRecordsOfTheirEmulation) {
    setup.emulation = EMULATION_ANSI;
    ASSERT_EQ(loadKeyMap(), 1);  // missing: written, then loaded
    EXPECT_EQ(fileBytes(keyMapFileName), mapFile("1.00 Kavrix key map.\r\n", kDefaultRecords));
    EXPECT_EQ(keyMap.accels.size(), 23u);

    setup.emulation = EMULATION_VT100;
    std::string vt = dir + "vt100.map";
    ASSERT_EQ(writeDefaultKeyMap(vt), 1);
    // The VT100 map leaves out the first ten records, so 23 - 10 = 13 remain, in unchanged order.
    std::vector<Rec> last13(kDefaultRecords.begin() + 10, kDefaultRecords.end());
    EXPECT_EQ(fileBytes(vt), mapFile("1.00 Kavrix key map.\r\n", last13));

    // When the directory does not exist the default cannot be written, and loadKeyMap, which can
    // then neither find nor create its file, reports 0 as well.
    EXPECT_EQ(writeDefaultKeyMap(dir + "no/such/dir.map"), 0);
    keyMapFileName = dir + "no/such/dir.map";
    EXPECT_EQ(loadKeyMap(), 0);
}

TEST_F(KeyMapTest, LoadSortsListsOverwritesEqualFlagsAndSurvivesTruncation) {
    std::vector<Rec> recs = {
        {0, 'a', 160, 2, 0x0009, 160, "second"},   // Shift+a
        {0, 'a', 160, 2, 0x0001, 160, "first"},    // a
        {1, 'A', 160, 2, 0x0001, 160, "locked"},   // a with Caps Lock
        {0, 'a', 160, 2, 0x0001, 160, "replaced"}, // same flags: overwrites "first"
        {0, 0x20, 102, 4, 0x0002, 10008, "<DIAL>"},
    };
    std::string bytes = mapFile("0.99 Some other key map", recs, 7);  // two records promised, missing
    writeBytes(keyMapFileName, bytes.substr(0, bytes.size()));
    ASSERT_EQ(loadKeyMap(), 1);
    // Lists are indexed by button number less KEY_BUTTON_FIRST. Three records of the normal list
    // go to button 160, but two remain: "replaced" takes the place of "first" because both have
    // flags 0x0001, and it sorts before "second" with 0x0009 although that one came first in the
    // file.
    const auto& normal = keyMap.normalList[160 - KEY_BUTTON_FIRST];
    ASSERT_EQ(normal.size(), 2u);
    EXPECT_EQ(normal[0].text, "replaced");
    EXPECT_EQ(normal[1].text, "second");
    EXPECT_EQ(keyMap.lockList[160 - KEY_BUTTON_FIRST].at(0).text, "locked");
    ASSERT_EQ(keyMap.accels.size(), 5u);       // the table holds what was read
    // The file says 160 here. Loading puts the record's index, 0, in its place, the number that
    // sendKeyString takes; the command record at index 4 keeps its own 10008.
    EXPECT_EQ(keyMap.accels[0].command, 0u);   // strings carry their record number
    EXPECT_EQ(keyMap.accels[4].command, 10008u);

    // Saving writes slot by slot, lock list first, in flags order.
    ASSERT_EQ(saveKeyMap(dir + "saved.map"), 4);
    // Button 102 comes before 160 whatever the order in the loaded file. Strings go out with their
    // button number as the command again, 160, not with the index held in the accelerator table.
    std::vector<Rec> expected = {
        {0, 0x20, 102, 4, 0x0002, 10008, "<DIAL>"},
        {1, 'A', 160, 2, 0x0001, 160, "locked"},
        {0, 'a', 160, 2, 0x0001, 160, "replaced"},
        {0, 'a', 160, 2, 0x0009, 160, "second"},
    };
    // The header text is the one the loaded file had; saving does not put the default text in its
    // place.
    std::string h = "0.99 Some other key map";
    EXPECT_EQ(fileBytes(dir + "saved.map"), mapFile(h, expected));
    EXPECT_EQ(saveKeyMap(dir + "no/dir/x.map"), 0);
}

TEST_F(KeyMapTest, FindAssignmentMasksByCodeType) {
    ASSERT_EQ(loadKeyMap(), 1);  // the ANSI default
    // Alt+F4 carries the system-command bit; the lookup names only key type and modifiers.
    const KeyAssignment* a = findAssignment(105, AF_VIRTUALKEY | AF_ALT, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->command, 0x8004u);
    // Modifiers have to agree exactly: the default map has F4 with Alt but no plain F4, so this
    // finds nothing.
    EXPECT_EQ(findAssignment(105, AF_VIRTUALKEY, false), nullptr);
    // The last argument picks the lock list. The default records are all in list 0, and the lookup
    // does not fall back to them.
    EXPECT_EQ(findAssignment(105, AF_VIRTUALKEY | AF_ALT, true), nullptr);
    a = findAssignment(131, AF_SCANCODE | AF_SHIFT, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, "<CLIPBOARD PASTE>");
    EXPECT_EQ(findAssignment(99, AF_CHAR, false), nullptr);
}

TEST_F(KeyMapTest, BuildingAnAssignmentFromItsText) {
    // Button, lock, modifiers and text go in; the other four are expected back. Plain text becomes
    // a string, type 2, with the button number as its command. A bracketed name that is offered
    // for the key takes its own type and command, as "<DIAL>" gives type 4 and 10008; one that is
    // not offered is kept as a string, even though the default map file holds "<SC_NEXTFRAME>" on
    // 107 as type 1.
    struct Case {
        int button;
        bool lock;
        std::uint16_t modifiers;
        const char* text;
        std::uint16_t key, type, flags, command;
    } cases[] = {
        {119, false, AF_SHIFT, "x", 0x40, 2, AF_CHAR | AF_SHIFT, 119},            // Shift+2 is the at sign
        {185, false, AF_SHIFT, "x", '?', 2, AF_CHAR | AF_SHIFT, 185},
        {160, false, 0, "x", 'a', 2, AF_CHAR, 160},
        {160, false, AF_SHIFT, "x", 'A', 2, AF_CHAR | AF_SHIFT, 160},
        {160, true, 0, "x", 'A', 2, AF_CHAR, 160},                                // lock list: upper case
        {160, true, AF_SHIFT, "x", 'a', 2, AF_CHAR | AF_SHIFT, 160},              // both: lower case
        {162, false, AF_ALT, "<DIAL>", 'd', 4, AF_CHAR | AF_ALT, 10008},
        {105, false, AF_ALT, "<SC_CLOSE>", 0x23, 1, AF_VIRTUALKEY | AF_ALT | AF_SYSCOMMAND, 0x8004},
        {102, false, 0, "<HELP>", 0x20, 3, AF_VIRTUALKEY | AF_HELP, 0},
        {107, false, AF_ALT, "<SC_NEXTFRAME>", 0x25, 2, AF_VIRTUALKEY | AF_ALT, 107},  // not offered: a string
        {131, false, AF_SHIFT, "<SEND MACRO 10>", 0x68, 4, AF_SCANCODE | AF_SHIFT, 9036},
    };
    for (const Case& c : cases) {
        KeyAssignment a = buildAssignment(c.button, c.lock, c.modifiers, c.text);
        EXPECT_EQ(a.key, c.key) << c.button << " " << c.text;
        EXPECT_EQ(a.type, c.type) << c.button << " " << c.text;
        EXPECT_EQ(a.flags, c.flags) << c.button << " " << c.text;
        EXPECT_EQ(a.command, c.command) << c.button << " " << c.text;
    }
}

TEST_F(KeyMapTest, KeyStringsAndMacrosSendTheirText) {
    // sendKeyString takes the position of a record in this file, so the order here fixes the
    // numbers 0 to 5 used below.
    writeBytes(keyMapFileName, mapFile("1.00 Kavrix key map.\r\n", {
        {0, 0x21, 103, 2, 0x0002, 103, "hello^M"},  // F2
        {0, 0x22, 104, 2, 0x0002, 104, "a~b"},      // F3
        {0, 0x23, 105, 2, 0x0002, 105, "~"},        // F4: one character, no notation
        {0, 'q', 139, 2, 0x0001, 139, "plain"},
        {1, 'Q', 139, 2, 0x0001, 139, "locked"},
        {0, 0x24, 106, 4, 0x0002, 10008, "<DIAL>"},
    }));
    ASSERT_EQ(loadKeyMap(), 1);
    attachLine();
    EXPECT_TRUE(sendKeyString(0));
    // The ^M notation reaches the far end as carriage return and line feed under the setup these
    // tests use.
    EXPECT_EQ(received(), "hello\r\n");
    EXPECT_TRUE(sendKeyString(1));
    EXPECT_EQ(received(), "a~b");
    EXPECT_TRUE(sendKeyString(2));
    EXPECT_EQ(received(), "~");
    // The lock state is set to suit the record: index 3 belongs to list 0 and index 4, the same
    // key, to list 1.
    keyLocks.capsLock = false;
    EXPECT_TRUE(sendKeyString(3));
    EXPECT_EQ(received(), "plain");
    keyLocks.capsLock = true;
    EXPECT_TRUE(sendKeyString(4));
    EXPECT_EQ(received(), "locked");
    keyLocks.capsLock = false;
    EXPECT_FALSE(sendKeyString(5));   // a command, not a string: the command table runs
    EXPECT_FALSE(sendKeyString(6));   // beyond the records

    // The same text as a macro; there the tilde is a pause.
    runMacroCommand(0, "hello^M");
    EXPECT_EQ(received(), "hello\r\n");
    auto start = std::chrono::steady_clock::now();
    runMacroCommand(0, "a~b");
    EXPECT_EQ(received(), "ab");
    // The time measured includes received(), whose last read waits up to 200 ms for more bytes.
    // The bound has to stay well above that, or the test would pass without a pause.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // "memo" sends the connected entry's memo in the notation of its caller:
    // from a key string the tilde stays a tilde.
    DialEntry saved = dialDirectory[0];
    putField(dialDirectory[0].memo, "a~b^M");
    connectedEntry = 0;
    // The last argument says that the call comes from a key string. It carries over to the memo's
    // text, so ~ is sent as a character and ^M still becomes a line end.
    runMacroCommand(0, "memo", true);
    EXPECT_EQ(received(), "a~b\r\n");
    connectedEntry = -1;
    dialDirectory[0] = saved;
}

TEST_F(KeyMapTest, AcceleratorsMatchKeysAsTyped) {
    // matchAccelerator answers with the index of the record in this file, or -1 when none fits.
    writeBytes(keyMapFileName, mapFile("1.00 Kavrix key map.\r\n", {
        {0, 'D', 162, 4, 0x0029, 10008, "<DIAL>"},  // Alt+Shift+d
        {0, '@', 119, 2, 0x0009, 119, "x"},         // Shift+2
        {0, 0x68, 131, 4, 0x000C, 10049, "<CLIPBOARD PASTE>"},
        {0, 0x0B, 193, 1, 0x0142, 0x8006, "<SC_APPMENU>"},
    }));
    ASSERT_EQ(loadKeyMap(), 1);
    // Ctrl and Alt letters arrive unshifted.
    EXPECT_EQ(matchAccelerator(AF_ALT | AF_SHIFT, 'd', 0, 0, false), 0);
    EXPECT_EQ(matchAccelerator(AF_ALT, 'd', 0, 0, false), -1);
    EXPECT_EQ(matchAccelerator(AF_CHAR | AF_SHIFT, '@', 0, 0, false), 1);
    // One key press brings both a virtual key, 0x1A, and a scan code, 0x68. The record is of the
    // scan code kind, so it is found by 0x68 and the virtual key plays no part.
    EXPECT_EQ(matchAccelerator(AF_VIRTUALKEY | AF_SCANCODE | AF_SHIFT, 0, 0x1A, 0x68, false), 2);
    EXPECT_EQ(matchAccelerator(AF_VIRTUALKEY | AF_SCANCODE, 0, 0x1A, 0x68, false), -1);
    // The same key 0x0B is found with the last argument true and no modifier named, and not found
    // with AF_ALT and false. This keeps the record from firing in the middle of an Alt
    // combination.
    EXPECT_EQ(matchAccelerator(0, 0, 0x0B, 0x38, true), 3);
    EXPECT_EQ(matchAccelerator(AF_ALT, 0, 0x0B, 0, false), -1);  // Alt held with another key
}

TEST_F(KeyMapTest, DialogEditsKeysAndCancelDropsTheEdits) {
    ASSERT_EQ(loadKeyMap(), 1);
    KeyMapDialog d;
    d.onInit();
    EXPECT_EQ(d.title, "Kavrix Key Map - " + keyMapFileName);
    // Shift+2 gets "x"; Alt+F4 shows its assignment.
    d.ctl(KEYMAP_SHIFT_BOX).checked = true;
    d.onCommand(119);
    EXPECT_EQ(d.ctl(KEYMAP_ASSIGNMENT).text, "<Not Defined>");
    d.ctl(KEYMAP_ASSIGNMENT).text = "x";
    // The boxes change here without onControl, so the dialog still has Shift on record for key 119
    // when the next key click stores "x". Reading the boxes at that moment would store it under
    // Alt.
    d.ctl(KEYMAP_SHIFT_BOX).checked = false;
    d.ctl(KEYMAP_ALT_BOX).checked = true;
    d.onCommand(105);  // commits Shift+2 with the boxes as they were shown
    EXPECT_EQ(d.ctl(KEYMAP_ASSIGNMENT).text, "<SC_CLOSE>");
    // Removing Alt+F4 leaves F4's other combinations (none here) and other keys alone.
    d.ctl(KEYMAP_ASSIGNMENT).text = "<Not Defined>";
    d.ctl(KEYMAP_ALT_BOX).checked = false;
    // A box click commits the pending edit under the old boxes, as a key click does. The lookup
    // that follows sees the removal at once: edits go straight into keyMap, before OK.
    d.onControl(KEYMAP_ALT_BOX, NOTIFY_CHANGED);
    EXPECT_EQ(findAssignment(105, AF_VIRTUALKEY | AF_ALT, false), nullptr);
    // Looking at F6 without editing keeps its window command.
    d.ctl(KEYMAP_ALT_BOX).checked = true;
    // Key 107 holds "<SC_NEXTFRAME>" as a system command, but buildAssignment would turn that same
    // text into a string. Text that was not edited must therefore not be rebuilt when the
    // selection moves on.
    d.onCommand(107);
    d.onCommand(108);
    d.onCommand(DID_OK);
    EXPECT_EQ(d.result, DID_OK);
    ASSERT_TRUE(keyMap.loaded);
    const KeyAssignment* at = findAssignment(119, AF_CHAR | AF_SHIFT, false);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->key, 0x40);
    EXPECT_EQ(findAssignment(105, AF_VIRTUALKEY | AF_ALT, false), nullptr);
    ASSERT_NE(findAssignment(107, AF_VIRTUALKEY | AF_ALT, false), nullptr);
    // The type tells the two apart; the text alone would look right even after a wrong rebuild.
    EXPECT_EQ(findAssignment(107, AF_VIRTUALKEY | AF_ALT, false)->type, ASSIGN_SYSCOMMAND);
    EXPECT_NE(findAssignment(104, AF_VIRTUALKEY, false), nullptr);  // F3 Exit untouched

    std::string before = fileBytes(keyMapFileName);
    KeyMapDialog c;
    c.onInit();
    c.onCommand(104);
    c.ctl(KEYMAP_ASSIGNMENT).text = "changed";
    c.onCommand(105);
    // Moving to key 105 has already committed "changed", so Cancel has to undo it in keyMap as
    // well as leave the file alone. Both are checked below.
    c.onCommand(DID_CANCEL);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(fileBytes(keyMapFileName), before);
    EXPECT_EQ(findAssignment(104, AF_VIRTUALKEY, false)->text, "<EXIT>");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST_F(KeyMapTest, EntryKeyMapListOffersDefaultAndTheMapFiles) {
    Dialog d;
    fillEntryKeyMapList(d, "VT100.MAP");
    EXPECT_TRUE(d.ctl(2120).items.empty());  // no map files: empty
    // Empty files will do, since the list is made from the file names.
    for (const char* n : {"vt100.map", "ansi.map", "Zed.map"}) writeBytes(dir + n, "");
    fillEntryKeyMapList(d, "VT100.MAP");
    // Names are sorted without regard to case, and "Default" takes its place among them instead of
    // standing first.
    EXPECT_EQ(d.ctl(2120).items, (std::vector<std::string>{"ansi.map", "Default", "vt100.map", "Zed.map"}));
    // "VT100.MAP" finds vt100.map, so case is ignored here too. A name that is not in the list
    // selects index 0, which is ansi.map and not "Default".
    EXPECT_EQ(d.ctl(2120).selected, 2);
    fillEntryKeyMapList(d, "gone.map");
    EXPECT_EQ(d.ctl(2120).selected, 0);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Key buttons of the dialog's keyboard.
enum : int { KEY_F1 = 102, KEY_F3 = 104, KEY_F4 = 105, KEY_PAUSE = 116, KEY_INS = 131, KEY_PGUP = 133,
             KEY_Q = 139, KEY_PGDN = 154, KEY_D = 162 };

TEST_F(KeyMapTest, DialogKeysNameWhatTheyDoUnderTheBoxesShown) {
    ASSERT_EQ(loadKeyMap(), 1);
    KeyMapDialog d;
    d.onInit();
    // The caption's first line is the key's face, the second what the key does under the checked
    // box. A key that does nothing there has no second line, as F3 with Alt.
    struct Case {
        int box;  // 0: no box checked
        int button;
        const char* caption;
    } cases[] = {
        {0, KEY_F3, "F3\nExit"},               // the map's command, and the menu's key too
        {0, KEY_F1, "F1\nHelp"},
        {0, KEY_PGDN, "PgDn\nDownload"},       // the menu's shortcut
        {0, KEY_PGUP, "PgUp\nUpload"},
        {0, KEY_Q, "Q"},                       // nothing: the key goes to the terminal
        {KEYMAP_ALT_BOX, KEY_D, "D\nDial"},
        {KEYMAP_ALT_BOX, KEY_F4, "F4\nClose"},
        {KEYMAP_ALT_BOX, KEY_F3, "F3"},
        {KEYMAP_CONTROL_BOX, KEY_PAUSE, "Pause\nSend Break"},
        {KEYMAP_SHIFT_BOX, KEY_INS, "Ins\nPaste"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        for (int box : {KEYMAP_SHIFT_BOX, KEYMAP_CONTROL_BOX, KEYMAP_ALT_BOX}) {
            // All three boxes are set and reported in each case, so the box of the case before is
            // cleared. Box 0 equals none of them and leaves them all unchecked.
            d.ctl(box).checked = box == c.box;
            d.onControl(box, NOTIFY_CHANGED);
        }
        EXPECT_EQ(d.ctl(c.button).label, c.caption);
    }
}

TEST_F(KeyMapTest, DialogMarksTheSelectedKey) {
    ASSERT_EQ(loadKeyMap(), 1);
    KeyMapDialog d;
    d.onInit();
    // Collects the checked keys over the whole keyboard, so a mark left behind on the earlier key
    // would show up as a second element.
    auto marked = [&] {
        std::vector<int> keys;
        for (int b = KEY_BUTTON_FIRST; b <= KEY_BUTTON_LAST; ++b)
            if (d.ctl(b).checked) keys.push_back(b);
        return keys;
    };
    EXPECT_TRUE(marked().empty());
    d.onCommand(KEY_F3);
    EXPECT_EQ(marked(), std::vector<int>{KEY_F3});
    d.onCommand(KEY_Q);
    EXPECT_EQ(marked(), std::vector<int>{KEY_Q});
    // A box click shows the key under the new boxes and keeps it selected.
    d.ctl(KEYMAP_ALT_BOX).checked = true;
    d.onControl(KEYMAP_ALT_BOX, NOTIFY_CHANGED);
    EXPECT_EQ(marked(), std::vector<int>{KEY_Q});
}

}  // namespace
}  // namespace kv
