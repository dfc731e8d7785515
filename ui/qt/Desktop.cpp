// The Qt desktop: the shell over Qt widgets and the program's entry into it.
#include "ui/Desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <ctime>

#include "config/Setup.h"
#include "platform/FixedLocale.h"
#include "ui/ButtonBar.h"
#include "ui/Help.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"
#include "ui/SmallDialogs.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"
#include "ui/qt/ButtonBarView.h"
#include "ui/qt/DesktopMetrics.h"
#include "ui/qt/DialogFit.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/DesktopHooks.h"
#include "ui/qt/QtHost.h"
#include "ui/qt/WindowCommands.h"
#include "ui/qt/QtShell.h"
#include "ui/qt/HelpWindow.h"
#include "ui/qt/ScrollBackWindow.h"
#include "ui/qt/TerminalView.h"
#if KAVRIX_HAVE_KV_DIAL
#include "dial/DialDirectory.h"
#if __has_include("config/dialogs/SetupDialogs.h")
#include "config/dialogs/SetupDialogs.h"
#define KAVRIX_DESKTOP_FONT_CELLS 1
#endif
#if KAVRIX_HAVE_GIF_WINDOW
#include "ui/qt/gif/GifWindow.h"
#endif
#endif

namespace kv {

// Before the application exists this returns the built-in defaults and tries again on the next
// call; once read from the style, the values are kept for the rest of the run.
const DesktopMetrics& desktopMetrics() {
    static DesktopMetrics m;
    static bool ready = false;
    if (!ready && qApp) {
        QStyle* s = QApplication::style();
        int icon = s->pixelMetric(QStyle::PM_LargeIconSize);
        if (icon > 0) m.cxIcon = m.cyIcon = icon;
        int frame = s->pixelMetric(QStyle::PM_DefaultFrameWidth);
        // A style frame of 1 or 2 is raised to 3, and a style that reports none gets 4.
        m.cyDlgFrame = frame > 0 ? std::max(frame, 3) : 4;
        ready = true;
    }
    return m;
}

namespace {

// Bits of FramePlacement::flags: mainWindowPlacement sets exactly one of them, and showMainWindow
// tests minimize before maximize and treats anything else as a normal window.
constexpr unsigned kSwpMinimize = 0x0400, kSwpMaximize = 0x0800, kSwpRestore = 0x1000;

// The full height of the primary screen, used to turn y between bottom-up and top-down. Saving and
// restoring a placement must both use it, or the window would move between runs.
int desktopHeight() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 768;
}

// Returns the chosen paths, or an empty list when the user cancels.
std::vector<std::string> qtFileDialog(const FileDialogRequest& request) {
    QWidget* parent = qtHost() ? qtHost()->mainWindow() : nullptr;
    QString dir = toQt(request.directory);
    QString filter = request.pattern.empty() || request.pattern == "*" || request.pattern == "*.*" ? QString("All files (*)")
                                                                                          : toQt(request.pattern);
    std::vector<std::string> out;
    if (request.saveAs) {
        // The program asks itself whether to overwrite or append.
        QString f = QFileDialog::getSaveFileName(parent, toQt(request.title), dir, filter, nullptr,
                                                 QFileDialog::DontConfirmOverwrite);
        if (!f.isEmpty()) out.push_back(f.toStdString());
    } else if (request.multipleSelection) {
        for (const QString& f : QFileDialog::getOpenFileNames(parent, toQt(request.title), dir, filter)) out.push_back(f.toStdString());
    } else {
        QString f = QFileDialog::getOpenFileName(parent, toQt(request.title), dir, filter);
        if (!f.isEmpty()) out.push_back(f.toStdString());
    }
    return out;
}

// Window-system commands of the popup menu, carried out on the main window.
void systemCommand(int id) {
    if (QWidget* w = qtHost() ? qtHost()->mainWindow() : nullptr) windowCommand(w, static_cast<std::uint16_t>(id));
}

// Mouse button 2 on the terminal: the popup menu's items at the pointer; the
// default menu (Dial, Hangup, Exit) until the popup-menu module provides its own.
void showTerminalPopup(QPoint global, HWND hub) {
    std::vector<PopupItem> items;
    if (popupMenuItems) items = popupMenuItems();
    else items = {{10008, "Dial"}, {10022, "Hangup"}, {0, "", true}, {169, "Exit"}};
    // A provider that returns no items suppresses the menu; the default items apply only when no
    // provider is set.
    if (items.empty()) return;
    QMenu menu;
    menu.setObjectName("popup2121");
    for (const PopupItem& it : items) {
        if (it.separator) {
            menu.addSeparator();
            continue;
        }
        // Qt marks the mnemonic with an ampersand where the item text has a tilde.
        QAction* a = menu.addAction(toQt(it.text).replace('~', '&'));
        // Both values travel with the action, so the choice can be routed below without searching
        // the items again.
        a->setData(QList<QVariant>{it.id, it.systemCommand});
    }
    // Blocks until the menu closes and gives null when it is dismissed. The action belongs to the
    // local menu, so its data must be read before this function returns.
    QAction* chosen = menu.exec(global - QPoint(10, 0));
    if (!chosen) return;
    QList<QVariant> d = chosen->data().toList();
    int id = d.value(0).toInt();
    if (d.value(1).toBool()) systemCommand(id);
    else mainQueue().post(hub, WM_COMMAND, MPARAM(id));
}

// Hooks the hub and the button bar take from the desktop, installed only where
// start-up has not wired them already.
void wireDesktopHooks(QtShell& shell) {
    if (!hubHooks.openExtendedScrollBack) hubHooks.openExtendedScrollBack = [](HWND) { OpenScrollBackWindow(); };
    if (!hubHooks.layout) hubHooks.layout = [&shell] { shell.layout(reservedStatusHeight); };
    if (!hubHooks.showHelp) hubHooks.showHelp = [&shell](int panel) { return shell.showHelp(helpDirectory(), panel); };
    // From here on the hooks are set without looking at what they held before.
    setFileDialogHook(qtFileDialog);
    terminalCellSizeList = [] { return terminalCellSizes(); };
#if KAVRIX_DESKTOP_FONT_CELLS
    // The screen setup offers the cell sizes of the terminal font.
    setupDialogHooks.fontCellSizes = [] {
        std::vector<FontCell> cells;
        for (const auto& c : terminalCellSizes()) cells.push_back(FontCell{c.first, c.second});
        return cells;
    };
#endif

#if KAVRIX_HAVE_KV_DIAL
    buttonBarHooks.anyEntrySelected = [] {
        // The count is taken once, and the search stops at the first entry in either selected
        // state.
        for (int i = 0, n = directoryCount(); i < n; ++i) {
            std::uint16_t s = dialDirectory[i].selectState;
            if (s == SELECT_AUTO || s == SELECT_ONCE) return true;
        }
        return false;
    };
#endif
    buttonBarHooks.activateScrollBackWindow = [] { ActivateScrollBackWindow(); };
}

}  // namespace

