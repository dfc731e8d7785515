/*
 * Turns key presses into commands or text through a map of assignments, and loads, edits and
 * stores that map in a binary file. The global map holds two views, both filled on loading: lists
 * per button, normal and lock, for editing and saving, and a flat accelerator table in file order
 * for matching. A press is matched to an index in the flat table; for a text, that index leads
 * back through the record table to the button's present entry, which is then sent. A map must be
 * loaded before its accelerators can be applied. Edits change the lists but not the flat tables.
 */
#include "ui/keys/KeyMap.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/FileLists.h"
#include "config/Setup.h"
#include "platform/Dialog.h"
#include "platform/StoredFile.h"
#include "platform/Ui.h"
#include "script/Generator.h"
#include "script/Interpreter.h"
#include "core/Port.h"
#include "ui/Hub.h"
#include "ui/Program.h"
#include "ui/qt/DesktopHooks.h"

namespace kv {

// The accels and records tables run in parallel: loadKeyMapFile appends one entry to each for
// every record read, so an index from matchAccelerator fits both.
KeyMap keyMap;
// sendKeyString reads these to choose between a button's lock list and its normal list.
KeyLocks keyLocks;

namespace {

constexpr char kHeaderText[] = "1.00 Kavrix key map.\r\n";
// 40 bytes of text, then the record count at offset 40 and the code page at offset 42, 16 bits
// each.
constexpr std::size_t kHeaderSize = 44;
// Seven 16-bit fields: list, key, button, type, flags, command and text length. The text follows
// without a terminator, so a record for "<EXIT>" takes 14 + 6 = 20 bytes.
constexpr std::size_t kRecordSize = 14;

// The type decides which value of a key press the code is compared with. That keeps keys with the
// same label apart: the 7 of the top row is the character '7', the 7 of the keypad is scan code
// 0x47.
constexpr std::uint16_t C = AF_CHAR, V = AF_VIRTUALKEY, S = AF_SCANCODE;

// Buttons 101 to 201 in order.
const KeyButton kButtons[] = {
    {V, 0x0F, "Esc"},
    {V, 0x20, "F1"}, {V, 0x21, "F2"}, {V, 0x22, "F3"}, {V, 0x23, "F4"}, {V, 0x24, "F5"}, {V, 0x25, "F6"},
    {V, 0x26, "F7"}, {V, 0x27, "F8"}, {V, 0x28, "F9"}, {V, 0x29, "F10"}, {V, 0x2A, "F11"}, {V, 0x2B, "F12"},
    {V, 0x19, "PrtSc"}, {V, 0x1C, "ScrLk"}, {V, 0x0D, "Pause"},
    {C, '`', "`"}, {C, '1', "1"}, {C, '2', "2"}, {C, '3', "3"}, {C, '4', "4"}, {C, '5', "5"}, {C, '6', "6"},
    {C, '7', "7"}, {C, '8', "8"}, {C, '9', "9"}, {C, '0', "0"}, {C, '-', "-"}, {C, '=', "="},
    {V, 0x05, "Backspace"},
    {S, 0x68, "Ins"}, {S, 0x60, "Home"}, {S, 0x62, "PgUp"},
    {S, 0x45, "Num"}, {S, 0x5C, "/"}, {S, 0x37, "*"}, {S, 0x4A, "-"},
    {V, 0x06, "Tab"},
    {C, 'q', "Q"}, {C, 'w', "W"}, {C, 'e', "E"}, {C, 'r', "R"}, {C, 't', "T"}, {C, 'y', "Y"}, {C, 'u', "U"},
    {C, 'i', "I"}, {C, 'o', "O"}, {C, 'p', "P"},
    {C, '[', "["}, {C, ']', "]"}, {C, '\\', "\\"},
    {S, 0x69, "Del"}, {S, 0x65, "End"}, {S, 0x67, "PgDn"},
    {S, 0x47, "7"}, {S, 0x48, "8"}, {S, 0x49, "9"}, {S, 0x4E, "+"},
    {V, 0x0E, "Caps"},
    {C, 'a', "A"}, {C, 's', "S"}, {C, 'd', "D"}, {C, 'f', "F"}, {C, 'g', "G"}, {C, 'h', "H"}, {C, 'j', "J"},
    {C, 'k', "K"}, {C, 'l', "L"},
    {C, ';', ";"}, {C, '\'', "'"},
    {V, 0x08, "Enter"},
    {S, 0x4B, "4"}, {S, 0x4C, "5"}, {S, 0x4D, "6"},
    {V, 0x09, "Shift"},
    {C, 'z', "Z"}, {C, 'x', "X"}, {C, 'c', "C"}, {C, 'v', "V"}, {C, 'b', "B"}, {C, 'n', "N"}, {C, 'm', "M"},
    {C, ',', ","}, {C, '.', "."}, {C, '/', "/"},
    {V, 0x09, "Shift"},
    {S, 0x61, "Up"},
    {S, 0x4F, "1"}, {S, 0x50, "2"}, {S, 0x51, "3"},
    {V, 0x1E, "Enter"},
    {S, 0x1D, "Ctrl"}, {S, 0x38, "Alt"},
    {V, 0x10, "Space"},
    {S, 0x5E, "Alt"}, {S, 0x5B, "Ctrl"},
    {S, 0x63, "Left"}, {S, 0x66, "Down"}, {S, 0x64, "Right"},
    {S, 0x52, "0"}, {S, 0x53, "."},
};
// keyButton indexes the table by button number, so a row left out would shift all the buttons
// after it.
static_assert(sizeof kButtons / sizeof kButtons[0] == KEY_BUTTON_LAST - KEY_BUTTON_FIRST + 1);

// buildAssignment copies the type and the command from here. A text that is not in this table is
// no error: it becomes a string to send.
const std::vector<KeyCommandName> kNames = {
    {"<SC_SIZE>", 1, 0x8000}, {"<SC_MOVE>", 1, 0x8001}, {"<SC_MINIMIZE>", 1, 0x8002},
    {"<SC_MAXIMIZE>", 1, 0x8003}, {"<SC_CLOSE>", 1, 0x8004}, {"<SC_NEXT>", 1, 0x8005},
    {"<SC_APPMENU>", 1, 0x8006}, {"<SC_SYSMENU>", 1, 0x8007}, {"<SC_RESTORE>", 1, 0x8008},
    {"<SC_TASKMANAGER>", 1, 0x8011}, {"<SC_HELPKEYS>", 1, 0x8012}, {"<SC_HELPINDEX>", 1, 0x8013},
    {"<SC_HELPEXTENDED>", 1, 0x8014}, {"<SC_HIDE>", 1, 0x802A},
    {"<HELP>", 3, 0},
    {"<DIAL>", 4, 10008}, {"<QUEUE DIAL>", 4, 985}, {"<EXIT>", 4, 169}, {"<KEY MAP>", 4, 10631},
    {"<SCROLL BUFFER>", 4, 10072}, {"<COM ERROR>", 4, 10071}, {"<CHAT>", 4, 10068}, {"<ABOUT>", 4, 10002},
    {"<DOWNLOAD>", 4, 10020}, {"<UPLOAD>", 4, 10021}, {"<HANGUP>", 4, 10022},
    {"<SETUP PORT>", 4, 10026}, {"<SETUP MODEM>", 4, 10023}, {"<SETUP PROTOCOL>", 4, 10025},
    {"<SETUP PATHS>", 4, 10027}, {"<SETUP PROMPTS>", 4, 10633}, {"<SETUP MENU>", 4, 10632},
    {"<SETUP STATUS>", 4, 2019}, {"<SETUP SCREEN>", 4, 10028}, {"<SETUP TERMINAL>", 4, 10057},
    {"<SETUP MACROS>", 4, 10059}, {"<SETUP DIAL>", 4, 10061}, {"<SETUP MULTIMEDIA>", 4, 10634},
    {"<SAVE SETUP>", 4, 10029},
    {"<SEND BREAK>", 4, 10058}, {"<INIT MODEM>", 4, 2030}, {"<CANCEL SCRIPT>", 4, 10031},
    {"<START SCRIPT>", 4, 10032}, {"<START SCRIPT GEN>", 4, 993}, {"<CANCEL SCRIPT GEN>", 4, 994},
    {"<SHOW SCRIPT DIALOG>", 4, 10056}, {"<START CAPTURE>", 4, 10035}, {"<CANCEL CAPTURE>", 4, 10036},
    {"<CLIPBOARD PASTE>", 4, 10049}, {"<CLIPBOARD APPEND>", 4, 10490}, {"<CLIPBOARD COPY>", 4, 10047},
    {"<PRINT SCREEN>", 4, 10038}, {"<PRINT SCREEN BUFFER>", 4, 10039}, {"<PRINT SELECTED>", 4, 10053},
    {"<START CONTINUOUS PRINTING>", 4, 987}, {"<CANCEL CONTINUOUS PRINTING>", 4, 988},
    {"<FILE IMPORT>", 4, 10045}, {"<START LOGGING>", 4, 10050}, {"<CANCEL LOGGING>", 4, 10051},
    {"<CLEAR SCREEN>", 4, 10055}, {"<STOP WAVE>", 4, 10635}, {"<FTP>", 4, 10636},
    {"<SEND MACRO 1>", 4, 9027}, {"<SEND MACRO 2>", 4, 9028}, {"<SEND MACRO 3>", 4, 9029},
    {"<SEND MACRO 4>", 4, 9030}, {"<SEND MACRO 5>", 4, 9031}, {"<SEND MACRO 6>", 4, 9032},
    {"<SEND MACRO 7>", 4, 9033}, {"<SEND MACRO 8>", 4, 9034}, {"<SEND MACRO 9>", 4, 9035},
    {"<SEND MACRO 10>", 4, 9036},
};

struct DefaultRecord {
    std::uint16_t key, button, type, flags, command;
    const char* text;
};
// The order counts: the first ten rows, on F1 and F3 to F10, are the ones writeDefaultKeyMap can
// leave out. If that group grows or shrinks, the starting row there must change with it.
const DefaultRecord kDefaults[] = {
    {0x20, 102, 3, 0x0202, 0, "<HELP>"},
    {0x22, 104, 4, 0x0102, 169, "<EXIT>"},
    {0x23, 105, 1, 0x0122, 0x8004, "<SC_CLOSE>"},
    {0x24, 106, 1, 0x0122, 0x8008, "<SC_RESTORE>"},
    {0x25, 107, 1, 0x0122, 0x8009, "<SC_NEXTFRAME>"},
    {0x26, 108, 1, 0x0122, 0x8001, "<SC_MOVE>"},
    {0x27, 109, 1, 0x0122, 0x8000, "<SC_SIZE>"},
    {0x28, 110, 1, 0x0122, 0x8002, "<SC_MINIMIZE>"},
    {0x29, 111, 1, 0x0122, 0x8003, "<SC_MAXIMIZE>"},
    {0x29, 111, 1, 0x0102, 0x8006, "<SC_APPMENU>"},
    {0x1E, 191, 1, 0x0122, 0x8008, "<SC_RESTORE>"},
    {0x08, 171, 1, 0x0122, 0x8008, "<SC_RESTORE>"},
    {0x0B, 193, 1, 0x0142, 0x8006, "<SC_APPMENU>"},
    {0x0B, 195, 1, 0x0142, 0x8006, "<SC_APPMENU>"},
    {0x10, 194, 1, 0x0122, 0x8007, "<SC_SYSMENU>"},
    {0x0F, 101, 1, 0x010A, 0x8007, "<SC_SYSMENU>"},
    {0x0F, 101, 1, 0x0112, 0x8011, "<SC_TASKMANAGER>"},
    {0x68, 131, 4, 0x000C, 10049, "<CLIPBOARD PASTE>"},
    {0x52, 200, 4, 0x000C, 10049, "<CLIPBOARD PASTE>"},
    {0x68, 131, 4, 0x0014, 10047, "<CLIPBOARD COPY>"},
    {0x52, 200, 4, 0x0014, 10047, "<CLIPBOARD COPY>"},
    {0x68, 131, 4, 0x0024, 10490, "<CLIPBOARD APPEND>"},
    {0x52, 200, 4, 0x0024, 10490, "<CLIPBOARD APPEND>"},
};

// Low byte first, whatever the machine's own order: 437 is 0x01B5 and is stored as B5 01.
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// At most 39 bytes of text go into the zeroed buffer, so the byte at offset 39 stays zero and ends
// the text.
void headerBytes(unsigned char* out, const char* text, std::uint16_t count, std::uint16_t codePage) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, text, strnlen(text, 39));
    put16(out + 40, count);
    put16(out + 42, codePage);
}

