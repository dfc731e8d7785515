/*
 * Fills a table widget from a dialog control and hands the user's actions back through the report
 * callback. showModel caches the columns and rows and works out order_, the map from view row to
 * model row that modelRow and readInto use to turn a highlight or selection back into the model's
 * numbering. It also measures natural_, the width each column wants, from which fitColumns derives
 * the real widths on every resize. A click on a title only reports the column; the rows move when
 * showModel is next called with a different order.
 */
#include "ui/qt/DialogTable.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

#include "ui/qt/QtHost.h"

namespace kv {

DialogTable::DialogTable(const Control& c, QWidget* parent) : QTableWidget(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(c.multipleSelection ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    QHeaderView* head = horizontalHeader();
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(true);
    // Column -1 shows no arrow until showModel passes on the model's sort column.
    head->setSortIndicator(-1, Qt::AscendingOrder);
    head->setHighlightSections(false);
    connect(head, &QHeaderView::sectionClicked, this, [this](int column) {
        if (report) report(NOTIFY_SORTED, column);
    });
    // A new highlight is reported as a selection: the model may show that row.
    connect(this, &QTableWidget::itemSelectionChanged, this, [this] {
        if (report) report(NOTIFY_SELECTED, -1);
    });
    // The highlight can move without the selection changing, for instance by keyboard in a
    // multiple-selection table, so it is reported on its own. Moves within one row are not
    // reported. One click may therefore lead to two NOTIFY_SELECTED reports.
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (row != previous && report) report(NOTIFY_SELECTED, -1);
    });
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // The clicked row becomes the current one before the report, so that readInto finds it;
        // NoUpdate leaves the selection alone.
        selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
        if (report) report(NOTIFY_DOUBLECLICK, -1);
    });
}

// Rows outside order_ give -1, so currentRow() can be passed straight in when nothing is
// highlighted.
int DialogTable::modelRow(int viewRow) const {
    return viewRow >= 0 && viewRow < static_cast<int>(order_.size()) ? order_[static_cast<std::size_t>(viewRow)] : -1;
}

// Adds up natural_ rather than the sections' present sizes, which fitColumns may have cut;
// otherwise a narrowed table would ask for less and less room. The scroll bar counts even while it
// is hidden.
int DialogTable::widthOfColumns(int count) const {
    int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    for (int col = 0; col < std::min(count, columnCount()); ++col)
        width += col < static_cast<int>(natural_.size()) ? natural_[static_cast<std::size_t>(col)]
                                                          : horizontalHeader()->sectionSize(col);
    return width;
}

QSize DialogTable::sizeHint() const {
    int rowsHigh = 2 * frameWidth() + horizontalHeader()->sizeHint().height() + 12 * verticalHeader()->defaultSectionSize();
    return {widthOfColumns(columnCount()), rowsHigh};
}

QSize DialogTable::minimumSizeHint() const {
    int rowsHigh = 2 * frameWidth() + horizontalHeader()->sizeHint().height() + 4 * verticalHeader()->defaultSectionSize();
    return {widthOfColumns(2), rowsHigh};
}

void DialogTable::fitColumns() {
    // natural_ is filled after the columns are set, so the two counts can differ; only columns
    // known to both are touched.
    int count = std::min<int>(columnCount(), static_cast<int>(natural_.size()));
    if (count == 0) return;
    int room = viewport()->width();
    int total = 0;
    for (int col = 0; col < count; ++col) total += natural_[static_cast<std::size_t>(col)];
    // Too narrow for every column at its width: the widest ones give up room
    // (their text elided) down to a common width, the narrow ones stay whole.
    int cap = std::max(room, total);
    if (total > room) {
        std::vector<int> widths(natural_.begin(), natural_.begin() + count);
        std::sort(widths.begin(), widths.end());
        // Takes the columns from narrowest to widest and keeps each whole while an equal share of
        // the remaining room covers it. Widths 50, 100 and 300 in a room of 300: 50 * 3 fits and
        // leaves 250, 100 * 2 fits and leaves 150, 300 does not fit, so the cap is 150.
        int left = room, i = 0;
        while (i < count && widths[static_cast<std::size_t>(i)] * (count - i) <= left) left -= widths[static_cast<std::size_t>(i++)];
        // The header's minimum wins over the share, so in a very narrow view the columns may still
        // exceed the room.
        cap = i < count ? std::max(horizontalHeader()->minimumSectionSize(), left / (count - i)) : room;
    }
    QSignalBlocker block(horizontalHeader());
    for (int col = 0; col < count; ++col)
        horizontalHeader()->resizeSection(col, std::min(natural_[static_cast<std::size_t>(col)], cap));
}

