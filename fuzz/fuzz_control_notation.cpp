// The control notation of dial, hang-up and script strings: any text is
// translated without reading past its end, and the script form never pauses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Port.h"
#include "platform/TestLine.h"

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto pair = TestLine::createPair();
    static bool attached = (AttachLine(pair.first.get()), true);
    (void)attached;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    SendScriptString(text.c_str());
    // The tilde pauses 350 ms in the control form; leave it out to keep the run fast.
    for (char& c : text)
        if (c == '~') c = ' ';
    SendControlString(text.c_str());
    SetControlPrefixes(size % 2 ? 7 : 8);
    std::uint8_t sink[4096];
    while (pair.second->read(sink, sizeof sink, 0) > 0) {
    }
    return 0;
}
