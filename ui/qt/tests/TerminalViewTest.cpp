#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QUrl>
#include <QPaintEvent>
#include <QScrollBar>

#include "config/Setup.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/Terminal.h"
#include "ui/Hub.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"
#include "ui/qt/DesktopHooks.h"
#include "ui/qt/ScreenBridge.h"
#include "ui/qt/TerminalView.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

class TerminalViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        kvtest::app();
        savedSetup = setup;
        setup.textAttribute = 0x17;
        setup.backgroundColor = 1;
        screen.create();
        view = std::make_unique<TerminalView>(term);
        // 80 whole cells and half a cell more: the strip on the right shows the background colour.
        view->resize(80 * view->cellWidth() + view->cellWidth() / 2 + view->verticalScrollBar()->sizeHint().width(),
                     25 * view->cellHeight() + view->horizontalScrollBar()->sizeHint().height());
        view->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        view.reset();
        setup = savedSetup;
    }
    QColor at(const QImage& img, int row, int column, int dx, int dy) {
        return img.pixelColor(column * view->cellWidth() + dx, row * view->cellHeight() + dy);
    }
    // True when some pixel of the cell has that colour (the glyph).
    bool cellHas(const QImage& img, int row, int column, QColor c) {
        for (int y = 0; y < view->cellHeight(); ++y)
            for (int x = 0; x < view->cellWidth(); ++x)
                if (at(img, row, column, x, y) == c) return true;
        return false;
    }
    void mouse(QEvent::Type type, int row, int column, Qt::MouseButtons buttons) {
        QPointF p(column * view->cellWidth() + view->cellWidth() / 2, row * view->cellHeight() + view->cellHeight() / 2);
        QMouseEvent e(type, p, view->viewport()->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &e);
    }
    kv::Setup savedSetup;
    TerminalWindow term;
    std::unique_ptr<TerminalView> view;
};

TEST_F(TerminalViewTest, PaintsCellColoursFromTheAttributeByteAndTheBackgroundStrip) {
    ASSERT_GE(term.visibleColumns(), 80);
    screenWrite(0, 0, "AB", 0x1E);   // yellow on blue
    screenWrite(2, 5, "X", 0xC0);    // black on light red (bit 7: bright background)
    screenWrite(1, 3, " ", 0x20);    // a blank on green
    QImage img = view->renderViewport();
    EXPECT_TRUE(cellHas(img, 0, 0, QColor(255, 255, 85)));
    EXPECT_TRUE(cellHas(img, 0, 1, QColor(255, 255, 85)));
    EXPECT_EQ(at(img, 0, 0, 0, 0), QColor(0, 0, 170));
    EXPECT_EQ(at(img, 2, 5, 0, 0), QColor(255, 85, 85));
    EXPECT_TRUE(cellHas(img, 2, 5, QColor(0, 0, 0)));
    EXPECT_EQ(at(img, 1, 3, 1, 1), QColor(0, 170, 0));
    EXPECT_FALSE(cellHas(img, 1, 4, QColor(0, 170, 0)));  // the neighbour keeps the default blue
    // Right of the last whole cell: Setup.backgroundColor 1, dark blue.
    int stripX = term.visibleColumns() * view->cellWidth() + 1;
    ASSERT_LT(stripX, img.width());
    EXPECT_EQ(img.pixelColor(stripX, 3), QColor(0, 0, 128));
    EXPECT_EQ(img.pixelColor(stripX, img.height() - 1), QColor(0, 0, 128));
}

// Records the regions the viewport is asked to paint.
class PaintSpy : public QObject {
public:
    QRegion painted;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(e)->region();
            ++paints;
        }
        return false;
    }
};

// Runs the event loop long enough for the next frame's paint.
void settle() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST_F(TerminalViewTest, ACellRunChangeRepaintsOnlyThatRun) {
    PaintSpy spy;
    view->viewport()->installEventFilter(&spy);
    for (int i = 0; i < 4; ++i) settle();  // activation and focus repaint all of it first
    spy.painted = QRegion();
    screenWrite(4, 10, "ZZ", 0x4F);
    settle();
    QRect run(10 * view->cellWidth(), 4 * view->cellHeight(), 2 * view->cellWidth(), view->cellHeight());
    EXPECT_EQ(spy.painted.boundingRect(), run);
    // A received chunk goes through the terminal window; without a moved view it adds nothing.
    spy.painted = QRegion();
    term.received(reinterpret_cast<const std::uint8_t*>(""), 0);
    settle();
    EXPECT_TRUE(spy.painted.isEmpty()) << spy.painted.boundingRect().x() << "," << spy.painted.boundingRect().y() << " "
                                       << spy.painted.boundingRect().width() << "x" << spy.painted.boundingRect().height();
    view->viewport()->removeEventFilter(&spy);
}