void appendRecord(std::string& out, std::uint16_t list, const KeyAssignment& a) {
    unsigned char r[kRecordSize];
    put16(r, list);
    put16(r + 2, a.key);
    put16(r + 4, a.button);
    put16(r + 6, a.type);
    put16(r + 8, a.flags);
    // A string has no command of its own, so the button number fills the field; loadKeyMapFile
    // sets the same value when it reads the record.
    put16(r + 10, a.type == ASSIGN_STRING ? a.button : a.command);
    put16(r + 12, static_cast<std::uint16_t>(a.text.size()));
    out.append(reinterpret_cast<const char*>(r), kRecordSize);
    out += a.text;
}

void appendHeader(std::string& out, const char* text, std::uint16_t count, std::uint16_t codePage) {
    unsigned char h[kHeaderSize];
    headerBytes(h, text, count, codePage);
    out.append(reinterpret_cast<const char*>(h), kHeaderSize);
}

// 65 535 records of 14 bytes and their texts; a file past this is not a key map.
constexpr std::size_t kKeyMapFileLimit = 1024 * 1024;

// The user is told of a failed write here, so the callers only pass the failure on as 0.
bool storeKeyMapFile(const std::string& path, const std::string& bytes) {
    std::string problem;
    if (writeStoredFile(path, bytes, &problem)) return true;
    ui().messageBox("File Save Error!", "The key map could not be saved. " + problem, MB_OK | MB_ERROR | MB_MOVEABLE, 389);
    return false;
}

