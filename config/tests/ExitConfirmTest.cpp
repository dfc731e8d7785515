// The exit questions and the main-window slot rule.
#include <gtest/gtest.h>

#include <optional>

#include "SetupTestSupport.h"
#include "config/ExitConfirm.h"

using namespace kv;

namespace {

// The values run flags, height, width, y, x, so this window is 600 wide and 400 high with its left
// edge at 20.
const WindowSlot storedRestored{SWP_RESTORE, 400, 600, 10, 20, 0, 0, 0, 0};
// Same size at another place. A moved window must not count as changed.
const WindowSlot sameRestored{SWP_RESTORE, 400, 600, 50, 60, 0, 0, 0, 0};
// Same place at another size, which does count as changed.
const WindowSlot resized{SWP_RESTORE, 480, 640, 10, 20, 0, 0, 0, 0};
const WindowSlot storedMaximized{SWP_MAXIMIZE, 400, 600, 0, 0, 0, 0, 0, 0};
// Differs from the stored maximized slot in size only, as happens on a larger screen, and is still
// treated as unchanged.
const WindowSlot maximizedBig{SWP_MAXIMIZE, 1000, 1900, 0, 0, 0, 0, 0, 0};

// Every test starts with a saved setup whose baudRate is 1200. A test that changes the value in
// memory can then read the file to see whether the exit saved it.
class ExitTest : public kvtest::SetupFileTest {
protected:
    void SetUp() override {
        SetupFileTest::SetUp();
        setup = defaults();
        ASSERT_EQ(saveSetup(), 1);  // the file holds baudRate 1200
        // From here on the questions go to the recording host, which notes each box and supplies
        // the answers set by the test.
        setUi(&host);
        // The handler does nothing; the window exists only so that a quit message has somewhere to
        // go.
        window = mainQueue().registerWindow([](const Message&) -> MRESULT { return 0; });
        Message m;
        // Empties the queue, so messages left from earlier do not reach the checks.
        while (mainQueue().peek(m)) {}
    }
    void TearDown() override {
        // The host is a member of this fixture and goes away with it, so the interface pointer
        // must be dropped first.
        setUi(nullptr);
        mainQueue().unregisterWindow(window);
        SetupFileTest::TearDown();
    }
    // Takes every message off the queue, so a second call without a new exit returns false. A quit
    // counts only if it is addressed to the test window.
    bool quitPosted() {
        Message m;
        bool quit = false;
        while (mainQueue().peek(m)) quit = quit || (m.msg == WM_QUIT && m.hwnd == window);
        return quit;
    }
    // Reads the bytes at the field's offset straight from the file, without loading the setup, so
    // the values in memory stay as the test left them.
    std::uint32_t baudRateInFile() {
        std::string f = kvtest::readFile(setupFileName);
        std::uint32_t v = 0;
        std::memcpy(&v, f.data() + offsetof(kv::Setup, baudRate), sizeof v);
        return v;
    }

    kvtest::RecordingHost host;
    HWND window = 0;
};

// One row of the decision table: the state before the exit, the answers to give, and the outcome
// expected.
struct ExitCase {
    const char* name;
    bool modified;
    // Without a value an all-zero slot is written, which stands for no stored position.
    std::optional<WindowSlot> stored;
    WindowSlot current;
    bool carrier;
    // Runs after the file has been written, so these settings exist in memory only.
    std::function<void(kv::Setup&)> settings;
    std::vector<int> answers;
    const char* question;  // nullptr: no box
    bool quit;
    bool saved;
};

}  // namespace

