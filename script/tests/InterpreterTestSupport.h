// Shared pieces of the script tests: a temporary directory, a user-interface
// host that runs activity dialogs by pumping the main queue on the calling
// thread, a main client window that records what it is sent, and the device
// as an in-process line whose far end the test plays.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "core/tests/PortTestSupport.h"
#include "platform/Devices.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/TestLine.h"
#include "platform/Ui.h"
#include "script/Interpreter.h"
#include "tests/support/Files.h"

namespace kv::scripttest {

using TempDir = kv::test::TempDir;

// Records messages sent to the main client window (WM_QUIT included).
struct ClientWindow {
    HWND hwnd = 0;
    std::vector<Message> messages;
    int quits = 0;
    std::function<void(const Message&)> onMessage;
    ClientWindow() {
        hwnd = mainQueue().registerWindow([this](const Message& m) -> MRESULT {
            messages.push_back(m);
            if (onMessage) onMessage(m);
            return 0;
        });
    }
    ~ClientWindow() { mainQueue().unregisterWindow(hwnd); }
    int count(std::uint32_t msg, MPARAM mp1 = ~MPARAM(0)) const {
        int n = 0;
        for (const Message& m : messages) n += m.msg == msg && (mp1 == ~MPARAM(0) || m.mp1 == mp1);
        return n;
    }
};

// Dispatches the main queue on this thread until cond holds or ms pass.
inline bool pumpUntil(const std::function<bool()>& cond, int ms, ClientWindow* client = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        Message m;
        if (mainQueue().getFor(m, 5)) mainQueue().dispatch(m);
        else if (m.msg == WM_QUIT && client) ++client->quits;
    }
    return true;
}

// Message boxes recorded and answered from `answers` (then the default);
// activity dialogs pumped here until dismissed (at most 20 s); other dialogs
// filled by `filler` and cancelled when it leaves them open.
class ScriptUi : public UiHost {
public:
    struct Box { std::string caption, text; };
    std::vector<Box> boxes;
    std::vector<int> answers;
    std::map<int, bool> menu;
    std::function<void(Dialog&)> filler;
    std::function<void(Dialog&)> whilePumping;
    ClientWindow* client = nullptr;

    ScriptUi() { setUi(this); }
    ~ScriptUi() override { setUi(nullptr); }

    int messageBox(const std::string& caption, const std::string& text, unsigned style, int) override {
        boxes.push_back({caption, text});
        if (!answers.empty()) {
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return defaultBoxAnswer(style);
    }
    // Window timers in real time, fired while an activity dialog is pumped.
    struct Timer { HWND hwnd; int id; int period; std::chrono::steady_clock::time_point due; };
    std::vector<Timer> timers;
    void fireDueTimers() {
        auto now = std::chrono::steady_clock::now();
        for (Timer& t : timers) {
            if (t.due > now) continue;
            t.due = now + std::chrono::milliseconds(t.period);
            mainQueue().post(t.hwnd, WM_TIMER, static_cast<MPARAM>(t.id));
        }
    }
    int runDialog(Dialog& d) override {
        if (!d.activity) {
            d.onInit();
            if (filler && !d.dismissed) filler(d);
            if (!d.dismissed) d.onCommand(DID_CANCEL);
            if (!d.dismissed) d.dismiss(DID_CANCEL);
            return d.result;
        }
        d.hwnd = mainQueue().registerWindow([&d](const Message& m) -> MRESULT {
            if (m.msg == WM_COMMAND) d.onCommand(static_cast<int>(m.mp1));
            else if (m.msg == WM_TIMER) d.onTimer(static_cast<int>(m.mp1));
            else return d.onMessage(m);
            return 0;
        });
        d.onInit();
        pumpUntil([&] {
            fireDueTimers();
            if (!d.dismissed && whilePumping) whilePumping(d);
            return d.dismissed;
        }, 20000, client);
        if (!d.dismissed) d.dismiss(DID_CANCEL);
        mainQueue().unregisterWindow(d.hwnd);
        d.hwnd = 0;
        return d.result;
    }
    void showModeless(Dialog& d) override { d.onInit(); }
    void setMenuItemEnabled(int id, bool on) override { menu[id] = on; }
    bool isMenuItemEnabled(int id) const override {
        auto it = menu.find(id);
        return it == menu.end() || it->second;
    }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int, const std::string&) override {}
    void setTitle(const std::string&) override {}
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return {}; }
    void setClipboardText(const std::string&) override {}
    void startTimer(HWND hwnd, int id, int ms) override {
        stopTimer(hwnd, id);
        int period = ms < 1 ? 1 : ms;
        timers.push_back({hwnd, id, period, std::chrono::steady_clock::now() + std::chrono::milliseconds(period)});
    }
    void stopTimer(HWND hwnd, int id) override {
        std::erase_if(timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    }
    void beep(int, int) override {}
    bool headless() const override { return true; }
};

// The device "SCRIPTLINE": an in-process line; the test plays the remote side.
struct HostLine {
    std::unique_ptr<TestLine> host;
    std::unique_ptr<TestLine> program;
    std::string received;  // everything the program sent so far
    HostLine() {
        auto pair = TestLine::createPair();
        host = std::move(pair.first);
        program = std::move(pair.second);
        registerInProcessDevice("SCRIPTLINE", [this]() -> std::unique_ptr<Line> { return std::move(program); });
    }
    ~HostLine() { registerInProcessDevice("SCRIPTLINE", nullptr); }
    bool open() { return OpenPort("SCRIPTLINE", 1, 0) == 1; }
    void send(const std::string& s) { host->write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
    // Reads what arrives within ms (or until `want` has arrived).
    std::string receive(int ms, const std::string& want = std::string()) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (!want.empty() && received.find(want) != std::string::npos) break;
            std::uint8_t buf[256];
            int n = host->read(buf, sizeof buf, 10);
            if (n > 0) received.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
        }
        return received;
    }
};

// Script globals reset, the program's windows pointed at the test's.
struct ScriptFixture : ::testing::Test {
    test::PortStateGuard guard;
    TempDir dir;
    ScriptUi ui;
    ClientWindow client;
    std::vector<std::string> shownLines;
    std::vector<std::string> titles;
    HWND display = 0;
    int doneBefore = 0;

    ScriptFixture() {
        ui.client = &client;
        setText(setup.scriptPath, dir.slashed());
        setText(setup.capturePath, dir.slashed());
        setup.showScriptDialog = 1;
        hwndClient = client.hwnd;
        hwndTerminal = 0;
        scriptAbortFlag = 0;
        scriptSleepFlag = 0;
        display = mainQueue().registerWindow([this](const Message& m) -> MRESULT {
            if (m.msg == WMU_SCRIPT_LINE) shownLines.push_back(currentScriptLine());
            if (m.msg == WMU_SCRIPT_TITLE) titles.push_back(currentScriptName());
            return 0;
        });
        scriptDialogWindow = display;
    }
    ~ScriptFixture() override {
        stopScriptThread();
        scriptDialogWindow = 0;
        mainQueue().unregisterWindow(display);
        hwndClient = 0;
        Message m;
        while (mainQueue().peek(m)) {
        }
    }
    // Runs a script on its thread and pumps until it has ended.
    bool run(const std::string& name, int ms = 10000) {
        setCurrentScriptName(name);
        scriptAbortFlag = 0;
        int before = client.count(WMU_SCRIPT_DONE);
        startScriptThread();
        return pumpUntil([&] { return client.count(WMU_SCRIPT_DONE) > before && scriptDepth.load() == 0; }, ms,
                         &client);
    }
};

}  // namespace kv::scripttest
