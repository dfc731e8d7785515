// Opening a communications device by the name the user gives.
// First the registry of in-process devices (exact name, e.g. the built-in Hayes
// modem "VMODEM"), then the port aliases (a short name standing for a long
// path, kept in the profile), then the network kinds "TELNET", "TCP",
// "RFC2217" (any letter case; an unconnected line that dials what is written
// to it) and the URLs "telnet://HOST[:PORT]", "tcp://…", "rfc2217://…",
// "ssh://…" (connected at open, platform/NetLine.h; also as an alias's
// value), else a serial device:
// "COM1", "COM2" … (any letter case) are /dev/ttyS0, /dev/ttyS1 …; a name
// containing '/' is a path; any other name is looked up under /dev
// ("ttyUSB0" → /dev/ttyUSB0).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

#include "platform/Line.h"

namespace kv {

using DeviceFactory = std::function<std::unique_ptr<Line>()>;

// Registers (or, with an empty factory, removes) an in-process device.
void registerInProcessDevice(const std::string& name, DeviceFactory factory);
bool isInProcessDevice(const std::string& name);

// The full path of an alias, or "" when the name is none (set by the profile's owner).
using PortAliasResolver = std::function<std::string(const std::string& name)>;
void setPortAliasResolver(PortAliasResolver resolver);

// The path a serial device name stands for.
std::string devicePathForName(const std::string& name);

// Opens the device; nullptr when it cannot be opened (errno tells why for a
// tty, lastOpenError() in words).
std::unique_ptr<Line> openLineByName(const std::string& name);

// Why the last failed open failed, for the user: "No such device: /dev/ttyUSB0
// - is the adapter plugged in? Ports found: ...", "Permission denied: ...",
// "ttyUSB0 is in use by PID 1234 (minicom)" ...; empty after a success.
std::string lastOpenError();
// Says why an open did not succeed yet, in place of the last failure's words.
void setLastOpenError(const std::string& text);
// The words for an open of path that failed with errno e (holder: the PID of
// a lock file's owner, 0 when none is known).
std::string describeOpenFailure(const std::string& path, int e, pid_t holder);

// An open that waits for a far end (a network URL connects when it is opened)
// can be given up from another thread: for the time of its connect the line
// keeps one of these, telling how to stop it, and abandonDeviceOpens() stops
// every one kept (the open then fails at once). For closing the port while
// its receive thread is still opening the device.
class DeviceOpenUnderWay {
public:
    explicit DeviceOpenUnderWay(std::function<void()> stop);
    ~DeviceOpenUnderWay();
    DeviceOpenUnderWay(const DeviceOpenUnderWay&) = delete;
    DeviceOpenUnderWay& operator=(const DeviceOpenUnderWay&) = delete;

private:
    unsigned long id_;
};
void abandonDeviceOpens();

// What the device layer tells the user besides open errors (a stale lock
// removed, no lock directory, a device removed or back). Goes to the sink set
// here, and to standard error while none is set.
using DeviceNoticeSink = std::function<void(const std::string&)>;
void setDeviceNoticeSink(DeviceNoticeSink sink);
void deviceNotice(const std::string& text);

}  // namespace kv
