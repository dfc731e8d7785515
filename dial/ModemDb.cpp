#include "dial/ModemDb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "dial/DialDirectory.h"

namespace kv {

namespace {
constexpr long kRecord = sizeof(ModemRecord);

bool readRecord(std::FILE* f, ModemRecord& r) {
    if (std::fread(&r, sizeof r, 1, f) != 1) return false;
    r.modemName[sizeof r.modemName - 1] = 0;
    r.initString[sizeof r.initString - 1] = 0;
    r.hangupString[sizeof r.hangupString - 1] = 0;
    return true;
}
}  // namespace

std::string modemFileName() { return dialWorkingDirectory() + "modem.dat"; }

int findModem(const char* name, ModemRecord& out) {
    std::FILE* f = std::fopen(modemFileName().c_str(), "rb");
    if (!f) return 0;
    ModemRecord r;
    int found = 0;
    while (readRecord(f, r)) {
        if (std::strcmp(r.modemName, name) == 0) {
            out = r;
            found = 1;
            break;
        }
    }
    std::fclose(f);
    return found;
}

void storeModem(const ModemRecord& record) {
    std::FILE* f = std::fopen(modemFileName().c_str(), "r+b");
    if (!f) return;
    ModemRecord r;
    long pos = 0;
    bool replaced = false;
    while (readRecord(f, r)) {
        if (std::strncmp(r.modemName, record.modemName, sizeof r.modemName) == 0) {
            std::fseek(f, pos, SEEK_SET);
            std::fwrite(&record, sizeof record, 1, f);
            replaced = true;
            break;
        }
        pos += kRecord;
    }
    if (!replaced) {
        // After the last whole record (a partial tail is overwritten).
        std::fseek(f, pos, SEEK_SET);
        std::fwrite(&record, sizeof record, 1, f);
    }
    std::fclose(f);
}

void deleteModem(const char* name) {
    std::FILE* f = std::fopen(modemFileName().c_str(), "r+b");
    if (!f) return;
    ModemRecord r;
    long readPos = 0, writePos = 0;
    for (;;) {
        std::fseek(f, readPos, SEEK_SET);
        if (!readRecord(f, r)) break;
        readPos += kRecord;
        if (std::strcmp(r.modemName, name) == 0) continue;
        if (writePos != readPos - kRecord) {
            std::fseek(f, writePos, SEEK_SET);
            std::fwrite(&r, sizeof r, 1, f);
        }
        writePos += kRecord;
    }
    std::fflush(f);
    if (ftruncate(fileno(f), writePos) != 0) { /* the file keeps its length */ }
    std::fclose(f);
}

bool modemNames(std::vector<std::string>& names) {
    names.clear();
    std::FILE* f = std::fopen(modemFileName().c_str(), "rb");
    if (!f) return false;
    ModemRecord r;
    while (readRecord(f, r)) names.emplace_back(r.modemName);
    std::fclose(f);
    std::sort(names.begin(), names.end());
    return true;
}

bool createModemFile(const ModemRecord& record) {
    std::FILE* f = std::fopen(modemFileName().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(&record, sizeof record, 1, f) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace kv
