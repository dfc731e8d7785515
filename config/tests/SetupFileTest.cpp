// Loading, converting and saving the setup file.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "SetupTestSupport.h"
#include "config/SetupMigrate.h"

using namespace kv;
using kvtest::readFile;
using kvtest::recordBytes;
using kvtest::writeFile;

namespace {

// Offset of the first byte where two records differ, -1 when equal (keeps
// failure output short).
long firstDifference(const kv::Setup& a, const kv::Setup& b) {
    // The records are compared as raw bytes, so reserved areas count as well as named fields. This
    // works because the tests fill records with memset before setting fields, which leaves no byte
    // undefined.
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (long i = 0; i < static_cast<long>(sizeof a); ++i)
        if (pa[i] != pb[i]) return i;
    return -1;
}

// A record from an old file: every number holds 0x5A bytes, every text "old".
kv::Setup patternRecord(const char* version) {
    kv::Setup r;
    // With this fill a 16-bit number reads 0x5A5A = 23130, so a number replaced by a default, or
    // wrongly left alone, shows up in a comparison.
    std::memset(&r, 0x5A, sizeof r);
    auto text = [](char* f, std::size_t n) { setText(f, n, "old"); };
    text(r.deviceName, sizeof r.deviceName); text(r.initString, sizeof r.initString);
    text(r.hangupString, sizeof r.hangupString); text(r.downloadPath, sizeof r.downloadPath);
    for (auto& t : r.dialPrefix) text(t, sizeof t);
    for (auto& t : r.dialSuffix) text(t, sizeof t);
    for (auto& t : r.macroText) text(t, sizeof t);
    for (auto& t : r.macroName) text(t, sizeof t);
    text(r.dialDirectoryFile, sizeof r.dialDirectoryFile); text(r.scriptPath, sizeof r.scriptPath);
    text(r.capturePath, sizeof r.capturePath); text(r.startupScript, sizeof r.startupScript);
    text(r.uploadPath, sizeof r.uploadPath); text(r.autoZmodemString, sizeof r.autoZmodemString);
    text(r.modemName, sizeof r.modemName); text(r.keyMapTty, sizeof r.keyMapTty);
    text(r.keyMapAnsi, sizeof r.keyMapAnsi); text(r.keyMapVt100, sizeof r.keyMapVt100);
    text(r.keyMapVt220, sizeof r.keyMapVt220); text(r.popupMenuFile, sizeof r.popupMenuFile);
    text(r.printDevice, sizeof r.printDevice); text(r.soundIncoming, sizeof r.soundIncoming);
    text(r.soundConnect, sizeof r.soundConnect); text(r.soundBusy, sizeof r.soundBusy);
    text(r.soundNoDcd, sizeof r.soundNoDcd); text(r.soundTransferComplete, sizeof r.soundTransferComplete);
    text(r.soundTransferAborted, sizeof r.soundTransferAborted);
    // The face name lies inside the font dialog bytes and got the 0x5A fill instead of a text. A
    // NUL in its 32nd byte ends it there.
    r.extScrollFontDialog[EXT_SCROLL_FACE_NAME + 31] = 0;
    // Has to come after the memset, which also overwrote the version.
    setText(r.version, version);
    return r;
}

// One row of the conversion table the tests expect: for a file of any version in the set,
// setDefault copies these fields from the default record (second argument) into the expected one
// (first argument).
struct FieldGroup {
    const char* name;
    std::set<std::string> versions;  // versions that lacked these fields
    std::function<void(kv::Setup&, const kv::Setup&)> setDefault;
};

// Copies a field by its size, so arrays and plain numbers are handled alike. It relies on the
// lambda parameters being called r and d.
#define COPY(f) std::memcpy(&r.f, &d.f, sizeof r.f)
const std::vector<FieldGroup> groups = {
    {"baudRate, startupScript", {"1.09"}, [](kv::Setup& r, const kv::Setup& d) { COPY(baudRate); COPY(startupScript); }},
    {"exitOnHangup", {"1.09", "1.10"}, [](kv::Setup& r, const kv::Setup& d) { COPY(exitOnHangup); }},
    {"zmodem fields, face name, uploadPath", {"1.09", "1.10", "1.11"},
     [](kv::Setup& r, const kv::Setup& d) {
         COPY(autoZmodemString); COPY(zmodemCompareDates); COPY(zmodemRenameDuplicates);
         COPY(extScrollBlocks); COPY(uploadPath);
         // Only the first byte is cleared. The rest of the name keeps its 0x5A fill, and the byte
         // comparison expects exactly that.
         r.extScrollFontDialog[EXT_SCROLL_FACE_NAME] = 0;
     }},
    {"carrierWaitSeconds", {"1.09", "1.10", "1.11", "2.00"},
     [](kv::Setup& r, const kv::Setup&) { r.carrierWaitSeconds = 23; /* 0x5A5A = 23130 ms */ }},
    {"zmodemVariableHeaders", {"2.00"}, [](kv::Setup& r, const kv::Setup& d) { COPY(zmodemVariableHeaders); }},
    {"macroName, modemName, umlautFilter", {"1.09", "1.10", "1.11", "2.00", "2.01"},
     [](kv::Setup& r, const kv::Setup& d) { COPY(macroName); COPY(modemName); COPY(umlautFilter); }},
    {"key maps", {"1.09", "1.10", "1.11", "2.00", "2.01", "2.11"},
     [](kv::Setup& r, const kv::Setup& d) { COPY(keyMapTty); COPY(keyMapAnsi); COPY(keyMapVt100); COPY(keyMapVt220); }},
    {"menu, rate, page, printer, prompts", {"1.09", "1.10", "1.11", "2.00", "2.01", "2.11", "2.20"},
     [](kv::Setup& r, const kv::Setup& d) {
         COPY(popupMenuFile); COPY(phoneRate); COPY(vtPageLength); COPY(printDevice);
         COPY(promptOnHangup); COPY(promptSaveScreenSize); COPY(promptSaveSetup);
         COPY(promptOverwriteCapture); COPY(closeDeviceWhenIdle); COPY(escapeControlChars);
     }},
    {"viewGifDuringTransfer", {"1.09", "1.10", "1.11", "2.00", "2.01", "2.11", "2.20", "2.30"},
     [](kv::Setup& r, const kv::Setup& d) { COPY(viewGifDuringTransfer); }},
    {"queueDialOnHangup", {"1.09", "1.10", "1.11", "2.00", "2.01", "2.11", "2.20", "2.30", "2.31"},
     [](kv::Setup& r, const kv::Setup& d) { COPY(queueDialOnHangup); }},
};
#undef COPY

// Adds a complete file to the base fixture: a 7000-byte record followed by five window slots of 36
// bytes each.
class SetupLoadTest : public kvtest::SetupFileTest {
protected:
    void writeSlots(const std::string& record) {
        std::string bytes = record;
        // Slots are numbered from 2, and slot n starts at 7000 + (n - 2) * 36, so slot 4 is at
        // 7072.
        for (int slot = 2; slot <= 6; ++slot) {
            // The height differs per slot (402 for slot 2, 406 for slot 6), so reading the wrong
            // slot gives a wrong number.
            WindowSlot s{SWP_RESTORE, 400 + slot, 600, 10, 20, 1, 2, 3, 4};
            bytes += std::string(reinterpret_cast<const char*>(&s), sizeof s);
        }
        writeFile(setupFileName, bytes);
    }
};

}  // namespace