// Gives null for a button outside the slots, which callers must test. Otherwise the result points
// into the global map, so changes made through it take effect at once.
std::vector<KeyAssignment>* listOf(int button, bool lock) {
    if (button < KEY_BUTTON_FIRST || button >= KEY_BUTTON_FIRST + KEY_SLOTS) return nullptr;
    int slot = button - KEY_BUTTON_FIRST;
    return lock ? &keyMap.lockList[slot] : &keyMap.normalList[slot];
}

// Keeps the modifier bits and one type bit, and drops the higher bits that mark system commands
// and help. A stored 0x0122 under the mask 0x7A becomes 0x22.
std::uint16_t maskFor(std::uint16_t flags) {
    if (flags & AF_CHAR) return 0x79;
    if (flags & AF_VIRTUALKEY) return 0x7A;
    if (flags & AF_SCANCODE) return 0x7C;
    return 0x78;
}

bool inRanges(int b, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto [lo, hi] : ranges)
        if (b >= lo && b <= hi) return true;
    return false;
}

// The two strings pair up by position, as on a US keyboard: '1' gives '!' and '/' gives '?'.
// Letters are not in them and come back unchanged, their case having been settled by
// buildAssignment.
std::uint16_t shiftedCharacter(int button, std::uint16_t key) {
    static const char from[] = "`1234567890-=[]\\;',./";
    static const char to[] = "~!@#$%^&*()_+{}|:\"<>?";
    if (button < 117 || button > 185) return key;
    for (std::size_t i = 0; from[i]; ++i)
        if (key == static_cast<unsigned char>(from[i])) return static_cast<unsigned char>(to[i]);
    return key;
}

}  // namespace

