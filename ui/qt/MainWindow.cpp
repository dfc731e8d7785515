#include "ui/qt/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <ctime>
#include <iterator>

#include "config/Setup.h"
#include "core/Port.h"
#include "ui/Help.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"
#include "ui/StatusLine.h"
#include "ui/qt/ButtonBarView.h"
#include "ui/qt/DesktopMetrics.h"
#include "ui/qt/DialogFit.h"
#include "ui/qt/QtHost.h"
#include "ui/qt/TerminalView.h"
#if KAVRIX_HAVE_KV_DIAL
#include "dial/DialDirectory.h"
#endif

namespace kv {

namespace {

// The accelerator texts of the menu as key sequences.
QKeySequence shortcutFor(const std::string& accel) {
    QString a = QString::fromStdString(accel).trimmed();
    if (a.isEmpty()) return {};
    a.replace("Pgdn", "PgDown", Qt::CaseInsensitive);
    a.replace("Pgup", "PgUp", Qt::CaseInsensitive);
    a.replace("Break", "Pause", Qt::CaseInsensitive);
    return QKeySequence::fromString(a, QKeySequence::PortableText);
}

// The keys of a menu item: the ones its accelerator text names, and for Copy
// and Paste the keys terminal programs use beside them.
QList<QKeySequence> keysFor(int id, const QString& accel) {
    QList<QKeySequence> keys{shortcutFor(accel.toStdString())};
    if (id == CMD_COPY) keys << QKeySequence("Ctrl+Shift+C");
    if (id == CMD_PASTE) keys << QKeySequence("Ctrl+Shift+V");
    return keys;
}

// The accelerator text of an action: what its text has after the tab.
QString acceleratorText(const QAction* a) {
    int tab = a->text().indexOf('\t');
    return tab >= 0 ? a->text().mid(tab + 1) : QString();
}

QColor paleGrey() { return QColor(204, 204, 204); }

float statusCallRate() {
#if KAVRIX_HAVE_KV_DIAL
    return callRate;
#else
    return 0.0f;
#endif
}

}  // namespace

ClientWidget::ClientWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("kavrixframe");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ClientWidget::setTerminal(TerminalView* t) {
    terminal_ = t;
    if (t) t->cellSizeChanged = [this] { keepColumns(); };
    layoutChildren();
}

void ClientWidget::keepColumns() {
    // A larger font would cut the 80 columns: the window grows as far as the
    // screen allows. A smaller one gives the width back, down to the width the
    // user last gave the window (or what 80 columns still need).
    if (!terminal_ || !window()->isVisible() || window()->isMaximized()) return;
    QWidget* frame = window();
    // Any width other than the one set here was the user's.
    if (frame->width() != keptWidth_) userWidth_ = frame->width();
    int bar = terminal_->verticalScrollBar()->isVisible() ? terminal_->verticalScrollBar()->width() : 0;
    int wanted = 80 * terminal_->cellWidth() + bar;
    int needed = std::min(frame->width() + wanted - terminal_->width(), screenRoom(frame).width());
    int width = std::max(userWidth_, needed);
    keptWidth_ = width;
    if (width != frame->width()) frame->resize(width, frame->height());
}

void ClientWidget::setButtonBar(ButtonBarView* b) {
    bar_ = b;
    layoutChildren();
}
TerminalView* ClientWidget::terminal() const { return terminal_; }
ButtonBarView* ClientWidget::buttonBar() const { return bar_; }

void ClientWidget::layoutChildren() {
    const DesktopMetrics& m = desktopMetrics();
    int barHeight = m.cyIcon + 2 * m.cyDlgFrame;
    if (bar_) {
        bar_->setGeometry(0, 0, width(), barHeight);
        bar_->relayout();
    }
    if (terminal_) terminal_->setGeometry(0, barHeight, width(), std::max(0, height() - reservedStatusHeight - barHeight));
    update(0, height() - statusLineHeight, width(), statusLineHeight);
}

void ClientWidget::repaintStatusBand() {
    QMetaObject::invokeMethod(this, [this] {
        int h = std::max(statusLineHeight, reservedStatusHeight);
        update(0, height() - h, width(), h);
    }, Qt::QueuedConnection);
}

static void paintSignalLamps(QPainter& p, int width, int top, int h);

void ClientWidget::paintStatusLine(QPainter& p, int width, int top) {
    int h = statusLineHeight;
    p.fillRect(0, top, width, h, paleGrey());
    p.setPen(Qt::black);
    p.drawRect(1, top + 1, width - 3, h - 3);
    QFontMetrics fm(p.font());
    int x = 3;
    auto field = [&](const std::string& text, QColor colour, bool separator) {
        QString t = toQt(text);
        // The field shrinks to its text; the text is drawn centred on an erased rectangle.
        QRect r(x, top + 2, fm.horizontalAdvance(t), h - 4);  // inside the outline box
        p.fillRect(r, paleGrey());
        p.setPen(colour);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, t);
        if (separator) {
            p.setPen(Qt::black);
            p.drawLine(r.right() + 1, top + 2, r.right() + 1, top + h - 3);
        }
        return r.right() + 1;
    };
    float rate = statusCallRate();
    QColor clock = Qt::black;
    switch (ConnectTimeColour()) {
    case StatusColour::Red: clock = QColor(255, 0, 0); break;
    case StatusColour::Yellow: clock = QColor(255, 255, 0); break;
    case StatusColour::Black: break;
    }
    int end1 = field(ConnectTimeText(rate), clock, true);
    x = end1 + 2;
    int end2 = field(EmulationText(setup.emulation), Qt::black, true);
    x = end2 + 4;
    field(HintFieldText(statusHint, std::time(nullptr)), Qt::black, false);
    paintSignalLamps(p, width, top, h);
}

