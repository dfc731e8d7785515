// Conversion of dialing-directory files: older 122-byte records become
// 287-byte DialEntry records; current records without a device name get
// "Default" and zeroed totals. The file is replaced by way of a temporary, so a
// failed write leaves the original as it was.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "dial/DialDirectory.h"
#include "install/Installer.h"

namespace kv {

int convertDialDirectoryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();

    std::vector<DialEntry> records;
    if (bytes.size() % kDialEntrySize != 0) {
        // Older form: only whole records are taken.
        std::size_t count = bytes.size() / kOldDialEntrySize;
        if (count > std::size_t(kMaxDialEntries)) count = kMaxDialEntries;
        for (std::size_t i = 0; i < count; ++i) {
            DialEntry e;
            std::memset(&e, 0, sizeof e);
            std::memcpy(&e, bytes.data() + i * kOldDialEntrySize, kOldDialEntrySize);
            putField(e.keyMap, keyMapForEmulation(e.emulation));
            e.totalMinutes = 0;
            e.totalExpense = 0.0f;
            e.lastCallMinutes = 0;
            putField(e.device, "Default");
            records.push_back(e);
        }
    } else {
        // Current form: records past the 300 the program reads are kept as they are.
        std::size_t count = bytes.size() / kDialEntrySize;
        for (std::size_t i = 0; i < count; ++i) {
            DialEntry e;
            std::memcpy(&e, bytes.data() + i * kDialEntrySize, kDialEntrySize);
            if (i < std::size_t(kMaxDialEntries) && e.device[0] == 0) {
                e.totalMinutes = 0;
                e.totalExpense = 0.0f;
                e.lastCallMinutes = 0;
                putField(e.device, "Default");
            }
            records.push_back(e);
        }
    }

    const std::string temp = path + ".kvtmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return -1;
        out.write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size() * sizeof(DialEntry)));
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            return -1;
        }
    }
    std::error_code ec;
    std::filesystem::permissions(temp, std::filesystem::status(path, ec).permissions(), ec);
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        return -1;
    }
    return int(records.size());
}

}  // namespace kv
