/*
 * Turns a Dialog model into a Qt window and keeps the two in step. build makes and connects a
 * widget for each control, refresh copies the model into the widgets, and writeBack copies what
 * the user entered into the model. User actions run through handle into the model's onCommand or
 * onControl. If every control has a size, the dialog is placed at fixed coordinates; otherwise it
 * becomes a scrolling form with its push buttons below. Closing is the model's decision: reject
 * and closeEvent send DID_CANCEL, and refresh ends the dialog once the model is dismissed.
 */
#include "ui/qt/DialogView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/qt/DialogTable.h"
#include "ui/qt/DialogBrowse.h"
#include "ui/qt/DialogFit.h"
#include "ui/qt/Pictures.h"
#include "ui/qt/QtHost.h"

namespace kv {
namespace {

// "~X" marks a mnemonic in the program's texts; Qt uses "&X".
QString mnemonic(const std::string& s) {
    // A literal ampersand is doubled, or Qt would take it for a mnemonic mark: "~Save & exit"
    // becomes "&Save && exit".
    QString out;
    for (char c : s) {
        if (c == '~') out += '&';
        else if (c == '&') out += "&&";
        else out += QChar::fromLatin1(c);
    }
    return out;
}
// For texts shown without a mnemonic: the marks are dropped, so "~Name" becomes "Name".
QString plain(const std::string& s) {
    std::string t;
    for (char c : s)
        if (c != '~') t += c;
    return toQt(t);
}

// A spin button over a list of texts.
class ItemSpin : public QSpinBox {
public:
    explicit ItemSpin(QWidget* parent) : QSpinBox(parent) {}
    // The spin box's value is an index into this list.
    QStringList items;
    void setItems(const QStringList& list) {
        items = list;
        // Three texts give the range 0 to 2; an empty list gives 0 to 0, where textFromValue
        // returns an empty string.
        setRange(0, std::max<int>(0, int(items.size()) - 1));
    }
protected:
    QString textFromValue(int v) const override { return v >= 0 && v < items.size() ? items[v] : QString(); }
    // An unknown text is found at -1 and becomes index 0.
    int valueFromText(const QString& t) const override { return std::max<int>(0, int(items.indexOf(t))); }
    QValidator::State validate(QString& t, int&) const override {
        // Intermediate rather than Invalid, since Invalid would refuse the keystrokes that lead up
        // to a complete item.
        return items.contains(t) ? QValidator::Acceptable : QValidator::Intermediate;
    }
};

// A value field's caption with the colon that separates it from the value.
QString captionText(const std::string& label) {
    // A caption that already ends in a colon keeps just that one: "~Speed" and "Speed:" both give
    // "Speed:".
    QString c = plain(label).trimmed();
    return c.endsWith(':') ? c : c + ':';
}

QStringList toList(const std::vector<std::string>& v) {
    QStringList l;
    for (auto& s : v) l << toQt(s);
    return l;
}

// One control without a positive width and height makes the whole dialog a form, and so does a
// model with no controls.
bool hasPlacement(const Dialog& d) {
    bool any = false;
    for (auto& c : d.controls) {
        if (c.cx <= 0 || c.cy <= 0) return false;
        any = true;
    }
    return any;
}

}  // namespace

DialogView::DialogView(Dialog& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(toQt(model_.title));
    setObjectName(QString("dialog%1").arg(model_.dialogId));
    build();
    // The order matters here: refresh needs the widgets from build, arrangeTable needs the table's
    // rows to know its width, and a stored place is applied last, once the size is settled.
    refresh();
    arrangeTable();
    // Sized with the values shown, as far as the screen allows.
    if (!hasPlacement(model_)) sizeToFit(this);
    placeFromModel();
}

namespace {
// Window slots count y from the bottom of the desktop.
int desktopHeight() {
    QScreen* s = QGuiApplication::primaryScreen();
    // Without a screen a height of 768 is assumed, so the conversion of y still has a base.
    return s ? s->geometry().height() : 768;
}
}  // namespace

void DialogView::placeFromModel() {
    const Dialog::Placement& p = model_.openAt;
    // Without a usable stored place the window stays where Qt puts it.
    if (!p.present || p.minimized) return;
    if (hasPlacement(model_)) adjustSize();
    else sizeToFit(this);
    // The stored y is the bottom edge; the dialog keeps its own size.
    int height = p.cy > 0 ? p.cy : frameGeometry().height();
    // On a desktop 1080 high, a stored y of 100 and height of 300 put the top edge at 1080 - 100 -
    // 300 = 680. reportPlacement does the reverse.
    move(p.x, desktopHeight() - p.y - height);
    keepOnScreen(this);
}

void DialogView::reportPlacement() {
    // Moves and resizes before the window is shown, such as those in the constructor, are not
    // recorded.
    if (!isVisible()) return;
    // The frame's place, as move() sets it.
    QRect g = frameGeometry();
    Dialog::Placement& p = model_.shownAt;
    p.present = true;
    p.x = g.x();
    // The distance from the desktop's bottom to the frame's lower edge: top 680 and height 300 on
    // a desktop of 1080 give 100.
    p.y = desktopHeight() - g.y() - g.height();
    p.cx = g.width();
    p.cy = g.height();
    p.minimized = isMinimized();
}

void DialogView::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    reportPlacement();
}