// The modem lines (carrier, DSR, CTS, ring) as small lamps at the right end
// of the line: green while a line is up, dark while it is down; none for a
// device without modem lines.
static void paintSignalLamps(QPainter& p, int width, int top, int h) {
    QFontMetrics fm(p.font());
    QStringList shown = QString::fromStdString(ModemLinesText()).split(' ', Qt::SkipEmptyParts);
    static const char* const names[] = {"CD", "DSR", "CTS", "RI"};
    if (shown.size() != int(std::size(names))) return;
    std::pair<const char*, bool> lamps[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) lamps[i] = {names[i], shown[int(i)] == names[i]};
    int d = std::max(6, h / 2);
    int x = width - 6;
    // A long hint is cut where the lamps begin.
    int lampsWidth = 8;
    for (const auto& lamp : lamps) lampsWidth += d + fm.horizontalAdvance(QString::fromLatin1(lamp.first)) + 3 + 8;
    p.fillRect(QRect(x - lampsWidth, top + 2, lampsWidth, h - 4), QColor(204, 204, 204));
    for (int i = int(std::size(lamps)) - 1; i >= 0; --i) {
        QString label = QString::fromLatin1(lamps[i].first);
        x -= d;
        QRect lamp(x, top + (h - d) / 2, d, d);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QColor(60, 60, 60));
        p.setBrush(lamps[i].second ? QColor(0, 200, 0) : QColor(40, 60, 40));
        p.drawEllipse(lamp);
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing, false);
        x -= fm.horizontalAdvance(label) + 3;
        p.setPen(Qt::black);
        p.drawText(QRect(x, top + 2, fm.horizontalAdvance(label), h - 4), Qt::AlignVCenter | Qt::AlignLeft, label);
        x -= 8;
    }
}

void ClientWidget::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), paleGrey());
    if (reservedStatusHeight != 0) paintStatusLine(p, width(), height() - statusLineHeight);
}

MainWindow::MainWindow(QtHost& host, HWND hub) : host_(host), hub_(hub) {
    setObjectName("kavrix");
    client_ = new ClientWidget(this);
    setCentralWidget(client_);
    buildMenu();
    host_.setMainWindow(this);
    // No larger than the screen leaves room for (at scale 2 a 1280 x 1024 screen is 640 x 512).
    resize(QSize(800, 600).boundedTo(screenRoom(this).size()));
}

