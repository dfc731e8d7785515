/*
 * Turns device names of any length into ones that fit the fixed-width stored field, and back into
 * paths. storableDeviceName tries the name itself, then an alias already in the profile, and last
 * invents one and writes it there. Nothing is cached: the alias list and the resolver installed by
 * usePortAliases both read the profile file anew, so an alias just written is found by the next
 * lookup. The lines deviceChoices builds for VMODEM and the aliases put " - " after the name,
 * which is where deviceNameOfChoice cuts.
 */
#include "config/PortNames.h"

#include <algorithm>
#include <cctype>

#include "config/Profile.h"
#include "platform/Devices.h"
#include "platform/PortDiscovery.h"

namespace kv {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// What an alias may hold: no '/' (a path), nothing the profile file gives meaning to.
std::string aliasCharacters(const std::string& s) {
    std::string out;
    // The cast matters: isalnum is undefined for the negative values a plain char can have with
    // non-ASCII bytes.
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') out += c;
    return out;
}

// A short name for a long path: the serial number of a by-id link, the host
// of a network address (SCHEME://[USER@]HOST[:PORT]), else the path's last
// part, cut to fit.
std::string aliasBase(const std::string& path) {
    if (std::size_t scheme = path.find("://"); scheme != std::string::npos) {
        std::string host = path.substr(scheme + 3);
        host = host.substr(host.find('@') == std::string::npos ? 0 : host.find('@') + 1);
        // Brackets enclose an IPv6 address, whose own colons must not be taken for the port
        // separator. "[::1]:23" gives "::1", and the filter below leaves "1".
        host = host[0] == '[' ? host.substr(1, host.find(']') - 1) : host.substr(0, host.find_first_of(":/"));
        std::string base = aliasCharacters(host);
        if (!base.empty()) return base.substr(0, kStoredDeviceChars);
    }
    std::string last = path.substr(path.find_last_of('/') + 1);
    if (path.find("/serial/by-id/") != std::string::npos) {
        std::string id = last;
        std::size_t ifPos = id.rfind("-if");
        // Cuts the interface part, so "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" ends in its
        // serial number, which is then taken from after the last '_'.
        if (ifPos != std::string::npos) id = id.substr(0, ifPos);
        std::size_t us = id.rfind('_');
        std::string serial = aliasCharacters(us == std::string::npos ? id : id.substr(us + 1));
        std::string kind = id.compare(0, 4, "pci-") == 0 ? "pci" : "usb";
        if (!serial.empty()) {
            // The dash is dropped first when space is short: "usb-A50285BI" would be 12
            // characters, so the result is "usbA50285BI", exactly 11. A longer serial keeps only
            // its last 8 characters.
            if (kind.size() + 1 + serial.size() <= kStoredDeviceChars) return kind + "-" + serial;
            if (serial.size() > kStoredDeviceChars - kind.size())
                serial = serial.substr(serial.size() - (kStoredDeviceChars - kind.size()));
            return kind + serial;
        }
    }
    std::string base = aliasCharacters(last);
    if (base.empty()) base = "port";
    return base.substr(0, kStoredDeviceChars);
}

bool fits(const std::string& name) { return !name.empty() && name.size() <= kStoredDeviceChars; }

// An alias is resolved before anything else, so one with such a name would hide the device it
// stands for.
bool reservedName(const std::string& name) {
    return isInProcessDevice(name) || name == "Default";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> portAliases() { return queryProfileSection(PROFILE_PORTS); }

void usePortAliases() {
    setPortAliasResolver([](const std::string& name) {
        std::string full;
        return queryProfileString(PROFILE_PORTS, name, full) ? full : std::string();
    });
}

std::string storableDeviceName(const std::string& typedText, bool createAlias, std::string* error) {
    std::string typed = trim(typedText);
    if (typed.empty()) {
        if (error) *error = "No device name given.";
        return "";
    }
    if (fits(typed)) return typed;
    // Reached only when the full text is too long: "/dev/ttyUSB0" has 12 characters and becomes
    // "ttyUSB0", while "/dev/tty1" was already returned whole. A second '/' rules the short form
    // out.
    if (typed.compare(0, 5, "/dev/") == 0 && typed.find('/', 5) == std::string::npos && fits(typed.substr(5)))
        return typed.substr(5);
    auto aliases = portAliases();
    for (const auto& [alias, full] : aliases)
        if (full == typed && fits(alias)) return alias;
    // Here error stays untouched: the name could be stored, but only by adding an alias.
    if (!createAlias) return "";
    std::string base = aliasBase(typed), alias = base;
    auto taken = [&aliases](const std::string& a) {
        if (reservedName(a)) return true;
        return std::any_of(aliases.begin(), aliases.end(), [&a](const auto& e) { return e.first == a; });
    };
    for (int n = 1; taken(alias) && n < 100; ++n) {
        std::string suffix = "~" + std::to_string(n);
        // The base is shortened to make room for the suffix: "usbA50285BI" becomes "usbA50285~1".
        // Reusing a taken alias would overwrite its path and send names already stored to another
        // port.
        alias = base.substr(0, kStoredDeviceChars - suffix.size()) + suffix;
    }
    if (taken(alias) || !writeProfileString(PROFILE_PORTS, alias, typed)) {
        if (error)
            *error = "The device name " + typed + " is longer than " + std::to_string(kStoredDeviceChars) +
                     " characters and no short name for it could be kept in " + profileFilePath() + ".";
        return "";
    }
    return alias;
}

std::vector<std::string> deviceChoices(const std::vector<std::string>& storedNames) {
    std::vector<std::string> items, names;
    auto add = [&](const std::string& name, const std::string& line) {
        // The first line for a name wins, so a found port keeps its description when the same name
        // is also stored.
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
        names.push_back(name);
        items.push_back(line);
    };
    for (const PortInfo& p : discoverPorts()) add(p.name, p.description());
    add("VMODEM", "VMODEM - built-in Hayes modem");
    for (const auto& [alias, full] : portAliases()) add(alias, alias + " - " + full);
    for (const std::string& n : storedNames)
        if (!n.empty()) add(n, n);
    return items;
}

std::string deviceNameOfChoice(const std::string& text) {
    std::size_t dash = text.find(" - ");
    return trim(dash == std::string::npos ? text : text.substr(0, dash));
}

}  // namespace kv
