// Port discovery from sysfs alone: /sys/class/tty/NAME/device leads to the
// hardware; USB attributes sit on the nearest parent with idVendor.
#include "platform/PortDiscovery.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kv {

namespace fs = std::filesystem;

namespace {

// A missing file gives the same empty string as an empty attribute, so callers test only for
// empty. Just the first line is read, without its trailing white space.
std::string readAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// The link is read but not followed: "../../ttyUSB0" gives "ttyUSB0". Something that is not a link
// gives "".
std::string linkBaseName(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// A ttyS port without an attribute to tell: ask the serial driver.
bool uartPresent(const std::string& devicePath) {
    // O_NONBLOCK keeps the open from waiting for carrier, O_NOCTTY keeps the port from becoming
    // the controlling terminal.
    int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // cannot tell (no permission): list it
    serial_struct ss{};
    // Only a clear PORT_UNKNOWN answer rules the port out; a failing ioctl counts as present.
    bool present = ::ioctl(fd, TIOCGSERIAL, &ss) != 0 || ss.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

// "ttyUSB10" sorts after "ttyUSB9": the name's letters, then its number.
bool portOrder(const PortInfo& a, const PortInfo& b) {
    auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
        // "ttyUSB10" splits into ("ttyUSB", 10). A name without a number gets -1 and so sorts
        // before the same letters with one.
        long n = i < s.size() ? std::strtol(s.c_str() + i, nullptr, 10) : -1;
        return std::make_pair(s.substr(0, i), n);
    };
    return split(a.name) < split(b.name);
}

// The member pointer lets one loop fill byId or byPath. The first link met for a port is kept, and
// a directory that does not exist adds nothing.
void findLinks(const std::string& dir, std::vector<PortInfo>& ports, std::string PortInfo::*field) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        std::string target = linkBaseName(e.path());
        for (PortInfo& p : ports)
            if (!target.empty() && target == p.name && (p.*field).empty()) p.*field = e.path().string();
    }
}

}  // namespace

DiscoveryRoots DiscoveryRoots::fromEnvironment() {
    DiscoveryRoots r;
    // A variable that is set but empty counts as unset, so the default root stays.
    if (const char* s = std::getenv("KAVRIX_SYSFS_ROOT"); s && *s) r.sys = s;
    if (const char* d = std::getenv("KAVRIX_DEV_ROOT"); d && *d) r.dev = d;
    return r;
}

// Takes the best identification there is: the product string, else the USB ids, else the driver
// alone. Without a product string the result reads like "ttyUSB0 - USB serial 0403:6001
// (ftdi_sio)".
std::string PortInfo::description() const {
    std::string d = name + " - ";
    if (!product.empty()) {
        d += product;
        std::string extra = manufacturer;
        if (!serial.empty()) extra += (extra.empty() ? "" : ", ") + serial;
        if (!extra.empty()) d += " (" + extra + ")";
    } else if (!vendorId.empty()) {
        d += "USB serial " + vendorId + ":" + productId;
        if (!driver.empty()) d += " (" + driver + ")";
    } else {
        d += "Serial port";
        if (!driver.empty()) d += " (" + driver + ")";
    }
    return d;
}

std::vector<PortInfo> discoverPorts(const DiscoveryRoots& roots) {
    std::vector<PortInfo> ports;
    const fs::path sysRoot = roots.sys;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(sysRoot / "class" / "tty", ec)) {
        const fs::path dir = e.path();
        std::error_code ec2;
        fs::path device = fs::canonical(dir / "device", ec2);
        if (ec2) continue;  // virtual terminals, pseudo-terminals, the console
        PortInfo p;
        p.name = dir.filename().string();
        p.devicePath = roots.dev + "/" + p.name;
        p.driver = linkBaseName(device / "driver");
        if (p.name.compare(0, 4, "ttyS") == 0) {
            std::string type = readAttribute(dir / "type");
            // Without a type attribute the driver is asked, but only under the real /dev; with
            // another device root the port is left out and no device is opened.
            if (type.empty() ? !(roots.dev == "/dev" && uartPresent(p.devicePath)) : type == "0") continue;
        }
        // The tty's own device directory may be an interface below the USB device, hence the
        // climb. Stopping at the first idVendor keeps a hub further up from being taken for the
        // adapter. A port that is not on USB reaches the root and keeps these fields empty.
        for (fs::path up = device; !up.empty() && up != up.root_path() && up != sysRoot; up = up.parent_path()) {
            if (fs::exists(up / "idVendor", ec2)) {
                p.vendorId = readAttribute(up / "idVendor");
                p.productId = readAttribute(up / "idProduct");
                p.manufacturer = readAttribute(up / "manufacturer");
                p.product = readAttribute(up / "product");
                p.serial = readAttribute(up / "serial");
                break;
            }
        }
        ports.push_back(std::move(p));
    }
    // The links are matched against the names gathered above, so this has to follow the loop.
    findLinks(roots.dev + "/serial/by-id", ports, &PortInfo::byId);
    findLinks(roots.dev + "/serial/by-path", ports, &PortInfo::byPath);
    std::sort(ports.begin(), ports.end(), portOrder);
    return ports;
}

bool findPortForPath(const std::string& path, PortInfo& out, const DiscoveryRoots& roots) {
    std::error_code ec;
    // Resolving a link such as /dev/serial/by-id/... yields the kernel name to compare. The weak
    // form also accepts a path whose last parts do not exist; on an error the path is used as
    // given.
    fs::path resolved = fs::weakly_canonical(path, ec);
    std::string name = (ec ? fs::path(path) : resolved).filename().string();
    for (PortInfo& p : discoverPorts(roots)) {
        if (p.devicePath == path || p.byId == path || p.byPath == path || p.name == name) {
            // `out` is written only on a match, so it keeps its old contents when the result is
            // false.
            out = std::move(p);
            return true;
        }
    }
    return false;
}

}  // namespace kv
