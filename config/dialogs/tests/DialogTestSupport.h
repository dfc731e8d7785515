// A recording user-interface host for the setup-dialog tests: message boxes,
// titles, menu states and timers are kept; a modal dialog is initialised, then
// handed to `filler` (the user), and an activity dialog's timers fire at once
// in order until it ends. Also a temporary working directory and a window that
// records what is posted or sent to it.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "config/dialogs/SetupDialogs.h"
#include "dial/DialDirectory.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/Ui.h"

namespace kvtest {

struct Box {
    std::string caption, text;
    unsigned style;
    int windowId;
};

class RecordingHost : public kv::UiHost {
public:
    int messageBox(const std::string& caption, const std::string& text, unsigned style, int windowId) override {
        boxes.push_back({caption, text, style, windowId});
        return kv::defaultBoxAnswer(style);
    }
    int runDialog(kv::Dialog& d) override {
        d.dismissed = false;
        d.hwnd = 0x7001;
        d.onInit();
        if (filler && !d.dismissed) filler(d);
        int guard = 0;
        while (d.activity && !d.dismissed && !timers.empty() && ++guard < 1000) {
            auto it = timers.begin();
            int id = it->first;
            d.onTimer(id);
        }
        if (!d.dismissed) d.onCommand(kv::DID_CANCEL);
        return d.result;
    }
    void showModeless(kv::Dialog&) override {}
    void setMenuItemEnabled(int id, bool enabled) override { enabledItems[id] = enabled; }
    bool isMenuItemEnabled(int id) const override {
        auto it = enabledItems.find(id);
        return it == enabledItems.end() || it->second;
    }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int id, const std::string& text) override { menuTexts[id] = text; }
    void setTitle(const std::string& t) override { title = t; }
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return {}; }
    void setClipboardText(const std::string&) override {}
    void startTimer(kv::HWND, int id, int ms) override {
        timers[id] = ms;
        timerStarts.push_back(ms);
    }
    void stopTimer(kv::HWND, int id) override { timers.erase(id); }
    void beep(int frequency, int) override { beeps.push_back(frequency); }
    bool headless() const override { return true; }

    std::function<void(kv::Dialog&)> filler;
    std::vector<Box> boxes;
    std::map<int, bool> enabledItems;
    std::map<int, std::string> menuTexts;
    std::map<int, int> timers;
    std::vector<int> timerStarts;
    std::vector<int> beeps;
    std::string title;
};

// What arrives at the main client window.
struct RecordingWindow {
    RecordingWindow() {
        hwnd = kv::mainQueue().registerWindow([this](const kv::Message& m) -> kv::MRESULT {
            sent.push_back(m);
            return 0;
        });
    }
    ~RecordingWindow() { kv::mainQueue().unregisterWindow(hwnd); }
    // Messages posted to the window (taken from the queue), after those sent.
    std::vector<kv::Message> drain() {
        std::vector<kv::Message> all = sent;
        kv::Message m;
        while (kv::mainQueue().peek(m))
            if (m.hwnd == hwnd) all.push_back(m);
        return all;
    }
    kv::HWND hwnd = 0;
    std::vector<kv::Message> sent;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvdlgXXXXXX";
        char* p = ::mkdtemp(tmpl);
        ASSERT_NE(p, nullptr);
        wd = std::string(p) + "/";
        ::setenv("XDG_CONFIG_HOME", (wd + "config").c_str(), 1);
        std::memset(&kv::setup, 0, sizeof kv::setup);
        kv::setSetupDefaults(kv::setup, wd);
        kv::setupModified = false;
        kv::setDialWorkingDirectory(wd);
        kv::setupDialogHooks = {};
        kv::setUi(&host);
    }
    void TearDown() override {
        kv::setUi(nullptr);
        kv::setupDialogHooks = {};
        std::error_code ec;
        std::filesystem::remove_all(wd, ec);
    }
    // Runs the dialog of that template with `fill` as the user.
    int run(int templateId, std::function<void(kv::Dialog&)> fill) {
        host.filler = std::move(fill);
        return kv::runSetupDialog(templateId, window.hwnd);
    }
    static void pick(kv::Dialog& d, int id, const std::string& item) {
        kv::Control& c = d.ctl(id);
        for (std::size_t i = 0; i < c.items.size(); ++i)
            if (c.items[i] == item) c.selected = static_cast<int>(i);
        c.text = item;
    }
    static void radio(kv::Dialog& d, std::initializer_list<int> group, int on) {
        for (int id : group) d.ctl(id).checked = id == on;
    }

    std::string wd;
    RecordingHost host;
    RecordingWindow window;
};

}  // namespace kvtest
