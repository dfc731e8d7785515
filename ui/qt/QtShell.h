// The shell over Qt widgets: main frame window, terminal view, button bar,
// status line, the Qt event loop and the help window.
#pragma once
#include <QPointer>

#include "ui/Shell.h"

namespace kv { class HelpWindow; }

namespace kv {

class MainWindow;
class QtHost;

class QtShell : public Shell {
public:
    explicit QtShell(QtHost& host, int quitAfterSeconds = -1);
    ~QtShell() override;
    UiHost& host() override;
    bool createMainWindow(HWND hub) override;
    void showMainWindow(const FramePlacement& placement) override;
    void setMainWindowVisible(bool visible) override;
    FramePlacement mainWindowPlacement() override;
    bool createTerminalWindow(TerminalWindow& terminal) override;
    void createButtonBar() override;
    int statusLineHeight() override;
    void layout(int reservedHeight) override;
    void runMainLoop() override;
    void destroyWindows() override;
    bool showHelp(const std::string& helpDirectory, int panel) override;

    MainWindow* mainWindow() const { return window_; }
    void repaintStatus();
    static QtShell* current() { return current_; }

private:
    QtHost& host_;
    int quitAfterSeconds_ = -1;  // --quit-after: close as Exit does after that long
    HWND hub_ = 0;
    MainWindow* window_ = nullptr;
    HelpWindow* help_ = nullptr;
    static QtShell* current_;
};

}  // namespace kv
