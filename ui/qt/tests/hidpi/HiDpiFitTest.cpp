// Every dialog on a 1280 x 1024 screen at scale 2 (640 x 512 logical pixels):
// it fits the screen and each of its push buttons is whole in view, with its
// caption uncut. A binary of its own: the scale is fixed before the
// application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "dial/DirectoryDialog.h"
#include "dial/ModemDialogs.h"
#include "platform/Dialog.h"
#include "transfer/TransferDialogs.h"
#include "script/Generator.h"
#include "script/Interpreter.h"
#include "tests/support/Files.h"
#include "transfer/Ftp.h"
#include "ui/Program.h"
#include "ui/ScrollBack.h"
#include "ui/SmallDialogs.h"
#include "ui/keys/PopupMenu.h"
#include "ui/keys/KeyMap.h"
#include "ui/keys/KeyMapDialog.h"
#include "ui/qt/DialogTable.h"
#include "ui/qt/DialogView.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/Pictures.h"
#include "ui/qt/QtHost.h"
#include "ui/qt/QtShell.h"

using namespace kv;

namespace {

// Allocated on the first call and never freed, so the pointer handed to setUi stays good until the
// process ends.
QtHost& scaledHost() {
    static QtHost* host = new QtHost;
    return *host;
}

// Builds the one QApplication of this binary on the first call and gives the same object to each
// test after that. Both environment variables are set before the constructor runs, because Qt
// reads the platform and the scale factor while the application starts; setting them later would
// leave the screen at its default size and scale.
QApplication& scaledApp() {
    static QApplication* app = [] {
        // The process id in the name keeps two runs at the same time from writing one file.
        static std::string config = "/tmp/kv_hidpi_screen_" + std::to_string(getpid()) + ".json";
        if (std::FILE* f = std::fopen(config.c_str(), "w")) {
            std::fputs(R"({"screens":[{"name":"s","x":0,"y":0,"width":1280,"height":1024,"logicalDpi":96}]})", f);
            std::fclose(f);
        }
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
        setenv("QT_SCALE_FACTOR", "2", 1);
        // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
        // are static and not locals of the lambda.
        static int argc = 1;
        static char name[] = "qt_hidpi_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        setUi(&scaledHost());
        return a;
    }();
    return *app;
}

// The table holds factories rather than finished dialogs, so each dialog is built only on its
// turn, after the set-up defaults are in place, and is gone before the next one is made.
struct Case {
    const char* name;
    std::function<std::unique_ptr<Dialog>()> make;
};

// Serves the dialogs with a default constructor. Those that take arguments, or need globals set
// first, have a lambda of their own in the table.
template <class T> std::function<std::unique_ptr<Dialog>()> make() {
    return [] { return std::make_unique<T>(); };
}

// Each dialog goes through the same path: build, onInit, wrap in a DialogView, show, let the
// events run, then measure. The sizes are in logical pixels throughout.
TEST(HiDpiFit, EveryDialogFitsAScaledScreenWithItsButtonsWholeInView) {
    QApplication& app = scaledApp();
    QRect screen = app.primaryScreen()->availableGeometry();
    // 1280 / 2 = 640 and 1024 / 2 = 512. If the scale or the screen file had not taken effect, the
    // checks below would measure another screen, so the test stops here.
    ASSERT_EQ(screen.size(), QSize(640, 512));
    // The dialogs' files (modem.dat, the dialing directory) go to a directory
    // of the test's own, never into the current one.
    kv::test::TempDir work{"kv_hidpi_"};
    setDialWorkingDirectory(work.slashed());
    setSetupDefaults(setup, "/tmp/");
    keyMapFileName = "/tmp/kv_hidpi_" + std::to_string(getpid()) + ".map";
    loadKeyMap();
    const Case cases[] = {
        {"Port Setup", make<PortSetupDialog>()},
        {"Device Open Error", make<DeviceOpenErrorDialog>()},
        {"Protocol Setup", make<ProtocolSetupDialog>()},
        {"Paths Setup", make<PathsSetupDialog>()},
        {"Screen Setup", make<ScreenSetupDialog>()},
        {"Setup - Terminal", make<TerminalSetupDialog>()},
        {"Keyboard Macros", make<MacrosSetupDialog>()},
        {"Dialing Directory Setup", make<DialSetupDialog>()},
        {"Status Line Setup", make<StatusLineSetupDialog>()},
        {"Kavrix Prompts", make<PromptsSetupDialog>()},
        {"Multimedia Setup", make<MultimediaSetupDialog>()},
        {"Key Map", make<KeyMapDialog>()},
        {"Dialing Directory", make<DirectoryDialog>()},
        {"Dialing", make<DialingDialog>()},
        {"Transfer Statistics", make<TransferStatisticsDialog>()},
        {"Modem", make<ModemSetupDialog>()},
        {"Modem Configuration", make<ModemConfigDialog>()},
        {"Dial Info", [] { return std::make_unique<DialInfoDialog>(0); }},
        {"Entry Name", [] { return std::make_unique<NameDialog>(1, "Name"); }},
        {"Download Protocol", [] { return std::make_unique<ProtocolDialog>(true); }},
        {"Upload Protocol", [] { return std::make_unique<ProtocolDialog>(false); }},
        {"FTP", [] { return std::make_unique<FtpOptionsDialog>(0); }},
        {"Scroll-back Search", make<ScrollSearchDialog>()},
        {"Scroll-back Colours", make<ScrollColorDialog>()},
        {"Product Information", make<ProductInfoDialog>()},
        {"Enter File Name", make<EnterFileNameDialog>()},
        {"IND$FILE Names", make<IndFileNamesDialog>()},
        {"Popup Menu", make<PopupMenuDialog>()},
        {"Script Generator", make<GeneratorDialog>()},
        // As reopened while a script runs: it shows, and no interpreter starts.
        // The line shown is as long as a script line may be.
        {"Script", [] {
             // These globals stay set after the lambda returns, since the dialog is still to be
             // initialised and shown. They are put back after the loop.
             scriptDepth = 1;
             setCurrentScriptName("a-logon-script-with-a-long-name.scr");
             auto d = std::make_unique<ScriptDialog>();
             // The line comes to 9 + 120 + 1 + 120 + 1 = 251 characters, with a single blank in
             // its long part where it could be broken.
             d->ctl(SD_LINE).text = "waitfor \"" + std::string(120, 'x') + " " + std::string(120, 'y') + "\"";
             return d;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Dialog> d = c.make();
        // onInit comes before the view, which is therefore built over a dialog that has already
        // filled its controls.
        d->onInit();
        // The view refers to the dialog. Being declared after it, the view is destroyed first.
        DialogView v(*d, nullptr);
        v.show();
        // Showing only queues part of the work; the layout and resize events have to run before
        // the geometry means anything.
        app.processEvents();
        QRect frame = v.frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height() << " at " << frame.x() << ","
                                            << frame.y();
        for (QPushButton* b : v.findChildren<QPushButton*>()) {
            // isVisibleTo skips buttons the dialog has hidden on purpose, without depending on
            // whether the view itself is on the screen.
            if (!b->isVisibleTo(&v)) continue;
            std::string text = b->text().toStdString();
            // Whole in view, unless it sits among the fields that scroll (a
            // Browse button, reached by scrolling).
            bool scrolls = false;
            // Climbs from the button's parent up to the view. One scroll area anywhere on the way
            // is enough, however deeply the button is nested in it.
            for (QWidget* p = b->parentWidget(); p && p != &v; p = p->parentWidget())
                scrolls = scrolls || qobject_cast<QScrollArea*>(p);
            if (!scrolls) {
                // The visible region loses what an ancestor clips away, so a button cut at an edge
                // has a smaller bounding rectangle than its own.
                EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << text;
                // mapTo turns the button's corner into the view's coordinates, which also works
                // for a button inside nested widgets.
                EXPECT_TRUE(v.rect().contains(QRect(b->mapTo(&v, QPoint(0, 0)), b->size()))) << text;
            }
            // The caption is not cut either.
            QString caption = b->text().remove('&');
            // The '&' that marks a shortcut letter is not drawn, so it was taken out before
            // measuring. With flags 0 a line break counts, and a caption of two lines needs the
            // height of both.
            QSizeF need = QFontMetricsF(b->font()).size(0, caption);
            EXPECT_LE(need.width(), b->width()) << text;
            EXPECT_LE(need.height(), b->height()) << text;
        }
        d->dismiss(DID_CANCEL);
    }
    // The script state, key map and working directory are global, so they are put back for the
    // tests that run later in this process.
    scriptDepth = 0;
    setCurrentScriptName("");
    freeKeyMap();
    std::remove(keyMapFileName.c_str());
    setDialWorkingDirectory("");
}

// Four entries are written to the global directory and saved in a temporary place, then the dialog
// is opened on them and its table is measured column by column.
TEST(HiDpiFit, TheDialingDirectoryShowsEveryColumnOnAScaledScreenWithoutScrollingSideways) {
    QApplication& app = scaledApp();
    kv::test::TempDir work{"kv_hidpi_"};
    setDialWorkingDirectory(work.slashed());
    setSetupDefaults(setup, "/tmp/");
    const char* names[][3] = {{"Test Board", "555-0100", "Default"}, {"Library BBS", "555-0199", "ttyUSB0"},
                              {"Weather", "555-0123", "Default"}, {"Demo host", "5550100", "VMODEM"}};
    for (int i = 0; i < 4; ++i) {
        initNewEntry(dialDirectory[i], names[i][0]);
        setText(dialDirectory[i].number, names[i][1]);
        setText(dialDirectory[i].device, names[i][2]);
        // Gives 0, 2, 4 and 1 calls, so the rows are in no sorted order by this column.
        dialDirectory[i].timesCalled = static_cast<std::uint16_t>(i * 7 % 5);
        // 86400 seconds make a day, so each entry was last called three days before the one above
        // it.
        dialDirectory[i].lastCalled = 1798000000 - i * 86400 * 3;
    }
    ASSERT_TRUE(rewriteDirectoryInOrder());
    {
        // The dialog and its view live in this block and are gone before the global entries are
        // cleared below.
        DirectoryDialog d;
        d.onInit();
        DialogView v(d, nullptr);
        v.show();
        app.processEvents();
        auto* table = v.findChild<DialogTable*>();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->columnCount(), 5);
        // A scroll bar whose maximum is 0 has nowhere to go: the columns together are no wider
        // than the viewport.
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
        // Every column lies inside the table's visible part, its title and
        // its widest cell whole.
        QHeaderView* head = table->horizontalHeader();
        for (int col = 0; col < table->columnCount(); ++col) {
            SCOPED_TRACE(table->horizontalHeaderItem(col)->text().toStdString());
            int left = head->sectionViewportPosition(col);
            EXPECT_GE(left, 0);
            EXPECT_LE(left + head->sectionSize(col), table->viewport()->width());
            // The comparison is strict: a text exactly as wide as its column fails, because the
            // cell would have no room left around it.
            for (int row = 0; row < table->rowCount(); ++row)
                EXPECT_LT(table->fontMetrics().horizontalAdvance(table->item(row, col)->text()), head->sectionSize(col));
            // The size hint covers the title together with the header's own margins.
            EXPECT_GE(head->sectionSize(col), head->sectionSizeHint(col));
        }
        // The fields beside or below the table do not scroll sideways either.
        auto* body = v.findChild<QScrollArea*>("dialogBody");
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->horizontalScrollBar()->maximum(), 0);
        // The fields are below the table here, and the divider between them
        // can be moved to give the table more rows.
        auto* split = v.findChild<QSplitter*>("tableSplitter");
        ASSERT_NE(split, nullptr);
        // For a splitter, Vertical means that the widgets are stacked; the divider between them
        // runs across.
        EXPECT_EQ(split->orientation(), Qt::Vertical);
        EXPECT_EQ(split->widget(0), table);
        EXPECT_EQ(split->widget(1), body);
        const int before = table->height();
        QList<int> sizes = split->sizes();
        // Moves 40 pixels from the fields to the table and keeps the sum the same. The splitter
        // may still respect minimum sizes, so the check below asks only that the table grew.
        split->setSizes({sizes[0] + 40, sizes[1] - 40});
        app.processEvents();
        EXPECT_GT(table->height(), before);
        d.dismiss(DID_CANCEL);
    }
    for (int i = 0; i < 4; ++i) dialDirectory[i] = DialEntry{};
    setDialWorkingDirectory("");
}

// The stored place of 900, 600 lies beyond 640 x 512 in both directions, so the view has to move
// the dialog to pass. openAt is set before onInit and before the view is made.
TEST(HiDpiFit, ADialogStoredAtAPlaceOutsideTheScaledScreenOpensInsideIt) {
    QApplication& app = scaledApp();
    QRect screen = app.primaryScreen()->availableGeometry();
    setSetupDefaults(setup, "/tmp/");
    PromptsSetupDialog d;
    // Where it was left on the right of a 1280 x 1024 screen at scale 1.
    d.openAt = {true, 900, 600, 0, 0, false};
    d.onInit();
    DialogView v(d, nullptr);
    v.show();
    app.processEvents();
    EXPECT_TRUE(screen.contains(v.frameGeometry())) << v.frameGeometry().x() << "," << v.frameGeometry().y();
}

TEST(HiDpiFit, PicturesAreDrawnForTheScreensPixels) {
    // A QPixmap needs a running application, and the ratio of 2 comes from the scale set there.
    scaledApp();
    QPixmap idle = pictureFor("dial.idle");
    EXPECT_EQ(idle.devicePixelRatio(), 2.0);
    EXPECT_EQ(idle.size(), QSize(128, 128));
    EXPECT_EQ(idle.deviceIndependentSize().toSize(), QSize(64, 64));
    // Drawn, not enlarged: a scale-1 drawing doubled would repeat each pixel in
    // 2 x 2 blocks; the drawing at this ratio has edges inside the blocks.
    QImage img = idle.toImage();
    // Counts the 2 x 2 blocks in which the first pixel differs from its right or lower neighbour.
    // The 128 x 128 image has 64 x 64 = 4096 blocks, and a doubled drawing would score 0. The
    // steps of two start at 0 because doubled blocks would begin at even coordinates.
    int split = 0;
    for (int y = 0; y + 1 < img.height(); y += 2)
        for (int x = 0; x + 1 < img.width(); x += 2)
            if (img.pixel(x, y) != img.pixel(x + 1, y) || img.pixel(x, y) != img.pixel(x, y + 1)) ++split;
    EXPECT_GT(split, 50);
}

TEST(HiDpiFit, TheMainWindowFitsAScaledScreenNewOrFromAPlaceStoredAtScaleOne) {
    QApplication& app = scaledApp();
    QRect screen = app.primaryScreen()->availableGeometry();
    // The first turn passes a default FramePlacement, the second a stored one that is larger than
    // the scaled screen both ways, 760 against 640 and 620 against 512. Moving the window is not
    // enough there; it must shrink too.
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored place" : "first start");
        QtShell shell(scaledHost());
        // The window needs a queue handle to send its messages to; this handler answers each with
        // 0.
        shell.createMainWindow(mainQueue().registerWindow([](const Message&) { return MRESULT(0); }));
        FramePlacement place;
        // The y of the stored place counts up from the bottom edge: 1024 - 40 - 620 = 364, so the
        // top of the window is at 984, 40 below the top of the screen.
        if (stored) {
            // 760 x 620 at the top left of a 1280 x 1024 screen at scale 1.
            place = {true, 40, 1024 - 40 - 620, 760, 620, 0};
        }
        shell.showMainWindow(place);
        app.processEvents();
        QRect frame = shell.mainWindow()->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height() << " at " << frame.x() << ","
                                            << frame.y();
        shell.destroyWindows();
    }
}

}  // namespace