TEST_F(SetupLoadTest, EachOldVersionGetsExactlyTheFieldsItLacked) {
    const char* versions[] = {"1.09", "1.10", "1.11", "2.00", "2.01", "2.11", "2.20", "2.30", "2.31", "2.32"};
    const kv::Setup d = defaults();
    for (const char* v : versions) {
        SCOPED_TRACE(v);
        kv::Setup old = patternRecord(v);
        writeSlots(recordBytes(old));
        // The globals outlive each round, so the flag must be cleared or the check below could
        // pass on the previous version's rewrite.
        setupRewritten = false;
        setText(setup.scriptPath, dir.slashed());  // as start-up does before every load

        loadSetup();

        // Starts from the old record, so any field that no row names must come through the load
        // unchanged.
        kv::Setup expected = old;
        for (const FieldGroup& g : groups)
            if (g.versions.count(v)) g.setDefault(expected, d);
        setText(expected.version, "2.33");
        // These two are set for every old version, even "2.32", whose other settings are kept.
        expected.saveScreen = 1;
        expected.saveExtScroll = 0;
        std::string file = readFile(setupFileName);
        // 7000 + 180 = 7180 bytes: the record and all five slots.
        ASSERT_EQ(file.size(), 7000u + 5 * 36);
        // Byte comparison: any field changed that should not be shows up here.
        EXPECT_EQ(firstDifference(setup, expected), -1);
        EXPECT_TRUE(file.substr(0, 7000) == recordBytes(expected));
        // Converting an old file empties its window slots, although writeSlots had filled them.
        EXPECT_EQ(file.substr(7000), std::string(5 * 36, '\0'));
        EXPECT_TRUE(setupRewritten);
        EXPECT_EQ(old.extScrollTextColor, setup.extScrollTextColor);  // never converted
    }
}

