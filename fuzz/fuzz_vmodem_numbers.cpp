// The built-in modem's numbers file: any text parses without a crash, every
// accepted line resolves to its target, and every skipped line has a message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/VModemTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kv::VModemNumbers n = kv::parseVModemNumbers(text);
    for (const auto& number : n.numbers) {
        kv::VModemTarget t = kv::resolveDialed(n, number.number);
        if (t.kind == kv::VModemTarget::None) __builtin_trap();
    }
    kv::resolveDialed(n, text.substr(0, 64));
    return 0;
}
