/*
 * Finds a dialog's controls by id and works out the order in which a table's rows are shown.
 * Sorting never moves the rows: sortTableBy only records column and direction, and tableOrder
 * builds a list of row indexes from them at each call, so a selection that names rows by index
 * stays valid.
 */
#include "platform/Dialog.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <strings.h>

namespace kv {

// The reference points into the controls vector, so adding another control can invalidate it.
Control& Dialog::ctl(int id) {
    for (auto& c : controls)
        if (c.id == id) return c;
    Control c;
    c.id = id;
    controls.push_back(c);
    return controls.back();
}

const Control* Dialog::find(int id) const {
    for (const auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

namespace {

// The whole text must parse: "12" passes, while "12 KB" stops at the blank and fails.
bool numberText(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == 0;
}

// A row shorter than the titles reads as having empty cells at its end.
const std::string& cell(const Control& t, int row, int column) {
    static const std::string none;
    const auto& r = t.rows[static_cast<std::size_t>(row)];
    return column < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(column)] : none;
}

}  // namespace

bool tableColumnIsNumeric(const Control& t, int column) {
    if (column < 0 || column >= static_cast<int>(t.numberColumns.size()) || !t.numberColumns[static_cast<std::size_t>(column)])
        return false;
    double v = 0;
    for (int r = 0; r < static_cast<int>(t.rows.size()); ++r)
        if (!cell(t, r, column).empty() && !numberText(cell(t, r, column), v)) return false;
    return true;
}

std::vector<int> tableOrder(const Control& t) {
    std::vector<int> order(t.rows.size());
    std::iota(order.begin(), order.end(), 0);
    int col = t.sortColumn;
    if (col < 0 || col >= static_cast<int>(t.columns.size())) return order;
    // One kind of comparison for the whole column keeps the order consistent.
    bool numeric = tableColumnIsNumeric(t, col);
    auto less = [&](int a, int b) {
        const std::string &x = cell(t, a, col), &y = cell(t, b, col);
        if (numeric) {
            double dx = 0, dy = 0;
            bool hx = numberText(x, dx), hy = numberText(y, dy);
            if (hx != hy) return !hx;  // empty cells first
            return dx < dy;
        }
        return strcasecmp(x.c_str(), y.c_str()) < 0;
    };
    // Descending order swaps the arguments instead of reversing the result, so equal rows keep
    // their own order both ways.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return t.sortDescending ? less(b, a) : less(a, b); });
    return order;
}

void sortTableBy(Control& t, int column) {
    if (column < 0 || column >= static_cast<int>(t.columns.size())) return;
    t.sortDescending = t.sortColumn == column ? !t.sortDescending : false;
    t.sortColumn = column;
}

}  // namespace kv
