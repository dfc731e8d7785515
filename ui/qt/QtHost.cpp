/*
 * Carries out the program's user interface calls with Qt widgets, timers and the clipboard, and
 * drains the program's message queue from the Qt event loop. Most entry points first check the
 * thread: a call from another thread is handed to the GUI thread and repeated there, so the widget
 * code runs in one place. A post to the main queue schedules a drain, which dispatches messages to
 * window procedures, among them those of open dialogs; timer ticks travel the same way. Menu
 * states are kept by command id, so they can be set before the menu is built.
 */
#include "ui/qt/QtHost.h"

#include <thread>

#include <string>

#include <QAction>
#include <QApplication>
#include <cstdio>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "core/Receive.h"
#include "term/Cp437.h"
#include <QWidget>
#include <memory>

#include "platform/Dialog.h"
#include "platform/UiCalls.h"
#include "ui/HeadlessHost.h"
#include "ui/qt/DialogView.h"

namespace kv {

namespace {
QtHost* theHost = nullptr;

// Widgets, timers and boxes belong to the GUI thread; other threads hand
// their calls over (platform/UiCalls.h).
bool onGuiThread() {
    // Without an application object there is no GUI thread to hand over to, so the call runs where
    // it is.
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}
}

QtHost* qtHost() { return theHost; }

// The program's texts are bytes of the system code page; Latin-1 keeps every
// byte a character and round-trips unchanged.
QString toQt(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
std::string fromQt(const QString& s) {
    QByteArray b = s.toLatin1();
    return std::string(b.constData(), std::size_t(b.size()));
}

QString terminalTextToQt(const std::string& s) {
    QString out;
    out.reserve(qsizetype(s.size()));
    for (unsigned char c : s) {
        // Control bytes bypass the table, because code page 437 also has pictures at those
        // positions: 0x0A must stay a line break in copied text, not turn into a symbol.
        if (c < 0x20 || c == 0x7F) out += QChar(char16_t(c));
        else out += QString::fromUcs4(std::u32string(1, cp437ToUnicode(c)).c_str(), 1);
    }
    return out;
}

std::string terminalTextFromQt(const QString& s) {
    std::string out;
    out.reserve(std::size_t(s.size()));
    // Going through UCS-4 joins surrogate pairs, so a character beyond U+FFFF gives one '?' and
    // not two.
    for (char32_t cp : s.toUcs4()) {
        int b = unicodeToCp437(cp);
        out += b >= 0 ? char(b) : '?';
    }
    return out;
}

QtHost::QtHost() {
    theHost = this;
    // Calls of other threads (a message box of the receive or transfer thread)
    // run on this thread.
    setUiThread();
    setUiCallWakeup([this] { QMetaObject::invokeMethod(this, [] { serveUiCalls(); }, Qt::QueuedConnection); });
    mainQueue().setWakeup([this] {
        // One queued drain per burst of posts; posts may come from any thread.
        if (!drainPending_.exchange(true))
            QMetaObject::invokeMethod(this, [this] { drainQueue(); }, Qt::QueuedConnection);
    });
    // Messages posted before the wakeup was installed have scheduled nothing, so their drain is
    // queued here.
    if (mainQueue().pending()) {
        drainPending_ = true;
        QMetaObject::invokeMethod(this, [this] { drainQueue(); }, Qt::QueuedConnection);
    }
}

QtHost::~QtHost() {
    // The wakeups go first: their lambdas hold this object and must not be called once it is being
    // torn down.
    mainQueue().setWakeup(nullptr);
    setUiCallWakeup(nullptr);
    clearUiThread();
    for (auto& [key, t] : timers_) delete t;
    if (theHost == this) theHost = nullptr;
}

void QtHost::drainQueue() {
    // Cleared before the queue is read, so a post that arrives during the drain schedules another
    // one. This also keeps messages moving while a dispatched message sits in the nested event
    // loop of a modal dialog. Cleared at the end, the flag could swallow such a wakeup.
    drainPending_ = false;
    QElapsedTimer burst;
    burst.start();
    for (;;) {
        Message m;
        bool chunk = false;
        while (mainQueue().peek(m)) {
            if (m.msg == WM_QUIT) {
                quit_ = true;
                // The drain stops at WM_QUIT, so messages behind it are not dispatched by this
                // call.
                QCoreApplication::exit(0);
                return;
            }
            chunk = m.msg == WMU_CHUNK_RECEIVED;
            mainQueue().dispatch(m);
            // Half a frame at most: then paints, timers and input get their turn.
            if (burst.elapsed() >= kDrainBurstMs) {
                // The rest is left to a fresh queued call. The exchange avoids a second one when a
                // post has already scheduled it.
                if (mainQueue().pending() && !drainPending_.exchange(true))
                    QMetaObject::invokeMethod(this, [this] { drainQueue(); }, Qt::QueuedConnection);
                return;
            }
        }
        // Only the last message dispatched counts: if it was not a received chunk, nothing is
        // expected at once and the thread goes back to the event loop.
        if (!chunk) return;
        // A stream from the line: its next chunk follows within microseconds
        // of the answer to this one. Waiting for it here spares both threads
        // a trip through the event loop for every chunk.
        QElapsedTimer wait;
        // The wait gives up after 200,000 ns, that is 0.2 ms. The burst clock keeps running across
        // these waits, so a steady stream still yields after about 8 ms.
        wait.start();
        while (!mainQueue().pending() && wait.nsecsElapsed() < kNextChunkWaitNs) std::this_thread::yield();
        if (!mainQueue().pending()) return;
    }
}

int QtHost::messageBox(const std::string& caption, const std::string& text, unsigned style, int windowId) {
    if (!onGuiThread()) {
        int r = defaultBoxAnswer(style);  // the answer when the GUI thread has gone
        runOnUiThread([&] { r = messageBox(caption, text, style, windowId); });
        return r;
    }
    if (answerByDefault_) {
        int answer = defaultBoxAnswer(style);
        std::string line = "box: " + caption + ": " + text + " -> " + boxAnswerName(answer);
        // Line breaks become spaces so that a box stays one line on stderr.
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "%s\n", line.c_str());
        return answer;
    }
    QMessageBox box(main_);
    box.setWindowTitle(toQt(caption));
    box.setText(toQt(text));
    box.setObjectName(QString("messageBox%1").arg(windowId));
    // The style packs three choices: bits 4 to 7 pick the icon, bits 0 to 3 the button set, bits 8
    // to 11 the index of the default button.
    switch (style & 0xF0) {
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_WARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_INFORMATION: box.setIcon(QMessageBox::Information); break;
    case MB_CRITICAL: box.setIcon(QMessageBox::Critical); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    struct B { QMessageBox::StandardButton qt; int answer; };
    std::vector<B> buttons;
    switch (style & 0x0F) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, MBID_OK}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, MBID_RETRY}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, MBID_ABORT}, {QMessageBox::Retry, MBID_RETRY}, {QMessageBox::Ignore, MBID_IGNORE}};
        break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, MBID_YES}, {QMessageBox::No, MBID_NO}}; break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, MBID_YES}, {QMessageBox::No, MBID_NO}, {QMessageBox::Cancel, MBID_CANCEL}};
        break;
    case MB_CANCEL: buttons = {{QMessageBox::Cancel, MBID_CANCEL}}; break;
    case MB_ENTER: buttons = {{QMessageBox::Ok, MBID_ENTER}}; break;
    default: buttons = {{QMessageBox::Ok, MBID_OK}}; break;
    }
    for (auto& b : buttons) {
        QPushButton* p = box.addButton(b.qt);
        // Qt has no standard Enter button, so Ok stands in with another label; the table still
        // maps it to MBID_ENTER.
        if (b.answer == MBID_ENTER) p->setText("Enter");
    }
    // The index counts in the order of the table above: a style with 0x0100 and MB_YESNO gives
    // index 1, No. An index past the end, such as 2 with two buttons, falls back to the first.
    std::size_t def = (style >> 8) & 0x0F;
    if (def >= buttons.size()) def = 0;
    box.setDefaultButton(buttons[def].qt);
    // Escape answers Cancel when there is one, else the default answer.
    bool hasCancel = false;
    for (auto& b : buttons) hasCancel = hasCancel || b.answer == MBID_CANCEL;
    if (hasCancel) box.setEscapeButton(QMessageBox::Cancel);
    else box.setEscapeButton(buttons[def].qt);
    if (style & MB_SYSTEMMODAL) box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (auto& b : buttons)
        if (clicked == box.button(b.qt)) return b.answer;
    // Reached when the box closed without one of the listed buttons being clicked.
    return defaultBoxAnswer(style);
}

