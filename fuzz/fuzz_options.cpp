// Option keywords with any value on a fresh setup: every text field stays
// within its bytes and every directory field ends in '/'. The profile the
// working-directory keyword writes lives in a scratch directory; the device
// keyword, which opens a device, is left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/Setup.h"
#include "script/Options.h"

namespace {

template <std::size_t N> void checkText(const char (&field)[N]) {
    if (std::memchr(field, 0, N) == nullptr) __builtin_trap();
}

template <std::size_t N> void checkDirectory(const char (&field)[N]) {
    checkText(field);
    std::size_t n = std::strlen(field);
    if (n > 0 && field[n - 1] != '/') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kvfuzzoptionsXXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", d.c_str(), 1);
        return d + "/";
    }();
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.compare(0, 6, "device") == 0) return 0;
    kv::setSetupDefaults(kv::setup, dir);
    kv::applyOption(text.c_str());
    const kv::Setup& s = kv::setup;
    checkText(s.deviceName);
    checkText(s.initString);
    checkText(s.hangupString);
    for (const auto& t : s.dialPrefix) checkText(t);
    for (const auto& t : s.dialSuffix) checkText(t);
    for (const auto& t : s.macroText) checkText(t);
    checkText(s.dialDirectoryFile);
    checkText(s.startupScript);
    checkText(s.autoZmodemString);
    checkDirectory(s.downloadPath);
    checkDirectory(s.scriptPath);
    checkDirectory(s.capturePath);
    checkDirectory(s.uploadPath);
    return 0;
}