TEST_F(TerminalViewTest, ManyChangesInOneFrameArePaintedOnceAndOnlyWhereTheyAre) {
    PaintSpy spy;
    view->viewport()->installEventFilter(&spy);
    settle();
    spy.paints = 0;
    spy.painted = QRegion();
    // A burst of writes, each followed by the event loop as the received chunks are.
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 50; ++i) {
        screenWrite(2 + i % 3, 5, "burst", 0x1E);
        QApplication::processEvents();
    }
    settle();
    // At most one paint a frame (16 ms), however slow the machine is.
    EXPECT_LE(spy.paints, int(burst.elapsed() / 16) + 2);
    EXPECT_LT(spy.paints, 50);
    EXPECT_GE(spy.paints, 1);
    EXPECT_EQ(spy.painted.boundingRect(), QRect(5 * view->cellWidth(), 2 * view->cellHeight(), 5 * view->cellWidth(),
                                                3 * view->cellHeight()));
    view->viewport()->removeEventFilter(&spy);
}

TEST_F(TerminalViewTest, DraggingEitherWaySelectsTheSameRectangleAndPaintsItHighlighted) {
    screenWrite(3, 4, "HELLO", 0x1F);
    mouse(QEvent::MouseButtonPress, 6, 12, Qt::LeftButton);
    mouse(QEvent::MouseMove, 4, 8, Qt::LeftButton);
    mouse(QEvent::MouseMove, 2, 3, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 2, 3, Qt::NoButton);
    ASSERT_TRUE(term.hasSelection());
    CellRect upward = term.selection();
    statusHint = 4;  // "Capture Text" from the bar: moving over the terminal brings the date back
    mouse(QEvent::MouseMove, 9, 9, Qt::NoButton);
    EXPECT_EQ(statusHint, 0);
    QImage img = view->renderViewport();
    EXPECT_EQ(at(img, 3, 4, 0, 0), QColor(170, 170, 170));        // 0x70: white background
    EXPECT_TRUE(cellHas(img, 3, 4, QColor(0, 0, 0)));            // black text
    EXPECT_EQ(at(img, 1, 4, 0, 0), QColor(0, 0, 170));            // outside: as written

    // A click while a selection is present only removes it.
    mouse(QEvent::MouseButtonPress, 10, 10, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 10, 10, Qt::NoButton);
    EXPECT_FALSE(term.hasSelection());
    EXPECT_EQ(at(view->renderViewport(), 3, 4, 0, 0), QColor(0, 0, 170));

    mouse(QEvent::MouseButtonPress, 2, 3, Qt::LeftButton);
    mouse(QEvent::MouseMove, 6, 12, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 6, 12, Qt::NoButton);
    ASSERT_TRUE(term.hasSelection());
    EXPECT_EQ(term.selection(), upward);
    EXPECT_EQ(upward.left, 3);
    EXPECT_EQ(upward.right, 12);
    EXPECT_EQ(upward.top, 2);
    EXPECT_EQ(upward.bottom, 6);
}

