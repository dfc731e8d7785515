// Shared pieces of the setup tests: a temporary directory holding the setup
// file, and a user-interface host that records message boxes and answers them
// from a script.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "platform/Dialog.h"
#include "platform/Ui.h"
#include "tests/support/Files.h"

namespace kvtest {

using TempDir = kv::test::TempDir;

// Binary mode keeps every byte as stored. A missing file reads as an empty string, so tests check
// the size before they look at offsets.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream closes on return, so the bytes can be read back at
// once.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The setup file holds the record exactly as it lies in memory, so these bytes can be written to a
// file or compared with one.
inline std::string recordBytes(const kv::Setup& s) {
    return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

struct BoxCall {
    std::string caption, text;
    unsigned style;
};

// Answers each request at once, so code that asks the user runs through without a window. A test
// fills answers before the call and reads boxes and beeps afterwards.
class RecordingHost : public kv::UiHost {
public:
    std::vector<BoxCall> boxes;
    std::deque<int> answers;  // next answers; empty: MBID_CANCEL
    int beeps = 0;

    int messageBox(const std::string& caption, const std::string& text, unsigned style, int) override {
        boxes.push_back({caption, text, style});
        if (answers.empty()) return kv::MBID_CANCEL;
        // Copied before pop_front, which destroys the element.
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    // The dialog ends as cancelled without being shown, so callers take their cancel path.
    int runDialog(kv::Dialog& d) override { d.dismiss(kv::DID_CANCEL); return d.result; }
    void showModeless(kv::Dialog&) override {}
    void setMenuItemEnabled(int id, bool enabled) override { enabledItems[id] = enabled; }
    bool isMenuItemEnabled(int id) const override {
        auto it = enabledItems.find(id);
        // An item nobody has switched counts as enabled. find is used because operator[] would
        // insert an entry and cannot be called in a const method.
        return it == enabledItems.end() || it->second;
    }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int, const std::string&) override {}
    void setTitle(const std::string&) override {}
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return ""; }
    void setClipboardText(const std::string&) override {}
    void startTimer(kv::HWND, int, int) override {}
    void stopTimer(kv::HWND, int) override {}
    void beep(int, int) override { ++beeps; }
    bool headless() const override { return true; }

    std::map<int, bool> enabledItems;
};

// A setup file in its own temporary directory; the global record starts from
// the defaults with the directory as working directory.
class SetupFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.slashed().empty());
        kv::setupFileName = dir.file("setup.dat");
        // Clears every byte, so that nothing from an earlier test shows up in byte comparisons.
        std::memset(&kv::setup, 0, sizeof kv::setup);
        kv::setText(kv::setup.scriptPath, dir.slashed());
        kv::setText(kv::setup.capturePath, dir.slashed());
        kv::setText(kv::setup.uploadPath, dir.slashed());
        kv::setupModified = false;
        kv::setupRewritten = false;
    }
    // The file name is global; without this, later tests would point into a deleted directory.
    void TearDown() override { kv::setupFileName = "setup.dat"; }

    kv::Setup defaults() const {
        kv::Setup d;
        // Zeroed first, because setSetupDefaults leaves some areas, such as the reserved ones, as
        // it finds them.
        std::memset(&d, 0, sizeof d);
        kv::setSetupDefaults(d, dir.slashed());
        return d;
    }

    TempDir dir;
};

}  // namespace kvtest
