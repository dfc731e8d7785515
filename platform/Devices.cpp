#include "platform/Devices.h"

#include <cctype>
#include <map>
#include <mutex>

#include "platform/NetLine.h"
#include "platform/SerialDevice.h"

namespace kv {

namespace {
std::mutex registryMutex;
std::map<std::string, DeviceFactory>& registry() {
    static std::map<std::string, DeviceFactory> r;
    return r;
}
}  // namespace

void registerInProcessDevice(const std::string& name, DeviceFactory factory) {
    std::lock_guard<std::mutex> g(registryMutex);
    if (factory) registry()[name] = std::move(factory);
    else registry().erase(name);
}

bool isInProcessDevice(const std::string& name) {
    std::lock_guard<std::mutex> g(registryMutex);
    return registry().count(name) != 0;
}

std::string devicePathForName(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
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
    if (factory) return factory();
    if (name.empty()) return nullptr;
    bool network = false;
    auto net = openNetLine(name, network);
    if (network) return net;
    auto dev = std::make_unique<SerialDevice>();
    if (!dev->open(devicePathForName(name))) return nullptr;
    return dev;
}

}  // namespace kv