TEST_F(TerminalViewTest, DraggingBelowTheWindowKeepsScrollingUntilTheButtonIsReleased) {
    kvtest::ScriptedHost host;
    setUi(&host);
    term.create();  // timers go to its window through the main queue
    mouse(QEvent::MouseButtonPress, 5, 5, Qt::LeftButton);
    QPointF below(40, view->viewport()->height() + 30);
    QMouseEvent move(QEvent::MouseMove, below, view->viewport()->mapToGlobal(below), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QElapsedTimer t;
    t.start();
    while (term.originRow() < 5 && t.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(term.originRow(), 5);  // one line per 50 ms tick
    EXPECT_TRUE(term.selecting());
    QMouseEvent up(QEvent::MouseButtonRelease, below, view->viewport()->mapToGlobal(below), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &up);
    int stopped = term.originRow();
    t.restart();
    while (t.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(term.originRow(), stopped);
    EXPECT_EQ(term.selection().top, 5);
    EXPECT_GE(term.selection().bottom, stopped + term.visibleRows() - 1);
    term.destroy();
    setUi(nullptr);
}

TEST_F(TerminalViewTest, DroppedLocalFilesGoToTheDropHandler) {
    std::vector<std::pair<int, bool>> calls;
    std::vector<std::string> dropped;
    desktopDrop = [&](int target, const std::vector<std::string>& paths, bool drop) {
        calls.emplace_back(target, drop);
        if (drop) dropped = paths;
        return true;
    };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/a.zip"), QUrl("http://example.invalid/x")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    desktopDrop = nullptr;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(0, false));
    EXPECT_EQ(calls[1], std::make_pair(0, true));
    EXPECT_EQ(dropped, std::vector<std::string>{"/tmp/a.zip"});  // only local files
}

TEST_F(TerminalViewTest, DoubleClickSelectsTheWordAndSendsNothing) {
    std::string sent;
    auto savedWrite = hubHooks.writeBytes;
    auto savedOpen = hubHooks.portIsOpen;
    hubHooks.writeBytes = [&](const std::string& b) { sent += b; };
    hubHooks.portIsOpen = [] { return true; };
    std::string savedXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", kvtest::tempDir().c_str(), 1);  // no profile: the option is off
    screenWrite(7, 18, "cd /tmp/Adir now", 0x07);
    mouse(QEvent::MouseButtonPress, 7, 25, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 7, 25, Qt::NoButton);
    EXPECT_FALSE(term.hasSelection());  // the single click left nothing
    mouse(QEvent::MouseButtonDblClick, 7, 25, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 7, 25, Qt::NoButton);
    hubHooks.writeBytes = savedWrite;
    hubHooks.portIsOpen = savedOpen;
    if (savedXdg.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    EXPECT_EQ(sent, "");
    ASSERT_TRUE(term.hasSelection());
    EXPECT_EQ(term.selection(), (CellRect{21, 7, 29, 7}));  // "/tmp/Adir"
}

TEST_F(TerminalViewTest, TheHorizontalBarShowsOnlyWhileTheLineIsWiderThanTheWindow) {
    settle();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());  // 80 columns fit
    view->resize(60 * view->cellWidth(), view->height());
    settle();
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible()) << view->horizontalScrollBar()->maximum() << " cols "
                                                           << term.visibleColumns() << " vp " << view->viewport()->width();
}

TEST_F(TerminalViewTest, TheWheelScrollsTheViewThreeRowsANotch) {
    term.setOrigin(30, 0);
    auto wheel = [&](int delta) {
        QPointF p(40, 40);
        QWheelEvent e(p, view->viewport()->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &e);
    };
    wheel(120);  // away from the user: up, towards the rows above
    EXPECT_EQ(term.originRow(), 27);
    wheel(-240);
    EXPECT_EQ(term.originRow(), 33);
    wheel(60);  // half a notch waits for the other half
    EXPECT_EQ(term.originRow(), 33);
    wheel(60);
    EXPECT_EQ(term.originRow(), 30);
    EXPECT_EQ(view->verticalScrollBar()->value(), 30);
}

TEST_F(TerminalViewTest, ScrollBarsFollowTheViewAndMoveIt) {
    QScrollBar* v = view->verticalScrollBar();
    EXPECT_EQ(v->maximum(), term.verticalScrollBar().maximum);
    EXPECT_EQ(v->pageStep(), term.visibleRows());
    v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QApplication::processEvents();
    EXPECT_EQ(term.originRow(), term.visibleRows());
    EXPECT_EQ(v->value(), term.originRow());
}

// After CSI ? 3 h the 132-column screen is wider than the window: the
// horizontal scroll bar reaches columns 81 … 132; underlined cells show a line.
TEST_F(TerminalViewTest, ColumnsPast80CanBeScrolledToAndUnderlineIsDrawn) {
    setup.textAttribute = 0x07;
    StartTerminal(EMULATION_VT100);
    std::string bytes = "\x1b[?3h\x1b[1;120HW\x1b[2;1H\x1b[4m \x1b[m";
    FeedReceived(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    settle();  // the scroll bars follow at the next frame
    QScrollBar* h = view->horizontalScrollBar();
    ASSERT_EQ(h->maximum(), 132 - term.visibleColumns());
    QImage img = view->renderViewport();
    bool line = false;
    for (int x = 0; x < view->cellWidth(); ++x) line = line || at(img, 1, 0, x, view->cellHeight() - 2) == QColor(170, 170, 170) ||
                                                        at(img, 1, 0, x, view->cellHeight() - 3) == QColor(170, 170, 170);
    EXPECT_TRUE(line);
    for (int i = 0; i < 20; ++i) h->triggerAction(QAbstractSlider::SliderPageStepAdd);
    settle();  // the scroll bars follow at the next frame
    EXPECT_EQ(term.originColumn(), 132 - term.visibleColumns());
    img = view->renderViewport();
    EXPECT_TRUE(cellHas(img, 0, 119 - term.originColumn(), QColor(170, 170, 170)));
    std::string back = "\x1b[?3l";
    FeedReceived(reinterpret_cast<const std::uint8_t*>(back.data()), back.size());
    settle();  // the scroll bars follow at the next frame
    EXPECT_EQ(term.originColumn(), 0);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
}

}  // namespace

namespace {

TEST_F(TerminalViewTest, VtKeypadFollowsNumLockAsTheKeysShowIt) {
    setup.emulation = EMULATION_VT100;
    view->setFocus();
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(view.get(), &focus);
    EXPECT_EQ(setup.keypadApplication, 0);  // taken as on: digits
    auto press = [&](int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
        QKeyEvent e(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(view.get(), &e);
    };
    press(Qt::Key_NumLock, Qt::NoModifier);  // now off: the application keypad
    EXPECT_EQ(setup.keypadApplication, 1);
    press(Qt::Key_NumLock, Qt::NoModifier);  // on again: numeric
    EXPECT_EQ(setup.keypadApplication, 0);
    // A keypad cursor key shows the lock is really off.
    press(Qt::Key_End, Qt::KeypadModifier);
    EXPECT_EQ(setup.keypadApplication, 1);
    press(Qt::Key_1, Qt::KeypadModifier, "1");
    EXPECT_EQ(setup.keypadApplication, 0);
}

// Whatever the window's height (whole rows or a part of one more) and with or
// without automatic scrolling, a resize leaves the cursor's row wholly inside
// the view.
TEST_F(TerminalViewTest, TheCursorRowIsWhollyShownAfterAnyResize) {
    StartTerminal(EMULATION_ANSI);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + "\r\n";
    FeedReceived(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const int ch = view->cellHeight();
    const int bars = view->height() - view->viewport()->height();
    for (int automatic : {1, 0}) {
        setup.autoVerticalScroll = static_cast<std::uint16_t>(automatic);
        for (int extra : {0, 1, ch / 2, ch - 1}) {
            for (int rows : {20, 24, 31}) {
                view->resize(view->width(), rows * ch + extra + bars);
                QApplication::processEvents();
                const int shownRow = screen.cursorRow - term.originRow();
                EXPECT_GE(shownRow, 0) << automatic << " " << rows << " " << extra;
                EXPECT_LE((shownRow + 1) * ch, view->viewport()->height()) << automatic << " " << rows << " " << extra;
            }
        }
    }
}

// The window's shortcut map offers a key to the focus widget first: the
// terminal asks for Page Up / Page Down as key presses, so the emulation's
// key translation decides rather than the menu's own shortcut.
TEST_F(TerminalViewTest, PageKeysGoToTheKeyTranslationBeforeTheMenusShortcuts) {
    const struct { int key; Qt::KeyboardModifiers mods; bool taken; } cases[] = {
        {Qt::Key_PageUp, Qt::NoModifier, true},
        {Qt::Key_PageDown, Qt::ShiftModifier, true},
        {Qt::Key_PageUp, Qt::AltModifier, false},
        {Qt::Key_F2, Qt::NoModifier, false},
    };
    for (const auto& c : cases) {
        QKeyEvent e(QEvent::ShortcutOverride, c.key, c.mods);
        e.ignore();
        QApplication::sendEvent(view.get(), &e);
        EXPECT_EQ(e.isAccepted(), c.taken) << c.key;
    }
}

}  // namespace