namespace {

// The window procedure of a shown dialog: timers, commands and posted messages.
// It is registered before the dialog's onInit (which may start timers) and
// finds its view once that exists.
using ViewSlot = std::shared_ptr<QPointer<DialogView>>;
// The slot is shared with openView, which fills it after the procedure is registered. Its QPointer
// is null before that and again once the view is destroyed; messages arriving then are answered
// with 0.
WindowProc dialogProc(ViewSlot slot) {
    return [slot](const Message& m) -> MRESULT {
        DialogView* view = *slot;
        if (!view) return 0;
        Dialog& d = view->model();
        MRESULT r = 0;
        if (m.msg == WM_TIMER) view->handle([&] { d.onTimer(int(m.mp1)); });
        else if (m.msg == WM_COMMAND) view->handle([&] { d.onCommand(int(m.mp1)); });
        else view->handle([&] { r = d.onMessage(m); });
        return r;
    };
}

}  // namespace

void QtHost::dropTimersOf(HWND hwnd) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first.first == hwnd) {
            it->second->deleteLater();
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

// The order matters: the window is registered first so that onInit has a handle for timers and
// posts, and the view is built afterwards from the model as onInit left it. The changed callback
// holds a plain pointer to the view, so the caller must clear it before the view goes.
DialogView* QtHost::openView(Dialog& d, std::shared_ptr<QPointer<DialogView>>& slot) {
    d.dismissed = false;
    d.result = 0;
    slot = std::make_shared<QPointer<DialogView>>();
    d.hwnd = mainQueue().registerWindow(dialogProc(slot));
    d.onInit();
    auto* view = new DialogView(d, main_);
    *slot = view;
    d.changed = [view] { view->refresh(); };
    if (d.focusId)
        if (QWidget* w = view->widgetFor(d.focusId)) w->setFocus();
    return view;
}

int QtHost::runDialog(Dialog& d) {
    if (!onGuiThread()) {
        int r = DID_CANCEL;
        runOnUiThread([&] { r = runDialog(d); });
        return r;
    }
    std::shared_ptr<QPointer<DialogView>> slot;
    DialogView* view = openView(d, slot);
    // onInit may already have dismissed the dialog; then it is never shown and its result stands.
    if (!d.dismissed) view->exec();
    // A window closed without the model being dismissed counts as cancelled.
    if (!d.dismissed) d.dismiss(DID_CANCEL);
    mainQueue().unregisterWindow(d.hwnd);
    dropTimersOf(d.hwnd);
    d.hwnd = 0;
    d.changed = nullptr;
    delete view;
    return d.result;
}

// Returns while the dialog is still open, so the model must live until the view has finished: the
// cleanup below writes to it.
void QtHost::showModeless(Dialog& d) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { showModeless(d); });
    std::shared_ptr<QPointer<DialogView>> slot;
    DialogView* view = openView(d, slot);
    view->setModal(false);
    modeless_.insert(&d);
    Dialog* dp = &d;
    auto finish = [this, view, dp] {
        mainQueue().unregisterWindow(dp->hwnd);
        dropTimersOf(dp->hwnd);
        dp->hwnd = 0;
        dp->changed = nullptr;
        modeless_.erase(dp);
        // Deletion is deferred because this normally runs inside the view's own finished signal.
        view->deleteLater();
    };
    if (d.dismissed) {
        finish();
        return;
    }
    connect(view, &QDialog::finished, this, finish);
    view->show();
}

