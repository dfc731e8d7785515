// The headless host and shell: default answers, cancelled input dialogs,
// activity dialogs run by the same loop as the main window, window timers.
#include "ui/HeadlessHost.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/Transmit.h"
#include "ui/MenuTable.h"
#include "ui/TerminalWindow.h"
#include "ui/Wiring.h"

namespace kv {

const char* boxAnswerName(int answer) {
    switch (answer) {
    case MBID_OK: return "OK";
    case MBID_CANCEL: return "Cancel";
    case MBID_ABORT: return "Abort";
    case MBID_RETRY: return "Retry";
    case MBID_IGNORE: return "Ignore";
    case MBID_YES: return "Yes";
    case MBID_NO: return "No";
    case MBID_ENTER: return "Enter";
    default: return "Error";
    }
}

namespace {

std::atomic<int> interrupts{0};

void onInterrupt(int) { interrupts.fetch_add(1); }

}  // namespace

namespace {

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

void HeadlessHost::report(const std::string& line) {
    std::lock_guard<std::mutex> g(reportMutex_);
    reports.push_back(line);
    if (report_) {
        std::fprintf(report_, "%s\n", line.c_str());
        std::fflush(report_);
    }
}

int HeadlessHost::messageBox(const std::string& caption, const std::string& text, unsigned style, int) {
    int answer = defaultBoxAnswer(style);
    if (!scriptedAnswers.empty()) {
        answer = scriptedAnswers.front();
        scriptedAnswers.erase(scriptedAnswers.begin());
    }
    report("box: " + oneLine(caption) + ": " + oneLine(text) + " -> " + boxAnswerName(answer));
    return answer;
}

HWND HeadlessHost::attach(Dialog& d) {
    d.dismissed = false;
    d.hwnd = mainQueue().registerWindow([&d](const Message& m) -> MRESULT {
        switch (m.msg) {
        case WM_TIMER: d.onTimer(static_cast<int>(m.mp1)); return 0;
        case WM_COMMAND: d.onCommand(static_cast<int>(m.mp1)); return 0;
        case WM_CONTROL:
            d.onControl(static_cast<int>(m.mp1 & 0xFFFF), static_cast<int>((m.mp1 >> 16) & 0xFFFF));
            return 0;
        default: return d.onMessage(m);
        }
    });
    return d.hwnd;
}

void HeadlessHost::detach(Dialog& d) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first.first == d.hwnd) it = timers_.erase(it);
        else ++it;
    }
    mainQueue().unregisterWindow(d.hwnd);
    d.hwnd = 0;
    report("dialog: " + oneLine(d.title) + " -> " + std::to_string(d.result));
}

int HeadlessHost::runDialog(Dialog& d) {
    attach(d);
    d.onInit();
    if (d.activity) {
        while (!d.dismissed) {
            pump(50);
            if (quit_ && !d.dismissed) {
                d.onCommand(DID_CANCEL);
                if (!d.dismissed) d.dismiss(DID_CANCEL);
            }
        }
    } else if (!d.dismissed) {
        if (dialogFiller) dialogFiller(d);
    }
    if (!d.activity && !d.dismissed) {
        // Nobody at the keyboard: Cancel, or the default button when there is no Cancel.
        const Control* cancel = d.find(DID_CANCEL);
        int press = DID_CANCEL;
        if (!cancel || cancel->type != ControlType::PushButton) {
            for (const Control& c : d.controls)
                if (c.type == ControlType::PushButton && c.isDefault) press = c.id;
        }
        d.onCommand(press);
        if (!d.dismissed) d.dismiss(DID_CANCEL);
    }
    detach(d);
    return d.result;
}

void HeadlessHost::showModeless(Dialog& d) {
    attach(d);
    d.onInit();
    if (!d.activity && !d.dismissed) {
        d.onCommand(DID_CANCEL);
        if (!d.dismissed) d.dismiss(DID_CANCEL);
    }
    if (d.dismissed) detach(d);
    else modeless_.push_back(&d);
}

void HeadlessHost::closeModeless() {
    // What is still open at the end ends as if Cancel were pressed.
    for (Dialog* d : modeless_) {
        if (!d->dismissed) d->onCommand(DID_CANCEL);
        if (!d->dismissed) d->dismiss(DID_CANCEL);
        detach(*d);
    }
    modeless_.clear();
}

void HeadlessHost::finishModeless() {
    for (auto it = modeless_.begin(); it != modeless_.end();) {
        if ((*it)->dismissed) {
            detach(**it);
            it = modeless_.erase(it);
        } else {
            ++it;
        }
    }
}

void HeadlessHost::setMenuItemEnabled(int id, bool enabled) {
    if (enabled) disabled_.erase(id);
    else disabled_.insert(id);
}

bool HeadlessHost::isMenuItemEnabled(int id) const { return disabled_.count(id) == 0; }

void HeadlessHost::setMenuItemChecked(int id, bool checked) {
    if (checked) checked_.insert(id);
    else checked_.erase(id);
}

std::string HeadlessHost::menuItemText(int id) const {
    auto it = texts_.find(id);
    if (it != texts_.end()) return it->second;
    const MenuItem* item = findMenuItem(id);
    return item ? item->text : std::string();
}

void HeadlessHost::startTimer(HWND hwnd, int timerId, int milliseconds) {
    int period = std::max(1, milliseconds);
    timers_[{hwnd, timerId}] = Timer{period, std::chrono::steady_clock::now() + std::chrono::milliseconds(period)};
}

