// Shared pieces of the device and receive tests: a stand-in for the user
// interface thread with the three windows the receive thread posts to, a
// message-box recorder, and setup save/restore.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "platform/Messages.h"
#include "platform/Ui.h"

namespace kv::test {

// Waits up to ms for a condition, polling.
inline bool eventually(const std::function<bool()>& cond, int ms = 3000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The last check catches a condition that came true during the final sleep, and with ms at 0
    // it is the only one. The condition runs on the calling thread, so whatever it reads must be
    // safe to share with the threads that change it.
    return cond();
}

// The UI thread: dispatches mainQueue() and plays terminal window, dialing
// dialog and main client window.
class UiThread {
public:
    // The windows are registered before the thread starts, so the first dispatched message already
    // finds its handler. The handlers run on thread_, while the test reads the results through the
    // locking getters.
    UiThread() {
        hwndTerminal = terminal_ = mainQueue().registerWindow([this](const Message& m) {
            if (m.msg == WMU_CHUNK_RECEIVED) {
                std::function<void()> h;
                {
                    std::lock_guard<std::mutex> g(m_);
                    // The message carries a pointer in mp1 and a length in mp2, so the bytes are
                    // copied here, before the event below lets the receive thread go on.
                    displayed_.append(reinterpret_cast<const char*>(m.mp1), m.mp2);
                    ++chunks_;
                    // The hook is copied under the lock and called after it is released. A hook
                    // may call displayed() or count(), which take m_ themselves, and std::mutex is
                    // not recursive.
                    h = onChunk;
                }
                if (h) h();
                // Posted last, so a hook that suspends the receive thread or changes a flag has
                // finished before that thread continues.
                displayDoneEvent.post();
            }
            return MRESULT(0);
        });
        hwndDialing = dialing_ = mainQueue().registerWindow([this](const Message& m) {
            if (m.msg == WMU_MODEM_LINE) {
                std::function<void(const std::string&)> h;
                // Here mp1 is the length and the text comes from modemLine. It is copied before
                // the event is posted, because the buffer serves the next line too.
                std::string line(modemLine, m.mp1);
                {
                    std::lock_guard<std::mutex> g(m_);
                    lines_.push_back(line);
                    h = onLine;
                }
                if (h) h(line);
                displayDoneEvent.post();
            }
            return MRESULT(0);
        });
        hwndClient = client_ = mainQueue().registerWindow([this](const Message& m) {
            std::function<void(const Message&)> h;
            {
                std::lock_guard<std::mutex> g(m_);
                // Recorded before the hook runs, so a hook can count its own message. For the same
                // reason, a test that sees the count rise cannot assume that the hook has
                // finished.
                clientMessages_.push_back(m.msg);
                h = onClient;
            }
            if (h) h(m);
            return MRESULT(0);
        });
        thread_ = std::thread([this] {
            Message m;
            while (!stop_) {
                // The bounded wait lets the loop look at stop_ again even when no message arrives.
                if (mainQueue().getFor(m, 20)) mainQueue().dispatch(m);
            }
        });
    }
    ~UiThread() {
        // The thread is joined before anything else goes away, because the handlers use the
        // members of this object.
        stop_ = true;
        thread_.join();
        hwndTerminal = 0;
        hwndDialing = 0;
        hwndClient = 0;
        // The handles come from the members, since the globals were set to zero above.
        mainQueue().unregisterWindow(terminal_);
        mainQueue().unregisterWindow(dialing_);
        mainQueue().unregisterWindow(client_);
        Message m;
        // Messages still queued when the loop ended are thrown away, so the next test does not
        // receive them.
        while (mainQueue().peek(m)) {
        }
    }
    std::string displayed() const {
        std::lock_guard<std::mutex> g(m_);
        return displayed_;
    }
    int chunks() const {
        std::lock_guard<std::mutex> g(m_);
        return chunks_;
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }
    // Counts over the whole life of the object. Nothing clears the list, so a test compares with a
    // running total.
    int count(std::uint32_t msg) const {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (auto x : clientMessages_) n += x == msg;
        return n;
    }
    // Called on the UI thread for every client-window message and for every
    // displayed chunk before its display-done event (set before use).
    std::function<void(const Message&)> onClient;
    std::function<void()> onChunk;
    // Called on the UI thread for every modem line before its display-done event.
    std::function<void(const std::string&)> onLine;

private:
    mutable std::mutex m_;
    std::string displayed_;
    int chunks_ = 0;
    std::vector<std::string> lines_;
    std::vector<std::uint32_t> clientMessages_;
    HWND terminal_ = 0, dialing_ = 0, client_ = 0;
    // Atomic because the destructor sets it on the test's thread while thread_ reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Records message boxes; answers with the default button.
class RecordingUi : public UiHost {
public:
    struct Box {
        std::string caption, text;
        unsigned style;
        int id;
    };
    std::vector<Box> boxes;
    std::mutex m;
    int messageBox(const std::string& caption, const std::string& text, unsigned style, int id) override {
        // Boxes can be raised from a thread other than the test's, so the list grows under the
        // lock.
        std::lock_guard<std::mutex> g(m);
        boxes.push_back({caption, text, style, id});
        return defaultBoxAnswer(style);
    }
    // A modal dialog returns at once as if cancelled, so no test waits for input.
    int runDialog(Dialog&) override { return DID_CANCEL; }
    void showModeless(Dialog&) override {}
    void setMenuItemEnabled(int, bool) override {}
    bool isMenuItemEnabled(int) const override { return true; }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int, const std::string&) override {}
    void setTitle(const std::string&) override {}
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return {}; }
    void setClipboardText(const std::string&) override {}
    void startTimer(HWND, int, int) override {}
    void stopTimer(HWND, int) override {}
    void beep(int, int) override {}
    bool headless() const override { return true; }
};

// Keeps the global setup, port settings and hooks as they were before a test.
class PortStateGuard {
public:
    // The initialisers copy the globals before the body changes them. The body then turns the
    // optional features off, and a test switches on just what it needs.
    PortStateGuard() : setup_(setup), settings_(portSettings), hooks_(receiveHooks), cisb_(cisBHooks) {
        setup.initString[0] = 0;
        setup.hangupString[0] = 0;
        setup.autoZmodem = 0;
        setup.autoCisB = 0;
        setup.monitorDcd = 0;
        setup.flowControl = 0;
        setup.stripAnsiCapture = 0;
        setup.localEcho = 0;
        setup.chatMode = 0;
        dialingFlag = 0;
        scriptWaitFlag = 0;
    }
    ~PortStateGuard() {
        // Closing comes first because it ends the receive thread, which must not be running while
        // the settings and hooks it uses are replaced.
        ClosePort();
        AttachLine(nullptr);
        setup = setup_;
        portSettings = settings_;
        receiveHooks = hooks_;
        cisBHooks = cisb_;
        dialingFlag = 0;
        scriptWaitFlag = 0;
        // Empties the protocol input, so bytes left by one test are not taken for input by the
        // next.
        protocolInput.count = protocolInput.position = 0;
    }

private:
    Setup setup_;
    PortSettings settings_;
    ReceiveHooks hooks_;
    CisBHooks cisb_;
};

// Only changes the pointer type: nothing is copied, the source must outlive the result, and the
// length has to be passed separately.
inline const std::uint8_t* bytes(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

}  // namespace kv::test
