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
// Every byte write of the send operations: queued on the user-interface
// thread (0 when refused), written directly after the queued bytes on any
// other thread. Returns n or the line's result.
int writeLine(const std::shared_ptr<Line>& line, const std::uint8_t* buf, std::size_t n);

}  // namespace kv::port_detail
