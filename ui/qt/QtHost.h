// The desktop's UiHost: message boxes, dialogs rendered from their control
// model, menu item states, title, pointer, clipboard, timers and sounds over Qt.
// It also drains mainQueue() on the Qt thread.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "platform/Ui.h"

class QAction;
class QTimer;
class QWidget;

namespace kv {

class DialogView;

QString toQt(const std::string& s);
std::string fromQt(const QString& s);
// Terminal text (what the screen shows and the line carries) is code page
// 437, as the screen draws it; control characters stay themselves. A
// character with no code page 437 form becomes '?'.
QString terminalTextToQt(const std::string& s);
std::string terminalTextFromQt(const QString& s);

class QtHost : public QObject, public UiHost {
    Q_OBJECT
public:
    QtHost();
    ~QtHost() override;

    int messageBox(const std::string& caption, const std::string& text, unsigned style, int windowId) override;
    int runDialog(Dialog& dialog) override;
    void showModeless(Dialog& dialog) override;
    void setMenuItemEnabled(int id, bool enabled) override;
    bool isMenuItemEnabled(int id) const override;
    void setMenuItemChecked(int id, bool checked) override;
    void setMenuItemText(int id, const std::string& text) override;
    void setTitle(const std::string& title) override;
    void showWaitPointer() override;
    void showArrowPointer() override;
    std::string clipboardText() override;
    void setClipboardText(const std::string& text) override;
    std::string primarySelectionText() override;
    void setPrimarySelectionText(const std::string& text) override;
    void startTimer(HWND hwnd, int timerId, int milliseconds) override;
    void stopTimer(HWND hwnd, int timerId) override;
    void beep(int frequency, int milliseconds) override;
    bool headless() const override { return false; }

    // Menu actions by command id, registered by the main window as it builds the menu.
    void registerMenuAction(int id, QAction* action);
    // The window that owns boxes and dialogs and whose title setTitle changes.
    void setMainWindow(QWidget* w) { main_ = w; }
    QWidget* mainWindow() const { return main_; }
    // Dispatches every pending message of mainQueue(); WM_QUIT ends the Qt event loop.
    void drainQueue();
    bool quitSeen() const { return quit_; }
    // From now on message boxes are not shown: each takes its default button
    // and is reported on stderr ("box: CAPTION: TEXT -> ANSWER"), as headless.
    void answerBoxesByDefault(bool on) { answerByDefault_ = on; }
    // Number of modeless dialogs still shown.
    int modelessCount() const { return int(modeless_.size()); }

private:
    bool answerByDefault_ = false;
    DialogView* openView(Dialog& d, std::shared_ptr<QPointer<DialogView>>& slot);
    void dropTimersOf(HWND hwnd);

    std::map<int, QAction*> actions_;
    std::map<int, bool> enabled_;  // states set by id, also before the action exists
    std::map<int, bool> checked_;
    std::map<int, std::string> texts_;
    void applyText(QAction* a, const std::string& text);
    std::map<std::pair<HWND, int>, QTimer*> timers_;
    std::set<Dialog*> modeless_;
    QPointer<QWidget> main_;
    std::atomic<bool> drainPending_{false};
    static constexpr int kDrainBurstMs = 8;
    static constexpr qint64 kNextChunkWaitNs = 200'000;
    bool quit_ = false;
    int waitDepth_ = 0;
};

// The one desktop host (nullptr when the desktop is not running).
QtHost* qtHost();

}  // namespace kv
