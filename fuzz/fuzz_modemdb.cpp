// The modem database of any length and content: every listed name is found,
// a stored record reads back as stored, and a deleted name is gone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "dial/DialDirectory.h"
#include "dial/ModemDb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kvfuzzmodemXXXXXX";
        std::string d = mkdtemp(tmpl);
        return d + "/";
    }();
    kv::setDialWorkingDirectory(dir);
    if (std::FILE* f = std::fopen(kv::modemFileName().c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::vector<std::string> names;
    if (!kv::modemNames(names)) return 0;
    if (names.size() > size / sizeof(kv::ModemRecord)) __builtin_trap();
    kv::ModemRecord found;
    for (const std::string& name : names)
        if (!kv::findModem(name.c_str(), found) || name != found.modemName) __builtin_trap();

    // A record named like the first one in the file (or a new name), stored and read back.
    kv::ModemRecord record;
    std::memset(&record, 0, sizeof record);
    std::snprintf(record.modemName, sizeof record.modemName, "%s", names.empty() ? "Fuzz" : names.front().c_str());
    std::snprintf(record.initString, sizeof record.initString, "ATZ%zu", size);
    record.flowControl = 2;
    kv::storeModem(record);
    if (!kv::findModem(record.modemName, found) || std::memcmp(&found, &record, sizeof record) != 0) __builtin_trap();

    kv::deleteModem(record.modemName);
    if (kv::findModem(record.modemName, found)) __builtin_trap();
    std::vector<std::string> after;
    kv::modemNames(after);
    for (const std::string& name : after)
        if (name == record.modemName) __builtin_trap();
    return 0;
}
