/*
 * Checks the modem records in modem.dat and the two dialogs that use them. The first test calls
 * findModem, storeModem and deleteModem on a file written as raw records; the others drive the
 * dialogs through a fake user interface and afterwards compare the setup, the boxes shown or the
 * stored records. The setup is global, so the loop that changes it puts the port settings back
 * after each case.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/Port.h"
#include "dial/ModemDb.h"
#include "dial/ModemDialogs.h"
#include "dial/tests/DialTestSupport.h"

namespace kv {
namespace {

// The flags pack three settings: bit 0 is the DTR hangup, bit 1 the DCD monitoring, and the bits
// from 2 up hold the flow control. 1 | 2 | (2 << 2) = 11 sets both and flow control 2. The texts
// must fit their fields, as strcpy does not check.
ModemRecord record(const char* name, const char* init, std::uint8_t flags = 0) {
    ModemRecord r{};
    std::strcpy(r.modemName, name);
    std::strcpy(r.initString, init);
    std::strcpy(r.hangupString, "+++ATH^M");
    r.dtrHangup = flags & 1;
    r.monitorDcd = (flags >> 1) & 1;
    r.flowControl = static_cast<std::uint8_t>(flags >> 2);
    return r;
}

class ModemTest : public ::testing::Test {
protected:
    test::TempDir dir;
    void SetUp() override { test::resetSetup(dir.slashed()); }
    void writeRecords(const std::vector<ModemRecord>& rs) {
        std::string bytes;
        for (auto& r : rs) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
        dir.write("modem.dat", bytes);
    }
};

TEST_F(ModemTest, TwoRecordsOfOneNameFindAndStoreUseTheFirstDeleteRemovesBoth) {
    ModemRecord r;
    EXPECT_EQ(findModem("Hayes", r), 0);  // no file
    storeModem(record("Hayes", "AT"));     // no file: nothing is created
    EXPECT_EQ(dir.read("modem.dat"), "");

    writeRecords({record("Hayes", "ATZ1"), record("Other", "ATO"), record("Hayes", "ATZ2")});
    ASSERT_EQ(findModem("Hayes", r), 1);
    EXPECT_STREQ(r.initString, "ATZ1");
    EXPECT_EQ(findModem("hayes", r), 0);  // names compare exactly

    // The file keeps its three records, so the first Hayes is replaced in place and the second,
    // ATZ2, stays until the deletion removes both.
    storeModem(record("Hayes", "ATNEW"));
    ASSERT_EQ(findModem("Hayes", r), 1);
    EXPECT_STREQ(r.initString, "ATNEW");
    EXPECT_EQ(dir.read("modem.dat").size(), 3 * sizeof(ModemRecord));
    storeModem(record("Third", "AT3"));
    EXPECT_EQ(dir.read("modem.dat").size(), 4 * sizeof(ModemRecord));

    deleteModem("Hayes");
    std::vector<std::string> names;
    ASSERT_TRUE(modemNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"Other", "Third"}));
    EXPECT_EQ(dir.read("modem.dat").size(), 2 * sizeof(ModemRecord));
}

TEST_F(ModemTest, ModemSetupAsksAboutThePortOnlyWhenTheProfileDiffers) {
    writeRecords({record("Same", "ATS", 0), record("Differs", "ATD", 1 | 2 | (2 << 2))});
    setup.dtrHangup = 0;
    setup.monitorDcd = 0;
    setup.flowControl = 0;
    struct Case { const char* name; int answer; int questions; std::uint8_t dtr; };
    // A question comes only for a stored profile that differs from the setup, and only Yes takes
    // over its values. Unknown has no record, so there is nothing to compare.
    for (const Case& c : {Case{"Same", MBID_YES, 0, 0}, Case{"Differs", MBID_NO, 1, 0},
                          Case{"Differs", MBID_YES, 1, 1}, Case{"Unknown", MBID_YES, 0, 0}}) {
        test::FakeUi fake;
        fake.answers = {c.answer};
        ModemSetupDialog d;
        setText(setup.initString, "AT");
        fake.dialogHandler = [&](Dialog&) {
            d.ctl(MS_NAME).text = c.name;
            d.onControl(MS_NAME, NOTIFY_CHANGED);
            d.ctl(MS_INIT).text = "AT";  // unchanged: no re-initialise question
            d.ctl(MS_PAUSE).text = "70";
            d.onCommand(MS_OK);
        };
        EXPECT_EQ(ui().runDialog(d), DID_OK) << c.name;
        EXPECT_EQ(static_cast<int>(fake.boxes.size()), c.questions) << c.name;
        EXPECT_STREQ(setup.modemName, c.name);
        EXPECT_EQ(setup.dtrHangup, c.dtr) << c.name;
        // 70 seconds would be 70000 ms; the value is held to 64 seconds.
        EXPECT_EQ(+setup.redialPauseMs, 64000);
        // The Yes case has changed these, and the next one must start from zero.
        setup.dtrHangup = 0;
        setup.monitorDcd = 0;
        setup.flowControl = 0;
    }
}

TEST_F(ModemTest, ChangedInitStringWithTheDeviceClosedIsStoredWithoutSending) {
    writeRecords({record("Same", "ATS")});
    test::FakeUi fake;
    // Even with Yes as the answer, the closed device means the string is only stored; the single
    // box shows that no second message follows.
    fake.answers = {MBID_YES};
    ModemSetupDialog d;
    fake.dialogHandler = [&](Dialog&) {
        d.ctl(MS_INIT).text = "ATZ";
        d.onCommand(MS_OK);
    };
    ui().runDialog(d);
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].caption, "Modem initialization string modified!");
    EXPECT_STREQ(setup.initString, "ATZ");
    EXPECT_TRUE(setupModified);
}

TEST_F(ModemTest, ConfigurationCreatesTheFileFromTheSetupAndUpdatesDeletes) {
    test::FakeUi fake;
    ModemConfigDialog d;
    fake.dialogHandler = [&](Dialog&) {
        // There is no modem.dat yet, so this one name comes from the record made out of the setup
        // when the dialog opens.
        EXPECT_EQ(d.ctl(MC_NAME).items, (std::vector<std::string>{"Hayes 2400"}));
        d.ctl(MC_NAME).text = "Fast";
        d.onControl(MC_NAME, NOTIFY_ENTER);
        EXPECT_EQ(d.ctl(MC_INIT).text, "AT");
        d.ctl(MC_INIT).text = "AT&F";
        // Hardware flow control is stored as 2.
        d.ctl(MC_HARDWARE).checked = true;
        d.onCommand(MC_UPDATE);
        d.ctl(MC_NAME).text = "Hayes 2400";
        d.onCommand(MC_DELETE);
        d.onCommand(MC_OK);
    };
    ui().runDialog(d);
    ModemRecord r;
    ASSERT_EQ(findModem("Fast", r), 1);
    EXPECT_STREQ(r.initString, "AT&F");
    EXPECT_EQ(r.flowControl, 2);
    EXPECT_EQ(findModem("Hayes 2400", r), 0);
}

}  // namespace
}  // namespace kv