TEST(SetupMigrateTest, CarrierWaitConversion) {
    // From 10000 ms up the value is divided by 1000 and the fraction dropped, so 65535 gives 65.
    // Anything below 10000 gives 60 seconds, so 9999 does not become 9.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {45000, 45}, {5000, 60}, {0, 60}, {9999, 60}, {10000, 10}, {30000, 30}, {65535, 65}};
    for (auto [ms, seconds] : cases) EXPECT_EQ(convertCarrierWait(ms), seconds) << ms;
}

TEST_F(SetupLoadTest, CarrierWaitOfA110File) {
    for (auto [ms, seconds] : {std::pair<int, int>{30000, 30}, {9999, 60}}) {
        kv::Setup old = patternRecord("1.10");
        // In a file of this version the field still holds milliseconds, despite its name. The same
        // two values as above now go through the whole load.
        old.carrierWaitSeconds = static_cast<std::uint16_t>(ms);
        writeFile(setupFileName, recordBytes(old));
        loadSetup();
        EXPECT_EQ(setup.carrierWaitSeconds, seconds) << ms;
    }
}

TEST_F(SetupLoadTest, CurrentFileIsTakenAsItIsAndNotWritten) {
    kv::Setup current = patternRecord("2.33");
    writeSlots(recordBytes(current));
    std::string before = readFile(setupFileName);

    loadSetup();

    // Even the 0x5A fill in the number fields survives: a current record is not checked against
    // sensible ranges here.
    EXPECT_EQ(firstDifference(setup, current), -1);
    EXPECT_TRUE(readFile(setupFileName) == before);
    EXPECT_FALSE(setupRewritten);
    WindowSlot slot;
    EXPECT_EQ(loadWindowSlot(2, slot), 1);
    // 400 + 2, the height writeSlots gave slot 2. The slots of a current file are kept, unlike
    // those of a converted one.
    EXPECT_EQ(slot.cy, 402);
}

TEST_F(SetupLoadTest, VersionIsComparedExactly) {
    // -1 means the version is unknown. "2.3" shows that a mere prefix of "2.33" does not match,
    // and "2.33 " that a trailing blank is not ignored.
    for (const char* v : {"2.33 ", "2.3", "v2.33", "2,33", "1.9"}) EXPECT_EQ(setupVersionIndex(v), -1) << v;
    // One wrong character makes the version unknown, so the record is replaced by defaults and not
    // converted from the nearest version.
    kv::Setup damaged = patternRecord("2.3a");
    writeFile(setupFileName, recordBytes(damaged));
    loadSetup();
    kv::Setup expected = defaults();
    // Defaulting keeps the reserved areas, the font dialog bytes and the cell size as read.
    std::memcpy(expected.extScrollFontDialog, damaged.extScrollFontDialog, sizeof expected.extScrollFontDialog);
    // Must follow the memcpy, which brought the old face name along. Again only its first byte is
    // cleared.
    expected.extScrollFontDialog[EXT_SCROLL_FACE_NAME] = 0;
    expected.fontCellWidth = damaged.fontCellWidth;
    expected.fontCellHeight = damaged.fontCellHeight;
    expected.reserved1863 = damaged.reserved1863;
    std::memcpy(expected.reserved4952, damaged.reserved4952, sizeof expected.reserved4952);
    std::memcpy(expected.reserved4958, damaged.reserved4958, sizeof expected.reserved4958);
    EXPECT_EQ(firstDifference(setup, expected), -1);
}