void HeadlessHost::stopTimer(HWND hwnd, int timerId) { timers_.erase({hwnd, timerId}); }

void HeadlessHost::setExitDeadline(std::chrono::steady_clock::time_point when, HWND hub) {
    deadlineArmed_ = true;
    deadline_ = when;
    deadlineHub_ = hub;
}

bool HeadlessHost::pump(long waitMs) {
    using clock = std::chrono::steady_clock;
    if (quit_) return false;
    auto now = clock::now();
    auto until = now + std::chrono::milliseconds(std::max(0L, waitMs));
    for (const auto& [key, t] : timers_) until = std::min(until, t.due);
    if (deadlineArmed_) until = std::min(until, deadline_);
    long wait = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count());
    Message m;
    if (mainQueue().getFor(m, std::max(0L, wait))) {
        mainQueue().dispatch(m);
    } else if (m.msg == WM_QUIT) {
        quit_ = true;
    }
    now = clock::now();
    std::vector<std::pair<HWND, int>> due;
    for (const auto& [key, t] : timers_)
        if (t.due <= now) due.push_back(key);
    for (const auto& key : due) {
        auto it = timers_.find(key);
        if (it == timers_.end()) continue;
        it->second.due = now + std::chrono::milliseconds(it->second.period);
        mainQueue().dispatch(Message{key.first, WM_TIMER, static_cast<MPARAM>(key.second), 0});
    }
    if (deadlineArmed_ && clock::now() >= deadline_) {
        if (!exitSent_) {
            // Closing after the time asked for goes through the Exit command;
            // should that not end the program, it ends a little later anyway.
            exitSent_ = true;
            deadline_ = clock::now() + std::chrono::seconds(10);
            mainQueue().post(deadlineHub_, WM_COMMAND, CMD_EXIT);
        } else {
            deadlineArmed_ = false;
            mainQueue().post(deadlineHub_, WM_QUIT);
        }
    }
    if (interruptCounter_) {
        int seen = interruptCounter_->load();
        if (seen != interruptsHandled_) {
            // The first closes as Exit does; a further one ends the loop at once.
            mainQueue().post(interruptHub_, interruptsHandled_ == 0 ? WM_COMMAND : WM_QUIT, CMD_EXIT);
            interruptsHandled_ = seen;
        }
    }
    finishModeless();
    return !quit_;
}

HeadlessShell::HeadlessShell(const ProgramOptions& options, std::FILE* report)
    : options_(options), host_(report) {}

bool HeadlessShell::createMainWindow(HWND hub) {
    hub_ = hub;
    return true;
}

void HeadlessShell::showMainWindow(const FramePlacement& placement) {
    placement_ = placement;
    if (!placement_.present) placement_ = FramePlacement{true, 0, 0, 640, 480, 0x1000};
    visible_ = true;
}

bool HeadlessShell::createTerminalWindow(TerminalWindow& terminal) {
    terminal.resize(80 * 8, 25 * 16, 8, 16);
    return true;
}

void HeadlessShell::readTypedKeys() {
    // Each byte becomes a WM_CHAR of the terminal window, as a key press would.
    // Standard input is read only as fast as the line takes it: a piece at a
    // time, once the keys of the piece before have been handled and while the
    // line queue has room for it (twice over: chat mode sends CR as CR LF).
    while (!stopTyping_) {
        std::size_t room = LineQueueRoom() / 2;
        if (typedInFlight_.load() > 0 || room == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{0, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        unsigned char buf[256];
        ssize_t n = ::read(0, buf, std::min(sizeof buf, room));
        if (n <= 0) break;
        typedInFlight_ += static_cast<int>(n);
        for (ssize_t i = 0; i < n; ++i) {
            unsigned flags = 0, virtualKey = 0;
            typedKeyEvent(buf[i], flags, virtualKey);
            mainQueue().post(terminalWindow().hwnd(), WM_CHAR, buf[i], virtualKey | (flags << 16));
        }
        // Behind the keys in the queue: they have been handled when it arrives.
        mainQueue().post(typedDone_, kTypedPieceDone, static_cast<MPARAM>(n));
    }
}

void HeadlessShell::runMainLoop() {
    if (options_.quitAfterSeconds >= 0)
        host_.setExitDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(options_.quitAfterSeconds),
                              hub_);
    if (!::isatty(0)) {
        typedDone_ = mainQueue().registerWindow([this](const Message& m) -> MRESULT {
            if (m.msg == kTypedPieceDone) typedInFlight_ -= static_cast<int>(m.mp1);
            return 0;
        });
        typing_ = std::thread([this] { readTypedKeys(); });
    }
    // Ctrl+C or a termination request closes the program as Exit does; a
    // second one ends the loop at once. The count starts at zero before the
    // handler is in place, so a signal that arrives meanwhile is not lost.
    interrupts = 0;
    struct sigaction sa {}, oldInt {}, oldTerm {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    host_.watchInterrupts(&interrupts, hub_);
    while (host_.pump(200)) {
    }
    host_.watchInterrupts(nullptr, 0);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    stopTyping_ = true;
    if (typing_.joinable()) typing_.join();
    if (typedDone_) mainQueue().unregisterWindow(typedDone_);
    typedDone_ = 0;
}

void HeadlessShell::destroyWindows() { host_.closeModeless(); }

}  // namespace kv
