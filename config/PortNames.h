// Device names and the 11 characters they are stored in (setup file, dialing
// entries). A name that fits is stored as typed; "/dev/NAME" is stored as NAME
// when that fits (the device layer looks bare names up under /dev); a longer
// name (a /dev/serial/by-id link, a long pty path) gets a short alias, kept
// with its full path in the [ports] section of the profile:
//   [ports]
//   usbA50285BI = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
// The device layer resolves aliases before anything else.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace kv {

constexpr const char* PROFILE_PORTS = "ports";
constexpr std::size_t kStoredDeviceChars = 11;

// The [ports] aliases and their full paths.
std::vector<std::pair<std::string, std::string>> portAliases();
// Makes the device layer resolve the profile's aliases (done at start-up).
void usePortAliases();

// The name to store for what the user typed or picked; with createAlias false
// a name that needs a new alias gives "". error (when given) says why a name
// cannot be stored.
std::string storableDeviceName(const std::string& typed, bool createAlias = true, std::string* error = nullptr);

// The drop-down of a Device field: the ports found with their descriptions,
// VMODEM, the aliases ("usbA50285BI - /dev/serial/by-id/...") and the given
// names already stored, each once.
std::vector<std::string> deviceChoices(const std::vector<std::string>& storedNames);
// The device name of a drop-down line or of typed text ("ttyUSB0 - FT232R ..." -> "ttyUSB0").
std::string deviceNameOfChoice(const std::string& text);

}  // namespace kv