const KeyButton* keyButton(int button) {
    if (button < KEY_BUTTON_FIRST || button > KEY_BUTTON_LAST) return nullptr;
    return &kButtons[button - KEY_BUTTON_FIRST];
}

// The three letter rows of the button table. Digits and punctuation are left out, so Caps Lock
// does not move them to the lock list.
bool isCapsLockKey(int b) { return inRanges(b, {{139, 148}, {160, 168}, {176, 182}}); }
// The keypad with its / * - + and Enter keys; Num itself, button 134, is left out.
bool isNumLockKey(int b) {
    return inRanges(b, {{135, 137}, {155, 158}, {172, 174}, {188, 191}, {200, 201}});
}

const std::vector<KeyCommandName>& keyCommandNames() { return kNames; }

// The comparison is exact, case included: "<exit>" is not found and would be assigned as text.
const KeyCommandName* findKeyCommandName(const std::string& text) {
    for (const KeyCommandName& n : kNames)
        if (text == n.name) return &n;
    return nullptr;
}

// Keeps the list in ascending order of flags with one entry for each value, so an assignment with
// equal flags is replaced. A button without a slot is ignored.
void insertAssignment(const KeyAssignment& a, bool lockList) {
    std::vector<KeyAssignment>* list = listOf(a.button, lockList);
    if (!list) return;
    auto it = list->begin();
    while (it != list->end() && it->flags < a.flags) ++it;
    if (it != list->end() && it->flags == a.flags) *it = a;
    else list->insert(it, a);
}

