// The serial ports of the machine, found in sysfs: every tty class device that
// sits on real hardware (a USB adapter, a board's USB console, a UART), with
// its stable /dev/serial/by-id and by-path names and, for USB, the ids and
// strings of the device. Console ports (ttyS*) are listed only when a UART is
// there: the serial core reports type 0 (unknown) for the phantom ones.
// The roots can be pointed at a fake tree (tests) or by the environment
// variables KAVRIX_SYSFS_ROOT and KAVRIX_DEV_ROOT.
#pragma once
#include <string>
#include <vector>

namespace kv {

struct PortInfo {
    std::string name;          // kernel name: "ttyUSB0"
    std::string devicePath;    // "/dev/ttyUSB0" (under the device root)
    std::string byId;          // "/dev/serial/by-id/usb-FTDI_..." or empty
    std::string byPath;        // "/dev/serial/by-path/pci-..." or empty
    std::string driver;        // "ftdi_sio", "cdc_acm", "serial8250" ...
    std::string vendorId, productId;          // USB ids in hex ("0403", "6001")
    std::string manufacturer, product, serial;  // USB strings

    // "ttyUSB0 - FT232R USB UART (FTDI, A50285BI)".
    std::string description() const;
    // The name to come back to after an unplug: the by-id path, else the device path.
    std::string stablePath() const { return byId.empty() ? devicePath : byId; }
};

struct DiscoveryRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    // The system's roots, or those of KAVRIX_SYSFS_ROOT / KAVRIX_DEV_ROOT.
    static DiscoveryRoots fromEnvironment();
};

// The ports found, ordered by kind and number (ttyACM0, ttyS0, ttyS1, ttyUSB0, ttyUSB10).
std::vector<PortInfo> discoverPorts(const DiscoveryRoots& roots = DiscoveryRoots::fromEnvironment());

// The port a device path or link stands for ("/dev/serial/by-id/..." or
// "/dev/ttyUSB0"); false when it is none of the ports found.
bool findPortForPath(const std::string& path, PortInfo& out,
                     const DiscoveryRoots& roots = DiscoveryRoots::fromEnvironment());

}  // namespace kv
