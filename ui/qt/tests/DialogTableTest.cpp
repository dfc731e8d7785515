// How a dialog model's table is drawn and how it answers the mouse and keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

#include "platform/Dialog.h"
#include "ui/qt/DialogTable.h"
#include "ui/qt/DialogView.h"
#include "ui/qt/tests/QtFixture.h"

using namespace kv;

namespace {

// A dialog that records what its table reports.
class TableDialog : public Dialog {
public:
    // The rows are chosen to tell sort orders apart. Compared by case, "alpha" would come after
    // "Charlie"; compared as text, "10" and "30" would come before "9".
    TableDialog() {
        Control& t = add({.id = 1, .type = ControlType::Table, .multipleSelection = true});
        // The reference is used up before the next add(), so nothing here relies on it staying
        // valid once more controls are added. Later code asks ctl(1) again.
        t.columns = {"Name", "Calls"};
        t.numberColumns = {false, true};
        t.rows = {{"delta", "10"}, {"Bravo", "9"}, {"alpha", "1"}, {"Charlie", "30"}};
        add({.id = 2, .type = ControlType::Entry, .label = "Number"});
        add({.id = 3, .type = ControlType::PushButton, .label = "~Dial", .isDefault = true});
    }
    // A copy of the table's state at the moment of the report, so that later changes to the
    // control do not alter what was seen.
    struct Seen { int notify; int highlighted; std::vector<int> selection; };
    std::vector<Seen> seen;
    int commands = 0;
    void onControl(int id, int notify) override {
        if (id == 1) seen.push_back({notify, ctl(1).selected, ctl(1).selection});
    }
    // Only the Dial button is counted, which lets a test show that a key did not press it. Other
    // commands keep the base class's handling.
    void onCommand(int id) override {
        if (id == 3) ++commands;
        else Dialog::onCommand(id);
    }
};

// The event goes straight to the widget and is handled before the call returns. On release the
// button is named as the cause but no longer as held down, as Qt reports it.
void mouse(QWidget* w, QEvent::Type type, QPoint at) {
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The header takes its mouse events on its viewport, and a title click counts only as a press and
// a release on the same section.
void clickTitle(DialogTable* t, int column) {
    QHeaderView* h = t->horizontalHeader();
    QPoint at(h->sectionViewportPosition(column) + 4, h->height() / 2);
    mouse(h->viewport(), QEvent::MouseButtonPress, at);
    mouse(h->viewport(), QEvent::MouseButtonRelease, at);
}

// Reads the first column from top to bottom as shown, which after a sort differs from the order of
// the model's rows.
QStringList names(DialogTable* t) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, 0)->text();
    return out;
}

TEST(DialogTableView, TitleClicksSortTheRowsAndTheSelectionStaysWithItsRow) {
    kvtest::app();
    TableDialog d;
    // The selection is set before the view is built, so the view has to take it over from the
    // model.
    d.ctl(1).selection = {3};
    d.ctl(1).selected = 3;
    DialogView v(d, nullptr);
    v.show();
    auto* table = v.findChild<DialogTable*>("ctl1");
    ASSERT_TRUE(table);
    EXPECT_EQ(names(table), (QStringList{"delta", "Bravo", "alpha", "Charlie"}));
    // The other fields stand beside the table.
    auto* number = v.findChild<QLineEdit*>("ctl2");
    ASSERT_TRUE(number);
    EXPECT_LT(table->mapTo(&v, QPoint(table->width(), 0)).x(), number->mapTo(&v, QPoint(0, 0)).x());

    clickTitle(table, 0);
    EXPECT_EQ(names(table), (QStringList{"alpha", "Bravo", "Charlie", "delta"}));
    EXPECT_EQ(d.ctl(1).sortColumn, 0);
    ASSERT_FALSE(d.seen.empty());
    EXPECT_EQ(d.seen.back().notify, NOTIFY_SORTED);
    // Selection indexes count the model's rows and stay the same through a sort. "Charlie" remains
    // 3 in the model while it moves from view row 3 to view row 2.
    EXPECT_EQ(d.seen.back().selection, (std::vector<int>{3}));
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows()[0].row(), 2);  // "Charlie" where it is now
    EXPECT_EQ(table->currentRow(), 2);

    // Numbers line up on the right, texts on the left.
    EXPECT_TRUE(table->item(0, 1)->textAlignment() & Qt::AlignRight);
    EXPECT_TRUE(table->item(0, 0)->textAlignment() & Qt::AlignLeft);
    clickTitle(table, 1);  // numbers, fewest first
    // By value the calls run 1, 9, 10, 30, while a comparison as text would put 9 last.
    EXPECT_EQ(names(table), (QStringList{"alpha", "Bravo", "delta", "Charlie"}));
    // A second click on the same title turns the order round, which brings "Charlie" with its 30
    // calls to row 0, still selected.
    clickTitle(table, 1);
    EXPECT_EQ(names(table), (QStringList{"Charlie", "delta", "Bravo", "alpha"}));
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), 1);
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(table->selectionModel()->selectedRows()[0].row(), 0);
}