// A negative quitAfterSeconds means no timed exit; zero asks for the exit as soon as the main loop
// runs.
QtShell::QtShell(QtHost& host, int quitAfterSeconds) : host_(host), quitAfterSeconds_(quitAfterSeconds) {}

UiHost& QtShell::host() { return host_; }

// destroyWindows clears each pointer it deletes, so an earlier explicit call does no harm here.
QtShell::~QtShell() { destroyWindows(); }

bool QtShell::createMainWindow(HWND hub) {
    hub_ = hub;
    window_ = new MainWindow(host_, hub);
    // The lambda holds the bare window pointer, which is why destroyWindows empties this hook
    // before deleting the window.
    setMenuAccelerators = [w = window_](bool on) { w->setAcceleratorsEnabled(on); };
    buttonBarHooks.mainClient = hub;
    wireDesktopHooks(*this);
    // Looks the shell up at each call instead of capturing it, so a repaint asked for while no
    // shell is current does nothing.
    statusLineRepaint = [] {
        if (QtShell* s = QtShell::current()) s->repaintStatus();
    };
    current_ = this;
    return true;
}

QtShell* QtShell::current_ = nullptr;

void QtShell::repaintStatus() {
    if (window_) window_->client()->repaintStatusBand();
}

// Stored placements count y from the bottom of the screen: with a desktop 1080 high, y 100 and
// height 600 give a top edge of 1080 - 100 - 600 = 380. A placement that is absent or has zero
// height leaves the position to the window system.
void QtShell::showMainWindow(const FramePlacement& p) {
    if (!window_) return;
    if (p.present && p.cy != 0) {
        // A place stored on a larger (or less scaled) screen is kept inside this one.
        QRect room = screenRoom(window_);
        QRect g(p.x, desktopHeight() - p.y - p.cy, p.cx, p.cy);
        // The size must be cut first: only when the window is no larger than the room is the upper
        // bound of each clamp at or above its lower one. QRect::right() is left + width - 1, hence
        // the + 1: in a room 1904 wide starting at 0, a window 1000 wide may start at 1903 - 1000
        // + 1 = 904 at most.
        g.setSize(g.size().boundedTo(room.size()));
        g.moveLeft(std::clamp(g.left(), room.left(), room.right() - g.width() + 1));
        g.moveTop(std::clamp(g.top(), room.top(), room.bottom() - g.height() + 1));
        // Set before the window is minimized or maximized, so that this is the geometry it returns
        // to.
        window_->setGeometry(g);
        if (p.flags & kSwpMinimize) window_->showMinimized();
        else if (p.flags & kSwpMaximize) window_->showMaximized();
        else window_->show();
    } else {
        window_->show();
    }
    window_->activateWindow();
}