// Carrier is reported as present in both passes, so only the third callback, which tells whether a
// call is up, can change the wording.
TEST_F(ExitTest, WithACallUpTheQuestionSaysTheCallWillBeHungUp) {
    for (bool call : {true, false}) {
        setup = defaults();
        ASSERT_EQ(saveSetup(), 1);
        ASSERT_EQ(saveWindowSlot(SLOT_MAIN, storedRestored), 1);
        setupModified = false;
        host.boxes.clear();
        // Cancel gives the result 0, so the program stays open.
        host.answers = {MBID_CANCEL};
        // A modem that holds carrier detect on while idle is no call.
        MainWindowAccess access{[&] { return sameRestored; }, [] { return true; }, [&] { return call; }};
        EXPECT_EQ(confirmExit(window, access), 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, call ? "Ok to exit Kavrix? The call will be hung up." : "Ok to exit Kavrix?");
    }
}

// An unsaved setup is asked about first, then a changed screen size, and the plain exit question
// comes only if neither applies. At most one box appears: in the "modified, Cancel" row the window
// was resized too, yet only the setup question is asked. Turning off a save prompt leads to
// quitting without saving, not to the next question.
TEST_F(ExitTest, Decisions) {
    auto none = [](kv::Setup&) {};
    const ExitCase cases[] = {
        {"unchanged, asked to exit, OK", false, storedRestored, sameRestored, true, none, {MBID_OK},
         "Ok to exit Kavrix?", true, false},
        {"unchanged, asked to exit, Cancel", false, storedRestored, sameRestored, true, none, {MBID_CANCEL},
         "Ok to exit Kavrix?", false, false},
        {"unchanged, carrier lost while watched", false, storedRestored, sameRestored, false, none, {}, nullptr,
         true, false},
        {"unchanged, carrier lost, not watched", false, storedRestored, sameRestored, false,
         [](kv::Setup& s) { s.monitorDcd = 0; }, {MBID_OK}, "Ok to exit Kavrix?", true, false},
        {"unchanged, no hang-up prompt", false, storedRestored, sameRestored, true,
         [](kv::Setup& s) { s.promptOnHangup = 0; }, {}, nullptr, true, false},
        {"both maximized at other sizes", false, storedMaximized, maximizedBig, true, none, {MBID_OK},
         "Ok to exit Kavrix?", true, false},
        {"modified, prompt off: quit unsaved", true, storedRestored, sameRestored, true,
         [](kv::Setup& s) { s.promptSaveSetup = 0; }, {}, nullptr, true, false},
        {"modified, Yes", true, storedRestored, resized, true, none, {MBID_YES}, "Save current setup ?", true, true},
        {"modified, No", true, storedRestored, sameRestored, true, none, {MBID_NO}, "Save current setup ?", true,
         false},
        {"modified, Cancel", true, std::nullopt, resized, true, none, {MBID_CANCEL}, "Save current setup ?", false,
         false},
        {"window moved only: no slot", false, std::nullopt, sameRestored, true, none, {MBID_NO},
         "Save current screen size ?", true, false},
        {"window resized, screen prompt off", false, storedRestored, resized, true,
         [](kv::Setup& s) { s.promptSaveScreenSize = 0; }, {}, nullptr, true, false},
        {"restored now, stored maximized", false, storedMaximized, sameRestored, true, none, {MBID_YES},
         "Save current screen size ?", true, true},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        setup = defaults();
        ASSERT_EQ(saveSetup(), 1);
        WindowSlot zero{};
        // Each row writes its own slot, because a Yes in an earlier row may have replaced it.
        ASSERT_EQ(saveWindowSlot(SLOT_MAIN, c.stored ? *c.stored : zero), 1);
        c.settings(setup);
        setup.baudRate = 9600;  // in memory only until saved
        setupModified = c.modified;
        host.boxes.clear();
        host.beeps = 0;
        host.answers.assign(c.answers.begin(), c.answers.end());

        // The third callback is left out here, and the question then does not mention a call.
        MainWindowAccess access{[&] { return c.current; }, [&] { return c.carrier; }};
        int result = confirmExit(window, access);

        EXPECT_EQ(result, c.quit ? 1 : 0);
        EXPECT_EQ(quitPosted(), c.quit);
        if (c.question) {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].text, c.question);
            EXPECT_EQ(host.boxes[0].caption, "Kavrix: Close");
            EXPECT_TRUE(host.boxes[0].style & MB_ICONQUESTION);
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
        // A Yes to the screen size question also writes the whole setup, so 9600 reaches the file
        // in that row as well.
        EXPECT_EQ(baudRateInFile(), c.saved ? 9600u : 1200u);
        if (c.saved) {
            // Saving clears the flag, otherwise the same question would come up again.
            EXPECT_FALSE(setupModified);
            WindowSlot slot;
            ASSERT_EQ(loadWindowSlot(SLOT_MAIN, slot), 1);
            EXPECT_EQ(slot.cx, c.current.cx);
            EXPECT_EQ(slot.cy, c.current.cy);
        }
    }
}

