/*
 * Checks the key filter, drops on the terminal, the key map dialog's layout and the popup's window
 * commands against real Qt widgets. The fixture registers a hub window whose handler does nothing,
 * and posted() takes the waiting commands out of the main queue so that a test can compare them.
 * Events go straight to the widgets with sendEvent, which runs the application's event filters
 * before it returns. Hooks that a test sets have to be cleared again, as they are shared with the
 * tests that follow.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QToolTip>
#include <QUrl>
#include <QWidget>
#include <fstream>

#include "dial/DialDirectory.h"
#include "transfer/Transfer.h"
#include "ui/TerminalWindow.h"
#include "ui/keys/Drop.h"
#include "ui/keys/KeyMap.h"
#include "ui/keys/tests/KeysFixture.h"
#include "ui/qt/DesktopHooks.h"
#include "ui/qt/TerminalView.h"
#include "ui/qt/keys/KeyFilter.h"
#include "ui/qt/tests/QtFixture.h"

namespace kv {
namespace {

using test::le16;

// Builds one key record: seven 16-bit fields, the last being the text's length, then the text
// without a terminator. "hello^M" thus makes 14 + 7 = 21 bytes.
std::string record(unsigned key, unsigned button, unsigned type, unsigned flags, unsigned command, const std::string& t) {
    return le16(0) + le16(key) + le16(button) + le16(type) + le16(flags) + le16(command) +
           le16(static_cast<unsigned>(t.size())) + t;
}

// Counts the key presses that reach it.
class KeySink : public QWidget {
public:
    int presses = 0;
protected:
    void keyPressEvent(QKeyEvent*) override { ++presses; }
};

class QtKeysTest : public test::KeysTest {
protected:
    void SetUp() override {
        // The application has to exist first: widgets need it, and wireQtKeys installs nothing
        // without it.
        kvtest::app();
        test::KeysTest::SetUp();
        hubHwnd = mainQueue().registerWindow([](const Message&) -> MRESULT { return 0; });
        transferClientWindow = hubHwnd;
    }
    void TearDown() override {
        // The filter goes before the map it reads, and the queue is emptied while the hub window
        // is still registered, so that no message is left over for the next test.
        unwireQtKeys();
        freeKeyMap();
        Message m;
        while (mainQueue().peek(m)) {}
        mainQueue().unregisterWindow(hubHwnd);
        hubHwnd = 0;
        transferClientWindow = 0;
        desktopDrop = nullptr;
        test::KeysTest::TearDown();
    }
    std::vector<Message> posted() {
        std::vector<Message> out;
        Message m;
        while (mainQueue().peek(m)) out.push_back(m);
        return out;
    }
    // Sends a press and its release; true when the press reached the widget.
    static bool press(KeySink& w, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
        int before = w.presses;
        // A press that the filter takes never gets to the widget, so its count stays the same. The
        // release is sent too because a modifier pressed alone is matched there.
        QKeyEvent down(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(&w, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(&w, &up);
        return w.presses > before;
    }
};

TEST_F(QtKeysTest, MapKeysAreTakenBeforeTheTerminalWhileTheMapIsInForce) {
    std::string map = std::string("1.00 Kavrix key map.\r\n");
    map.resize(40, '\0');
    // The records follow a 40-byte header, the count 3 and one more 16-bit field. F2 has to send
    // the first record's string and Alt+D to post command 10008; the third record just has to
    // load, as no key below is meant for it.
    map += le16(3) + le16(437) + record(0x21, 103, 2, 0x0002, 103, "hello^M") +
           record('d', 162, 4, 0x0021, 10008, "<DIAL>") + record(0x0B, 193, 1, 0x0142, 0x8006, "<SC_APPMENU>");
    writeBytes(keyMapFileName, map);
    ASSERT_EQ(loadKeyMap(), 1);
    attachLine();
    KeySink window;
    wireQtKeys(&window);
    bool menuKeys = true;
    setMenuAccelerators = [&menuKeys](bool on) { menuKeys = on; };
    applyKeyMapAccelerators();
    EXPECT_FALSE(menuKeys);

    EXPECT_FALSE(press(window, Qt::Key_F2, Qt::NoModifier));
    // The ^M of the stored string arrives on the line as carriage return and line feed.
    EXPECT_EQ(received(), "hello\r\n");
    EXPECT_FALSE(press(window, Qt::Key_D, Qt::AltModifier, "d"));
    std::vector<Message> m = posted();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].msg, WM_COMMAND);
    EXPECT_EQ(m[0].mp1, 10008u);
    EXPECT_TRUE(press(window, Qt::Key_X, Qt::NoModifier, "x"));  // not in the map: the terminal's

    // Inside a modal dialog the map's keys are off and the menu's keys are back.
    restoreDefaultAccelerators();
    EXPECT_TRUE(menuKeys);
    EXPECT_TRUE(press(window, Qt::Key_F2, Qt::NoModifier));
    EXPECT_EQ(received(50), "");
    applyKeyMapAccelerators();
    EXPECT_FALSE(press(window, Qt::Key_F2, Qt::NoModifier));
    EXPECT_EQ(received(), "hello\r\n");
    // The hook refers to the local menuKeys and must not outlive it.
    setMenuAccelerators = nullptr;
}

TEST_F(QtKeysTest, FilesDroppedOnTheTerminalAreUploaded) {
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    connectedEntry = -1;
    // No entry is connected, so the preset protocol is expected to come from entry 0;
    // presetProtocol is compared with the same 231 below.
    dialDirectory.entries[0].protocol = 231;
    std::string folder = dir + "up";
    std::filesystem::create_directory(folder);
    for (const char* n : {"a", "b", "c"}) std::ofstream(folder + "/" + n) << n;
    desktopDrop = handleDesktopDrop;
    TerminalWindow term;
    screen.create();
    TerminalView view(term);
    view.resize(300, 200);
    view.show();
    // No key is pressed in this test: the filter is wired for the drop-help tooltip, which it
    // shows when the drag enters the viewport, a child of the view.
    wireQtKeys(&view);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folder))});

    host.enabled[10021] = false;  // a transfer is running
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());

    host.enabled[10021] = true;
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(QToolTip::text().toStdString(),
              "Dropping here would perform a file transfer using the Zmodem file transfer protocol.");
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
    // The dropped folder counts as the three files inside it.
    EXPECT_EQ(transferRequest.fileCount, 3);
    EXPECT_EQ(transferRequest.presetProtocol, 231);
    std::vector<Message> m = posted();
    ASSERT_EQ(m.size(), 1u);
    // The posted command is the same 10021 whose enabled state decided above whether the drag was
    // accepted.
    EXPECT_EQ(m[0].mp1, 10021u);
    EXPECT_TRUE(host.boxes.empty());

    // A text of names, one a line (a file manager's plain-text drag).
    desktopTextDrop = handleDesktopTextDrop;
    QMimeData names;
    // Two names and a closing line end: the count below must be 2, with nothing added for the
    // empty rest.
    names.setText(QString::fromStdString(folder + "/a\n" + folder + "/c\n"));
    QDragEnterEvent textEnter(QPoint(10, 10), Qt::CopyAction, &names, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &textEnter);
    EXPECT_TRUE(textEnter.isAccepted());
    QDropEvent textDrop(QPointF(10, 10), Qt::CopyAction, &names, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &textDrop);
    EXPECT_TRUE(textDrop.isAccepted());
    EXPECT_EQ(transferRequest.fileCount, 2);
    EXPECT_EQ(posted().size(), 1u);
    desktopTextDrop = nullptr;
}

}  // namespace
}  // namespace kv

#include "ui/keys/KeyMapDialog.h"
#include "ui/qt/DialogView.h"
#include <QPushButton>

namespace kv {
namespace {

TEST_F(QtKeysTest, KeyMapDialogDrawsTheKeyboardWithoutOverlaps) {
    KeyMapDialog d;
    d.onInit();
    DialogView view(d, nullptr);
    view.refresh();
    std::vector<QRect> keys;
    for (int id = KEY_BUTTON_FIRST; id <= KEY_BUTTON_LAST; ++id) {
        QWidget* w = view.widgetFor(id);
        ASSERT_NE(w, nullptr) << id;
        keys.push_back(w->geometry());
    }
    // Each pair is compared once, as j starts after i. Adding KEY_BUTTON_FIRST turns an index back
    // into the control's id for the failure text.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            EXPECT_FALSE(keys[i].intersects(keys[j])) << i + KEY_BUTTON_FIRST << " " << j + KEY_BUTTON_FIRST;
    // Space is the widest key; the keypad lies right of the main block.
    EXPECT_GT(keys[194 - KEY_BUTTON_FIRST].width(), 4 * keys[160 - KEY_BUTTON_FIRST].width());
    EXPECT_GT(keys[155 - KEY_BUTTON_FIRST].left(), keys[151 - KEY_BUTTON_FIRST].right());
    // Saves a picture to look at when the variable names a file; the test's result does not depend
    // on it.
    if (const char* out = std::getenv("KAVRIX_KEYMAP_PICTURE")) view.grab().save(out);
}

}  // namespace
}  // namespace kv

#include "ui/Help.h"
#include "ui/keys/PopupMenu.h"
#include "ui/qt/WindowCommands.h"
#include <QMainWindow>

namespace kv {
namespace {

TEST_F(QtKeysTest, PopupWindowCommandsDoWhatTheirNamesSay) {
    std::vector<int> panels;
    hubHooks.showHelp = [&](int panel) {
        panels.push_back(panel);
        return true;
    };
    QMainWindow window;
    // Four names but three panels: Task Manager ends in the default branch of windowCommand, which
    // activates the window and shows no help.
    for (const char* name : {"Task Manager", "Help Keys", "Help Index", "Help Extended"}) {
        std::uint16_t style = 0, id = 0;
        ASSERT_TRUE(popupCommandFor(name, style, id)) << name;
        windowCommand(&window, id);
    }
    // Cleared because the hook writes to the local panels.
    hubHooks.showHelp = nullptr;
    EXPECT_EQ(panels, (std::vector<int>{HELP_PANEL_KEYS, HELP_PANEL_INDEX, HELP_PANEL_MAIN}));
}

}  // namespace
}  // namespace kv