void QtShell::setMainWindowVisible(bool visible) {
    if (window_) window_->setVisible(visible);
}

FramePlacement QtShell::mainWindowPlacement() {
    FramePlacement p;
    if (!window_) return p;
    // A maximized or minimized window reports the geometry it would be restored to, so the stored
    // size is the normal one and the state goes into the flags.
    QRect g = window_->isMaximized() || window_->isMinimized() ? window_->normalGeometry() : window_->geometry();
    p.present = true;
    p.x = g.x();
    // The reverse of the conversion in showMainWindow: top 380 and height 600 on a desktop 1080
    // high give 100 again.
    p.y = desktopHeight() - g.y() - g.height();
    p.cx = g.width();
    p.cy = g.height();
    p.flags = window_->isMinimized() ? kSwpMinimize : window_->isMaximized() ? kSwpMaximize : kSwpRestore;
    return p;
}

// Needs the main window and returns false without it. The view is handed to the client area, and
// the hook that captures it is emptied in destroyWindows.
bool QtShell::createTerminalWindow(TerminalWindow& terminal) {
    if (!window_) return false;
    auto* view = new TerminalView(terminal, window_->client());
    window_->client()->setTerminal(view);
    view->show();
    view->setFocus();
    view->popupRequested = [hub = window_->hub()](QPoint global) { showTerminalPopup(global, hub); };
    buttonBarHooks.activateTerminal = [view] {
        view->activateWindow();
        view->setFocus();
    };
    // createButtonBar makes the same connection from its side, so macro labels are measured in the
    // terminal font whichever of the two is created first.
    if (ButtonBarView* bar = window_->client()->buttonBar())
        bar->textWidth = [view](const QString& s) { return QFontMetrics(view->terminalFont()).horizontalAdvance(s); };
    return true;
}

