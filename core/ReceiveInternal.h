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
void threadStarted();
void threadEnding();

}  // namespace kv::port_detail
