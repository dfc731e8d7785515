// Dialing-directory files of any length and content: loading (with the
// conversion of older files), sorting by every key and a full write.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config/Setup.h"
#include "dial/DialDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kvfuzzdirXXXXXX";
        std::string d = mkdtemp(tmpl);
        return d + "/";
    }();
    kv::setDialWorkingDirectory(dir);
    kv::setText(kv::setup.dialDirectoryFile, "fuzz.fon");
    std::string path = dir + "fuzz.fon";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::memset(&kv::dialDirectory, 0, sizeof kv::dialDirectory);
    if (!kv::loadDirectory()) return 0;
    kv::setup.dialSortOrder = static_cast<std::uint16_t>(size > 0 ? data[0] % 18 : 0);
    kv::sortDirectory();
    int n = kv::directoryCount();
    if (n > 0) kv::findEntry(kv::dialDirectory[n - 1].name);
    kv::writeDirectory();
    return 0;
}