void QtShell::createButtonBar() {
    if (!window_) return;
    InitStatusLine(desktopMetrics().cyIcon);
    auto* bar = new ButtonBarView(window_->client());
    if (TerminalView* t = window_->client()->terminal())
        bar->textWidth = [t](const QString& s) { return QFontMetrics(t->terminalFont()).horizontalAdvance(s); };
    // Becomes null when the bar is deleted, so the hooks below do not keep a stale pointer to it.
    QPointer<ButtonBarView> guard(bar);
    buttonBarHooks.buttonChanged = [guard](int id) {
        // Queued, so the caller returns at once and the work runs from the bar's event loop. The
        // guard is tested again there because the bar may have gone in the meantime.
        QMetaObject::invokeMethod(guard.data(), [guard, id] {
            if (guard)
                if (QPushButton* b = guard->button(id)) b->update();
        }, Qt::QueuedConnection);
    };
    buttonBarHooks.relayout = [guard] {
        QMetaObject::invokeMethod(guard.data(), [guard] { if (guard) guard->relayout(); }, Qt::QueuedConnection);
    };
    window_->client()->setButtonBar(bar);
    bar->show();
}

int QtShell::statusLineHeight() { return ComputeStatusLineHeight(desktopMetrics().cyIcon); }

void QtShell::layout(int reservedHeight) {
    // Kept because the hub's layout hook passes this value back in, so a layout without a new
    // height repeats the last one.
    reservedStatusHeight = reservedHeight;
    if (window_) {
        window_->client()->layoutChildren();
        window_->client()->update();
    }
}

void QtShell::runMainLoop() {
    // A quit seen before the loop starts has to be honoured here, as exec() would start regardless
    // and wait for another.
    if (host_.quitSeen()) return;
    if (quitAfterSeconds_ >= 0) {
        // Closing after the time asked for goes through the Exit command with
        // every question answered by its default, as headless; should that not
        // end the program, it ends a little later anyway.
        QTimer::singleShot(quitAfterSeconds_ * 1000, &host_, [this] {
            host_.answerBoxesByDefault(true);
            if (hub_) mainQueue().post(hub_, WM_COMMAND, CMD_EXIT);
            QTimer::singleShot(10000, &host_, [] { QCoreApplication::exit(0); });
        });
    }
    QApplication::exec();
}

// The hooks that capture the window, its terminal view or its button bar are emptied before the
// window is deleted, so none is left pointing at a dead widget.
void QtShell::destroyWindows() {
    CloseScrollBackWindow();
    if (help_) {
        delete help_;
        help_ = nullptr;
    }
    if (window_) {
        setMenuAccelerators = nullptr;
        buttonBarHooks.buttonChanged = nullptr;
        buttonBarHooks.relayout = nullptr;
        buttonBarHooks.activateTerminal = nullptr;
        delete window_;
        window_ = nullptr;
    }
    // Another shell may have become current since; its repaint hook is then left alone.
    if (current_ == this) {
        statusLineRepaint = nullptr;
        current_ = nullptr;
    }
}

// Returns false, without creating a window, when no directory is given or the page file does not
// exist. The help window is made on first use and reused until destroyWindows.
bool QtShell::showHelp(const std::string& directory, int panel) {
    if (directory.empty()) return false;
    std::string dir = directory;
    if (dir.back() != '/') dir += '/';
    QString page = toQt(dir + helpPageName(panel));
    if (!QFileInfo::exists(page)) return false;
    if (!help_) help_ = new HelpWindow;
    help_->showPage(page);
    return true;
}

// Order matters: the application object comes before any widget, and the host is registered before
// the shell that uses it.
int runDesktop(int argc, char** argv, const ProgramOptions& options) {
    QApplication app(argc, argv);
    useFixedFormatLocale();  // the toolkit took the environment's locale
    app.setApplicationName("kavrix");
#if KAVRIX_HAVE_GIF_WINDOW
    InstallGifWindow();
#endif
    QtHost host;
    setUi(&host);
    int rc;
    {
        // The inner block destroys the shell and its windows while the host is still registered
        // and the application still exists.
        QtShell shell(host, options.quitAfterSeconds);
        rc = runProgram(shell, options);
    }
    setUi(nullptr);
    return rc;
}

}  // namespace kv
