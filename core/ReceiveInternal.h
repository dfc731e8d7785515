// Internal to the device module: what OpenPort/ClosePort share with the
// receive thread.
#pragma once
#include <memory>

#include "platform/Line.h"
#include "platform/SuspendGate.h"

namespace kv::port_detail {

SuspendGate& receiveGate();
// The line the Device Open Error dialog opened (OpenDeviceForRetry), taken once.
std::unique_ptr<Line> takeRetryLine();
void threadStarted();
void threadEnding();

}  // namespace kv::port_detail
