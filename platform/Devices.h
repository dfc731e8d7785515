// Opening a communications device by the name the user gives.
// First the registry of in-process devices (exact name, e.g. the built-in Hayes
// modem "VMODEM"), then the network kinds "TELNET", "TCP", "RFC2217" (any
// letter case; an unconnected line that dials what is written to it) and the
// URLs "telnet://HOST[:PORT]", "tcp://…", "rfc2217://…" (connected at open,
// platform/NetLine.h), else a serial device: "COM1", "COM2" … (any letter case) are
// /dev/ttyS0, /dev/ttyS1 …; a name containing '/' is a path; any other name is
// looked up under /dev ("ttyUSB0" → /dev/ttyUSB0).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/Line.h"

namespace kv {

using DeviceFactory = std::function<std::unique_ptr<Line>()>;

// Registers (or, with an empty factory, removes) an in-process device.
void registerInProcessDevice(const std::string& name, DeviceFactory factory);
bool isInProcessDevice(const std::string& name);

// The path a serial device name stands for.
std::string devicePathForName(const std::string& name);

// Opens the device; nullptr when it cannot be opened (errno tells why for a tty).
std::unique_ptr<Line> openLineByName(const std::string& name);

}  // namespace kv
