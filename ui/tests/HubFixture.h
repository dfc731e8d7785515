// A hub with a headless host, a terminal window and a temporary working
// directory, for driving commands and user messages as the program does.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Capture.h"
#include "core/Printer.h"
#include "dial/DialDirectory.h"
#include "platform/Messages.h"
#include "term/ScreenBuffer.h"
#include "tests/support/Files.h"
#include "ui/HeadlessHost.h"
#include "ui/Hub.h"
#include "ui/HubCommands.h"
#include "ui/MenuTable.h"
#include "ui/TerminalWindow.h"

namespace kv::test {

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        dir = tmp.slashed();
        // The program's files (the dialing directory, the screen and
        // scroll-back saved when the device closes) go there, never into the
        // current directory.
        setDialWorkingDirectory(dir);
        setSetupDefaults(setup, dir);
        setupFileName = dir + "setup.dat";
        setupModified = false;
        setUi(&host);
        screen.create();
        hub = createHubWindow();
        terminal = terminalWindow().create();
        terminalWindow().resize(80 * 8, 25 * 16, 8, 16);
        logDirectory() = dir;
    }
    void TearDown() override {
        joinPasteThread();
        WaitForPrintJob();
        StopCapture();
        StopLogging();
        if (ContinuousPrintActive()) StopContinuousPrint();
        destroyHubWindow();
        terminalWindow().clearSelection();
        terminalWindow().destroy();
        drain();
        hubHooks = HubHooks{};
        setUi(nullptr);
        setDialWorkingDirectory("");
    }
    // Delivers what is queued (and due timers) until the queue stays empty.
    void drain(int rounds = 50) {
        for (int i = 0; i < rounds && (mainQueue().pending() > 0 || i == 0); ++i) host.pump(0);
        host.clearQuit();
    }
    // True when a WM_QUIT is among the queued messages (they are consumed).
    bool quitQueued() {
        Message m;
        bool quit = false;
        while (mainQueue().peek(m))
            if (m.msg == WM_QUIT) quit = true;
            else mainQueue().dispatch(m);
        return quit;
    }
    void command(int id) { mainQueue().send(hub, WM_COMMAND, static_cast<MPARAM>(id)); }
    void message(std::uint32_t msg, MPARAM mp1 = 0, MPARAM mp2 = 0) { mainQueue().send(hub, msg, mp1, mp2); }
    bool enabled(int id) const { return host.isMenuItemEnabled(id); }
    // Writes text into the grid at a row, from column 0.
    void putRow(int row, const std::string& text) {
        for (std::size_t c = 0; c < text.size(); ++c) screen.writeCell(row, static_cast<int>(c), text[c]);
    }

    TempDir tmp{"kavrix-hub-"};
    std::string dir;
    HeadlessHost host{nullptr};
    HWND hub = 0;
    HWND terminal = 0;
};

}  // namespace kv::test
