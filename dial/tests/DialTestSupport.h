// Test support for the dialing tests: a temporary working directory, a UI host
// that records boxes and runs dialogs with a virtual clock for their timers,
// and helpers to build dialing entries.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/Ui.h"
#include "tests/support/Files.h"

namespace kv::test {

struct Box {
    std::string caption, text;
};

// Message boxes are recorded and answered from `answers` (then the default
// button); dialogs run by `dialogHandler` when set, else cancelled. Activity
// dialogs run a loop that delivers posted messages and fires timers on a
// virtual clock whenever nothing has arrived for `quietMs` of real time.
class FakeUi : public UiHost {
public:
    std::vector<Box> boxes;
    std::vector<int> answers;
    std::function<void(Dialog&)> dialogHandler;
    std::string title;
    std::map<int, bool> menu;
    int beeps = 0;
    // Timers: (hwnd, id) -> interval; the virtual time they fall due.
    struct Timer { int ms; long due; };
    std::map<std::pair<HWND, int>, Timer> timers;
    std::vector<int> timerLog;  // every interval started, in order
    // Timers that only redraw (the dialing countdown): left out of timerLog
    // and of takeNextTimer; fireNextTimer delivers those that fall due first.
    std::set<int> tickTimers = {DIAL_COUNTDOWN_TIMER};
    long virtualMs = 0;
    int quietMs = 400;
    int maxRealMs = 20000;
    std::function<void(Dialog&)> onActivityStart;

    FakeUi() { setUi(this); }
    ~FakeUi() override { setUi(nullptr); }

    int messageBox(const std::string& caption, const std::string& text, unsigned style, int) override {
        boxes.push_back({caption, text});
        if (!answers.empty()) {
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return defaultBoxAnswer(style);
    }

    int runDialog(Dialog& d) override {
        if (!d.activity) {
            d.onInit();
            if (dialogHandler) dialogHandler(d);
            if (!d.dismissed) d.onCommand(DID_CANCEL);
            if (!d.dismissed) d.dismiss(DID_CANCEL);
            return d.result;
        }
        d.hwnd = mainQueue().registerWindow([&d](const Message& m) -> MRESULT {
            if (m.msg == WM_TIMER) d.onTimer(static_cast<int>(m.mp1));
            else d.onMessage(m);
            return 0;
        });
        if (onActivityStart) onActivityStart(d);
        d.onInit();
        auto start = std::chrono::steady_clock::now();
        auto lastActivity = start;
        while (!d.dismissed) {
            auto now = std::chrono::steady_clock::now();
            if (now - start > std::chrono::milliseconds(maxRealMs)) {
                d.onCommand(DID_CANCEL);
                break;
            }
            Message m;
            if (mainQueue().getFor(m, 20)) {
                mainQueue().dispatch(m);
                lastActivity = std::chrono::steady_clock::now();
                continue;
            }
            if (now - lastActivity < std::chrono::milliseconds(quietMs)) continue;
            fireNextTimer(d.hwnd);
            lastActivity = std::chrono::steady_clock::now();
        }
        timers.clear();
        mainQueue().unregisterWindow(d.hwnd);
        return d.result;
    }

    // Advances the virtual clock to the earliest timer of the window and returns
    // its id, or -1 when the window has none.
    int takeNextTimer(HWND hwnd) {
        auto best = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->first.first == hwnd && !tickTimers.count(it->first.second) &&
                (best == timers.end() || it->second.due < best->second.due))
                best = it;
        if (best == timers.end()) return -1;
        int id = best->first.second;
        virtualMs = best->second.due;
        best->second.due = virtualMs + best->second.ms;  // window timers repeat until stopped
        return id;
    }
    // The same, delivered as WM_TIMER to the window.
    bool fireNextTimer(HWND hwnd) {
        int id = takeNextTimer(hwnd);
        if (id < 0) return false;
        for (int tick : tickTimers) {
            for (auto it = timers.find({hwnd, tick}); it != timers.end() && it->second.due <= virtualMs;
                 it = timers.find({hwnd, tick})) {
                it->second.due += it->second.ms;
                mainQueue().send(hwnd, WM_TIMER, static_cast<MPARAM>(tick));
            }
        }
        mainQueue().send(hwnd, WM_TIMER, static_cast<MPARAM>(id));
        return true;
    }

    void showModeless(Dialog& d) override { d.onInit(); }
    void setMenuItemEnabled(int id, bool enabled) override { menu[id] = enabled; }
    bool isMenuItemEnabled(int id) const override {
        auto it = menu.find(id);
        return it == menu.end() || it->second;
    }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int, const std::string&) override {}
    void setTitle(const std::string& t) override { title = t; }
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return {}; }
    void setClipboardText(const std::string&) override {}
    void startTimer(HWND hwnd, int id, int ms) override {
        timers[{hwnd, id}] = Timer{ms, virtualMs + ms};
        if (!tickTimers.count(id)) timerLog.push_back(ms);
    }
    void stopTimer(HWND hwnd, int id) override { timers.erase({hwnd, id}); }
    void beep(int, int) override { ++beeps; }
    bool headless() const override { return true; }
};

// A directory entry with the usual settings.
inline DialEntry makeEntry(const char* name, const char* number, std::uint16_t state = SELECT_NONE) {
    DialEntry e;
    initNewEntry(e, name);
    putField(e.number, number);
    e.selectState = state;
    return e;
}

// Puts the entries into the table (followed by an end slot) and writes the file.
inline void setDirectory(const std::vector<DialEntry>& entries) {
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    for (std::size_t i = 0; i < entries.size(); ++i) dialDirectory[static_cast<int>(i)] = entries[i];
    rewriteDirectoryInOrder();
}

// Setup defaults for a working directory, quiet and quick.
inline void resetSetup(const std::string& wd) {
    setSetupDefaults(setup, wd);
    setup.soundOn = 0;
    setup.hideWhileDialing = 0;
    setup.callLogging = 0;
    setText(setup.initString, "");
    setDialWorkingDirectory(wd);
}

}  // namespace kv::test
