// The main frame window: the menu bar from the menu table, and its client
// (the hub's window on screen) holding the button bar at the top, the terminal
// frame below it and the status line drawn in the bottom band.
#pragma once
#include <QMainWindow>
#include <QPointer>
#include <QKeySequence>
#include <QWidget>
#include <utility>
#include <vector>

#include "platform/Messages.h"

class QMenu;

namespace kv {

class ButtonBarView;
class TerminalView;
class QtHost;

class ClientWidget : public QWidget {
    Q_OBJECT
public:
    explicit ClientWidget(QWidget* parent = nullptr);
    void setTerminal(TerminalView* t);
    void setButtonBar(ButtonBarView* b);
    TerminalView* terminal() const;
    ButtonBarView* buttonBar() const;
    // Places bar and terminal; reservedStatusHeight pixels stay free at the bottom.
    void layoutChildren();
    // Repaints the status-line band (from any thread).
    void repaintStatusBand();
    // Paints the status line into p over a client of this width (tests, paint).
    void paintStatusLine(QPainter& p, int width, int bandTop);
    // Widens the window so the terminal keeps 80 columns of its cell size, and
    // narrows it again (not below the user's own width) when the cell shrinks.
    void keepColumns();
protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent*) override { layoutChildren(); }
private:
    QPointer<TerminalView> terminal_;
    QPointer<ButtonBarView> bar_;
    int userWidth_ = 0;   // the window's width as the user last set it
    int keptWidth_ = -1;  // the width keepColumns gave it
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(QtHost& host, HWND hub);
    ~MainWindow() override;
    ClientWidget* client() const { return client_; }
    HWND hub() const { return hub_; }
    // Switches the menu's accelerator keys off (a key map's own table is in force) or on.
    void setAcceleratorsEnabled(bool on);
protected:
    void closeEvent(QCloseEvent* e) override;
private:
    void buildMenu();
    // The action's shortcuts become the keys its text now names.
    void followAccelerator(QAction* a, int id);
    QtHost& host_;
    HWND hub_;
    ClientWidget* client_;
    // The actions with keys: the key text their menu shows and its shortcuts.
    struct Shortcut {
        QAction* action;
        QString text;
        QList<QKeySequence> keys;
    };
    std::vector<Shortcut> shortcuts_;
    bool acceleratorsOn_ = true;
};

}  // namespace kv
