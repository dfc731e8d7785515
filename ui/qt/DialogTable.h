// The widget of a dialog model's table: the rows in the model's sort order,
// a click on a column title to sort, double-click or Enter to activate the
// highlighted row. Rows are always reported as the model counts them.
#pragma once
#include <QTableWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dialog.h"

namespace kv {

class DialogTable : public QTableWidget {
    Q_OBJECT
public:
    DialogTable(const Control& c, QWidget* parent);

    // Shows the model's columns, rows (in tableOrder), selection and highlight.
    void showModel(const Control& c);
    // Copies the selection and the highlighted row into the model.
    void readInto(Control& c) const;
    // The model row shown at a view row (-1 when none).
    int modelRow(int viewRow) const;
    // Wide enough for every column, a dozen rows high.
    QSize sizeHint() const override;
    // At least the first two columns.
    QSize minimumSizeHint() const override;
    // The columns at the width of their contents, or narrower (text elided)
    // so that all of them fit the visible width.
    void fitColumns();

    // What the user did: NOTIFY_SELECTED, NOTIFY_DOUBLECLICK, NOTIFY_ENTER, or
    // NOTIFY_SORTED with the column clicked.
    std::function<void(int notify, int column)> report;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Frame, scroll bar and the first `count` columns at their contents' width.
    int widthOfColumns(int count) const;

    std::vector<int> natural_;  // each column's width for its contents
    std::vector<int> order_;  // view row -> model row
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace kv
