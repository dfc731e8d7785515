// The dialing directory: the 287-byte DialEntry record, the in-memory table of
// 300 slots, the directory file (load, single-entry writes, full writes), the
// nine sort keys and the selection states that decide which entries get dialed.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

#pragma pack(push, 1)
struct DialEntry {
    char name[21];             // unique (case not significant); empty = end of the directory
    char number[21];
    char baud[7];              // decimal text; empty = Setup.baudRate
    char parity[5];            // "None" "Even" "Odd" "Mark" "Space"
    char dataBits[2];          // "5".."8"
    char stopBits[2];          // "1", "2", "3" (= 1.5)
    char script[13];           // run after connecting; empty = none
    std::uint16_t protocol;    // control id of the protocol dialog
    std::uint16_t prefixIndex; // Setup.dialPrefix 1..3
    std::uint16_t suffixIndex; // Setup.dialSuffix 1..3
    std::int32_t lastCalled;   // seconds since 1970
    std::uint16_t downloadCps;
    std::uint16_t timesCalled;
    std::uint16_t filesDownloaded;
    std::uint16_t filesUploaded;
    std::uint16_t uploadCps;
    std::uint16_t emulation;   // 162 TTY, 174 ANSI, 161 VT100, 145 VT220
    std::uint16_t selectState; // SELECT_* below
    std::uint16_t dialAttempts;
    char memo[25];
    char keyMap[80];           // file name or "Default"
    float phoneRate;           // dollars per minute
    std::uint32_t totalMinutes;
    float totalExpense;
    std::uint32_t lastCallMinutes;
    char device[12];           // device name or "Default"
    std::uint8_t reserved[57];
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "directory files are little-endian");
static_assert(sizeof(DialEntry) == 287);
static_assert(offsetof(DialEntry, number) == 21);
static_assert(offsetof(DialEntry, baud) == 42);
static_assert(offsetof(DialEntry, parity) == 49);
static_assert(offsetof(DialEntry, dataBits) == 54);
static_assert(offsetof(DialEntry, stopBits) == 56);
static_assert(offsetof(DialEntry, script) == 58);
static_assert(offsetof(DialEntry, protocol) == 71);
static_assert(offsetof(DialEntry, prefixIndex) == 73);
static_assert(offsetof(DialEntry, suffixIndex) == 75);
static_assert(offsetof(DialEntry, lastCalled) == 77);
static_assert(offsetof(DialEntry, downloadCps) == 81);
static_assert(offsetof(DialEntry, timesCalled) == 83);
static_assert(offsetof(DialEntry, filesDownloaded) == 85);
static_assert(offsetof(DialEntry, filesUploaded) == 87);
static_assert(offsetof(DialEntry, uploadCps) == 89);
static_assert(offsetof(DialEntry, emulation) == 91);
static_assert(offsetof(DialEntry, selectState) == 93);
static_assert(offsetof(DialEntry, dialAttempts) == 95);
static_assert(offsetof(DialEntry, memo) == 97);
static_assert(offsetof(DialEntry, keyMap) == 122);
static_assert(offsetof(DialEntry, phoneRate) == 202);
static_assert(offsetof(DialEntry, totalMinutes) == 206);
static_assert(offsetof(DialEntry, totalExpense) == 210);
static_assert(offsetof(DialEntry, lastCallMinutes) == 214);
static_assert(offsetof(DialEntry, device) == 218);
static_assert(offsetof(DialEntry, reserved) == 230);

constexpr int kDialEntrySize = 287;
constexpr int kOldDialEntrySize = 122;   // records of older files: name to memo
constexpr int kMaxDialEntries = 300;

// Selection states.
enum : std::uint16_t {
    SELECT_NONE = 0,       // not selected
    SELECT_AUTO = 1,       // dialed whenever the selected entries are dialed
    SELECT_AUTO_DONE = 2,  // automatically selected, already reached in this run
    SELECT_ONCE = 3,       // selected for this dialing only
};

struct DialDirectory {
    DialEntry entries[kMaxDialEntries];
    DialEntry& operator[](int i) { return entries[i]; }
    const DialEntry& operator[](int i) const { return entries[i]; }
};
static_assert(sizeof(DialDirectory) == 86100);

extern DialDirectory dialDirectory;

// The entry of the current call (index), or -1 when none; its phone rate.
extern int connectedEntry;
extern float callRate;

// The directory file: working directory + Setup.dialDirectoryFile. Start-up
// sets the working directory (ending in '/'); empty means the current directory.
void setDialWorkingDirectory(const std::string& wd);
const std::string& dialWorkingDirectory();
std::string directoryFileName();

// Number of entries: the slots before the first empty name.
int directoryCount();
// Index of the entry with that name (case not significant, signed upper-case
// comparison), or -1.
int findEntry(const char* name);
// The text comparison of names and sort keys: bytes upper-cased and compared as
// signed 8-bit values.
int compareDialText(const char* a, const char* b);

// 1 loaded, 0 file could not be opened (the table is left as it was).
int loadDirectory();
// Writes one slot at its place in the file (the whole file is replaced in one
// step). False when the file is missing, the index is out of range or the
// write failed (then a message box says so and the file is as it was).
bool writeEntry(int index);
// The entry the transfer statistics and the carrier-loss handling update:
// writes connectedEntry (nothing when none).
void writeConnectedEntry();
// Truncates and rewrites the file: `count` entries (-1: directoryCount()) in table
// order, skipping empty names, then the end record; reloads. With corrections,
// selection state 3 is written as 0 and an empty device as "Default". A file
// of an older layout or odd length is kept as NAME.bak first. False when the
// file could not be written (a message box says so; the old file stays whole).
bool writeDirectory(int count = -1, bool corrections = true);
// Sorts the entries in place by Setup.dialSortOrder.
void sortDirectory();
// Rewrites the file in table order followed by the end record, then reloads;
// false as for writeDirectory.
bool rewriteDirectoryInOrder();
// At start-up after the first load: the named entry (exact) becomes 3, others 2 -> 1, 3 -> 0.
void normalizeSelections(const char* entryName);
// Switches to another directory file: clears the table, loads it, 2 -> 1 and 3 -> 0.
void selectDirectory(const char* fileName);
// Uses that file (a dropped directory) for loads and writes until a directory
// is selected again.
void setDirectoryPathInUse(const std::string& path);

// Selection-state transitions.
void markSelectedForDial(DialEntry& e);   // 0, 3 -> 3 (1 and 2 stay)
void markReached(DialEntry& e);           // 1 -> 2, 3 -> 0

// The key map derived from an emulation code ("vt220.map" ...), used when
// converting older files.
const char* keyMapForEmulation(std::uint16_t emulation);
// Fills a new entry with its defaults (Add button).
void initNewEntry(DialEntry& e, const char* name);

// Copies text into a fixed field, cutting and NUL-terminating.
template <std::size_t N> void putField(char (&field)[N], const std::string& text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    field[n] = 0;
}
template <std::size_t N> std::string getField(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::string(field, n);
}

}  // namespace kv
