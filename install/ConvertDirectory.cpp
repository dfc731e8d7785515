// Conversion of dialing-directory files: older 122-byte records become
// 287-byte DialEntry records; current records without a device name get
// "Default" and zeroed totals. The file is replaced by way of a temporary, so a
// failed write leaves the original as it was.
#include <cstring>
#include <string>
#include <vector>

#include "dial/DialDirectory.h"
#include "install/Installer.h"
#include "platform/StoredFile.h"

namespace kv {

int convertDialDirectoryFile(const std::string& path) {
    std::string bytes;
    if (readStoredFile(path, bytes, 1024 * 1024) != StoredStatus::Ok) return -1;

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

    std::string out(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(DialEntry));
    if (!writeStoredFile(path, out)) return -1;
    return int(records.size());
}

}  // namespace kv