// Files that are not a complete record: each must leave a valid current
// record in memory and on disk.
TEST_F(SetupLoadTest, MissingEmptyShortOversizedAndGarbageFiles) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const kv::Setup current = patternRecord("2.33");
    // Exactly one record long, so that this case fails on its content and not on its size.
    std::string garbage(7000, '\0');
    unsigned seed = 12345;
    // A linear congruential generator with a fixed seed, so each run tests the same bytes.
    // Unsigned arithmetic wraps by definition, and the shift skips the low bits, which repeat
    // after short cycles.
    for (char& c : garbage) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    const Case cases[] = {
        {"missing", [](const std::string&) {}},
        {"empty", [](const std::string& p) { writeFile(p, ""); }},
        {"one byte", [](const std::string& p) { writeFile(p, "2"); }},
        {"garbage", [&](const std::string& p) { writeFile(p, garbage); }},
        {"short garbage", [&](const std::string& p) { writeFile(p, garbage.substr(0, 1000)); }},
        {"oversized garbage", [&](const std::string& p) { writeFile(p, garbage + garbage + garbage); }},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left, so that "missing" really is missing.
        std::filesystem::remove_all(setupFileName);
        c.make(setupFileName);
        // The default download path is built from this directory, and the previous load has
        // already written to the global record.
        setText(setup.scriptPath, dir.slashed());
        loadSetup();
        EXPECT_EQ(getText(setup.version), "2.33");
        EXPECT_EQ(getText(setup.deviceName), "COM1");
        EXPECT_EQ(getText(setup.downloadPath), dir.slashed() + "download/");
        EXPECT_EQ(setup.emulation, EMULATION_ANSI);
        // A directory cannot be read back as a file, so for it only the record in memory is
        // checked.
        if (std::string(c.name) != "directory") {
            std::string file = readFile(setupFileName);
            // Only a lower limit, since window slots may follow the record.
            ASSERT_GE(file.size(), 7000u);
            EXPECT_TRUE(file.substr(0, 7000) == recordBytes(setup));
        }
    }
    // Every text of a record with a valid version but no NULs ends within its field.
    kv::Setup unterminated = current;
    // Fills the field to its last byte and leaves no room for a NUL. The load has to give up the
    // last character: 12 bytes of 'A' come back as 11, and 50 bytes of macro name as 49.
    std::memset(unterminated.deviceName, 'A', sizeof unterminated.deviceName);
    std::memset(unterminated.printDevice, 'B', sizeof unterminated.printDevice);
    std::memset(unterminated.macroName[9], 'C', sizeof unterminated.macroName[9]);
    // The last case left a directory under this name, and writeFile could not open it for writing.
    std::filesystem::remove_all(setupFileName);
    writeFile(setupFileName, recordBytes(unterminated));
    loadSetup();
    EXPECT_EQ(getText(setup.deviceName), std::string(11, 'A'));
    EXPECT_EQ(std::strlen(setup.printDevice), 34u);
    EXPECT_EQ(std::strlen(setup.macroName[9]), 49u);
}

TEST_F(SetupLoadTest, ShortCurrentFileKeepsWhatItHoldsAndDefaultsTheRest) {
    kv::Setup current = patternRecord("2.33");
    // The cut falls after modemName starts at 2920, so the test sees both a text just before the
    // cut and fields beyond it.
    writeFile(setupFileName, recordBytes(current).substr(0, 3000));
    loadSetup();
    // Before offset 3000: as read (modemName at 2920 is whole).
    EXPECT_TRUE(recordBytes(setup).substr(0, 2920) == recordBytes(current).substr(0, 2920));
    EXPECT_EQ(getText(setup.modemName), "old");
    // Beyond: defaults.
    EXPECT_EQ(getText(setup.keyMapVt220), "vt220.map");
    EXPECT_EQ(getText(setup.printDevice), "PRN");
    EXPECT_EQ(setup.promptSaveSetup, 1);
    EXPECT_EQ(setup.saveScreen, 1);
    // The file is brought back to full length, with the five slots added.
    EXPECT_EQ(readFile(setupFileName).size(), 7000u + 5 * 36);
    EXPECT_TRUE(setupRewritten);
}

