// Wiring of the device layer and the receive thread.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/PortNames.h"
#include "config/Setup.h"
#include "core/Capture.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "platform/Devices.h"
#include "core/Transmit.h"
#include "platform/Ui.h"
#include "term/Emulator.h"
#include "transfer/Transfer.h"
#include "transfer/TransferStart.h"
#include "ui/Hub.h"
#include "ui/StatusLine.h"
#include "ui/Wiring.h"

namespace kv {

void wireEvents() {
    // The four events live for the whole run inside the receive module; at
    // start-up the retry event is posted and the others are reset.
    scriptWaitEvent.reset();
    displayDoneEvent.reset();
    openRetryEvent.post();
    openDoneEvent.reset();
}

void copyLineSettings(bool withPrefixes) {
    if (!withPrefixes) portSettings.deviceName[0] = 0;
    portSettings.stopBits = static_cast<std::int16_t>(setup.stopBits);
    portSettings.dataBits = static_cast<std::int16_t>(setup.dataBits);
    portSettings.baud = setup.baudRate;
    portSettings.parity = setup.parity;
    if (withPrefixes) SetControlPrefixes(setup.dataBits);
}

bool setDeviceOverride(const std::string& path) {
    // The device name field holds 11 characters: a longer name is kept under
    // its bare /dev name or a profile alias.
    std::string name = storableDeviceName(path);
    if (name.empty() || name.size() >= sizeof setup.deviceName) return false;
    deviceOverride.active = true;
    deviceOverride.stored = getText(setup.deviceName);
    deviceOverride.device = name;
    setText(setup.deviceName, name);
    return true;
}

void openDevice(const char* name) { OpenPort(name, 0, 1); }

bool devicePortOpen() { return portOpen.load() != 0; }

void postDisplayDone() { displayDoneEvent.post(); }

void wireKillTransfer() {
    // A transfer still running at exit is asked to stop and given a short time.
    if (TransferThreadRunning()) {
        transferRequest.abortRequested = 1;
        WaitTransferThread(3000);
    }
}

void wireCore(HWND terminal, HWND hub) {
    hwndTerminal = terminal;
    hwndClient = hub;
    deviceStateChanged = [] { repaintStatusLine(); };
    // The device layer's notices: on standard error and in the status line.
    setDeviceNoticeSink([](const std::string& text) {
        std::fprintf(stderr, "kavrix: %s\n", text.c_str());
        SetStatusNotice(text);
    });
    receiveHooks.captureActive = [] { return CaptureActive(); };
    receiveHooks.captureWrite = [](const std::uint8_t* d, std::size_t n) { CaptureRaw(d, n); };
    receiveHooks.emptyAnsiPending = [] { ClearAnsiPending(); };
    receiveHooks.echoChunk = [](const std::uint8_t* d, std::size_t n) { FeedReceived(d, n); };
    hubHooks.portIsOpen = [] { return portOpen.load() != 0; };
    hubHooks.openPort = [](const char* name, int wait, int retry) { OpenPort(name, wait, retry); };
    hubHooks.closePort = [] { ClosePort(); };
    hubHooks.restoreSavedDcb = [] { SetDcb(savedDcb); };
    hubHooks.sendBreak = [] { SendBreak(); };
    hubHooks.toggleDtr = [] { return ToggleDtr(); };
    hubHooks.toggleRts = [] { return ToggleRts(); };
    hubHooks.writeBytes = [](const std::string& bytes) {
        PortWrite(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    hubHooks.queueBytes = [](const std::string& bytes, const std::atomic<bool>& stop) {
        PushLineBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &stop);
    };
    // A write the line queue refused: a beep and the status text.
    transmitHooks.refused = [](const std::string& text) {
        ui().beep(1000, 100);
        SetStatusNotice(text);
    };
    transmitHooks.accepted = [] { ClearStatusNotice(); };
    hubHooks.showPortStatus = [] { ShowPortStatus(); };
    hubHooks.carrierPresent = [] { return CarrierPresent() != 0; };
    hubHooks.postOpenRetry = [] { openRetryEvent.post(); };
    // Until the macro runner of the interpreter is there, a macro is sent as text.
    if (!hubHooks.runMacroCommand)
        hubHooks.runMacroCommand = [](HWND, const char* text) { SendControlString(text); };
    hubHooks.restorePortSettings = [] {
        portSettings.baud = setup.baudRate;
        portSettings.dataBits = static_cast<std::int16_t>(setup.dataBits);
        portSettings.parity = setup.parity;
        portSettings.stopBits = static_cast<std::int16_t>(setup.stopBits);
    };
}

void unwireCore() {
    hwndTerminal = 0;
    hwndClient = 0;
    receiveHooks = ReceiveHooks{};
    deviceStateChanged = nullptr;
    setDeviceNoticeSink(nullptr);
    transmitHooks = TransmitHooks{};
}

}  // namespace kv
