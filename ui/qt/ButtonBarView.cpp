/*
 * Creates the bar's picture and macro buttons, keeps them in one map keyed by command id, and
 * passes their events on by that id. Clicks go to ButtonBarClick, while hover and drag events come
 * through an event filter the bar installs on each button. Positions come from LayoutButtonBar;
 * relayout only measures, converts and applies them. buttonBarExists is true from the end of the
 * constructor until the destructor.
 */
#include "ui/qt/ButtonBarView.h"

#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include "ui/ButtonBar.h"
#include "ui/StatusLine.h"
#include "ui/qt/DesktopMetrics.h"
#include "ui/qt/Pictures.h"
#include "ui/qt/QtHost.h"
#include "ui/qt/TerminalView.h"

namespace kv {

namespace {
// In button order: entry i names the button with id BTN_DIAL + i.
const char* const kButtonTips[8] = {"Dial", "Capture", "Log", "Print", "Script generator", "Script",
                                    "Port settings", "Extended scroll-back"};
}

PictureButtonView::PictureButtonView(int index, QWidget* parent) : QPushButton(parent), index_(index) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(kButtonTips[index]);
}

void PictureButtonView::paintEvent(QPaintEvent*) {
    // The current image, or its pressed form while the button is held down,
    // stretched over the whole button.
    int image = pictureButtons[index_].image.load() + (isDown() ? 1 : 0);
    QPainter p(this);
    // The picture is requested in device pixels: a 32 by 32 button at a pixel ratio of 2 asks for
    // 64 by 64, then draws it into the logical rectangle.
    p.drawPixmap(rect(), buttonImage(image, size() * devicePixelRatioF()));
}

ButtonBarView::ButtonBarView(QWidget* parent) : QWidget(parent) {
    setObjectName("buttonBar2061");
    setAutoFillBackground(true);
    for (int i = 0; i < 8; ++i) {
        auto* b = new PictureButtonView(i, this);
        if (BTN_DIAL + i == BTN_DIAL || BTN_DIAL + i == BTN_SCRIPT) b->setAcceptDrops(true);
        buttons_[BTN_DIAL + i] = b;
    }
    for (int id = BTN_MACRO_FIRST; id <= BTN_MACRO_LAST; ++id) {
        auto* b = new QPushButton(this);
        b->setFocusPolicy(Qt::NoFocus);
        // Stays hidden until relayout finds a visible place for it.
        b->hide();
        buttons_[id] = b;
    }
    for (auto& [id, b] : buttons_) {
        // A plain copy for the lambda, since a structured binding cannot be captured before C++20.
        int bid = id;
        b->setObjectName(QString("button%1").arg(id));
        // Without tracking, move events arrive only while a mouse button is held, and hovering
        // would give no hints.
        b->setMouseTracking(true);
        b->installEventFilter(this);
        connect(b, &QPushButton::clicked, this, [bid] { ButtonBarClick(bid); });
    }
    InitButtonBar();
    buttonBarExists = true;
}

ButtonBarView::~ButtonBarView() { buttonBarExists = false; }

QPushButton* ButtonBarView::button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

int ButtonBarView::barHeight() const { return desktopMetrics().cyIcon + 2 * desktopMetrics().cyDlgFrame; }

void ButtonBarView::relayout() {
    BarMetrics m;
    const DesktopMetrics& dm = desktopMetrics();
    m.cxIcon = dm.cxIcon;
    m.cyIcon = dm.cyIcon;
    m.cyDlgFrame = dm.cyDlgFrame;
    m.barHeight = height();
    m.statusLineHeight = ComputeStatusLineHeight(dm.cyIcon);
    auto width = [this](const std::string& s) {
        return textWidth ? textWidth(toQt(s)) : fontMetrics().horizontalAdvance(toQt(s));
    };
    // Places count y upwards, widgets downwards: in a bar 40 high, a button with y 4 and height 32
    // gets top 40 - 4 - 32 = 4.
    for (const ButtonPlace& p : LayoutButtonBar(m, width)) {
        QPushButton* b = button(p.id);
        if (!b) continue;
        if (!p.visible) {
            b->hide();
            continue;
        }
        // y is counted from the bar's bottom edge.
        b->setGeometry(p.x, m.barHeight - p.y - p.cy, p.cx, p.cy);
        if (p.id >= BTN_MACRO_FIRST) b->setText(toQt(p.label));
        b->show();
    }
}

bool ButtonBarView::eventFilter(QObject* o, QEvent* e) {
    // Stays 0 when the object is none of the bar's buttons, and then no case below acts.
    int id = 0;
    for (auto& [bid, b] : buttons_)
        if (b == o) id = bid;
    switch (e->type()) {
    case QEvent::MouseMove: case QEvent::Enter:
        if (id) ButtonBarMouseMove(id);
        break;
    case QEvent::DragEnter: case QEvent::DragMove: case QEvent::Drop:
        // Directories onto Dial, scripts onto Script; the drop handler decides.
        if (id == BTN_DIAL || id == BTN_SCRIPT) {
            // Drag-enter and drag-move events derive from QDropEvent, so one cast serves all
            // three.
            auto* d = static_cast<QDropEvent*>(e);
            if (!acceptDrop(id, d, e->type() == QEvent::Drop)) d->ignore();
            return true;
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(o, e);
}

}  // namespace kv