MainWindow::~MainWindow() {
    // The actions outlive this class's members while the base destructor
    // deletes them: none may reach followAccelerator then.
    for (auto& s : shortcuts_) QObject::disconnect(s.action, nullptr, this, nullptr);
}

void MainWindow::buildMenu() {
    QMenuBar* bar = menuBar();
    std::function<void(QMenu*, const std::vector<MenuItem>&)> fill;
    auto makeAction = [this](const MenuItem& item, QObject* parent) {
        auto* a = new QAction(QString::fromStdString(item.text), parent);
        a->setObjectName(QString("menu%1").arg(item.id));
        if (!item.accelerator.empty()) {
            QString accel = QString::fromStdString(item.accelerator);
            a->setText(QString::fromStdString(item.text) + "\t" + accel);
            QList<QKeySequence> keys = keysFor(item.id, accel);
            a->setShortcuts(keys);
            a->setShortcutContext(Qt::WindowShortcut);
            shortcuts_.push_back({a, accel, keys});
            // Another key named in the text (the hub's, for the emulation in
            // force) becomes the action's shortcut.
            int id = item.id;
            connect(a, &QAction::changed, this, [this, a, id] { followAccelerator(a, id); });
        }
        a->setEnabled(item.enabled);
        if (item.checked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        int id = item.id;
        if (item.systemCommand) {
            int panel = id == SC_HELPKEYS ? HELP_PANEL_KEYS : id == SC_HELPINDEX ? HELP_PANEL_INDEX : HELP_PANEL_MAIN;
            connect(a, &QAction::triggered, this, [panel] { if (hubHooks.showHelp) hubHooks.showHelp(panel); });
        } else {
            connect(a, &QAction::triggered, this, [this, id] { mainQueue().post(hub_, WM_COMMAND, MPARAM(id)); });
        }
        host_.registerMenuAction(id, a);
        return a;
    };
    fill = [&](QMenu* menu, const std::vector<MenuItem>& items) {
        for (const MenuItem& item : items) {
            if (item.separator()) {
                menu->addSeparator();
            } else if (item.isSubmenu || !item.items.empty()) {
                QMenu* sub = menu->addMenu(QString::fromStdString(item.text));
                sub->setObjectName(QString("menu%1").arg(item.id));
                host_.registerMenuAction(item.id, sub->menuAction());
                int id = item.id;
                connect(sub, &QMenu::aboutToShow, this, [this, id] { mainQueue().send(hub_, WM_INITMENU, MPARAM(id)); });
                fill(sub, item.items);
            } else {
                QAction* a = makeAction(item, menu);
                menu->addAction(a);
                addAction(a);  // shortcuts work while the menu is closed
            }
        }
    };
    for (const MenuItem& top : kv::menuBar()) {
        if (top.isSubmenu || !top.items.empty()) {
            QMenu* m = bar->addMenu(QString::fromStdString(top.text));
            m->setObjectName(QString("menu%1").arg(top.id));
            host_.registerMenuAction(top.id, m->menuAction());
            int id = top.id;
            connect(m, &QMenu::aboutToShow, this, [this, id] { mainQueue().send(hub_, WM_INITMENU, MPARAM(id)); });
            fill(m, top.items);
        } else {
            bar->addAction(makeAction(top, bar));
        }
    }
}

void MainWindow::setAcceleratorsEnabled(bool on) {
    acceleratorsOn_ = on;
    for (auto& s : shortcuts_) s.action->setShortcuts(on ? s.keys : QList<QKeySequence>());
}

void MainWindow::followAccelerator(QAction* a, int id) {
    QString accel = acceleratorText(a);
    for (auto& s : shortcuts_) {
        if (s.action != a || s.text == accel) continue;
        s.text = accel;
        s.keys = keysFor(id, accel);
        if (acceleratorsOn_) a->setShortcuts(s.keys);
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The hub asks whether to exit and posts WM_QUIT when the user agrees.
    e->ignore();
    mainQueue().post(hub_, WM_CLOSE);
}

}  // namespace kv