// Only the stored flags are masked, so the caller must pass just modifiers and the type bit;
// 0x0122 as an argument could match nothing. The pointer goes into the list's vector and must not
// be kept across an insert or a removal.
KeyAssignment* findAssignment(int button, std::uint16_t flags, bool lock) {
    std::vector<KeyAssignment>* list = listOf(button, lock);
    if (!list) return nullptr;
    std::uint16_t mask = maskFor(flags);
    for (KeyAssignment& a : *list)
        if ((a.flags & mask) == flags) return &a;
    return nullptr;
}

bool removeAssignment(int button, std::uint16_t flags, bool lock) {
    KeyAssignment* a = findAssignment(button, flags, lock);
    if (!a) return false;
    std::vector<KeyAssignment>* list = listOf(button, lock);
    list->erase(list->begin() + (a - list->data()));
    return true;
}

// An unknown button gives key 0 and no type bit. A name from the command table brings its own type
// and command; other text becomes ASSIGN_STRING.
KeyAssignment buildAssignment(int button, bool lockList, std::uint16_t modifiers, const std::string& text) {
    KeyAssignment a;
    const KeyButton* k = keyButton(button);
    a.button = static_cast<std::uint16_t>(button);
    a.text = text;
    a.type = ASSIGN_SYSCOMMAND;
    a.key = k ? k->code : 0;
    a.flags = static_cast<std::uint16_t>(modifiers | (k ? k->type : 0));
    if (const KeyCommandName* n = findKeyCommandName(text)) {
        a.type = n->type;
        a.command = n->command;
        // System commands and help return before the key is adjusted, so a letter keeps its
        // lower-case code even with Shift. The second pass of matchAccelerator still finds it.
        if (n->type == ASSIGN_SYSCOMMAND) {
            a.flags |= AF_SYSCOMMAND;
            return a;
        }
        if (n->type == ASSIGN_HELP) {
            a.flags |= AF_HELP;
            return a;
        }
    } else {
        a.type = ASSIGN_STRING;
        a.command = static_cast<std::uint16_t>(button);
    }
    if ((a.flags & AF_CHAR) && a.key >= 'a' && a.key <= 'z') {
        bool shift = (a.flags & AF_SHIFT) != 0;
        // Shift and the lock cancel each other: Shift with Q is stored as 'Q' (0x51) in the normal
        // list, but stays 'q' (0x71) in the lock list.
        if (shift != lockList) a.key = static_cast<std::uint16_t>(a.key - 'a' + 'A');
    }
    if ((a.flags & AF_CHAR) && (a.flags & AF_SHIFT)) a.key = shiftedCharacter(button, a.key);
    return a;
}

// The header text and the code page are not reset, so a later saveKeyMap still uses those of the
// last file read.
void freeKeyMap() {
    for (int i = 0; i < KEY_SLOTS; ++i) {
        keyMap.lockList[i].clear();
        keyMap.normalList[i].clear();
    }
    keyMap.accels.clear();
    keyMap.records.clear();
    keyMap.count = 0;
    keyMap.loaded = false;
    keyMap.active = false;
}

