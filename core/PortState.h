// Internal to the device module: the line in use, shared by every thread.
// Sends and queries take a counted reference so that a close on another thread
// never destroys a line while it is being written.
#pragma once
#include <memory>

#include "platform/Line.h"

namespace kv::port_detail {

std::shared_ptr<Line> currentLine();           // nullptr while closed
void installLine(std::shared_ptr<Line> line);  // nullptr: none
void sleepMs(long ms);
// A write while the device is unplugged: a beep on the user-interface thread
// and a word to the user (at most once a second), never a silent drop.
void refuseWhileRemoved();

}  // namespace kv::port_detail