void QtHost::registerMenuAction(int id, QAction* action) {
    actions_[id] = action;
    // A state set before the menu existed wins over the table's initial one.
    if (auto it = enabled_.find(id); it != enabled_.end()) action->setEnabled(it->second);
    if (auto it = checked_.find(id); it != checked_.end()) {
        action->setCheckable(true);
        action->setChecked(it->second);
    }
    if (auto it = texts_.find(id); it != texts_.end()) applyText(action, it->second);
}

void QtHost::setMenuItemEnabled(int id, bool enabled) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { setMenuItemEnabled(id, enabled); });
    // Remembered even when no action exists yet; registerMenuAction applies it later.
    enabled_[id] = enabled;
    auto it = actions_.find(id);
    if (it != actions_.end() && it->second) it->second->setEnabled(enabled);
}

// A live action is asked first, then the remembered state; an id never mentioned counts as
// enabled.
bool QtHost::isMenuItemEnabled(int id) const {
    auto it = actions_.find(id);
    if (it != actions_.end() && it->second) return it->second->isEnabled();
    auto st = enabled_.find(id);
    return st == enabled_.end() || st->second;
}

void QtHost::setMenuItemChecked(int id, bool checked) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { setMenuItemChecked(id, checked); });
    checked_[id] = checked;
    auto it = actions_.find(id);
    if (it == actions_.end() || !it->second) return;
    // Qt ignores setChecked on an action that is not checkable, so this comes first.
    it->second->setCheckable(true);
    it->second->setChecked(checked);
}