int loadKeyMapFile(const std::string& path) {
    // The old map goes before the new file is looked at. A return of 0 further down therefore
    // leaves an empty map with loaded false, which applyKeyMapAccelerators ignores.
    freeKeyMap();
    std::string bytes;
    StoredStatus status = readStoredFile(path, bytes, kKeyMapFileLimit);
    // Only a missing file is replaced by the defaults, which are then read back like any other
    // map. A file that exists but cannot be used is left as it is.
    if (status == StoredStatus::Missing) {
        if (!writeDefaultKeyMap(path)) return 0;
        status = readStoredFile(path, bytes, kKeyMapFileLimit);
    }
    if (status == StoredStatus::NotRegular || status == StoredStatus::TooLarge) {
        ui().messageBox("File Open Error!", storedFileProblem(path, status) + ".", MB_OK | MB_ERROR | MB_MOVEABLE, 389);
        return 0;
    }
    if (status != StoredStatus::Ok || bytes.size() < kHeaderSize) return 0;
    const auto* h = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::memcpy(keyMap.header, h, 40);
    keyMap.header[39] = 0;
    keyMap.count = get16(h + 40);
    keyMap.codePage = get16(h + 42);
    // A truncated file: the table holds the records that could be read.
    std::size_t at = kHeaderSize;
    for (unsigned i = 0; i < keyMap.count; ++i) {
        // The position never passes the size, so this unsigned subtraction cannot wrap.
        if (size - at < kRecordSize) break;
        const unsigned char* r = h + at;
        at += kRecordSize;
        KeyAssignment a;
        std::uint16_t list = get16(r);
        a.key = get16(r + 2);
        a.button = get16(r + 4);
        a.type = get16(r + 6);
        a.flags = get16(r + 8);
        a.command = get16(r + 10);
        std::size_t n = get16(r + 12);
        // A text cut off by the end of the file is kept as far as it goes: with length 20 and 5
        // bytes left, 5 characters are taken, the record is stored and the loop ends.
        std::size_t got = n < size - at ? n : size - at;
        a.text.assign(bytes, at, got);
        at += got;
        if (a.type == ASSIGN_STRING) a.command = a.button;
        // For a string the command is replaced by the record's index, the number sendKeyString
        // expects; other types keep their command.
        keyMap.accels.push_back({a.flags, a.key, a.type == ASSIGN_STRING ? static_cast<std::uint16_t>(i) : a.command, a.type});
        keyMap.records.push_back({a.button, a.flags});
        // Two records with the same list, button and flags leave two accelerators but one list
        // entry, the later one, and sendKeyString finds that entry from either index.
        insertAssignment(a, list != 0);
        if (got < n) break;
    }
    keyMap.loaded = true;
    return 1;
}

int loadKeyMap() { return loadKeyMapFile(keyMapFileName); }

int writeDefaultKeyMap(const std::string& path) {
    bool all = setup.emulation == EMULATION_TTY || setup.emulation == EMULATION_ANSI;
    // Emulations other than TTY and ANSI get no defaults on the function keys: 23 rows less the
    // first 10 leave 13, which is also the count in the header.
    std::size_t first = all ? 0 : 10;
    std::size_t total = sizeof kDefaults / sizeof kDefaults[0];
    std::string bytes;
    appendHeader(bytes, kHeaderText, static_cast<std::uint16_t>(total - first), 437);
    for (std::size_t i = first; i < total; ++i) {
        const DefaultRecord& d = kDefaults[i];
        KeyAssignment a{d.key, d.button, d.type, d.flags, d.command, d.text};
        appendRecord(bytes, 0, a);
    }
    return storeKeyMapFile(path, bytes) ? 1 : 0;
}

int saveKeyMap(const std::string& path) {
    // A map read from a file keeps its own header text and code page; the built-in ones serve when
    // these are empty or zero.
    const char* text = keyMap.header[0] ? keyMap.header : kHeaderText;
    std::uint16_t codePage = keyMap.codePage ? keyMap.codePage : 437;
    // The records are collected first because the header in front of them needs their number.
    std::string records;
    unsigned count = 0;
    for (int slot = 0; slot < KEY_SLOTS; ++slot) {
        for (const KeyAssignment& a : keyMap.lockList[slot]) {
            appendRecord(records, 1, a);
            ++count;
        }
        for (const KeyAssignment& a : keyMap.normalList[slot]) {
            appendRecord(records, 0, a);
            ++count;
        }
    }
    std::string bytes;
    appendHeader(bytes, text, static_cast<std::uint16_t>(count), codePage);
    bytes += records;
    return storeKeyMapFile(path, bytes) ? static_cast<int>(count) : 0;
}