TEST(DialogTableView, DoubleClickAndEnterActivateTheHighlightedRowAsTheModelCountsIt) {
    kvtest::app();
    TableDialog d;
    sortTableBy(d.ctl(1), 0);  // shown by name: view row 1 is model row 1 "Bravo", row 3 is "delta"
    DialogView v(d, nullptr);
    v.show();
    auto* table = v.findChild<DialogTable*>("ctl1");
    ASSERT_TRUE(table);
    // Sorted by name the view shows model rows 2, 1, 3, 0, so the bottom row "delta" is model row
    // 0.
    ASSERT_EQ(table->modelRow(3), 0);
    QPoint at = table->visualItemRect(table->item(3, 0)).center();
    // A double click reaches a widget as press, release, double click and release, so all four are
    // sent.
    mouse(table->viewport(), QEvent::MouseButtonPress, at);
    mouse(table->viewport(), QEvent::MouseButtonRelease, at);
    mouse(table->viewport(), QEvent::MouseButtonDblClick, at);
    mouse(table->viewport(), QEvent::MouseButtonRelease, at);
    ASSERT_FALSE(d.seen.empty());
    EXPECT_EQ(d.seen.back().notify, NOTIFY_DOUBLECLICK);
    EXPECT_EQ(d.seen.back().highlighted, 0);

    // Enter on the highlighted row activates it and presses no button.
    table->setFocus();
    // "Bravo" is row 1 both in the view and in the model. Dial is the default button, so an Enter
    // that got past the table would raise the command count.
    table->setCurrentCell(1, 0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(table, &enter);
    EXPECT_EQ(d.seen.back().notify, NOTIFY_ENTER);
    EXPECT_EQ(d.seen.back().highlighted, 1);
    EXPECT_EQ(d.commands, 0);
    // Moving the highlight is reported, so that the model can show that row.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(table, &down);
    EXPECT_EQ(d.seen.back().notify, NOTIFY_SELECTED);
    // The highlight moves to view row 2, which is "Charlie", and has to be reported as model row
    // 3.
    EXPECT_EQ(d.seen.back().highlighted, table->modelRow(2));
}

TEST(DialogTableView, ANarrowTableShrinksItsWidestColumnsSoThatEveryColumnStaysInView) {
    kvtest::app();
    Dialog d;
    Control& t = d.add({.id = 1, .type = ControlType::Table});
    t.columns = {"Name", "Number", "Last Called", "Times Called", "Device"};
    t.numberColumns = {false, false, false, true, false};
    t.rows = {{"A board with a rather long name", "555-0100", "2026-12-16 09:18", "1", "ttyUSB0"},
              {"Weather", "5550123", "", "12", "Default"}};
    // The table stands alone here, without a dialog view around it, so the model is shown by an
    // explicit call.
    DialogTable table(t, nullptr);
    table.showModel(t);
    QHeaderView* head = table.horizontalHeader();
    std::vector<int> natural;
    // These widths are taken before the table is fitted to a size, and serve as the measure for
    // the checks that follow.
    for (int col = 0; col < 5; ++col) natural.push_back(head->sectionSize(col));
    int total = 0;
    for (int w : natural) total += w;
    table.resize(table.sizeHint());
    table.show();
    // Sizes change only when the pending show and resize events are handled, so the events are run
    // before measuring.
    kvtest::app().processEvents();
    for (int col = 0; col < 5; ++col) EXPECT_EQ(head->sectionSize(col), natural[static_cast<std::size_t>(col)]) << col;

    // A fifth narrower than it asks for: the widest columns give up room, the
    // narrow "Number" and "Device" stay whole, nothing scrolls sideways.
    table.resize(table.sizeHint().width() - total / 5, table.height());
    kvtest::app().processEvents();
    int right = 0;
    for (int col = 0; col < 5; ++col) right = std::max(right, head->sectionViewportPosition(col) + head->sectionSize(col));
    EXPECT_LE(right, table.viewport()->width());
    // The columns must also fill the room they have. Up to 5 pixels may stay unused, one for each
    // of the 5 columns.
    EXPECT_GE(right, table.viewport()->width() - 5);
    EXPECT_LT(head->sectionSize(0), natural[0]);
    EXPECT_EQ(head->sectionSize(1), natural[1]);
    EXPECT_EQ(head->sectionSize(4), natural[4]);
    EXPECT_EQ(table.horizontalScrollBar()->maximum(), 0);
    // Wide again: every column at its own width.
    table.resize(table.sizeHint());
    kvtest::app().processEvents();
    for (int col = 0; col < 5; ++col) EXPECT_EQ(head->sectionSize(col), natural[static_cast<std::size_t>(col)]) << col;
}

}  // namespace