TEST_F(SetupLoadTest, SaveWritesOnlyTheRecordAndClearsModified) {
    writeSlots(recordBytes(patternRecord("2.33")));
    // Kept to show that saving replaces the first 7000 bytes and leaves the slots behind them
    // alone.
    std::string slots = readFile(setupFileName).substr(7000);
    setup = defaults();
    setupModified = true;
    EXPECT_EQ(saveSetup(), 1);
    EXPECT_FALSE(setupModified);
    std::string file = readFile(setupFileName);
    EXPECT_TRUE(file.substr(0, 7000) == recordBytes(setup));
    EXPECT_TRUE(file.substr(7000) == slots);

    // The directory does not exist, so the file can be neither created nor read.
    setupFileName = dir.file("no-such-dir/setup.dat");
    setupModified = true;
    EXPECT_EQ(saveSetup(), 0);
    // The flag stays set after a failed save, so the changes still count as unsaved.
    EXPECT_TRUE(setupModified);
    WindowSlot s{SWP_RESTORE, 1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(saveWindowSlot(2, s), 0);
    EXPECT_EQ(loadWindowSlot(2, s), 0);
}

TEST_F(SetupLoadTest, WindowSlotsRoundTripAndExtendAShortFile) {
    setup = defaults();
    // Writes the record alone, so the file ends at 7000 bytes and has no slots yet.
    ASSERT_EQ(saveSetup(), 1);
    // The negative x checks that signed positions survive the round trip.
    WindowSlot transfer{SWP_MAXIMIZE, 300, 500, -7, 12, 0xAA, 0xBB, 0, 0};
    EXPECT_EQ(saveWindowSlot(4, transfer), 1);
    std::string file = readFile(setupFileName);
    // Slot 4 is the third one, so the file grows to 7000 + 108 = 7108 bytes and not to its full
    // 7180.
    ASSERT_EQ(file.size(), 7000u + 3 * 36);
    // Slots 2 and 3 lie before the one written and are filled with zeros, which read as "no
    // position".
    EXPECT_EQ(file.substr(7000, 72), std::string(72, '\0'));

    WindowSlot got;
    EXPECT_EQ(loadWindowSlot(4, got), 1);
    EXPECT_EQ(std::memcmp(&got, &transfer, sizeof got), 0);
    EXPECT_EQ(loadWindowSlot(2, got), 0);  // zero bytes of the extension
    EXPECT_EQ(loadWindowSlot(6, got), 0);  // beyond the end of the file

    WindowSlot flat{SWP_RESTORE, 0, 500, 1, 1, 0, 0, 0, 0};  // cy 0: no position
    EXPECT_EQ(saveWindowSlot(3, flat), 1);
    EXPECT_EQ(loadWindowSlot(3, got), 0);
    // Valid slots are 2 to 6. By the offset rule slot 1 would start at 7000 - 36 = 6964, inside
    // the record, so accepting it would overwrite settings.
    for (int bad : {0, 1, 7, -1}) {
        EXPECT_EQ(saveWindowSlot(bad, transfer), 0) << bad;
        EXPECT_EQ(loadWindowSlot(bad, got), 0) << bad;
    }
    // Slot 3 lay within the file and the bad numbers were refused, so the length is unchanged.
    EXPECT_EQ(readFile(setupFileName).size(), 7000u + 3 * 36);
}

// The defaults of a new file as they lie in the file, read by offset.
TEST_F(SetupLoadTest, NewFileBytesAtTheirOffsets) {
    // No file exists yet, so this load creates it from the defaults.
    loadSetup();
    std::string f = readFile(setupFileName);
    ASSERT_EQ(f.size(), 7000u + 5 * 36);
    // Numbers are stored low byte first. The casts to uint8_t matter because char may be signed,
    // and a byte such as 0xFF would otherwise spread its sign into the high byte.
    auto u16 = [&](std::size_t off) { return std::uint16_t(std::uint8_t(f[off]) | std::uint8_t(f[off + 1]) << 8); };
    // Reads up to the first NUL, so each text must also be terminated in the file.
    auto text = [&](std::size_t off) { return std::string(f.c_str() + off); };
    EXPECT_EQ(text(0), "COM1");
    EXPECT_EQ(text(21), "AT&D2&C1V1X4Q0E1S7=60M1");
    EXPECT_EQ(u16(149), 60);
    EXPECT_EQ(text(153), "+++~~~~ATH^M");
    EXPECT_EQ(text(196), dir.slashed() + "download/");
    EXPECT_EQ(u16(461), 174);
    EXPECT_EQ(u16(465), 1);
    EXPECT_EQ(u16(721), 1);  // line wrap on in a new setup
    EXPECT_EQ(text(479 + 80), "ATDT");
    EXPECT_EQ(text(599 + 40), "^M");
    EXPECT_EQ(text(1237), "kavrix.fon");
    EXPECT_EQ(u16(1827), 0xFFFF);
    EXPECT_EQ(text(1839), "2.33");
    EXPECT_EQ(f[1845], '#');
    EXPECT_EQ(text(1879), "startup.scr");
    EXPECT_EQ(text(2216), "rz\r");
    // Macro names take 50 bytes each, so the tenth starts at 2420 + 450 = 2870.
    EXPECT_EQ(text(2420 + 9 * 50), "Macro 10");
    EXPECT_EQ(text(3291), "Kavrix.men");
    float rate;
    // Offset 3371 is not a multiple of 4, so the float is copied out; reading it through a cast
    // pointer would be an unaligned access.
    std::memcpy(&rate, f.data() + 3371, 4);
    EXPECT_FLOAT_EQ(rate, 0.23f);
    std::int32_t color;
    std::memcpy(&color, f.data() + 2411, 4);
    EXPECT_EQ(color, -3);
    EXPECT_EQ(text(3377), "PRN");
    EXPECT_EQ(f[4957], 1);
    // Arrow keys send ANSI sequences in a new setup: BBS software and
    // full-screen programs read them.
    EXPECT_EQ(u16(733), 1);
}

TEST(SetupTextTest, FixedFieldsCutAndEndWithinTheirSize) {
    char field[5];
    // A non-zero fill, so that a NUL found afterwards can only come from setText.
    std::memset(field, 'x', sizeof field);
    setText(field, "COM12345");
    // Five bytes hold four characters and the NUL, so "COM12345" is cut to "COM1".
    EXPECT_EQ(std::string(field), "COM1");
    std::memset(field, 'y', sizeof field);
    EXPECT_EQ(getText(field), "yyyyy");  // no NUL: stops at the field's end
    char dirField[16];
    setDirectoryText(dirField, "/home/u");
    // The slash is added only when it is missing; "/tmp/" below stays as it is.
    EXPECT_EQ(getText(dirField), "/home/u/");
    setDirectoryText(dirField, "/tmp/");
    EXPECT_EQ(getText(dirField), "/tmp/");
}

#include "config/DialogPlacement.h"

namespace kv {
namespace {

TEST_F(SetupLoadTest, DialogPlacementsGoThroughTheirWindowSlots) {
    setSetupDefaults(setup, "/tmp/");
    // The slots lie behind the record in the setup file, so a record is saved first.
    ASSERT_EQ(saveSetup(), 1);
    Dialog shown;
    storeInSlot(shown, SLOT_DIAL);  // never shown (headless): nothing stored
    Dialog none;
    placeFromSlot(none, SLOT_DIAL);
    EXPECT_FALSE(none.openAt.present);
    // Filled in by hand, because no window is shown in these tests. With a position present, the
    // same call as above now writes the slot.
    shown.shownAt = {.present = true, .x = 15, .y = 400, .cx = 320, .cy = 200};
    storeInSlot(shown, SLOT_DIAL);
    Dialog next;
    placeFromSlot(next, SLOT_DIAL);
    ASSERT_TRUE(next.openAt.present);
    EXPECT_EQ(next.openAt.x, 15);
    EXPECT_EQ(next.openAt.y, 400);
    EXPECT_FALSE(next.openAt.minimized);
    // next still holds the position from SLOT_DIAL. An empty slot must clear it, or a dialog would
    // open at another one's place.
    placeFromSlot(next, SLOT_SCRIPT);  // another dialog's slot is still empty
    EXPECT_FALSE(next.openAt.present);
}

}  // namespace
}  // namespace kv
