#include "ui/qt/DialogFit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "platform/Dialog.h"

namespace kv {

namespace {

// Title bar and borders a window manager adds around a dialog.
constexpr int kFrameWidth = 16, kFrameHeight = 40;
// An entry wider than this many characters scrolls its text instead.
constexpr int kWidestField = 48;

// Shows its widget whole while that fits the screen room left beside the
// rest of the dialog; beyond that it keeps to the room and scrolls.
class FitScrollArea : public QScrollArea {
public:
    FitScrollArea(QLayout* rest, QWidget* parent) : QScrollArea(parent), rest_(rest) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        QSize want = widget()->sizeHint();
        QRect room = screenRoom(this);
        QWidget* dialog = window();
        int otherHeight = rest_ ? rest_->sizeHint().height() : 0;
        if (QLayout* l = dialog ? dialog->layout() : nullptr) {
            QMargins m = l->contentsMargins();
            otherHeight += m.top() + m.bottom() + l->spacing();
        }
        int otherWidth = 0;
        if (QLayout* l = dialog ? dialog->layout() : nullptr) otherWidth = l->contentsMargins().left() + l->contentsMargins().right();
        int maxHeight = std::max(room.height() - otherHeight, 4 * fontMetrics().height());
        int maxWidth = std::max(room.width() - otherWidth, 12 * fontMetrics().averageCharWidth());
        int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        bool tall = want.height() > maxHeight;
        if (tall) want = QSize(want.width() + bar, maxHeight);
        if (want.width() > maxWidth) {
            want.setWidth(maxWidth);
            if (!tall) want.setHeight(std::min(want.height() + bar, maxHeight));
        }
        return want;
    }
private:
    QLayout* rest_;
};

// The smallest font a caption shrinks to: 6 points on the device, so a
// screen with more pixels per point may go further in logical points.
qreal smallestFont(const QWidget* w) {
    qreal ratio = w->devicePixelRatioF();
    return std::max<qreal>(2.5, 6.0 / std::max<qreal>(1.0, ratio));
}

}  // namespace

QRect screenRoom(const QWidget* w) {
    QScreen* s = w ? w->screen() : nullptr;
    if (!s) s = QGuiApplication::primaryScreen();
    QRect avail = s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
    return avail.adjusted(0, 0, -kFrameWidth, -kFrameHeight);
}

QWidget* scrollingBody(QLayout* content, QLayout* rest, QWidget* dialog) {
    auto* area = new FitScrollArea(rest, dialog);
    area->setObjectName("dialogBody");
    auto* body = new QWidget;
    body->setLayout(content);
    content->setContentsMargins(0, 0, 0, 0);
    area->setWidget(body);
    return area;
}

void wrapButtonRow(QBoxLayout* row, QWidget* dialog) {
    int room = screenRoom(dialog).width();
    if (QLayout* l = dialog->layout()) room -= l->contentsMargins().left() + l->contentsMargins().right();
    if (row->sizeHint().width() <= room) return;
    std::vector<QWidget*> buttons;
    while (QLayoutItem* item = row->takeAt(0)) {
        if (item->widget()) buttons.push_back(item->widget());
        delete item;
    }
    row->setDirection(QBoxLayout::TopToBottom);
    QHBoxLayout* line = nullptr;
    int used = 0;
    for (QWidget* b : buttons) {
        int w = b->sizeHint().width() + row->spacing();
        if (!line || used + w > room) {
            line = new QHBoxLayout;
            line->addStretch();
            row->addLayout(line);
            used = 0;
        }
        line->addWidget(b);
        used += w;
    }
}

void sizeToFit(QWidget* dialog) {
    dialog->ensurePolished();
    QSize want = dialog->sizeHint();
    if (!want.isValid()) return;
    QRect room = screenRoom(dialog);
    dialog->resize(want.boundedTo(room.size()).expandedTo(dialog->minimumSizeHint()));
}

void growToFit(QWidget* dialog) {
    // The window's layout keeps the size its scrolled body asked for before.
    for (QScrollArea* body : dialog->findChildren<QScrollArea*>()) {
        if (body->widget() && body->widget()->layout()) body->widget()->layout()->activate();
        body->updateGeometry();
    }
    if (QLayout* l = dialog->layout()) {
        l->invalidate();
        l->activate();
    }
    QSize want = dialog->sizeHint();
    if (!want.isValid()) return;
    QSize size = want.boundedTo(screenRoom(dialog).size()).expandedTo(dialog->size());
    if (size == dialog->size()) return;
    dialog->resize(size);
    keepOnScreen(dialog);
}

void keepOnScreen(QWidget* window) {
    QRect room = screenRoom(window);
    QRect g = window->frameGeometry();
    int x = std::clamp(g.x(), room.left(), std::max(room.left(), room.right() - g.width() + 1));
    int y = std::clamp(g.y(), room.top(), std::max(room.top(), room.bottom() - g.height() + 1));
    if (x != g.x() || y != g.y()) window->move(x, y);
}

void shrinkPlacedDialog(QWidget* dialog, QSize units) {
    QRect room = screenRoom(dialog);
    QFont f = dialog->font();
    qreal smallest = smallestFont(dialog);
    // Dialog units: a quarter of the average character width, an eighth of its height.
    for (int step = 0; step < 40; ++step) {
        QFontMetrics fm(f);
        int width = units.width() * std::max(1, fm.averageCharWidth()) / 4 + 16;
        int height = units.height() * std::max(1, fm.height()) / 8 + 16;
        if (width <= room.width() && height <= room.height()) break;
        qreal size = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize();
        if (size <= smallest) break;
        if (f.pointSizeF() > 0) f.setPointSizeF(size * 0.95);
        else f.setPixelSize(std::max(4, int(size * 0.95)));
    }
    if (f != dialog->font()) dialog->setFont(f);
}

void fitCaption(QPushButton* b) {
    QString text = b->text();
    text.remove('&');
    if (text.isEmpty()) return;
    // From the dialog's font each time: a shorter caption grows back.
    QFont f = b->parentWidget() ? b->parentWidget()->font() : b->font();
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.rect = QRect(QPoint(0, 0), b->size());
    QSize room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).size() - QSize(2, 0);
    qreal smallest = smallestFont(b);
    for (int step = 0; step < 40; ++step) {
        // A tenth to spare: text drawn at a higher device pixel ratio runs wider than measured.
        QSizeF need = QFontMetricsF(f).size(0, text);
        if (need.width() * 1.1 <= room.width() && need.height() <= room.height()) break;
        qreal size = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize();
        if (size <= smallest) break;
        if (f.pointSizeF() > 0) f.setPointSizeF(size * 0.93);
        else f.setPixelSize(std::max(4, int(size * 0.93)));
    }
    if (f != b->font()) b->setFont(f);
}

void fitFieldWidth(QWidget* field, const Control& c) {
    if (c.textLimit <= 0) return;
    int chars = std::min(c.textLimit, kWidestField);
    QFontMetrics fm(field->font());
    // Digits are as wide as the average letter in most faces; one more for the cursor.
    int text = std::max(fm.horizontalAdvance(QString(chars + 1, QChar('0'))), (chars + 1) * fm.averageCharWidth());
    int frame = 2 * field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field) + 8;
    if (qobject_cast<QComboBox*>(field)) frame += field->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, field) + 8;
    field->setMinimumWidth(text + frame);
}

}  // namespace kv
