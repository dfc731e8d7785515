/*
 * Checks the button bar and the status line, first as plain functions over global state and then
 * through the Qt widgets that draw them. The bar tests share a fixture that saves the setup,
 * empties the macros and puts hooks and menu items back. Clicks are followed through a hub window
 * that collects the commands sent, and hovering through the global hint number, which the status
 * line turns into text. The clock tests pass their own times in seconds, so they do not depend on
 * the real time. Much of the state is global, so a test has to restore what it changes.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPushButton>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/Devices.h"
#include "platform/NetLine.h"
#include "ui/ButtonBar.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"
#include "ui/qt/ButtonBarView.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/TerminalView.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// The setup is copied whole and put back after each test. Menu items switched off through
// disable() are remembered, so they come back on even when an assertion ends the test early.
class BarTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = setup;
        for (int i = 0; i < 10; ++i) {
            // With no text a macro's button is hidden, so a test sees only the macros it fills
            // itself. The names "Macro 1" to "Macro 10" are there from the start.
            setText(setup.macroText[i], "");
            setText(setup.macroName[i], "Macro " + std::to_string(i + 1));
        }
    }
    void TearDown() override {
        setup = saved;
        // The hooks hold lambdas that refer to locals of the test, so they must not outlive it.
        buttonBarHooks = ButtonBarHooks{};
        for (int id : touched) ui().setMenuItemEnabled(id, true);
    }
    void disable(int id) {
        ui().setMenuItemEnabled(id, false);
        touched.push_back(id);
    }
    kv::Setup saved;
    std::vector<int> touched;
};

TEST_F(BarTest, EmptyMacroTextsHideTheirButtonsAndTheFollowingOnesMoveLeft) {
    setText(setup.macroText[0], "ATZ^M");
    setText(setup.macroText[2], "logoff^M");
    setText(setup.macroName[2], "");
    BarMetrics m;
    m.cxIcon = 32;
    m.cyIcon = 32;
    m.cyDlgFrame = 4;
    m.barHeight = 40;
    m.statusLineHeight = 21;
    // The bar is computed without a window: the caller supplies the text width, here a flat 8
    // pixels per character. The 18 places are 8 picture buttons followed by 10 macros.
    auto places = LayoutButtonBar(m, [](const std::string& s) { return int(s.size()) * 8; });
    ASSERT_EQ(places.size(), 18u);
    // Integer division gives 16 + 5 = 21, so with the gap of 4 the picture buttons start at 4, 29,
    // 54 and so on up to 179.
    int w = 32 / 2 + 32 / 6;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(places[i].x, 4 + i * (4 + w));
        EXPECT_EQ(places[i].cx, w);
        EXPECT_EQ(places[i].y, 40 - 4 - 32);
        EXPECT_EQ(places[i].cy, 21);
    }
    const ButtonPlace& m1 = places[8];
    EXPECT_TRUE(m1.visible);
    EXPECT_EQ(m1.label, "Macro 1");
    // The first macro starts at 4 + 8 * 25 = 204 and is 7 * 8 + 8 = 64 wide, so the third one
    // follows at 204 + 64 + 4 = 272. The hidden second macro takes up no room.
    EXPECT_EQ(m1.x, 4 + 8 * (4 + w));
    EXPECT_EQ(m1.cx, 7 * 8 + 8);
    EXPECT_FALSE(places[9].visible);
    const ButtonPlace& m3 = places[10];  // moves into the place after macro 1
    EXPECT_TRUE(m3.visible);
    EXPECT_EQ(m3.x, m1.x + m1.cx + 4);
    EXPECT_EQ(m3.cx, 8);  // an empty name: a narrow unlabelled button
    for (int i = 11; i < 18; ++i) EXPECT_FALSE(places[i].visible);
}

TEST_F(BarTest, ClicksSendTheCommandThatFitsTheMenuState) {
    std::vector<MPARAM> sent;
    // The results are read right after each click, so the command has to reach the hub before
    // ButtonBarClick returns.
    HWND hub = mainQueue().registerWindow([&](const Message& m) {
        if (m.msg == WM_COMMAND) sent.push_back(m.mp1);
        return MRESULT(0);
    });
    buttonBarHooks.mainClient = hub;
    int queued = 0;
    // The hooks refer to the locals, so a case only changes queued or selection and need not
    // install them again.
    buttonBarHooks.rebuildDialQueue = [&] { return queued; };
    bool selection = false;
    buttonBarHooks.selectionPresent = [&] { return selection; };
    setup.monitorDcd = 1;  // no device open: no carrier

    // The disabled ids are menu items greyed for that case. An expected command of 0 means that
    // the click must send nothing.
    struct Case { int button; std::vector<int> disabled; int queued; bool selection; int expected; };
    const Case cases[] = {
        {BTN_CAPTURE, {}, 0, false, 10035},
        {BTN_CAPTURE, {10035}, 0, false, 10036},
        {BTN_CAPTURE, {10035, 10036}, 0, false, 0},
        {BTN_LOG, {10050}, 0, false, 10051},
        {BTN_PRINT, {}, 0, true, 10053},
        {BTN_PRINT, {}, 0, false, 987},
        {BTN_PRINT, {987}, 0, false, 988},
        {BTN_GENERATOR, {993}, 0, false, 994},
        {BTN_SCRIPT, {}, 0, false, 10032},
        {BTN_DIAL, {}, 2, false, 985},   // two selected entries: queue dial
        {BTN_DIAL, {}, 0, false, 10008},
        {BTN_DIAL, {10008}, 2, false, 0},
        {BTN_PORT, {}, 0, false, 10026},
        {BTN_SCROLLBACK, {}, 0, false, 10072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " -> " << c.expected);
        for (int id : c.disabled) disable(id);
        queued = c.queued;
        selection = c.selection;
        sent.clear();
        ButtonBarClick(c.button);
        if (c.expected) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], MPARAM(c.expected));
        } else {
            EXPECT_TRUE(sent.empty());
        }
        // Each case starts with its menu items enabled again; otherwise the second capture case
        // would spoil the ones after it.
        for (int id : c.disabled) ui().setMenuItemEnabled(id, true);
    }
    bool activated = false;
    buttonBarHooks.activateScrollBackWindow = [&] { activated = true; };
    disable(10072);
    sent.clear();
    ButtonBarClick(BTN_SCROLLBACK);  // the window exists: bring it up instead
    EXPECT_TRUE(activated);
    EXPECT_TRUE(sent.empty());
    // The handler refers to sent, so the window is taken out before that vector goes away.
    mainQueue().unregisterWindow(hub);
}

TEST_F(BarTest, HintsFollowTheButtonAndGroupsSwitchImages) {
    statusHint = 0;
    ButtonBarMouseMove(BTN_CAPTURE);
    EXPECT_EQ(statusHint, 4);
    EXPECT_EQ(HintText(statusHint, 0), "Capture Text");
    disable(10035);
    // With 10035 greyed the same button gives hint 5 instead of 4: the hint follows the menu
    // state, as the click does.
    ButtonBarMouseMove(BTN_CAPTURE);
    EXPECT_EQ(statusHint, 5);
    ButtonBarMouseMove(BTN_MACRO_FIRST + 3);
    EXPECT_EQ(statusHint, 17);
    ButtonBarMouseMove(BTN_SCROLLBACK);
    EXPECT_EQ(HintText(statusHint, 0), "Extended Scrollback");

    std::vector<int> repainted;
    buttonBarHooks.buttonChanged = [&](int id) { repainted.push_back(id); };
    InitButtonBar();
    buttonBarExists = false;
    setButtonGroup(BUTTON_GROUP_CAPTURE, BUTTON_GROUP_ON);  // no bar: nothing
    EXPECT_EQ(pictureButtons[1].image, 5010);
    buttonBarExists = true;
    setButtonGroup(BUTTON_GROUP_CAPTURE, BUTTON_GROUP_ON);
    setButtonGroup(BUTTON_GROUP_CAPTURE, BUTTON_GROUP_ON);  // already on: no repaint
    EXPECT_EQ(pictureButtons[1].image, 5012);
    // Of the three calls so far only one reports a repaint: the first found no bar and the last
    // found the group already on.
    EXPECT_EQ(repainted, std::vector<int>{BTN_CAPTURE});
    setButtonGroup(BUTTON_GROUP_CAPTURE, BUTTON_GROUP_OFF);
    EXPECT_EQ(pictureButtons[1].image, 5010);
    buttonBarExists = false;
}

TEST_F(BarTest, TheBarWidgetPlacesMacroButtonsAndHoverSetsTheHint) {
    kvtest::app();
    setText(setup.macroText[1], "dir^M");
    setText(setup.macroName[1], "Files");
    ButtonBarView bar;
    bar.resize(600, 40);
    // Qt holds back the resize event of a widget that is not shown, so the layout is asked for
    // directly.
    bar.relayout();
    QPushButton* files = bar.button(BTN_MACRO_FIRST + 1);
    ASSERT_NE(files, nullptr);
    // isHidden() tells whether the button itself was hidden. isVisible() would be false for every
    // button here, since the bar is never shown.
    EXPECT_FALSE(files->isHidden());
    EXPECT_EQ(files->text(), "Files");
    EXPECT_TRUE(bar.button(BTN_MACRO_FIRST)->isHidden());
    EXPECT_GT(files->x(), bar.button(BTN_SCROLLBACK)->geometry().right());
    // The picture shown is the current image; a switched group shows the active one.
    QImage before = bar.button(BTN_LOG)->grab().toImage();
    setButtonGroup(BUTTON_GROUP_LOG, BUTTON_GROUP_ON);
    EXPECT_NE(bar.button(BTN_LOG)->grab().toImage(), before);
    setButtonGroup(BUTTON_GROUP_LOG, BUTTON_GROUP_OFF);
    statusHint = 0;
    QEvent enter(QEvent::Enter);
    // The enter event is sent straight to the button, so the test does not depend on where the
    // real pointer is.
    QApplication::sendEvent(bar.button(BTN_PORT), &enter);
    EXPECT_EQ(statusHint, 15);
}

TEST(StatusLine, ConnectClockWarningColoursAndTexts) {
    kv::Setup saved = setup;
    setup.statusLine = 1;
    setup.firstWarningMinutes = 30;
    setup.secondWarningMinutes = 60;
    StartConnectClock(1000);
    ConnectClockTick(1000 + 29 * 60 + 59);
    EXPECT_EQ(ConnectTimeColour(), StatusColour::Black);
    // The price counts begun minutes: 29:59 is charged as 30, and 30 * 0.50 makes 15.00. Below,
    // 61:01 counts as 62, and 62 * 0.10 makes 6.20.
    EXPECT_EQ(ConnectTimeText(0.5f), " Connect time 00:29:59 $15.00 ");
    // The limit itself already belongs to the warning: one second earlier the colour was still
    // black.
    ConnectClockTick(1000 + 30 * 60);
    EXPECT_EQ(ConnectTimeColour(), StatusColour::Yellow);
    ConnectClockTick(1000 + 61 * 60 + 1);
    EXPECT_EQ(ConnectTimeColour(), StatusColour::Red);
    EXPECT_EQ(ConnectTimeText(0.1f), " Connect time 01:01:01 $6.20 ");
    StopConnectClock();
    ConnectClockTick(1000 + 90 * 60);  // offline: the shown time stays
    EXPECT_EQ(ConnectSeconds(), 61 * 60 + 1);

    EXPECT_EQ(EmulationText(174), " ANSI ");
    EXPECT_EQ(EmulationText(145), " VT220 ");
    EXPECT_EQ(EmulationText(1), " Unknown ");

    setText(setup.deviceName, "COM2");
    setup.baudRate = 9600;
    portSettings.dataBits = 8;
    portSettings.parity = 'N';
    portSettings.stopBits = 1;
    EXPECT_EQ(HintText(15, 0), "COM2:9600,8,N,1 ");
    // The stop bits field is a code and not a count: 3 is shown as 1.5.
    portSettings.stopBits = 3;
    EXPECT_EQ(HintText(15, 0), "COM2:9600,8,N,1.5 ");
    // A URL given as the device: the far end, not the short name it is kept under.
    portSettings.stopBits = 1;
    // Only rfc2217 carries serial settings to the far end, so only its text goes on with the speed
    // and format.
    for (const auto& [url, shown] : std::vector<std::pair<std::string, std::string>>{
             {"ssh://root@127.0.0.1:2222", "ssh://root@127.0.0.1:2222 "},
             {"telnet://bbs.example:23", "telnet://bbs.example:23 "},
             {"rfc2217://127.0.0.1:2217", "rfc2217://127.0.0.1:2217:9600,8,N,1 "}}) {
        const std::string name = registerNetUrlDevice(url);
        if (name.empty()) continue;  // ssh:// without libssh
        setText(setup.deviceName, name);
        EXPECT_EQ(HintText(15, 0), shown);
        registerInProcessDevice(name, nullptr);
    }
    std::string date = HintText(0, 0);  // weekday, month, day, hh:mm and one blank
    // The time zone changes the text, so only its shape is checked: 3 + 1 + 3 + 1 + 2 + 1 + 5
    // characters and the closing blank make 17.
    EXPECT_EQ(date.size(), 17u);
    EXPECT_EQ(date.back(), ' ');
    EXPECT_EQ(ComputeStatusLineHeight(32), 21);
    setup = saved;
}

TEST(StatusLine, ATransfersResultTakesTheDatesPlaceForAWhile) {
    SetStatusNote("Transfer Complete: /home/u/dl/a.zip", 1000);
    EXPECT_EQ(HintFieldText(0, 1000 + 10), "Transfer Complete: /home/u/dl/a.zip ");
    EXPECT_EQ(HintFieldText(4, 1000 + 10), "Capture Text");  // a button's hint still shows
    // The note is already gone at exactly kStatusNoteSeconds. Comparing with HintText for the same
    // moment holds in any time zone.
    EXPECT_EQ(HintFieldText(0, 1000 + kStatusNoteSeconds), HintText(0, 1000 + kStatusNoteSeconds));
    SetStatusNote("", 0);
}

TEST(StatusLine, WithTheLineSwitchedOffTheTerminalTakesTheBottomBand) {
    kvtest::app();
    // The window is declared before the client, so the view, a child of the client, is destroyed
    // before the window it refers to.
    TerminalWindow term;
    ClientWidget client;
    client.resize(640, 480);
    auto* view = new TerminalView(term, &client);
    client.setTerminal(view);
    statusLineHeight = 21;
    reservedStatusHeight = 21;
    client.layoutChildren();
    int withLine = view->geometry().bottom();
    reservedStatusHeight = 0;
    client.layoutChildren();
    EXPECT_EQ(view->geometry().bottom(), 479);
    // bottom() is the last row inside, so a height of 480 ends at 479, and at 458 with the band of
    // 21 kept free.
    EXPECT_EQ(withLine, 479 - 21);
    EXPECT_GT(view->geometry().top(), 0);
}

TEST(StatusLine, PaintedBandShowsTheClockInItsWarningColour) {
    kvtest::app();
    kv::Setup saved = setup;
    setup.statusLine = 1;
    setup.firstWarningMinutes = 1;
    setup.secondWarningMinutes = 60;
    statusLineHeight = 21;
    StartConnectClock(0);
    // Two minutes lie between the limits of 1 and 60, which calls for yellow.
    ConnectClockTick(120);
    ClientWidget client;
    QImage img(600, 21, QImage::Format_RGB32);
    QPainter p(&img);
    client.paintStatusLine(p, 600, 0);
    p.end();
    int yellow = 0;
    // The scan keeps clear of the outline and asks only for more than 10 yellow pixels, because
    // the exact number depends on the font.
    for (int x = 3; x < 200; ++x)
        for (int y = 2; y < 19; ++y)
            if (img.pixelColor(x, y) == QColor(255, 255, 0)) ++yellow;
    EXPECT_GT(yellow, 10);
    EXPECT_EQ(img.pixelColor(300, 1), QColor(0, 0, 0));       // the outline box
    EXPECT_EQ(img.pixelColor(599, 10), QColor(204, 204, 204));  // pale grey outside it
    setup = saved;
}

}  // namespace