// The flag is set again on each pass, because without unsaved changes a different question would
// be asked.
TEST_F(ExitTest, SaveQuestionsBeepOnlyWhenSoundIsOn) {
    for (std::uint8_t sound : {1, 0}) {
        setup.soundOn = sound;
        setupModified = true;
        host.beeps = 0;
        confirmExit(window, MainWindowAccess{[] { return sameRestored; }, [] { return true; }});
        EXPECT_EQ(host.beeps, sound ? 1 : 0);
    }
}

TEST_F(ExitTest, MainWindowSlotRule) {
    WindowSlot slot;
    // Maximized: the stored restored size and place are kept, the flags follow.
    ASSERT_EQ(saveWindowSlot(SLOT_MAIN, storedRestored), 1);
    EXPECT_EQ(saveMainWindowPosition(maximizedBig), 1);
    ASSERT_EQ(loadWindowSlot(SLOT_MAIN, slot), 1);
    EXPECT_EQ(slot.flags, SWP_MAXIMIZE);
    // Kept from the stored slot, not the 1900 by 1000 of the maximized window. Otherwise restoring
    // the window later would lose its normal size.
    EXPECT_EQ(slot.cx, 600);
    EXPECT_EQ(slot.cy, 400);
    EXPECT_EQ(slot.x, 20);
    // Restored: the current position is stored.
    EXPECT_EQ(saveMainWindowPosition(resized), 1);
    ASSERT_EQ(loadWindowSlot(SLOT_MAIN, slot), 1);
    EXPECT_EQ(std::memcmp(&slot, &resized, sizeof slot), 0);
    // Maximized with nothing stored: the current position as it is.
    ASSERT_EQ(saveWindowSlot(SLOT_MAIN, WindowSlot{}), 1);
    // With an all-zero slot there is no restored size worth keeping, so the maximized one is
    // stored unchanged.
    EXPECT_EQ(saveMainWindowPosition(maximizedBig), 1);
    ASSERT_EQ(loadWindowSlot(SLOT_MAIN, slot), 1);
    EXPECT_EQ(std::memcmp(&slot, &maximizedBig, sizeof slot), 0);
}

TEST_F(ExitTest, UnwritableSetupIsNotDroppedSilently) {
    // The directory does not exist, so the save fails.
    setupFileName = dir.file("no-such-dir/setup.dat");
    setupModified = true;
    MainWindowAccess access{[] { return sameRestored; }, [] { return true; }};
    for (int second : {MBID_NO, MBID_YES}) {
        host.boxes.clear();
        // The first answer asks for the save, the second replies to the message that it failed.
        host.answers = {MBID_YES, second};
        EXPECT_EQ(confirmExit(window, access), second == MBID_YES ? 1 : 0);
        EXPECT_EQ(quitPosted(), second == MBID_YES);
        ASSERT_EQ(host.boxes.size(), 2u);
        EXPECT_EQ(host.boxes[1].text, "The setup could not be saved to " + setupFileName + ". Exit without saving?");
        // Even when the user leaves anyway, the setup still counts as unsaved.
        EXPECT_TRUE(setupModified);
    }
}
