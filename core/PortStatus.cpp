// The line-status report and the hang-up sequences.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/PortState.h"
#include "core/Transmit.h"
#include "platform/Ui.h"

namespace kv {

void ShowPortStatus() {
    constexpr int kBoxId = 387;
    auto line = portOpen.load() ? port_detail::currentLine() : nullptr;
    if (!line) {
        ui().messageBox("Device error", "Device is not currently open.", MB_OK | MB_INFORMATION, kBoxId);
        return;
    }
    std::uint32_t current = 0, minimum = 0, maximum = 0;
    if (!line->queryBitRate(current, minimum, maximum)) {
        ui().messageBox("Check Baud Error!", "A call to the com device driver returned and error.", MB_OK | MB_WARNING,
                        kBoxId);
        return;
    }
    std::uint16_t errors = 0;
    if (!line->queryComError(errors)) {
        ui().messageBox("Check_Comm_Error Error!", "A call to the com device driver returned and error.",
                        MB_OK | MB_WARNING, kBoxId);
        return;
    }
    char title[80];
    std::snprintf(title, sizeof title, "Current baud = %lu, Max baud = %lu", static_cast<unsigned long>(current),
                  static_cast<unsigned long>(maximum));
    std::string text;
    if (errors & COM_ERR_QUEUE_OVERRUN) text += "Receive queue overrun. ";
    if (errors & COM_ERR_HW_OVERRUN) text += "Receive hardware overrun. ";
    if (errors & COM_ERR_PARITY) text += "Hardware detected parity error. ";
    if (errors & COM_ERR_FRAMING) text += "Hardware detected framing error. ";
    if (text.empty()) ui().messageBox(title, "No errors currently detected.", MB_OK | MB_INFORMATION, kBoxId);
    else ui().messageBox(title, text, MB_OK | MB_WARNING, kBoxId);
}

namespace {
// The stored hang-up string, NUL-terminated even when the record's field is full.
std::string hangupText() { return std::string(setup.hangupString, strnlen(setup.hangupString, sizeof setup.hangupString)); }
}  // namespace

void HangUpLine() {
    ui().showWaitPointer();
    DropLineQueue();  // what was typed and not yet sent ends with the call
    DropDtr();
    port_detail::sleepMs(1000);
    RaiseDtr();
    std::string hangup = hangupText();
    if (!hangup.empty()) SendControlString(hangup.c_str());
    ui().showArrowPointer();
}

void HangUpAtExit() {
    // Every step does nothing with the device closed, the pauses included.
    if (portOpen.load()) {
        FlushLineQueue(kLineQueueFlushMs);
        DropDtr();
        std::string hangup = hangupText();
        if (!hangup.empty()) {
            port_detail::sleepMs(600);
            RaiseDtr();
            port_detail::sleepMs(1000);
            SendControlString(hangup.c_str());
            // The hang-up string leaves before the device closes.
            FlushLineQueue(kLineQueueFlushMs);
            port_detail::sleepMs(100);
        }
    }
    ClosePort();
}

}  // namespace kv
