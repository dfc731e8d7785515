// The order a dialog table shows its rows in, and a click on a column title.
#include <gtest/gtest.h>

#include "platform/Dialog.h"

namespace kv {
namespace {

Control table() {
    Control t;
    t.type = ControlType::Table;
    t.columns = {"Name", "Calls", "Last"};
    t.numberColumns = {false, true, false};
    t.rows = {{"delta", "10", "2026-01-05 10:00"},
              {"Bravo", "9", ""},
              {"alpha", "", "2025-12-31 23:59"},
              {"Charlie", "9", "2026-01-05 10:00"}};
    return t;
}

TEST(DialogTable, RowsAreShownByTheSortColumnWithEqualCellsInTheirOwnOrder) {
    struct Case { int column; bool descending; std::vector<int> order; };
    for (const Case& c : {
             Case{-1, false, {0, 1, 2, 3}},  // no sort column: the rows' own order
             Case{0, false, {2, 1, 3, 0}},   // text without regard to case
             Case{0, true, {0, 3, 1, 2}},
             Case{1, false, {2, 1, 3, 0}},   // numbers: 9 before 10, the empty cell first
             Case{1, true, {0, 1, 3, 2}},    // equal 9s stay in their order both ways
             Case{2, false, {1, 2, 0, 3}},   // dates year first sort as text
             Case{7, false, {0, 1, 2, 3}},   // a column that is not there
         }) {
        Control t = table();
        t.sortColumn = c.column;
        t.sortDescending = c.descending;
        EXPECT_EQ(tableOrder(t), c.order) << c.column << (c.descending ? " descending" : "");
    }
    // A number column with a cell that is no number sorts all its cells as
    // text, and so does a column of digits not marked as numbers.
    Control t = table();
    t.rows[1][1] = "9x";
    t.sortColumn = 1;
    EXPECT_EQ(tableOrder(t), (std::vector<int>{2, 0, 3, 1}));
    EXPECT_FALSE(tableColumnIsNumeric(t, 1));
    t = table();
    t.numberColumns = {};
    t.sortColumn = 1;
    EXPECT_EQ(tableOrder(t), (std::vector<int>{2, 0, 1, 3}));
}

TEST(DialogTable, AClickOnATitleSortsByItAndASecondClickTurnsTheOrderRound) {
    Control t = table();
    t.selection = {3};
    sortTableBy(t, 1);
    EXPECT_EQ(t.sortColumn, 1);
    EXPECT_FALSE(t.sortDescending);
    sortTableBy(t, 1);
    EXPECT_TRUE(t.sortDescending);
    sortTableBy(t, 0);
    EXPECT_EQ(t.sortColumn, 0);
    EXPECT_FALSE(t.sortDescending);
    sortTableBy(t, 5);  // no such column: nothing changes
    EXPECT_EQ(t.sortColumn, 0);
    // Rows keep their numbers: the selection names the same row.
    EXPECT_EQ(t.selection, (std::vector<int>{3}));
    EXPECT_EQ(t.rows[3][0], "Charlie");
}

}  // namespace
}  // namespace kv
