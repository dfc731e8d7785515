// The program without a window: every message box takes its default button, a
// dialog that asks for input ends as if Cancel were pressed, an activity dialog
// (dialing, transfer statistics, the script dialog, the open retry timer) runs
// with its timers and messages as on the desktop. Each box and dialog is
// reported on standard error:
//   box: CAPTION: TEXT -> ANSWER
//   dialog: TITLE -> RESULT
#pragma once
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialog.h"
#include "platform/Ui.h"
#include "ui/Shell.h"

namespace kv {

class HeadlessHost : public UiHost {
public:
    explicit HeadlessHost(std::FILE* report = stderr) : report_(report) {}
    int messageBox(const std::string& caption, const std::string& text, unsigned style,
                   int windowId) override;
    int runDialog(Dialog& dialog) override;
    void showModeless(Dialog& dialog) override;
    void setMenuItemEnabled(int id, bool enabled) override;
    bool isMenuItemEnabled(int id) const override;
    void setMenuItemChecked(int id, bool checked) override;
    bool isMenuItemChecked(int id) const { return checked_.count(id) != 0; }
    void setMenuItemText(int id, const std::string& text) override { texts_[id] = text; }
    std::string menuItemText(int id) const;
    void setTitle(const std::string& title) override { title_ = title; }
    const std::string& title() const { return title_; }
    void showWaitPointer() override { ++waitPointers_; }
    void showArrowPointer() override { ++arrowPointers_; }
    std::string clipboardText() override { return clipboard_; }
    void setClipboardText(const std::string& text) override { clipboard_ = text; }
    void startTimer(HWND hwnd, int timerId, int milliseconds) override;
    void stopTimer(HWND hwnd, int timerId) override;
    bool timerRunning(HWND hwnd, int timerId) const { return timers_.count({hwnd, timerId}) != 0; }
    void beep(int, int) override { ++beeps_; }
    bool headless() const override { return true; }

    // Delivers due timers and queued messages for at most waitMs; false once
    // WM_QUIT was retrieved (it is then remembered).
    bool pump(long waitMs);
    bool quitSeen() const { return quit_; }
    // Ends the modeless dialogs still open (program end).
    void closeModeless();
    void clearQuit() { quit_ = false; }
    // Gives a deadline after which the hub gets the Exit command (once).
    void setExitDeadline(std::chrono::steady_clock::time_point when, HWND hub);

    // Interrupts (Ctrl+C, termination) counted by a signal handler become the
    // Exit command of the hub, then WM_QUIT.
    void watchInterrupts(std::atomic<int>* counter, HWND hub) {
        interruptCounter_ = counter;
        interruptHub_ = hub;
        interruptsHandled_ = 0;
    }

    // Answers for the next boxes, in order (tests); otherwise the default button.
    std::vector<int> scriptedAnswers;
    // Tests: called for an input dialog after its initialisation, to fill in
    // fields and press buttons as a user would; what it leaves open is cancelled.
    std::function<void(Dialog&)> dialogFiller;
    // Every report line, also kept for tests.
    std::vector<std::string> reports;
    // Reports a line of the program's own (status texts of the dialer and of
    // transfers); any thread.
    void note(const std::string& line) { report(line); }
    int waitPointers_ = 0, arrowPointers_ = 0;
    std::atomic<int> beeps_{0};

private:
    void report(const std::string& line);
    HWND attach(Dialog& dialog);
    void detach(Dialog& dialog);
    void finishModeless();

    struct Timer {
        int period;
        std::chrono::steady_clock::time_point due;
    };
    std::FILE* report_;
    std::mutex reportMutex_;  // boxes and status texts come from worker threads too
    std::set<int> disabled_, checked_;
    std::map<int, std::string> texts_;
    std::string title_, clipboard_;
    std::map<std::pair<HWND, int>, Timer> timers_;
    std::vector<Dialog*> modeless_;
    bool quit_ = false;
    bool deadlineArmed_ = false;
    bool exitSent_ = false;
    std::atomic<int>* interruptCounter_ = nullptr;
    HWND interruptHub_ = 0;
    int interruptsHandled_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    HWND deadlineHub_ = 0;
};

// The shell without windows: the headless host, a terminal of 80 x 25 cells,
// the main loop of HeadlessHost::pump, help that is never shown. Bytes on
// standard input (when it is not a terminal) are typed into the terminal window.
class HeadlessShell : public Shell {
public:
    explicit HeadlessShell(const ProgramOptions& options, std::FILE* report = stderr);
    UiHost& host() override { return host_; }
    HeadlessHost& headlessHost() { return host_; }
    bool createMainWindow(HWND hub) override;
    void showMainWindow(const FramePlacement& placement) override;
    void setMainWindowVisible(bool visible) override { visible_ = visible; }
    FramePlacement mainWindowPlacement() override { return placement_; }
    bool createTerminalWindow(TerminalWindow& terminal) override;
    void createButtonBar() override {}
    int statusLineHeight() override { return 32 / 2 + 32 / 6; }
    void layout(int) override {}
    void runMainLoop() override;
    void destroyWindows() override;
    bool showHelp(const std::string&, int) override { return false; }
    bool visible() const { return visible_; }

private:
    void readTypedKeys();

    ProgramOptions options_;
    HeadlessHost host_;
    HWND hub_ = 0;
    bool visible_ = false;
    FramePlacement placement_;
    std::thread typing_;
    std::atomic<bool> stopTyping_{false};
    // Keys read from standard input and posted but not yet handled; the
    // window that hears of each handled piece.
    static constexpr std::uint32_t kTypedPieceDone = WM_USER + 200;
    std::atomic<int> typedInFlight_{0};
    HWND typedDone_ = 0;
};

// Name of a box answer as reported ("OK", "Cancel", "Yes" ...).
const char* boxAnswerName(int answer);

}  // namespace kv
