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
// After a failed or timed-out read. A serial device that is gone (the read
// failed, or its node vanished) is closed, the user told "Device removed", and
// true is returned; reopenLostDevice() then tries to open the same port again
// with the same settings (true once it is back). Otherwise a change of the
// modem lines repaints the status line.
bool watchLine(const std::shared_ptr<Line>& line, bool failed);
bool reopenLostDevice();
void threadStarted();
void threadEnding();

}  // namespace kv::port_detail
