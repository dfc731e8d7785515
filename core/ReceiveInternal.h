// Internal to the device module: what OpenPort/ClosePort share with the
// receive thread.
#pragma once
#include <atomic>
#include <memory>

#include "platform/Line.h"
#include "platform/SuspendGate.h"

namespace kv::port_detail {

SuspendGate& receiveGate();
// The line the Device Open Error dialog opened (OpenDeviceForRetry), taken once.
std::unique_ptr<Line> takeRetryLine();
// Set while the thread waits for the Device Open Error dialog, which only the
// user-interface thread can run: that thread must not wait for the open then.
extern std::atomic<bool> awaitingRetry;
// The line failed, or its device node vanished: when it is a serial device
// that is gone, it is closed, the user told "Device removed", and true is
// returned; reopenLostDevice() then tries to open the same port again with
// the same settings (true once it is back).
bool takeLostDevice(const std::shared_ptr<Line>& line, bool failed);
bool reopenLostDevice();
void threadStarted();
void threadEnding();

}  // namespace kv::port_detail