void DialogView::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    reportPlacement();
}

void DialogView::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Records the first place even if no move or resize follows, since earlier events were skipped
    // while the window was hidden.
    reportPlacement();
}

DialogView::~DialogView() {
    // QDialog's own destructor hides the window; the focus leaving an editable
    // drop-down then emits its signals, whose handlers would reach this view's
    // members after they are gone.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

// An unknown id gives null and adds nothing to the map.
QWidget* DialogView::widgetFor(int id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

// Creates the widget with those properties that stay fixed; values, items, ranges and states come
// later from refresh.
QWidget* DialogView::makeWidget(Control& c) {
    QWidget* w = nullptr;
    switch (c.type) {
    case ControlType::Static: {
        // A caption with a different text is a value field: the caption is
        // drawn beside the value (a form row) or in front of it (placed).
        if (!c.label.empty() && c.label != c.text) captioned_.insert(c.id);
        // staticText looks at captioned_, so the id has to be entered there first. No label exists
        // yet, so the caption is part of this text until build gives it a label of its own.
        auto* l = new QLabel(staticText(c), this);
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        w = l;
        break;
    }
    case ControlType::Entry: {
        auto* e = new QLineEdit(this);
        // A limit of zero or less leaves Qt's own maximum in place.
        if (c.textLimit > 0) e->setMaxLength(c.textLimit);
        if (c.password) e->setEchoMode(QLineEdit::Password);
        e->setReadOnly(c.readOnly);
        w = e;
        break;
    }
    case ControlType::MultiLine: {
        auto* e = new QPlainTextEdit(this);
        e->setReadOnly(c.readOnly);
        w = e;
        break;
    }
    case ControlType::CheckBox: w = new QCheckBox(mnemonic(c.label), this); break;
    case ControlType::RadioButton: {
        auto* r = new QRadioButton(mnemonic(c.label), this);
        // The reference points at the map's slot: the first radio button of a group finds it null
        // and creates the QButtonGroup, and later ones join it. Buttons thus exclude each other by
        // the model's group, wherever they are laid out.
        auto*& g = radioGroups_[c.group];
        if (!g) {
            g = new QButtonGroup(this);
            g->setExclusive(true);
        }
        g->addButton(r);
        w = r;
        break;
    }
    case ControlType::PushButton: {
        auto* b = new QPushButton(mnemonic(c.label), this);
        // Qt makes push buttons in a dialog auto-default, so that the focused one would take
        // Enter; switched off, Enter stays with the button the model marks as default.
        b->setAutoDefault(false);
        b->setDefault(c.isDefault);
        w = b;
        break;
    }
    case ControlType::ListBox: {
        auto* l = new QListWidget(this);
        l->setSelectionMode(c.multipleSelection ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
        w = l;
        break;
    }
    case ControlType::ComboBox: {
        auto* cb = new QComboBox(this);
        cb->setEditable(!c.readOnly);
        w = cb;
        break;
    }
    case ControlType::SpinButton:
        // refresh chooses its cast by the same test on items, so whether a spin button has items
        // must not change while the view exists.
        if (!c.items.empty()) w = new ItemSpin(this);
        else w = new QSpinBox(this);
        break;
    case ControlType::GroupBox: w = new QGroupBox(mnemonic(c.label), this); break;
    case ControlType::Slider:
        // A slider the user cannot move is a progress figure.
        if (c.readOnly) {
            // connectControl, writeBack and refresh tell the two widgets apart with qobject_cast,
            // as both belong to the Slider type.
            auto* bar = new QProgressBar(this);
            bar->setTextVisible(true);
            bar->setFormat("%p%");
            w = bar;
        } else {
            w = new QSlider(Qt::Horizontal, this);
        }
        break;
    case ControlType::Picture: {
        auto* l = new QLabel(this);
        l->setAlignment(Qt::AlignCenter);
        w = l;
        break;
    }
    case ControlType::Table: w = new DialogTable(c, this); break;
    }
    w->setObjectName(QString("ctl%1").arg(c.id));
    return w;
}

// Three cases: without a caption the text, or the label if the text is empty; with a caption label
// beside it, the value alone; with a caption but no such label, both in one, as "Size: 12".
QString DialogView::staticText(const Control& c) const {
    if (!captioned_.count(c.id)) return plain(c.text.empty() ? c.label : c.text);
    if (labels_.count(c.id)) return plain(c.text);
    return plain(c.text).isEmpty() ? captionText(c.label) : captionText(c.label) + ' ' + plain(c.text);
}

void DialogView::build() {
    for (auto& c : model_.controls) {
        QWidget* w = makeWidget(c);
        widgets_[c.id] = w;
        connectControl(c, w);
    }
    if (hasPlacement(model_)) {
        // Dialog units: a quarter of the average character width, an eighth of its height;
        // y is counted from the top of the dialog.
        QSize units;
        // The far corner of the controls in dialog units. shrinkPlacedDialog may change the font,
        // so this has to come before the font is measured below.
        for (auto& c : model_.controls) units = units.expandedTo(QSize(c.x + c.cx, c.y + c.cy));
        shrinkPlacedDialog(this, units);
        QFontMetrics fm(font());
        int cw = std::max(1, fm.averageCharWidth()), ch = std::max(1, fm.height());
        int right = 0, bottom = 0;
        for (auto& c : model_.controls) {
            QWidget* w = widgets_[c.id];
            // With characters 8 wide and 16 high, a control at 10, 20 of size 40 by 12 lands at
            // 20, 40 with 80 by 24 pixels. Multiplying before dividing keeps the fractions of a
            // unit.
            QRect r(c.x * cw / 4, c.y * ch / 8, c.cx * cw / 4, c.cy * ch / 8);
            w->setGeometry(r.translated(8, 8));
            // A group box goes behind the controls it surrounds, or it could cover them.
            if (c.type == ControlType::GroupBox) w->lower();
            // Comes after setGeometry, because the caption is fitted to the button's size.
            if (c.type == ControlType::PushButton) fitCaption(static_cast<QPushButton*>(w));
            right = std::max(right, r.right());
            bottom = std::max(bottom, r.bottom());
        }
        // right and bottom were taken before the shift by 8, so 16 covers the margin on both
        // sides.
        setFixedSize(right + 16, bottom + 16);
        return;
    }
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* buttons = new QHBoxLayout;
    QWidget* body = scrollingBody(form, buttons, this);
    top->addWidget(body);
    // The leading stretch pushes the buttons to the right.
    buttons->addStretch();
    QHBoxLayout* row = nullptr;  // the row that controls marked sameRow join
    for (std::size_t i = 0; i < model_.controls.size(); ++i) {
        Control& c = model_.controls[i];
        QWidget* w = widgets_[c.id];
        if (c.sameRow && row && c.type != ControlType::PushButton) {
            // The row ends in a stretch, so the new widget goes in just before it.
            row->insertWidget(row->count() - 1, w);
            continue;
        }
        // Any control that does not join ends the row; a later sameRow control cannot reach back
        // over it.
        row = nullptr;
        switch (c.type) {
        // Push buttons gather in the bottom row in model order, wherever they stand among the
        // fields.
        case ControlType::PushButton: buttons->addWidget(w); break;
        case ControlType::Entry: case ControlType::MultiLine: case ControlType::ListBox:
        case ControlType::ComboBox: case ControlType::SpinButton: case ControlType::Slider:
            if (c.type == ControlType::MultiLine && c.cy > 0) {
                // Dialog units of an eighth of a line, inside the frame and the text's margins.
                auto* e = static_cast<QPlainTextEdit*>(w);
                int margins = 2 * e->frameWidth() + 2 * int(e->document()->documentMargin()) + 2;
                // A cy of 40 at a line spacing of 16 gives 80 pixels, five lines, plus the
                // margins.
                e->setFixedHeight(c.cy * QFontMetrics(e->font()).lineSpacing() / 8 + margins);
            }
            if (c.type == ControlType::Entry || c.type == ControlType::ComboBox) fitFieldWidth(w, c);
            if (!c.label.empty()) {
                auto* l = new QLabel(mnemonic(c.label), this);
                l->setBuddy(w);
                // refresh uses this entry to show, hide and enable the caption together with its
                // field.
                labels_[c.id] = l;
                if (c.type == ControlType::Entry && c.browse != BrowseFor::None)
                    form->addRow(l, withBrowseButton(static_cast<QLineEdit*>(w), c, this));
                else
                    form->addRow(l, w);
            } else {
                form->addRow(w);
            }
            break;
        case ControlType::Static:
            if (captioned_.count(c.id)) {
                auto* l = new QLabel(captionText(c.label), this);
                l->setObjectName(QString("cap%1").arg(c.id));
                // Has to be entered before staticText is called again: the value then loses the
                // caption it carried since makeWidget.
                labels_[c.id] = l;
                static_cast<QLabel*>(w)->setText(staticText(c));
                form->addRow(l, w);
            } else {
                form->addRow(w);
            }
            break;
        case ControlType::Table: {
            // A table stands at the left with the other fields beside it; the
            // divider between them can be moved.
            auto* side = new QSplitter(Qt::Horizontal, this);
            side->setObjectName("tableSplitter");
            side->setChildrenCollapsible(false);
            // body moves from the top layout into the splitter, and later fields still go into its
            // form. arrangeTable relies on the table being at index 0 and the body at index 1.
            top->removeWidget(body);
            side->addWidget(w);
            side->addWidget(body);
            // Extra width goes to the table, not to the fields.
            side->setStretchFactor(0, 1);
            side->setStretchFactor(1, 0);
            top->insertWidget(0, side, 1);
            tableRow_ = side;
            break;
        }
        case ControlType::GroupBox: {
            auto* g = static_cast<QGroupBox*>(w);
            // A caption over the fields that follow it: bold text over a rule,
            // not an empty frame.
            g->setFlat(true);
            g->setStyleSheet("QGroupBox { font-weight: bold; border: none; border-bottom: 1px solid palette(mid);"
                             " margin-top: 0.4em; padding-top: 1.1em; }"
                             " QGroupBox::title { subcontrol-origin: padding; subcontrol-position: top left; }");
            g->setMinimumHeight(QFontMetrics(font()).height() + 8);
            form->addRow(g);
            break;
        }
        default:
            // Looks ahead, because a shared row has to exist before its second member arrives.
            // Only types without a case of their own, such as check boxes and radio buttons, can
            // begin one.
            if (i + 1 < model_.controls.size() && model_.controls[i + 1].sameRow) {
                row = new QHBoxLayout;
                row->addWidget(w);
                row->addStretch();
                form->addRow(row);
            } else {
                form->addRow(w);
            }
            break;
        }
    }
    top->addLayout(buttons);
    // Comes after the loop, when the row holds its buttons and its width is known.
    wrapButtonRow(buttons, this);
    // The frame shows the whole title.
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(windowTitle()) + 160);
}

void DialogView::arrangeTable() {
    if (!tableRow_ || tableRow_->count() < 2) return;
    QWidget* table = tableRow_->widget(0);
    auto* body = qobject_cast<QScrollArea*>(tableRow_->widget(1));
    if (!table || !body || !body->widget()) return;
    // With its rows filled the table knows its width; a screen too narrow for
    // it and the fields side by side gets the fields below the table.
    ensurePolished();
    int room = screenRoom(this).width();
    if (QLayout* l = layout()) room -= l->contentsMargins().left() + l->contentsMargins().right();
    // The fields' width is asked of the scrolled content, since the scroll area itself can do with
    // less. A table of 700, a handle of 6 and fields of 400 need 1106, so in a room of 1024 the
    // fields go below.
    int wide = table->sizeHint().width() + tableRow_->handleWidth() + body->widget()->sizeHint().width();
    if (wide > room) tableRow_->setOrientation(Qt::Vertical);
}

void DialogView::connectControl(const Control& c, QWidget* w) {
    const int id = c.id;
    // Captures the id rather than the control, and the model looks the control up by it.
    auto notify = [this, id](int code) { handle([&] { model_.onControl(id, code); }); };
    switch (c.type) {
    case ControlType::PushButton:
        connect(static_cast<QPushButton*>(w), &QPushButton::clicked, this, [this, id] {
            handle([&] { model_.onCommand(id); });
        });
        break;
    case ControlType::Entry:
        // textEdited, unlike textChanged, is not emitted by setText. Signals that do follow
        // program changes, such as valueChanged, are held back by the blocker in refresh.
        connect(static_cast<QLineEdit*>(w), &QLineEdit::textEdited, this, [notify] { notify(NOTIFY_CHANGED); });
        break;
    case ControlType::MultiLine:
        connect(static_cast<QPlainTextEdit*>(w), &QPlainTextEdit::textChanged, this, [notify] { notify(NOTIFY_CHANGED); });
        break;
    case ControlType::CheckBox: case ControlType::RadioButton:
        connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, this, [notify] { notify(NOTIFY_CHANGED); });
        break;
    case ControlType::ListBox: {
        auto* l = static_cast<QListWidget*>(w);
        connect(l, &QListWidget::itemSelectionChanged, this, [notify] { notify(NOTIFY_SELECTED); });
        connect(l, &QListWidget::itemDoubleClicked, this, [notify] { notify(NOTIFY_DOUBLECLICK); });
        break;
    }
    case ControlType::ComboBox: {
        auto* cb = static_cast<QComboBox*>(w);
        connect(cb, &QComboBox::activated, this, [notify] { notify(NOTIFY_SELECTED); });
        // In an editable box, picking an item also changes the edit text, so one choice can report
        // both NOTIFY_SELECTED and NOTIFY_CHANGED.
        connect(cb, &QComboBox::editTextChanged, this, [notify] { notify(NOTIFY_CHANGED); });
        break;
    }
    case ControlType::SpinButton:
        connect(static_cast<QSpinBox*>(w), &QSpinBox::valueChanged, this, [notify] { notify(NOTIFY_CHANGED); });
        break;
    case ControlType::Slider:
        if (auto* s = qobject_cast<QSlider*>(w))
            connect(s, &QSlider::valueChanged, this, [notify] { notify(NOTIFY_CHANGED); });
        break;
    case ControlType::Table:
        static_cast<DialogTable*>(w)->report = [this, id](int code, int column) {
            handle([&] {
                // The model's sort is changed first, so that onControl already sees the new order.
                if (code == NOTIFY_SORTED) sortTableBy(model_.ctl(id), column);
                model_.onControl(id, code);
            });
        };
        break;
    default: break;
    }
}

// Reads only what the user can change; types without a case here keep their model values.
void DialogView::writeBack() {
    for (auto& c : model_.controls) {
        QWidget* w = widgetFor(c.id);
        if (!w) continue;
        switch (c.type) {
        case ControlType::Entry: c.text = fromQt(static_cast<QLineEdit*>(w)->text()); break;
        case ControlType::MultiLine: c.text = fromQt(static_cast<QPlainTextEdit*>(w)->toPlainText()); break;
        case ControlType::CheckBox: case ControlType::RadioButton:
            c.checked = static_cast<QAbstractButton*>(w)->isChecked();
            break;
        case ControlType::ListBox: {
            auto* l = static_cast<QListWidget*>(w);
            c.selection.clear();
            for (int i = 0; i < l->count(); ++i)
                if (l->item(i)->isSelected()) c.selection.push_back(i);
            // Together with the next line this gives the first selected row, or -1 when none is
            // selected; a mere highlight does not count.
            c.selected = c.selection.empty() ? -1 : (c.multipleSelection ? c.selection.front() : l->currentRow());
            if (!c.multipleSelection && !c.selection.empty()) c.selected = c.selection.front();
            break;
        }
        case ControlType::ComboBox: {
            auto* cb = static_cast<QComboBox*>(w);
            // Index and text are both stored, since typed text need not match the item at the
            // current index.
            c.selected = cb->currentIndex();
            c.text = fromQt(cb->currentText());
            break;
        }
        case ControlType::SpinButton: {
            int v = static_cast<QSpinBox*>(w)->value();
            // With items the value is an index and belongs in selected; otherwise it is the number
            // itself.
            if (c.items.empty()) c.value = v;
            else c.selected = v;
            break;
        }
        case ControlType::Slider:
            if (auto* s = qobject_cast<QSlider*>(w)) c.value = s->value();
            break;
        case ControlType::Table: static_cast<DialogTable*>(w)->readInto(c); break;
        default: break;
        }
    }
}

void DialogView::refresh() {
    if (windowTitle() != toQt(model_.title)) setWindowTitle(toQt(model_.title));
    bool textGrew = false;
    for (auto& c : model_.controls) {
        QWidget* w = widgetFor(c.id);
        if (!w) continue;
        // Lasts for this control's turn in the loop, so that values set from the model are not
        // reported back as the user's changes.
        QSignalBlocker block(w);
        w->setEnabled(c.enabled);
        // isHidden tells whether this widget itself was hidden; isVisible would be false for every
        // child until the window is shown.
        if (w->isHidden() == c.visible) w->setVisible(c.visible);
        if (auto it = labels_.find(c.id); it != labels_.end()) {
            it->second->setEnabled(c.enabled);
            if (it->second->isHidden() == c.visible) it->second->setVisible(c.visible);
        }
        switch (c.type) {
        case ControlType::Static: {
            auto* l = static_cast<QLabel*>(w);
            const QString text = staticText(c);
            if (l->text() != text) {
                // Growth is judged by the number of characters, not by the width in pixels.
                textGrew = textGrew || text.size() > l->text().size();
                l->setText(text);
            }
            break;
        }
        case ControlType::Entry: {
            auto* e = static_cast<QLineEdit*>(w);
            // Set only when different: setText would move the cursor to the end and drop the undo
            // history while the user is typing.
            if (e->text() != toQt(c.text)) e->setText(toQt(c.text));
            break;
        }
        case ControlType::MultiLine: {
            auto* e = static_cast<QPlainTextEdit*>(w);
            if (e->toPlainText() != toQt(c.text)) e->setPlainText(toQt(c.text));
            break;
        }
        case ControlType::CheckBox: case ControlType::RadioButton: {
            auto* b = static_cast<QAbstractButton*>(w);
            b->setText(mnemonic(c.label));
            // Qt ignores unchecking the checked button of an exclusive group; the choice moves
            // when the newly chosen button is checked.
            b->setChecked(c.checked);
            break;
        }
        case ControlType::PushButton: {
            auto* b = static_cast<QPushButton*>(w);
            if (b->text() != mnemonic(c.label)) {
                b->setText(mnemonic(c.label));
                // Form dialogs leave a button's size to the layout; a placed button keeps its
                // rectangle, so the new caption must be fitted to it.
                if (hasPlacement(model_)) fitCaption(b);
            }
            // A checked push button is the one chosen among several (a key of a keyboard picture).
            if (c.checked || b->isCheckable()) {
                // Once checkable, a button stays so, and a later refresh can release it when
                // another is chosen.
                b->setCheckable(true);
                b->setChecked(c.checked);
            }
            break;
        }
        case ControlType::GroupBox: static_cast<QGroupBox*>(w)->setTitle(mnemonic(c.label)); break;
        case ControlType::ListBox: {
            auto* l = static_cast<QListWidget*>(w);
            QStringList items = toList(c.items);
            // The list is rebuilt only if an item differs, which keeps its scroll position through
            // ordinary refreshes.
            bool same = l->count() == items.size();
            for (int i = 0; same && i < l->count(); ++i) same = l->item(i)->text() == items[i];
            if (!same) {
                l->clear();
                l->addItems(items);
            }
            std::vector<int> sel = c.multipleSelection ? c.selection : std::vector<int>{};
            if (!c.multipleSelection && c.selected >= 0) sel.push_back(c.selected);
            for (int i = 0; i < l->count(); ++i)
                l->item(i)->setSelected(std::find(sel.begin(), sel.end(), i) != sel.end());
            if (!c.multipleSelection && c.selected >= 0 && c.selected < l->count()) l->setCurrentRow(c.selected);
            break;
        }
        case ControlType::ComboBox: {
            auto* cb = static_cast<QComboBox*>(w);
            QStringList items = toList(c.items);
            bool same = cb->count() == items.size();
            for (int i = 0; same && i < cb->count(); ++i) same = cb->itemText(i) == items[i];
            if (!same) {
                cb->clear();
                cb->addItems(items);
            }
            if (c.selected >= 0 && c.selected < cb->count()) cb->setCurrentIndex(c.selected);
            // Comes after setCurrentIndex, which puts the item's text in the edit field. An empty
            // model text with a valid selection leaves that item's text standing.
            if (cb->isEditable() && (!c.text.empty() || c.selected < 0) && cb->currentText() != toQt(c.text))
                cb->setEditText(toQt(c.text));
            break;
        }
        case ControlType::SpinButton:
            if (!c.items.empty()) {
                auto* s = static_cast<ItemSpin*>(w);
                if (s->items != toList(c.items)) s->setItems(toList(c.items));
                // No selection (-1) shows the first item.
                s->setValue(std::max(0, c.selected));
            } else {
                auto* s = static_cast<QSpinBox*>(w);
                // A maximum not above the minimum counts as no limit: 0 and 0 give 0 to 999999.
                // The range goes first because setValue clamps to it.
                s->setRange(c.minValue, c.maxValue > c.minValue ? c.maxValue : 999999);
                s->setValue(c.value);
            }
            break;
        case ControlType::Slider:
            if (auto* bar = qobject_cast<QProgressBar*>(w)) {
                bar->setRange(c.minValue, c.maxValue > c.minValue ? c.maxValue : 100);
                bar->setValue(c.value);
            } else {
                auto* s = static_cast<QSlider*>(w);
                s->setRange(c.minValue, c.maxValue > c.minValue ? c.maxValue : 100);
                s->setValue(c.value);
            }
            break;
        case ControlType::Picture: {
            auto* l = static_cast<QLabel*>(w);
            QString name = toQt(c.text.empty() ? c.label : c.text);
            // The name is kept as a property on the label, so the picture is fetched again only
            // when it changes.
            if (l->property("picture").toString() != name) {
                l->setProperty("picture", name);
                l->setPixmap(pictureFor(fromQt(name)));
            }
            break;
        }
        case ControlType::Table: static_cast<DialogTable*>(w)->showModel(c); break;
        }
    }
    // A message that became longer while the window is up gets the room it
    // needs (values that only change, as a transfer's counts do, cost nothing).
    if (textGrew && isVisible() && !hasPlacement(model_)) growToFit(this);
    // closing_ lets done run once, however many refreshes follow the dismissal.
    if (model_.dismissed && !closing_) {
        closing_ = true;
        done(model_.result);
    }
}

void DialogView::reject() {
    if (model_.dismissed) {
        QDialog::reject();
        return;
    }
    // Until the model is dismissed, Escape becomes a cancel command, and the model may answer it
    // by staying open.
    handle([&] { model_.onCommand(DID_CANCEL); });
}

void DialogView::closeEvent(QCloseEvent* e) {
    if (!model_.dismissed) {
        // The window stays up for now; whether it goes depends on how the model takes the cancel
        // command.
        e->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(e);
}

}  // namespace kv
