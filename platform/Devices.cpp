/*
 * Turns a device name into an open line and keeps the process-wide state this needs.
 * openLineByName tries a registered in-process factory first, then a network address, given
 * directly or through an alias, and last a serial device at the path from devicePathForName. The
 * text of a failed serial open is kept for lastOpenError. A separate list holds the stop functions
 * of opens in progress, so that abandonDeviceOpens can end them from another thread.
 */
#include "platform/Devices.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/NetLine.h"
#include "platform/SerialDevice.h"

namespace kv {

namespace {
// Guards the resolver, the error text, the notice sink and the registry. Callbacks are copied
// under it and called after its release, because it is not recursive and they may call back into
// these functions.
std::mutex registryMutex;
PortAliasResolver aliasResolver;
std::string lastError;
DeviceNoticeSink noticeSink;
std::map<std::string, DeviceFactory>& registry() {
    static std::map<std::string, DeviceFactory> r;
    return r;
}
std::mutex opensMutex;
unsigned long lastOpenId = 0;
std::map<unsigned long, std::function<void()>>& opensUnderWay() {
    static auto* r = new std::map<unsigned long, std::function<void()>>;  // may be used at exit
    return *r;
}
}  // namespace

DeviceOpenUnderWay::DeviceOpenUnderWay(std::function<void()> stop) {
    std::lock_guard<std::mutex> g(opensMutex);
    // Numbers only go up, so two opens under way at once do not share an entry.
    id_ = ++lastOpenId;
    opensUnderWay()[id_] = std::move(stop);
}

DeviceOpenUnderWay::~DeviceOpenUnderWay() {
    std::lock_guard<std::mutex> g(opensMutex);
    opensUnderWay().erase(id_);
}

void abandonDeviceOpens() {
    std::lock_guard<std::mutex> g(opensMutex);
    // The stop functions run with opensMutex held. A destructor therefore waits until its stop
    // function has returned, but a stop function must not create or destroy a DeviceOpenUnderWay
    // itself, or it would block on the same mutex.
    for (auto& [id, stop] : opensUnderWay()) stop();
}

void registerInProcessDevice(const std::string& name, DeviceFactory factory) {
    std::lock_guard<std::mutex> g(registryMutex);
    // An empty factory removes the name.
    if (factory) registry()[name] = std::move(factory);
    else registry().erase(name);
}

bool isInProcessDevice(const std::string& name) {
    std::lock_guard<std::mutex> g(registryMutex);
    return registry().count(name) != 0;
}

void setPortAliasResolver(PortAliasResolver resolver) {
    std::lock_guard<std::mutex> g(registryMutex);
    aliasResolver = std::move(resolver);
}

std::string devicePathForName(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    PortAliasResolver resolver;
    {
        std::lock_guard<std::mutex> g(registryMutex);
        resolver = aliasResolver;
    }
    if (resolver && !name.empty()) {
        std::string full = resolver(name);
        if (!full.empty()) return full;
    }
    if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
        // At most three digits are accepted, which keeps stoi in range. COM1 gives /dev/ttyS0;
        // COM0 fails the test for n >= 1 and ends as /dev/COM0.
        bool digits = name.size() <= 6;
        for (std::size_t i = 3; i < name.size() && digits; ++i)
            digits = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        if (digits) {
            int n = std::stoi(name.substr(3));
            if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return "/dev/" + name;
}

std::unique_ptr<Line> openLineByName(const std::string& name) {
    DeviceFactory factory;
    {
        std::lock_guard<std::mutex> g(registryMutex);
        auto it = registry().find(name);
        if (it != registry().end()) factory = it->second;
    }
    // The old error is cleared before the factory runs, so a text the factory sets through
    // setLastOpenError survives.
    if (factory) {
        std::lock_guard<std::mutex> g(registryMutex);
        lastError.clear();
    }
    if (factory) return factory();
    if (name.empty()) return nullptr;
    // A network kind or URL, also as the value of a port alias (the way to give
    // a dialing entry an address longer than its device field).
    std::string target = name;
    {
        PortAliasResolver resolver;
        {
            std::lock_guard<std::mutex> g(registryMutex);
            resolver = aliasResolver;
        }
        std::string full = resolver ? resolver(name) : std::string();
        // Only an alias that is a network address replaces the name; one that is a device path is
        // resolved later by devicePathForName.
        if (isNetUrl(full)) target = full;
    }
    bool network = false;
    auto net = openNetLine(target, network);
    // Once the name is known to be a network one, the result is final even when null, and no
    // serial device is tried.
    if (network) return net;
    auto dev = std::make_unique<SerialDevice>();
    const std::string path = devicePathForName(name);
    if (!dev->open(path)) {
        // Saved at once, since the calls that follow may change errno; it is put back before
        // returning for the caller to read.
        int e = errno;
        std::string text = describeOpenFailure(path, e, dev->lockHolder());
        std::lock_guard<std::mutex> g(registryMutex);
        lastError = text;
        errno = e;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(registryMutex);
    lastError.clear();
    return dev;
}

std::string lastOpenError() {
    std::lock_guard<std::mutex> g(registryMutex);
    return lastError;
}

void setLastOpenError(const std::string& text) {
    std::lock_guard<std::mutex> g(registryMutex);
    lastError = text;
}

void setDeviceNoticeSink(DeviceNoticeSink sink) {
    std::lock_guard<std::mutex> g(registryMutex);
    noticeSink = std::move(sink);
}

void deviceNotice(const std::string& text) {
    DeviceNoticeSink sink;
    {
        std::lock_guard<std::mutex> g(registryMutex);
        sink = noticeSink;
    }
    if (sink) sink(text);
    else std::fprintf(stderr, "kavrix: %s\n", text.c_str());
}

}  // namespace kv
