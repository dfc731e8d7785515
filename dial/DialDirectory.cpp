#include "dial/DialDirectory.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/Setup.h"

namespace kv {

DialDirectory dialDirectory;
int connectedEntry = -1;
float callRate = 0.0f;

namespace {

std::string workDir;

// Every text field of a record read from a file is cut at its last byte, so a
// damaged record can never make a text run past its field.
void terminateFields(DialEntry& e) {
    e.name[sizeof e.name - 1] = 0;
    e.number[sizeof e.number - 1] = 0;
    e.baud[sizeof e.baud - 1] = 0;
    e.parity[sizeof e.parity - 1] = 0;
    e.dataBits[sizeof e.dataBits - 1] = 0;
    e.stopBits[sizeof e.stopBits - 1] = 0;
    e.script[sizeof e.script - 1] = 0;
    e.memo[sizeof e.memo - 1] = 0;
    e.keyMap[sizeof e.keyMap - 1] = 0;
    e.device[sizeof e.device - 1] = 0;
}

long fileLength(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    return n;
}

// Older files: 122-byte records converted to today's layout and written back.
int convertOldDirectory(std::FILE* f, const std::string& path) {
    int i = 0;
    while (i < kMaxDialEntries) {
        DialEntry& e = dialDirectory[i];
        std::size_t got = std::fread(&e, 1, kOldDialEntrySize, f);
        putField(e.keyMap, keyMapForEmulation(e.emulation));
        e.totalMinutes = 0;
        e.lastCallMinutes = 0;
        e.totalExpense = 0.0f;
        putField(e.device, "Default");
        terminateFields(e);
        ++i;
        if (got < static_cast<std::size_t>(kOldDialEntrySize)) {
            // The read that met the end of the file is the end record.
            e.name[0] = 0;
            break;
        }
    }
    std::fclose(f);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 1;
    std::fwrite(&dialDirectory, kDialEntrySize, i, out);
    std::fclose(out);
    return 1;
}

int sortKeyCompare(const DialEntry& a, const DialEntry& b, int key) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (key) {
    case 0: return compareDialText(a.name, b.name);
    case 1: return compareDialText(a.number, b.number);
    case 2: return compareDialText(a.baud, b.baud);
    case 3: return cmp(a.lastCalled, b.lastCalled);
    case 4: return cmp(a.timesCalled, b.timesCalled);
    case 5: return cmp(a.downloadCps, b.downloadCps);
    case 6: return cmp(a.uploadCps, b.uploadCps);
    case 7: return cmp(a.prefixIndex, b.prefixIndex);
    case 8: return cmp(a.suffixIndex, b.suffixIndex);
    default: return 0;
    }
}

bool breaksTiesByName(int key) { return key == 2 || (key >= 4 && key <= 8); }

}  // namespace

void setDialWorkingDirectory(const std::string& wd) {
    workDir = wd;
    if (!workDir.empty() && workDir.back() != '/') workDir += '/';
}

const std::string& dialWorkingDirectory() { return workDir; }

// A directory file dropped on the Dial button is used as it stands until a
// directory is chosen again; otherwise the configured file in the working directory.
std::string directoryPathInUse;

std::string directoryFileName() {
    return directoryPathInUse.empty() ? workDir + getText(setup.dialDirectoryFile) : directoryPathInUse;
}

