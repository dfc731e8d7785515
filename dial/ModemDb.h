// The modem database "modem.dat": named 251-byte modem profiles back to back,
// no header and no end record, in the order they were added.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

#pragma pack(push, 1)
struct ModemRecord {
    char modemName[80];      // the key, compared exactly
    char initString[128];
    char hangupString[40];
    std::uint8_t dtrHangup;
    std::uint8_t monitorDcd;
    std::uint8_t flowControl; // bit 0 XON/XOFF, bit 1 hardware
};
#pragma pack(pop)
static_assert(sizeof(ModemRecord) == 251);
static_assert(offsetof(ModemRecord, initString) == 80);
static_assert(offsetof(ModemRecord, hangupString) == 208);
static_assert(offsetof(ModemRecord, dtrHangup) == 248);
static_assert(offsetof(ModemRecord, monitorDcd) == 249);
static_assert(offsetof(ModemRecord, flowControl) == 250);

// Working directory + "modem.dat".
std::string modemFileName();

// 1 and the record when a record with exactly that name exists, else 0.
int findModem(const char* name, ModemRecord& out);
// Overwrites the first record of the same name, or appends; false when the
// file does not exist or cannot be read. Every change replaces the whole file
// in one step; a write that fails is shown and returns false.
bool storeModem(const ModemRecord& record);
// Removes every record of that name; false as for storeModem.
bool deleteModem(const char* name);
// The names in the file, sorted; false when the file cannot be opened.
bool modemNames(std::vector<std::string>& names);
// Creates the file with one record.
bool createModemFile(const ModemRecord& record);

}  // namespace kv
