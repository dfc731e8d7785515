// Test fixture for the key-map module: a temporary working directory, a host
// that records message boxes and menu states, and a line to read sent bytes.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/TestLine.h"
#include "platform/Ui.h"
#include "ui/Hub.h"
#include "ui/Program.h"

namespace kv::test {

struct Box {
    std::string caption, text;
    unsigned style;
    int windowId;
};

// Stands in for the desktop. Message boxes, beeps and menu states are kept for the tests to read,
// and most other requests do nothing.
class RecordingHost : public UiHost {
public:
    std::vector<Box> boxes;
    std::map<int, bool> enabled;
    std::function<int(Dialog&)> dialogRunner;
    int beeps = 0;
    // The answer is DID_OK whatever the style asks, so code under test that puts a question goes
    // on as if it were confirmed.
    int messageBox(const std::string& caption, const std::string& text, unsigned style, int windowId) override {
        boxes.push_back({caption, text, style, windowId});
        return DID_OK;
    }
    // onInit runs first, so a runner finds the controls filled. Without a runner the dialog counts
    // as cancelled.
    int runDialog(Dialog& d) override {
        d.onInit();
        return dialogRunner ? dialogRunner(d) : DID_CANCEL;
    }
    void showModeless(Dialog&) override {}
    void setMenuItemEnabled(int id, bool on) override { enabled[id] = on; }
    bool isMenuItemEnabled(int id) const override {
        auto it = enabled.find(id);
        // An item that was not set before counts as enabled.
        return it == enabled.end() || it->second;
    }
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
};

// SetUp points the program's globals at a fresh directory and at host; TearDown detaches them
// while the objects they point to still exist. A derived class that overrides either one has to
// call it.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kv-keys-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Tests and program join paths by plain concatenation, so the slash has to be part of the
        // name.
        dir += '/';
        workingDirectory = dir;
        keyMapFileName = dir + "ansi.map";
        // Starts from an empty setup so that no setting of an earlier test carries over.
        setup = kv::Setup{};
        setSetupDefaults(setup, dir);
        setup.emulation = EMULATION_ANSI;
        setUi(&host);
    }
    void TearDown() override {
        AttachLine(nullptr);
        setUi(nullptr);
        std::filesystem::remove_all(dir);
    }
    // A line to the device: what is sent arrives at `far`.
    void attachLine() {
        auto pair = TestLine::createPair();
        near = std::move(pair.first);
        far = std::move(pair.second);
        // The program gets a plain pointer and near keeps the ownership, which is why TearDown
        // detaches the line before the fixture is destroyed.
        AttachLine(near.get());
    }
    // Reads until a wait of waitMs brings nothing, so a call lasts at least that long once the
    // bytes are in. Call attachLine first; far is null before that.
    std::string received(int waitMs = 200) {
        std::string out;
        std::uint8_t buf[256];
        int n;
        while ((n = far->read(buf, sizeof buf, waitMs)) > 0) out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
        return out;
    }
    static std::string fileBytes(const std::string& path) {
        // A file that cannot be opened gives an empty string, the same as an empty file.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void writeBytes(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string dir;
    RecordingHost host;
    std::unique_ptr<TestLine> near, far;
};

// Little-endian 16-bit values as bytes.
inline std::string le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

}  // namespace kv::test