int compareDialText(const char* a, const char* b) {
    for (;; ++a, ++b) {
        auto up = [](char c) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - 32);
            return static_cast<signed char>(u);
        };
        signed char x = up(*a), y = up(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

int directoryCount() {
    int n = 0;
    while (n < kMaxDialEntries && dialDirectory[n].name[0]) ++n;
    return n;
}

int findEntry(const char* name) {
    int n = directoryCount();
    for (int i = 0; i < n; ++i)
        if (compareDialText(dialDirectory[i].name, name) == 0) return i;
    return -1;
}

const char* keyMapForEmulation(std::uint16_t emulation) {
    switch (emulation) {
    case 145: return "vt220.map";
    case 161: return "vt100.map";
    case 162: return "tty.map";
    case 174: return "ansi.map";
    default: return "key.map";
    }
}

int loadDirectory() {
    std::string path = directoryFileName();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    long length = fileLength(f);
    if (length < 0) { std::fclose(f); return 0; }
    if (length % kDialEntrySize != 0 && length % kOldDialEntrySize == 0)
        return convertOldDirectory(f, path);
    // Today's layout. A length that fits neither layout is a file cut short:
    // its whole records are used and the partial one is ignored, and the file
    // stays as it is until the next full write.
    long records = length / kDialEntrySize;
    if (records > kMaxDialEntries) records = kMaxDialEntries;
    std::size_t got = std::fread(&dialDirectory, kDialEntrySize, static_cast<std::size_t>(records), f);
    std::fclose(f);
    for (std::size_t i = 0; i < got; ++i) terminateFields(dialDirectory[static_cast<int>(i)]);
    // A file without an end record must not let leftovers of an earlier load
    // become entries.
    if (got < static_cast<std::size_t>(kMaxDialEntries)) dialDirectory[static_cast<int>(got)].name[0] = 0;
    return 1;
}

void writeEntry(int index) {
    if (index < 0 || index >= kMaxDialEntries) return;
    std::FILE* f = std::fopen(directoryFileName().c_str(), "r+b");
    if (!f) return;
    if (std::fseek(f, static_cast<long>(index) * kDialEntrySize, SEEK_SET) == 0)
        std::fwrite(&dialDirectory[index], kDialEntrySize, 1, f);
    std::fclose(f);
}

void writeConnectedEntry() {
    if (connectedEntry >= 0) writeEntry(connectedEntry);
}

void writeDirectory(int count, bool corrections) {
    if (count < 0) count = directoryCount();
    std::FILE* f = std::fopen(directoryFileName().c_str(), "wb");
    if (!f) return;
    int written = 0, slot = 0;
    for (; slot < kMaxDialEntries && written < count; ++slot) {
        DialEntry& e = dialDirectory[slot];
        if (!e.name[0]) continue;
        if (corrections) {
            if (e.selectState == SELECT_ONCE) e.selectState = SELECT_NONE;
            if (!e.device[0]) putField(e.device, "Default");
        }
        std::fwrite(&e, kDialEntrySize, 1, f);
        ++written;
    }
    if (written < kMaxDialEntries && slot < kMaxDialEntries) {
        DialEntry& end = dialDirectory[slot];
        end.name[0] = 0;
        std::fwrite(&end, kDialEntrySize, 1, f);
    }
    std::fclose(f);
    loadDirectory();
}

void sortDirectory() {
    int n = directoryCount();
    if (n < 2) return;
    int order = setup.dialSortOrder;
    int key = order / 2;
    bool descending = (order & 1) != 0;
    for (int pass = 0; pass < n - 1; ++pass) {
        bool swapped = false;
        for (int i = 0; i < n - 1; ++i) {
            DialEntry& a = dialDirectory[i];
            DialEntry& b = dialDirectory[i + 1];
            int c = sortKeyCompare(a, b, key);
            bool outOfOrder = descending ? c < 0 : c > 0;
            if (c == 0 && breaksTiesByName(key) && compareDialText(a.name, b.name) > 0) outOfOrder = true;
            if (outOfOrder) {
                DialEntry t = a;
                a = b;
                b = t;
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

void rewriteDirectoryInOrder() {
    int n = directoryCount();
    std::FILE* f = std::fopen(directoryFileName().c_str(), "wb");
    if (!f) return;
    std::fwrite(&dialDirectory, kDialEntrySize, static_cast<std::size_t>(n), f);
    if (n < kMaxDialEntries) {
        dialDirectory[n].name[0] = 0;
        std::fwrite(&dialDirectory[n], kDialEntrySize, 1, f);
    }
    std::fclose(f);
    loadDirectory();
}

void normalizeSelections(const char* entryName) {
    int n = directoryCount();
    for (int i = 0; i < n; ++i) {
        DialEntry& e = dialDirectory[i];
        std::uint16_t before = e.selectState;
        if (entryName && entryName[0] && std::strcmp(e.name, entryName) == 0)
            e.selectState = SELECT_ONCE;
        else if (e.selectState == SELECT_AUTO_DONE)
            e.selectState = SELECT_AUTO;
        else if (e.selectState == SELECT_ONCE)
            e.selectState = SELECT_NONE;
        if (e.selectState != before) writeEntry(i);
    }
}

void setDirectoryPathInUse(const std::string& path) { directoryPathInUse = path; }

void selectDirectory(const char* fileName) {
    directoryPathInUse.clear();
    setText(setup.dialDirectoryFile, 79, fileName ? fileName : "");
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    loadDirectory();
    int n = directoryCount();
    for (int i = 0; i < n; ++i) {
        DialEntry& e = dialDirectory[i];
        if (e.selectState == SELECT_AUTO_DONE) e.selectState = SELECT_AUTO;
        else if (e.selectState == SELECT_ONCE) e.selectState = SELECT_NONE;
        else continue;
        writeEntry(i);
    }
}

void markSelectedForDial(DialEntry& e) {
    if (e.selectState != SELECT_AUTO && e.selectState != SELECT_AUTO_DONE) e.selectState = SELECT_ONCE;
}

void markReached(DialEntry& e) {
    if (e.selectState == SELECT_AUTO) e.selectState = SELECT_AUTO_DONE;
    else if (e.selectState == SELECT_ONCE) e.selectState = SELECT_NONE;
}

void initNewEntry(DialEntry& e, const char* name) {
    std::memset(&e, 0, sizeof e);
    e.prefixIndex = 1;
    e.suffixIndex = 1;
    putField(e.name, name);
    putField(e.device, "Default");
    putField(e.parity, "None");
    putField(e.dataBits, "8");
    putField(e.stopBits, "1");
    e.protocol = 231;
    e.lastCalled = static_cast<std::int32_t>(std::time(nullptr));
    e.emulation = setup.emulation;
    e.selectState = SELECT_NONE;
    putField(e.keyMap, "Default");
    e.phoneRate = setup.phoneRate;
}

}  // namespace kv
