#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "ui/MenuTable.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

TEST(MainWindow, TheMenuBarCarriesEveryItemOfTheTableAndPostsItsIdToTheHub) {
    kvtest::app();
    QtHost host;
    std::vector<Message> seen;
    HWND hub = mainQueue().registerWindow([&](const Message& m) {
        seen.push_back(m);
        return MRESULT(0);
    });
    // States set before the menu exists (the hub's creation runs first) are kept.
    host.setMenuItemEnabled(CMD_CANCEL_SCRIPT, false);
    host.setMenuItemEnabled(CMD_CANCEL_CAPTURE, true);  // initially disabled in the table
    host.setMenuItemText(CMD_MACRO_FIRST + 1, "Files");
    {
        MainWindow w(host, hub);
        EXPECT_FALSE(w.findChild<QAction*>(QString("menu%1").arg(CMD_CANCEL_SCRIPT))->isEnabled());
        EXPECT_TRUE(w.findChild<QAction*>(QString("menu%1").arg(CMD_CANCEL_CAPTURE))->isEnabled());
        EXPECT_EQ(w.findChild<QAction*>(QString("menu%1").arg(CMD_MACRO_FIRST + 1))->text().section('\t', 0, 0), "Files");
        host.setMenuItemEnabled(CMD_CANCEL_CAPTURE, false);
        for (int id : menuCommandIds()) {
            SCOPED_TRACE(id);
            const MenuItem* item = findMenuItem(id);
            ASSERT_NE(item, nullptr);
            auto* a = w.findChild<QAction*>(QString("menu%1").arg(id));
            ASSERT_NE(a, nullptr);
            if (id == CMD_MACRO_FIRST + 1) continue;  // renamed above
            QString expected = QString::fromStdString(item->text);
            if (!item->accelerator.empty()) expected += "\t" + QString::fromStdString(item->accelerator);
            EXPECT_EQ(a->text(), expected);
            if (id != CMD_CANCEL_SCRIPT && id != CMD_CANCEL_CAPTURE) {
                EXPECT_EQ(a->isEnabled(), item->enabled);
            }
        }
        // "~" has become "&" and the accelerator texts are real shortcuts.
        auto* exitAction = w.findChild<QAction*>(QString("menu%1").arg(CMD_EXIT));
        ASSERT_NE(exitAction, nullptr);
        EXPECT_EQ(exitAction->shortcut(), QKeySequence(Qt::Key_F3));
        EXPECT_TRUE(exitAction->text().startsWith("E&xit"));
        w.setAcceleratorsEnabled(false);  // a key map's own table is in force
        EXPECT_TRUE(exitAction->shortcut().isEmpty());
        w.setAcceleratorsEnabled(true);
        EXPECT_EQ(exitAction->shortcut(), QKeySequence(Qt::Key_F3));

        // State changes through the host reach the actions.
        host.setMenuItemEnabled(CMD_CANCEL_CAPTURE, true);
        EXPECT_TRUE(w.findChild<QAction*>(QString("menu%1").arg(CMD_CANCEL_CAPTURE))->isEnabled());
        EXPECT_EQ(w.findChild<QAction*>(QString("menu%1").arg(CMD_MACRO_FIRST + 1))->text().section('\t', 0, 0), "Files");
        host.setMenuItemChecked(CMD_CHAT, true);
        EXPECT_TRUE(w.findChild<QAction*>(QString("menu%1").arg(CMD_CHAT))->isChecked());
        host.setMenuItemText(CMD_MACRO_FIRST, "Logon");
        EXPECT_EQ(w.findChild<QAction*>(QString("menu%1").arg(CMD_MACRO_FIRST))->text().section('\t', 0, 0), "Logon");

        w.findChild<QAction*>(QString("menu%1").arg(CMD_DIAL))->trigger();
        QApplication::processEvents();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().msg, WM_COMMAND);
        EXPECT_EQ(seen.back().mp1, MPARAM(CMD_DIAL));

        // Opening the Edit menu asks the hub to refresh the item states first.
        seen.clear();
        auto* edit = w.findChild<QMenu*>(QString("menu%1").arg(MENU_EDIT));
        ASSERT_NE(edit, nullptr);
        emit edit->aboutToShow();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].msg, WM_INITMENU);
        EXPECT_EQ(seen[0].mp1, MPARAM(MENU_EDIT));

        // Closing the window asks the hub (which decides about exiting).
        seen.clear();
        w.show();
        w.close();
        QApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].msg, WM_CLOSE);
    }
    mainQueue().unregisterWindow(hub);
}

// The hub names other keys for Upload / Download in VT220 (which gives the
// Page keys to the host): the window's own shortcuts follow the menu's text.
TEST(MainWindow, TheShortcutsOfAMenuItemFollowTheKeysItsTextNames) {
    kvtest::app();
    QtHost host;
    // Named before the menu exists, as the hub's creation does.
    host.setMenuItemText(CMD_DOWNLOAD, "~Download...\tAlt+Pgdn");
    MainWindow w(host, 0);
    auto* upload = w.findChild<QAction*>(QString("menu%1").arg(CMD_UPLOAD));
    auto* download = w.findChild<QAction*>(QString("menu%1").arg(CMD_DOWNLOAD));
    ASSERT_TRUE(upload && download);
    EXPECT_EQ(download->shortcut(), QKeySequence(Qt::ALT | Qt::Key_PageDown));
    EXPECT_EQ(upload->shortcut(), QKeySequence(Qt::Key_PageUp));
    host.setMenuItemText(CMD_UPLOAD, "~Upload...\tAlt+Pgup");
    EXPECT_EQ(upload->shortcut(), QKeySequence(Qt::ALT | Qt::Key_PageUp));
    // A key map's own table switches them off and on again as they are now.
    w.setAcceleratorsEnabled(false);
    EXPECT_TRUE(upload->shortcuts().isEmpty());
    host.setMenuItemText(CMD_UPLOAD, "~Upload...\tPgup");
    EXPECT_TRUE(upload->shortcuts().isEmpty());
    w.setAcceleratorsEnabled(true);
    EXPECT_EQ(upload->shortcut(), QKeySequence(Qt::Key_PageUp));
    EXPECT_EQ(download->shortcut(), QKeySequence(Qt::ALT | Qt::Key_PageDown));
    // Copy keeps the terminal programs' key beside the one its text names.
    auto* copy = w.findChild<QAction*>(QString("menu%1").arg(CMD_COPY));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->shortcuts().contains(QKeySequence("Ctrl+Shift+C")));
}

}  // namespace