void QtHost::setMenuItemText(int id, const std::string& text) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { setMenuItemText(id, text); });
    texts_[id] = text;
    auto it = actions_.find(id);
    if (it != actions_.end() && it->second) applyText(it->second, text);
}

// With the old text "&Open\tCtrl+O", a new text "~Load" becomes "&Load\tCtrl+O". A new text with
// its own tab replaces the accelerator too.
void QtHost::applyText(QAction* a, const std::string& text) {
    // "~" marks the mnemonic; the accelerator text after the tab stays.
    QString t;
    for (char c : text) t += c == '~' ? QChar('&') : QChar::fromLatin1(c);
    QString old = a->text();
    int tab = old.indexOf('\t');
    if (!t.contains('\t') && tab >= 0) t += old.mid(tab);
    a->setText(t);
}

void QtHost::setTitle(const std::string& title) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { setTitle(title); });
    if (main_) main_->setWindowTitle(toQt(title));
}

void QtHost::showWaitPointer() {
    if (!onGuiThread()) return (void)runOnUiThread([&] { showWaitPointer(); });
    // Calls nest: only the first sets the cursor, and as many showArrowPointer calls are needed to
    // take it back. Surplus arrow calls are ignored, so the depth never falls below zero.
    if (waitDepth_++ == 0) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtHost::showArrowPointer() {
    if (!onGuiThread()) return (void)runOnUiThread([&] { showArrowPointer(); });
    if (waitDepth_ > 0 && --waitDepth_ == 0) QGuiApplication::restoreOverrideCursor();
}

std::string QtHost::clipboardText() {
    if (!onGuiThread()) {
        std::string r;
        runOnUiThread([&] { r = clipboardText(); });
        return r;
    }
    return terminalTextFromQt(QGuiApplication::clipboard()->text());
}

void QtHost::setClipboardText(const std::string& text) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { setClipboardText(text); });
    QGuiApplication::clipboard()->setText(terminalTextToQt(text));
}

std::string QtHost::primarySelectionText() {
    if (!onGuiThread()) {
        std::string r;
        runOnUiThread([&] { r = primarySelectionText(); });
        return r;
    }
    QClipboard* c = QGuiApplication::clipboard();
    // Platforms without a primary selection give an empty text.
    return c->supportsSelection() ? terminalTextFromQt(c->text(QClipboard::Selection)) : std::string();
}

void QtHost::setPrimarySelectionText(const std::string& text) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { setPrimarySelectionText(text); });
    QClipboard* c = QGuiApplication::clipboard();
    if (c->supportsSelection()) c->setText(terminalTextToQt(text), QClipboard::Selection);
}

// Starting a timer that exists restarts it with the new interval instead of adding a second one. A
// tick is posted, not called directly, so it takes its turn in the main queue.
void QtHost::startTimer(HWND hwnd, int timerId, int milliseconds) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { startTimer(hwnd, timerId, milliseconds); });
    auto key = std::make_pair(hwnd, timerId);
    QTimer*& t = timers_[key];
    if (!t) {
        t = new QTimer;
        QObject::connect(t, &QTimer::timeout, [hwnd, timerId] { mainQueue().post(hwnd, WM_TIMER, MPARAM(timerId)); });
    }
    // An interval of 0 would make Qt fire on every pass of the event loop.
    t->start(std::max(1, milliseconds));
}

void QtHost::stopTimer(HWND hwnd, int timerId) {
    if (!onGuiThread()) return (void)runOnUiThread([&] { stopTimer(hwnd, timerId); });
    auto it = timers_.find({hwnd, timerId});
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

// Qt's beep takes neither pitch nor length, so both arguments are ignored.
void QtHost::beep(int, int) { QApplication::beep(); }

}  // namespace kv
