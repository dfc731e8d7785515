#include "dial/DialDirectory.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/Setup.h"
#include "platform/StoredFile.h"
#include "platform/Ui.h"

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

// A directory file of more than 300 records of either layout is cut; more
// than this is not read at all.
constexpr std::size_t DIRECTORY_FILE_LIMIT = 1024 * 1024;
constexpr char PAD = 0x1A;

void reportWriteFailure(const std::string& problem) {
    ui().messageBox("File Save Error!", "The dialing directory could not be saved. " + problem,
                    MB_OK | MB_ERROR | MB_MOVEABLE, 389);
}

// Replaces the directory file by bytes. A file on disk whose length is not a
// whole number of today's records (an older layout or a cut file) is kept as
// NAME.bak first. Failures are shown; the old file then stays as it was.
bool storeDirectoryFile(const std::string& path, const std::string& bytes) {
    std::string old;
    StoredStatus status = readStoredFile(path, old, DIRECTORY_FILE_LIMIT);
    if (status == StoredStatus::NotRegular || status == StoredStatus::Failed) {
        reportWriteFailure(storedFileProblem(path, status) + ".");
        return false;
    }
    std::string problem;
    if (status != StoredStatus::Missing && old.size() % kDialEntrySize != 0 &&
        !writeStoredFile(path + ".bak", old, &problem)) {
        reportWriteFailure(problem);
        return false;
    }
    if (writeStoredFile(path, bytes, &problem)) return true;
    reportWriteFailure(problem);
    return false;
}

// Number of 122-byte records when the bytes hold an older file, else 0. Such
// files have a length that is not a multiple of 287; many were padded with
// 0x1A bytes to a whole number of 128-byte blocks.
std::size_t oldRecordCount(const std::string& bytes) {
    std::size_t n = bytes.size();
    if (n == 0 || n % kDialEntrySize == 0) return 0;
    if (n % kOldDialEntrySize == 0) return n / kOldDialEntrySize;
    std::size_t text = n;
    while (text > 0 && bytes[text - 1] == PAD) --text;
    if (text == n || n - text >= 128) return 0;
    std::size_t records = (text + kOldDialEntrySize - 1) / kOldDialEntrySize;
    return records * kOldDialEntrySize <= n ? records : 0;
}

// Older files: 122-byte records converted to today's layout and written back
// (the old file kept as NAME.bak).
void convertOldDirectory(const std::string& bytes, std::size_t records, const std::string& path) {
    int i = 0;
    while (i < kMaxDialEntries) {
        DialEntry& e = dialDirectory[i];
        std::size_t at = static_cast<std::size_t>(i) * kOldDialEntrySize;
        bool whole = static_cast<std::size_t>(i) < records;
        if (whole) std::memcpy(&e, bytes.data() + at, kOldDialEntrySize);
        putField(e.keyMap, keyMapForEmulation(e.emulation));
        e.totalMinutes = 0;
        e.lastCallMinutes = 0;
        e.totalExpense = 0.0f;
        putField(e.device, "Default");
        terminateFields(e);
        ++i;
        if (!whole) {
            // The slot after the last whole record is the end record.
            e.name[0] = 0;
            break;
        }
    }
    std::string out(reinterpret_cast<const char*>(&dialDirectory), static_cast<std::size_t>(i) * kDialEntrySize);
    storeDirectoryFile(path, out);
}

// The file with the given slots of the table written at their places; a
// file shorter than a slot is extended with zero bytes.
bool writeSlots(const std::vector<int>& slots) {
    std::string path = directoryFileName();
    std::string bytes;
    StoredStatus status = readStoredFile(path, bytes, DIRECTORY_FILE_LIMIT);
    if (status == StoredStatus::Missing) return false;  // nothing to update
    if (status != StoredStatus::Ok) {
        reportWriteFailure(storedFileProblem(path, status) + ".");
        return false;
    }
    // A partial record at the end (a cut file, kept as NAME.bak) is dropped.
    bytes.resize(bytes.size() / kDialEntrySize * kDialEntrySize);
    for (int index : slots) {
        std::size_t at = static_cast<std::size_t>(index) * kDialEntrySize;
        if (bytes.size() < at + kDialEntrySize) bytes.resize(at + kDialEntrySize, '\0');
        std::memcpy(bytes.data() + at, &dialDirectory[index], kDialEntrySize);
    }
    return storeDirectoryFile(path, bytes);
}

