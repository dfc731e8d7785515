// Helpers of the transfer framework and XMODEM/YMODEM tests: a UI host that
// records message boxes and menu states, a window that collects what the
// workers post to the statistics window, temporary directories and files.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/Ui.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"

namespace kv::test {

struct Box {
    std::string caption, text;
};

class RecordingHost : public UiHost {
public:
    std::vector<Box> boxes;
    std::vector<int> dialogs;
    int boxAnswer = -1;  // -1: the default button
    std::set<int> disabled;

    int messageBox(const std::string& caption, const std::string& text, unsigned style, int) override {
        boxes.push_back({caption, text});
        return boxAnswer >= 0 ? boxAnswer : defaultBoxAnswer(style);
    }
    int runDialog(Dialog& d) override {
        dialogs.push_back(d.dialogId);
        d.onInit();
        if (onDialog) onDialog(d);
        if (!d.dismissed) d.onCommand(DID_CANCEL);
        if (!d.dismissed) d.dismiss(DID_CANCEL);
        return d.result;
    }
    std::function<void(Dialog&)> onDialog;
    void showModeless(Dialog& d) override {
        dialogs.push_back(d.dialogId);
        d.onInit();
    }
    void setMenuItemEnabled(int id, bool enabled) override {
        if (enabled) disabled.erase(id); else disabled.insert(id);
    }
    bool isMenuItemEnabled(int id) const override { return disabled.count(id) == 0; }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int, const std::string&) override {}
    void setTitle(const std::string&) override {}
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return {}; }
    void setClipboardText(const std::string&) override {}
    void startTimer(HWND, int, int) override {}
    void stopTimer(HWND, int) override {}
    void beep(int, int) override { ++beeps; }
    bool headless() const override { return true; }
    int beeps = 0;
};

// The status texts in the order the workers showed them.
inline std::vector<std::string>& shownTexts() {
    static std::vector<std::string> texts;
    return texts;
}

// Collects the messages posted to it; installs itself as the statistics window.
struct PostedMessages {
    HWND hwnd = 0;
    std::vector<Message> seen;
    std::vector<std::string>& texts = shownTexts();
    PostedMessages() {
        texts.clear();
        transferHooks.statusShown = [](const char* t) { shownTexts().push_back(t); };
        hwnd = mainQueue().registerWindow([this](const Message& m) {
            seen.push_back(m);
            return MRESULT{0};
        });
        transferStatisticsWindow = hwnd;
    }
    ~PostedMessages() {
        drain();
        transferHooks.statusShown = nullptr;
        if (transferStatisticsWindow == hwnd) transferStatisticsWindow = 0;
        mainQueue().unregisterWindow(hwnd);
    }
    // Texts are copied into one field, so collect them as they are posted.
    void drain() {
        Message m;
        while (mainQueue().peek(m)) mainQueue().dispatch(m);
    }
    int results(MPARAM which) {
        drain();
        int n = 0;
        for (const auto& m : seen)
            if (m.msg == WM_COMMAND && m.mp1 == which) ++n;
        return n;
    }
};

inline std::string makeTempDir() {
    char tmpl[] = "/tmp/kvxferXXXXXX";
    char* d = ::mkdtemp(tmpl);
    return d ? std::string(d) + "/" : std::string();
}

inline void removeTree(const std::string& dir) {
    if (dir.size() > 5 && dir.rfind("/tmp/", 0) == 0) {
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) {}
    }
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Binary content dense in the bytes serial protocols treat specially.
inline std::string nastyBytes(std::size_t n, unsigned seed = 7) {
    static const unsigned char special[] = {0x18, 0x10, 0x11, 0x13, 0x7F, 0xFF, 0x0D, '@', 0x00, 0x1A, 0x01, 0x02, 0x04};
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() % 3 ? special[rng() % sizeof special] : rng() & 0xFF);
    return s;
}

// Protocol pauses shortened twentyfold for tests.
inline void fastSleeps() {
    transferHooks.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::microseconds(ms * 50)); };
}

}  // namespace kv::test
