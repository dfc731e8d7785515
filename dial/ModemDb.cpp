#include "dial/ModemDb.h"

#include <algorithm>
#include <cstring>

#include "dial/DialDirectory.h"
#include "platform/StoredFile.h"
#include "platform/Ui.h"

namespace kv {

namespace {
constexpr std::size_t kRecord = sizeof(ModemRecord);
// Some thousands of profiles; a longer file is not a modem database.
constexpr std::size_t MODEM_FILE_LIMIT = 1024 * 1024;

// The records of the file (a partial record at the end is dropped); false
// when the file is missing or cannot be read as a regular file.
bool readRecords(std::vector<ModemRecord>& records) {
    records.clear();
    std::string bytes;
    StoredStatus status = readStoredFile(modemFileName(), bytes, MODEM_FILE_LIMIT);
    if (status != StoredStatus::Ok && status != StoredStatus::TooLarge) return false;
    records.resize(bytes.size() / kRecord);
    std::memcpy(records.data(), bytes.data(), records.size() * kRecord);
    for (ModemRecord& r : records) {
        r.modemName[sizeof r.modemName - 1] = 0;
        r.initString[sizeof r.initString - 1] = 0;
        r.hangupString[sizeof r.hangupString - 1] = 0;
    }
    return true;
}

// Replaces the file by the records; a failure is shown and leaves the old file.
bool writeRecords(const std::vector<ModemRecord>& records) {
    std::string bytes(reinterpret_cast<const char*>(records.data()), records.size() * kRecord);
    std::string problem;
    if (writeStoredFile(modemFileName(), bytes, &problem)) return true;
    ui().messageBox("File Save Error!", "The modem profiles could not be saved. " + problem,
                    MB_OK | MB_ERROR | MB_MOVEABLE, 389);
    return false;
}
}  // namespace

std::string modemFileName() { return dialWorkingDirectory() + "modem.dat"; }

int findModem(const char* name, ModemRecord& out) {
    std::vector<ModemRecord> records;
    if (!readRecords(records)) return 0;
    for (const ModemRecord& r : records) {
        if (std::strcmp(r.modemName, name) == 0) {
            out = r;
            return 1;
        }
    }
    return 0;
}

bool storeModem(const ModemRecord& record) {
    std::vector<ModemRecord> records;
    if (!readRecords(records)) return false;
    auto same = [&](const ModemRecord& r) { return std::strncmp(r.modemName, record.modemName, sizeof r.modemName) == 0; };
    auto it = std::find_if(records.begin(), records.end(), same);
    if (it != records.end()) *it = record;
    else records.push_back(record);  // after the last whole record (a partial tail is dropped)
    return writeRecords(records);
}

bool deleteModem(const char* name) {
    std::vector<ModemRecord> records;
    if (!readRecords(records)) return false;
    std::erase_if(records, [&](const ModemRecord& r) { return std::strcmp(r.modemName, name) == 0; });
    return writeRecords(records);
}

bool modemNames(std::vector<std::string>& names) {
    names.clear();
    std::vector<ModemRecord> records;
    if (!readRecords(records)) return false;
    for (const ModemRecord& r : records) names.emplace_back(r.modemName);
    std::sort(names.begin(), names.end());
    return true;
}

bool createModemFile(const ModemRecord& record) { return writeRecords({record}); }

}  // namespace kv
