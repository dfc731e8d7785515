// The font cell sizes the screen setup offers are the cells the terminal
// really draws with: choosing one gives exactly that cell, so a user can
// try another size and come back.
#include <gtest/gtest.h>

#include "config/Setup.h"
#include "term/ScreenBuffer.h"
#include "ui/TerminalWindow.h"
#include "ui/qt/TerminalView.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

TEST(FontCells, EveryOfferedCellIsTheCellTheTerminalThenUses) {
    kvtest::app();
    kv::Setup saved = setup;
    screen.create();
    TerminalWindow term;
    TerminalView view(term);
    auto sizes = terminalCellSizes();
    ASSERT_GE(sizes.size(), 4u);
    for (auto [width, height] : sizes) {
        // As the screen setup chooses it: the setup's cell, then the terminal's next look at it.
        setup.fontCellWidth = std::uint16_t(width);
        setup.fontCellHeight = std::uint16_t(height);
        ASSERT_TRUE(term.invalidate);
        term.invalidate();
        EXPECT_EQ(std::make_pair(view.cellWidth(), view.cellHeight()), std::make_pair(width, height));
        EXPECT_EQ(std::make_pair(int(setup.fontCellWidth), int(setup.fontCellHeight)), std::make_pair(width, height));
    }
    setup = saved;
}

}  // namespace

#include <QScrollBar>

#include "ui/qt/DialogFit.h"
#include "ui/qt/MainWindow.h"

namespace {

TEST(FontCells, TheMainWindowGrowsToKeepEightyColumnsAndShrinksBackToTheWidthTheUserGaveIt) {
    kvtest::app();
    kv::Setup saved = setup;
    screen.create();
    kvtest::ScriptedHost host;
    MainWindow w(host, 0);
    TerminalWindow term;
    auto* view = new TerminalView(term, w.client());
    w.client()->setTerminal(view);
    std::pair<int, int> first{view->cellWidth(), view->cellHeight()};
    int userWidth = 80 * first.first + 40;
    w.resize(userWidth, 500);
    w.show();
    QApplication::processEvents();
    // The next size up whose 80 columns still fit the screen.
    std::pair<int, int> bigger{0, 0};
    for (auto cell : terminalCellSizes())
        if (cell.first > view->cellWidth() && 80 * cell.first + 60 < screenRoom(&w).width()) bigger = cell;
    ASSERT_GT(bigger.first, 0);
    auto useCell = [&](std::pair<int, int> cell) {
        setup.fontCellWidth = std::uint16_t(cell.first);
        setup.fontCellHeight = std::uint16_t(cell.second);
        term.invalidate();
        QApplication::processEvents();
        EXPECT_EQ(view->cellWidth(), cell.first);
    };
    useCell(bigger);
    EXPECT_GE(view->width() - view->verticalScrollBar()->width(), 80 * bigger.first);
    int widened = w.width();
    EXPECT_GT(widened, userWidth);
    // The smaller font again: the window returns to the user's width.
    useCell(first);
    EXPECT_EQ(w.width(), userWidth);

    // A width set by hand is the user's from then on: shrinking stops there,
    // whether it was set before the font grew or while it was large.
    for (int byHand : {userWidth + 24, widened + 30}) {
        SCOPED_TRACE(byHand);
        w.resize(userWidth + 24, 500);
        useCell(bigger);
        if (byHand > widened) w.resize(byHand, 500);
        useCell(first);
        EXPECT_EQ(w.width(), byHand);
        w.resize(userWidth, 500);
    }
    delete view;
    setup = saved;
}

}  // namespace
