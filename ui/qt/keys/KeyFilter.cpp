/*
 * Watches the application's events and turns key presses that match the key map into actions
 * before a widget or menu shortcut gets them. A key first passes as ShortcutOverride, where a
 * match is claimed, and then as KeyPress, where it is looked up again and carried out; a modifier
 * pressed and released alone is matched on its release. Drag events are merely observed for the
 * tooltip and go on to their widget. One filter is in place at a time, owned by the application.
 */
#include "ui/qt/keys/KeyFilter.h"

#include <QApplication>
#include <QCursor>
#include <QDragMoveEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>
#include <QUrl>

#include "term/Keyboard.h"
#include "ui/Help.h"
#include "ui/Hub.h"
#include "ui/keys/Drop.h"
#include "ui/keys/KeyMap.h"
#include "ui/qt/ButtonBarView.h"
#include "ui/qt/DesktopHooks.h"
#include "ui/qt/KeyMapping.h"
#include "ui/qt/QtHost.h"
#include "ui/qt/TerminalView.h"
#include "ui/qt/WindowCommands.h"

namespace kv {

namespace {

// Num Lock carries its scan code only for the key map's buttons.
std::uint8_t extraScanCode(const QKeyEvent& e) { return e.key() == Qt::Key_NumLock ? 0x45 : 0; }

// Caps Lock and Num Lock as the typed characters show them.
void noteLocks(const QKeyEvent& e, const QtKey& k) {
    QString text = e.text();
    bool shift = e.modifiers() & Qt::ShiftModifier;
    // A letter whose case disagrees with the Shift state means Caps Lock is on: "A" without Shift
    // sets it, "A" with Shift clears it. Keys with Ctrl or Alt held are left out.
    if (text.size() == 1 && text.at(0).isLetter() && !(e.modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        keyLocks.capsLock = text.at(0).isUpper() != shift;
    // The keypad gives digits with Num Lock on and cursor keys with it off; its other keys, such
    // as plus, leave the state as it was.
    if (e.modifiers() & Qt::KeypadModifier) {
        if (e.key() >= Qt::Key_0 && e.key() <= Qt::Key_9) keyLocks.numLock = true;
        else if (k.virtualKey >= VK_PAGEUP && k.virtualKey <= VK_DOWN) keyLocks.numLock = false;
        else if (k.virtualKey == VK_INSERT || k.virtualKey == VK_DELETE) keyLocks.numLock = false;
    }
}

int dropTargetOf(QObject* o) {
    // A drag may arrive at a child such as the terminal's viewport, so the search climbs the
    // parents. A bar button other than the two targets ends it with -1.
    for (QWidget* w = qobject_cast<QWidget*>(o); w; w = w->parentWidget()) {
        if (qobject_cast<TerminalView*>(w)) return DROP_TERMINAL;
        if (auto* b = qobject_cast<QPushButton*>(w))
            if (auto* bar = qobject_cast<ButtonBarView*>(b->parentWidget())) {
                if (bar->button(DROP_DIAL_BUTTON) == b) return DROP_DIAL_BUTTON;
                if (bar->button(DROP_SCRIPT_BUTTON) == b) return DROP_SCRIPT_BUTTON;
                return -1;
            }
    }
    return -1;
}

class KeyFilter : public QObject {
public:
    explicit KeyFilter(QWidget* window) : window_(window) {}

    bool eventFilter(QObject* o, QEvent* e) override {
        switch (e->type()) {
        case QEvent::ShortcutOverride: return shortcutOverride(o, static_cast<QKeyEvent*>(e));
        case QEvent::KeyPress: return keyPress(o, static_cast<QKeyEvent*>(e));
        case QEvent::KeyRelease: return keyRelease(o, static_cast<QKeyEvent*>(e));
        case QEvent::DragEnter: dragHint(o, static_cast<QDragMoveEvent*>(e)); break;
        case QEvent::DragLeave: case QEvent::Drop: QToolTip::hideText(); break;
        default: break;
        }
        return false;
    }

private:
    QWidget* served() const {
        // window_ is a QPointer, so it also turns null when the given window is destroyed; the
        // main window is then served instead.
        if (window_) return window_;
        return qtHost() ? qtHost()->mainWindow() : nullptr;
    }
    bool ours(QObject* o) const {
        auto* w = qobject_cast<QWidget*>(o);
        QWidget* main = served();
        // Dialogs are windows of their own, so their keys pass untouched even while the map is
        // active.
        return w && main && w->window() == main && keyMap.active;
    }

    // The map's table was put in force before the desktop's menu existed:
    // its accelerator keys go off now.
    void syncMenuKeys() {
        if (synced_ || !setMenuAccelerators) return;
        synced_ = true;
        setMenuAccelerators(!keyMap.active);
    }

    int match(QKeyEvent* e) {
        QtKey k = mapQtKey(*e);
        std::uint8_t scan = k.scanCode ? k.scanCode : extraScanCode(*e);
        return matchAccelerator(k.flags, k.character, k.virtualKey, scan, false);
    }

    // A key of the map is asked for as a key press, so that no menu shortcut takes it first.
    bool shortcutOverride(QObject* o, QKeyEvent* e) {
        if (!ours(o)) return false;
        syncMenuKeys();
        int key = e->key();
        if (key == Qt::Key_Alt || key == Qt::Key_Control || key == Qt::Key_Shift) return false;
        if (match(e) < 0) return false;
        // Accepting makes Qt deliver the key as an ordinary KeyPress instead of firing a shortcut.
        e->accept();
        return true;
    }

    bool keyPress(QObject* o, QKeyEvent* e) {
        if (!ours(o)) return false;
        syncMenuKeys();
        int key = e->key();
        bool modifier = key == Qt::Key_Alt || key == Qt::Key_Control || key == Qt::Key_Shift;
        // Alt down and up leaves Alt as the candidate for keyRelease; with Alt then D, the D sets
        // it to 0 and the release of Alt does nothing. Auto-repeat of the held modifier keeps the
        // candidate.
        loneCandidate_ = modifier && !e->isAutoRepeat() ? key : (e->isAutoRepeat() && key == loneCandidate_ ? key : 0);
        if (modifier) return false;
        noteLocks(*e, mapQtKey(*e));
        int hit = match(e);
        if (hit < 0) return false;
        carryOut(static_cast<std::size_t>(hit));
        // The key counts as taken even when carryOut had nothing to act on, such as a command
        // without a hub window.
        return true;
    }

    bool keyRelease(QObject* o, QKeyEvent* e) {
        if (!ours(o) || e->isAutoRepeat()) return false;
        int key = e->key();
        if (key != loneCandidate_) return false;
        loneCandidate_ = 0;
        std::uint16_t vk = key == Qt::Key_Alt ? VK_ALT : key == Qt::Key_Control ? VK_CTRL : VK_SHIFT;
        std::uint8_t scan = key == Qt::Key_Alt ? 0x38 : key == Qt::Key_Control ? 0x1D : 0;
        int hit = matchAccelerator(0, 0, vk, scan, true);
        if (hit < 0) return false;
        carryOut(static_cast<std::size_t>(hit));
        return true;
    }

    void carryOut(std::size_t index) {
        KeyAccel a = keyMap.accels[index];
        switch (a.type) {
        case ASSIGN_STRING: sendKeyString(static_cast<int>(index)); break;
        // Posted, so the command runs later from the queue and not inside the key event.
        case ASSIGN_COMMAND: if (hubHwnd) mainQueue().post(hubHwnd, WM_COMMAND, MPARAM(a.command)); break;
        case ASSIGN_HELP: if (hubHooks.showHelp) hubHooks.showHelp(HELP_PANEL_MAIN); break;
        case ASSIGN_SYSCOMMAND: if (QWidget* w = served()) windowCommand(w, a.command); break;
        default: break;
        }
    }

    void dragHint(QObject* o, QDragMoveEvent* e) {
        int target = dropTargetOf(o);
        if (target < 0 || !e->mimeData() || !e->mimeData()->hasUrls()) return;
        std::vector<std::string> paths;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
        std::string text = dropHelpText(target, droppedItemsOf(paths));
        if (!text.empty()) QToolTip::showText(QCursor::pos(), QString::fromStdString(text), qobject_cast<QWidget*>(o));
    }

    QPointer<QWidget> window_;
    int loneCandidate_ = 0;
    bool synced_ = false;

};

// Owned by the application, so it goes with it.
QPointer<KeyFilter> filter;

}  // namespace

void wireQtKeys(QWidget* window) {
    // Removing the former filter first means that repeated wiring leaves one filter, which serves
    // the latest window.
    unwireQtKeys();
    if (!qApp) return;  // headless: no desktop keys
    filter = new KeyFilter(window);
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}

void unwireQtKeys() {
    if (!filter) return;
    if (qApp) qApp->removeEventFilter(filter);
    delete filter.data();
}

void wireDesktopKeys() { wireQtKeys(nullptr); }
void unwireDesktopKeys() { unwireQtKeys(); }

}  // namespace kv