void DialogTable::resizeEvent(QResizeEvent* e) {
    QTableWidget::resizeEvent(e);
    // Starting again from natural_ lets cut columns grow back when the room returns.
    fitColumns();
}

void DialogTable::keyPressEvent(QKeyEvent* e) {
    // Enter on a highlighted row activates it; without one it goes on to the
    // dialog's default button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentRow() >= 0) {
        e->accept();
        if (report) report(NOTIFY_ENTER, -1);
        return;
    }
    QTableWidget::keyPressEvent(e);
}

void DialogTable::showModel(const Control& c) {
    // Filling the table must not look like the user's doing: with its signals blocked, the
    // handlers that call report do not run.
    QSignalBlocker block(this);
    std::vector<int> order = tableOrder(c);
    if (c.columns != columns_) {
        columns_ = c.columns;
        setColumnCount(static_cast<int>(columns_.size()));
        QStringList titles;
        for (const auto& t : columns_) titles << toQt(t);
        setHorizontalHeaderLabels(titles);
    }
    // Refilling and measuring are skipped when neither the rows nor their order changed, so a
    // refresh that only moves the selection stays cheap.
    if (c.rows != rows_ || order != order_) {
        rows_ = c.rows;
        order_ = order;
        setRowCount(static_cast<int>(order_.size()));
        // Numbers line up on the right.
        std::vector<Qt::Alignment> align;
        for (int col = 0; col < columnCount(); ++col)
            align.push_back(Qt::AlignVCenter | (tableColumnIsNumeric(c, col) ? Qt::AlignRight : Qt::AlignLeft));
        for (int v = 0; v < rowCount(); ++v) {
            const auto& cells = rows_[static_cast<std::size_t>(order_[static_cast<std::size_t>(v)])];
            for (int col = 0; col < columnCount(); ++col) {
                // A row with fewer cells than there are columns shows blanks at its end.
                QString text = col < static_cast<int>(cells.size()) ? toQt(cells[static_cast<std::size_t>(col)]) : QString();
                QTableWidgetItem* it = item(v, col);
                if (!it) setItem(v, col, it = new QTableWidgetItem);
                it->setText(text);
                it->setTextAlignment(align[static_cast<std::size_t>(col)]);
            }
        }
        resizeColumnsToContents();
        // The widths are recorded before fitColumns cuts them; the other way round the cut widths
        // would count as natural.
        natural_.clear();
        for (int col = 0; col < columnCount(); ++col) natural_.push_back(horizontalHeader()->sectionSize(col));
        fitColumns();
        updateGeometry();
    }
    QHeaderView* head = horizontalHeader();
    head->setSortIndicator(c.sortColumn, c.sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);

    std::vector<int> chosen = c.multipleSelection ? c.selection : std::vector<int>{};
    if (!c.multipleSelection && c.selected >= 0) chosen.push_back(c.selected);
    QItemSelection sel;
    // The model names rows by its own numbers, so each view row is looked up through order_: with
    // order_ {2, 0, 1} and model row 0 chosen, view row 1 is selected.
    for (int v = 0; v < rowCount(); ++v)
        if (std::find(chosen.begin(), chosen.end(), order_[static_cast<std::size_t>(v)]) != chosen.end())
            sel.select(model()->index(v, 0), model()->index(v, columnCount() - 1));
    selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    int current = -1;
    for (int v = 0; v < rowCount(); ++v)
        if (order_[static_cast<std::size_t>(v)] == c.selected) current = v;
    // Moving and scrolling only on a real change keeps a refresh from pulling the view away from
    // where the user scrolled it.
    if (current != currentRow()) {
        selectionModel()->setCurrentIndex(current >= 0 ? model()->index(current, 0) : QModelIndex(),
                                          QItemSelectionModel::NoUpdate);
        if (current >= 0) scrollToItem(item(current, 0));
    }
}

void DialogTable::readInto(Control& c) const {
    c.selection.clear();
    for (const QModelIndex& i : selectionModel()->selectedRows()) c.selection.push_back(modelRow(i.row()));
    // Selected rows are translated to model numbers and then sorted, since view order says nothing
    // about model order: view rows 0 and 2 under order_ {2, 0, 1} give {1, 2}.
    std::sort(c.selection.begin(), c.selection.end());
    c.selected = modelRow(currentRow());
    // With single selection the selected row takes precedence over a highlight that stands
    // elsewhere.
    if (!c.multipleSelection && !c.selection.empty()) c.selected = c.selection.front();
}

}  // namespace kv