// The entries before the end record, with the end record behind them.
std::string tableBytes(int count) {
    std::string bytes(reinterpret_cast<const char*>(&dialDirectory), static_cast<std::size_t>(count) * kDialEntrySize);
    if (count < kMaxDialEntries) {
        dialDirectory[count].name[0] = 0;
        bytes.append(reinterpret_cast<const char*>(&dialDirectory[count]), kDialEntrySize);
    }
    return bytes;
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
    std::string bytes;
    StoredStatus status = readStoredFile(path, bytes, DIRECTORY_FILE_LIMIT);
    if (status == StoredStatus::NotRegular)
        ui().messageBox("File Open Error!", storedFileProblem(path, status) + ".", MB_OK | MB_ERROR | MB_MOVEABLE, 389);
    if (status != StoredStatus::Ok && status != StoredStatus::TooLarge) return 0;
    if (std::size_t old = oldRecordCount(bytes)) {
        convertOldDirectory(bytes, old, path);
        return 1;
    }
    // Today's layout. A length that fits neither layout is a file cut short:
    // its whole records are used and the partial one is ignored, and the file
    // stays as it is until the next write (which keeps it as NAME.bak first).
    std::size_t records = bytes.size() / kDialEntrySize;
    if (records > static_cast<std::size_t>(kMaxDialEntries)) records = kMaxDialEntries;
    std::memcpy(&dialDirectory, bytes.data(), records * kDialEntrySize);
    for (std::size_t i = 0; i < records; ++i) terminateFields(dialDirectory[static_cast<int>(i)]);
    // A file without an end record must not let leftovers of an earlier load
    // become entries.
    if (records < static_cast<std::size_t>(kMaxDialEntries)) dialDirectory[static_cast<int>(records)].name[0] = 0;
    return 1;
}

bool writeEntry(int index) {
    if (index < 0 || index >= kMaxDialEntries) return false;
    return writeSlots({index});
}

void writeConnectedEntry() {
    if (connectedEntry >= 0) writeEntry(connectedEntry);
}

bool writeDirectory(int count, bool corrections) {
    if (count < 0) count = directoryCount();
    std::string bytes;
    int written = 0, slot = 0;
    for (; slot < kMaxDialEntries && written < count; ++slot) {
        DialEntry& e = dialDirectory[slot];
        if (!e.name[0]) continue;
        if (corrections) {
            if (e.selectState == SELECT_ONCE) e.selectState = SELECT_NONE;
            if (!e.device[0]) putField(e.device, "Default");
        }
        bytes.append(reinterpret_cast<const char*>(&e), kDialEntrySize);
        ++written;
    }
    if (written < kMaxDialEntries && slot < kMaxDialEntries) {
        DialEntry& end = dialDirectory[slot];
        end.name[0] = 0;
        bytes.append(reinterpret_cast<const char*>(&end), kDialEntrySize);
    }
    bool ok = storeDirectoryFile(directoryFileName(), bytes);
    if (ok) loadDirectory();
    return ok;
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

bool rewriteDirectoryInOrder() {
    bool ok = storeDirectoryFile(directoryFileName(), tableBytes(directoryCount()));
    if (ok) loadDirectory();
    return ok;
}

void normalizeSelections(const char* entryName) {
    int n = directoryCount();
    std::vector<int> changed;
    for (int i = 0; i < n; ++i) {
        DialEntry& e = dialDirectory[i];
        std::uint16_t before = e.selectState;
        if (entryName && entryName[0] && std::strcmp(e.name, entryName) == 0)
            e.selectState = SELECT_ONCE;
        else if (e.selectState == SELECT_AUTO_DONE)
            e.selectState = SELECT_AUTO;
        else if (e.selectState == SELECT_ONCE)
            e.selectState = SELECT_NONE;
        if (e.selectState != before) changed.push_back(i);
    }
    if (!changed.empty()) writeSlots(changed);
}

void setDirectoryPathInUse(const std::string& path) { directoryPathInUse = path; }

void selectDirectory(const char* fileName) {
    directoryPathInUse.clear();
    setText(setup.dialDirectoryFile, 79, fileName ? fileName : "");
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    loadDirectory();
    int n = directoryCount();
    std::vector<int> changed;
    for (int i = 0; i < n; ++i) {
        DialEntry& e = dialDirectory[i];
        if (e.selectState == SELECT_AUTO_DONE) e.selectState = SELECT_AUTO;
        else if (e.selectState == SELECT_ONCE) e.selectState = SELECT_NONE;
        else continue;
        changed.push_back(i);
    }
    if (!changed.empty()) writeSlots(changed);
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
