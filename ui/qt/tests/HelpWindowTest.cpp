// The help window and the pages the dialogs' Help buttons open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <cstdlib>
#include <string>

#include "config/dialogs/SetupDialogs.h"
#include "ui/Help.h"
#include "ui/qt/HelpWindow.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// Pages are read from the source tree. KAVRIX_SOURCE_DIR names its root; when it is unset the
// working directory is used, so the tests must then run from the root. The path ends in a slash
// because callers append a bare page name.
std::string helpDir() {
    const char* src = std::getenv("KAVRIX_SOURCE_DIR");
    return std::string(src ? src : ".") + "/help/";
}

TEST(HelpWindow, EveryHelpButtonsPageExistsAndLinksBackToTheIndex) {
    for (int panel : std::initializer_list<int>{HELP_PANEL_MAIN, HELP_PANEL_INDEX, HELP_PANEL_HELP_FOR_HELP, HELP_PANEL_KEYS, HELP_PANEL_FILE_DIALOG,
                      HELP_PANEL_DEVICE_OPEN, HELP_PANEL_MULTIMEDIA, 200, 210, 211, 220, 230, 240, 250}) {
        QFile f(QString::fromStdString(helpDir() + helpPageName(panel)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << panel;
        QString page = QString::fromUtf8(f.readAll());
        // The index is the target of the link, so for that page only its existence is checked.
        if (panel != HELP_PANEL_INDEX) {
            EXPECT_TRUE(page.contains("href=\"index.html\"")) << panel;
        }
    }
}

TEST(HelpWindow, LinksMoveBetweenPagesBackReturnsAndEscapeCloses) {
    kvtest::app();
    HelpWindow w;
    w.showPage(QString::fromStdString(helpDir() + "panel230.html"));
    auto* back = w.findChild<QPushButton*>("helpback");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isEnabled());
    // Setting the browser's source stands in for following a link: it adds a history entry, which
    // is what turns Back on. The first showPage left none.
    w.browser()->setSource(QUrl::fromLocalFile(QString::fromStdString(helpDir() + "panel250.html")));
    EXPECT_TRUE(back->isEnabled());
    back->click();
    EXPECT_TRUE(w.browser()->source().toLocalFile().endsWith("panel230.html"));
    w.findChild<QPushButton*>("helpindex")->click();
    EXPECT_TRUE(w.browser()->source().toLocalFile().endsWith("index.html"));
    ASSERT_TRUE(w.isVisible());
    // The Escape shortcut is looked up by its key. Its signal is then emitted directly, so the
    // result does not depend on which window has the keyboard focus.
    QShortcut* escape = nullptr;
    for (auto* sc : w.findChildren<QShortcut*>())
        if (sc->key() == QKeySequence(Qt::Key_Escape)) escape = sc;
    ASSERT_TRUE(escape);
    emit escape->activated();
    EXPECT_FALSE(w.isVisible());
}

TEST(HelpWindow, OpenedOverAModalDialogItTakesInputUntilItIsClosed) {
    kvtest::app();
    QDialog dialog;  // a dialog's Help button, while the dialog is modal
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    HelpWindow w;
    w.showPage(QString::fromStdString(helpDir() + "panel210.html"));
    EXPECT_EQ(QApplication::activeModalWidget(), &w);
    w.close();
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    // The dialog must be gone before the next showPage. The same help window is opened again, and
    // the modality of its first opening must not stick to it.
    dialog.hide();
    // Opened from the main window it leaves the other windows free.
    w.showPage(QString::fromStdString(helpDir() + "panel211.html"));
    EXPECT_EQ(w.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