bool sendKeyString(int record) {
    if (record < 0 || static_cast<std::size_t>(record) >= keyMap.records.size()) return false;
    KeyRecordRef r = keyMap.records[static_cast<std::size_t>(record)];
    // With the lock on, only the lock list is searched. A button with no entry there sends
    // nothing, even if its normal list has one.
    bool lock = (isCapsLockKey(r.button) && keyLocks.capsLock) || (isNumLockKey(r.button) && keyLocks.numLock);
    const KeyAssignment* a = findAssignment(r.button, r.flags, lock);
    if (!a || a->type != ASSIGN_STRING) return false;
    std::string text = a->text;  // the assignment may go away while a script starts
    if (generatorActive) recordTyped(text);
    // A single character goes out as one byte, without the macro runner. An empty text sends
    // nothing, yet the key counts as handled.
    if (text.size() < 2) {
        if (!text.empty()) SendByte(static_cast<std::uint8_t>(text[0]));
        return true;
    }
    runMacroCommand(hubHwnd, text.c_str(), true);
    return true;
}

// Returns an index into keyMap.accels, or -1 when nothing matches. Among equal candidates the one
// earliest in the file wins.
int matchAccelerator(std::uint16_t flags, std::uint16_t character, std::uint16_t virtualKey,
                     std::uint8_t scanCode, bool lone) {
    const std::uint16_t mods = flags & (AF_SHIFT | AF_CONTROL | AF_ALT);
    // The first pass looks for exact matches in the whole table, so rows for 'q' and 'Q' stay
    // distinct. The second compares ASCII letters without regard to case: 'Q' finds a row for 'q'
    // when no exact row exists.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < keyMap.accels.size(); ++i) {
            const KeyAccel& a = keyMap.accels[i];
            // Rows for a key pressed alone and ordinary rows never answer for each other. For the
            // lone ones the modifiers are not compared.
            if (((a.flags & AF_LONEKEY) != 0) != lone) continue;
            if (!lone && (a.flags & (AF_SHIFT | AF_CONTROL | AF_ALT)) != mods) continue;
            bool hit = false;
            if (a.flags & AF_CHAR) {
                // A zero means that the press carries no such value; without this test it would
                // match rows whose key is 0.
                if (pass == 0) hit = character != 0 && character == a.key;
                else hit = character < 0x80 && a.key < 0x80 && std::isalpha(character) &&
                           std::tolower(character) == std::tolower(a.key);
            } else if (pass == 0 && (a.flags & AF_VIRTUALKEY)) {
                hit = virtualKey != 0 && virtualKey == a.key;
            } else if (pass == 0 && (a.flags & AF_SCANCODE)) {
                hit = scanCode != 0 && scanCode == a.key;
            }
            if (hit) return static_cast<int>(i);
        }
    }
    return -1;
}

void fillEntryKeyMapList(Dialog& dialog, const std::string& currentName, int listId) {
    Control& list = dialog.ctl(listId);
    list.items.clear();
    list.selected = -1;
    std::vector<std::string> names = findFilesByExtension(workingDirectory, ".map");
    // "Default" is offered only beside at least one map file. With none, the list stays empty and
    // nothing is selected.
    if (!names.empty()) {
        names.push_back("Default");
        // Sorting has to come before the selection below, which is an index into the sorted names.
        // "Default" takes its alphabetical place among the files.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        });
        list.items = names;
        list.selected = selectFileIndex(names, currentName);
        list.text = list.items[static_cast<std::size_t>(list.selected)];
    }
    dialog.notifyChanged();
}

// Without a loaded map nothing changes, so the menu keeps its own accelerators. Otherwise they are
// switched off as the map becomes active, so that one set is in force.
void applyKeyMapAccelerators() {
    if (!keyMap.loaded) return;
    keyMap.active = true;
    if (setMenuAccelerators) setMenuAccelerators(false);
}

// The map stays loaded and is only made inactive, so applyKeyMapAccelerators can bring it back
// without reading the file again.
void restoreDefaultAccelerators() {
    keyMap.active = false;
    if (setMenuAccelerators) setMenuAccelerators(true);
}

}  // namespace kv
