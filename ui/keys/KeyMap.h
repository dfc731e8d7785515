// Key maps: the ".map" file, the per-key assignment lists, the accelerator
// table built from a map, and the sending of key strings.
//
// Every key that can carry assignments is named by its button id in the key-map
// dialog (101 to 201). Each key has a lock list (used while Caps Lock or Num Lock
// is on, for letter and keypad keys) and a normal list; both are ordered by
// ascending accelerator flags with at most one assignment per flags value.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

constexpr int KEY_BUTTON_FIRST = 101;
constexpr int KEY_BUTTON_LAST = 201;
constexpr int KEY_SLOTS = 102;  // 101 to 202; 202 is never a key

// Accelerator flags.
enum : std::uint16_t {
    AF_CHAR = 0x0001, AF_VIRTUALKEY = 0x0002, AF_SCANCODE = 0x0004,
    AF_SHIFT = 0x0008, AF_CONTROL = 0x0010, AF_ALT = 0x0020, AF_LONEKEY = 0x0040,
    AF_SYSCOMMAND = 0x0100, AF_HELP = 0x0200,
};
// Assignment types.
enum : std::uint16_t { ASSIGN_SYSCOMMAND = 1, ASSIGN_STRING = 2, ASSIGN_HELP = 3, ASSIGN_COMMAND = 4 };

struct KeyAssignment {
    std::uint16_t key = 0;
    std::uint16_t button = 0;
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    std::uint16_t command = 0;
    std::string text;
};

struct KeyAccel {
    std::uint16_t flags = 0, key = 0, command = 0;
    std::uint16_t type = 0;  // what the command is: ASSIGN_*
};

struct KeyRecordRef {
    std::uint16_t button = 0, flags = 0;
};

struct KeyMap {
    char header[40] = {};
    std::uint16_t count = 0;
    std::uint16_t codePage = 437;
    std::vector<KeyAssignment> lockList[KEY_SLOTS];
    std::vector<KeyAssignment> normalList[KEY_SLOTS];
    std::vector<KeyAccel> accels;       // one per record read
    std::vector<KeyRecordRef> records;  // record number -> button and flags
    bool loaded = false;
    bool active = false;                // the map's accelerators are in force
};
extern KeyMap keyMap;

// The key of a button: its code type (AF_CHAR, AF_VIRTUALKEY, AF_SCANCODE),
// key code and the label the dialog shows. nullptr outside 101..201.
struct KeyButton {
    std::uint16_t type;
    std::uint16_t code;
    const char* label;
};
const KeyButton* keyButton(int button);
bool isCapsLockKey(int button);
bool isNumLockKey(int button);

// The lock states of the keyboard as last seen by the desktop.
struct KeyLocks {
    bool capsLock = false;
    bool numLock = false;
};
extern KeyLocks keyLocks;

// Loads the map named by keyMapFileName (writing the default one first when the
// file does not exist). 1 loaded, 0 otherwise.
int loadKeyMap();
int loadKeyMapFile(const std::string& path);
void freeKeyMap();
// Records written, 0 when the file cannot be created. The map is reloaded
// from the file afterwards so the accelerators match what was written.
int saveKeyMap(const std::string& path);
// The default map of the current emulation (23 records for TTY and ANSI,
// 13 for VT100 and VT220). 1 or 0.
int writeDefaultKeyMap(const std::string& path);

// The assignment of a key in its lock or normal list whose flags, masked by the
// key's code type (0x79 character, 0x7A virtual key, 0x7C scan code), equal
// `flags`; nullptr when none.
KeyAssignment* findAssignment(int button, std::uint16_t flags, bool lock);
// Builds an assignment from a text typed in the dialog for button b, its list
// and the modifier flags (AF_SHIFT, AF_CONTROL, AF_ALT, AF_LONEKEY).
KeyAssignment buildAssignment(int button, bool lockList, std::uint16_t modifiers, const std::string& text);
// Inserts in ascending flags order; equal flags replace the old assignment.
void insertAssignment(const KeyAssignment& a, bool lockList);
// Removes the assignment findAssignment would give; false when there was none.
bool removeAssignment(int button, std::uint16_t flags, bool lock);

// The assignment vocabulary: the command names and what they stand for.
struct KeyCommandName {
    const char* name;
    std::uint16_t type;
    std::uint16_t command;
};
const std::vector<KeyCommandName>& keyCommandNames();
const KeyCommandName* findKeyCommandName(const std::string& text);

// The key string of accelerator record `record` (type 2): sent to the device,
// run as shell / memo / play_wave. False when the record carries no string.
bool sendKeyString(int record);

// The accelerator a key event matches: index into keyMap.accels, or -1.
// `flags` are the key event's KC_* flags (character, virtual key, scan code,
// Shift, Ctrl, Alt); lone is set for the release of a modifier pressed alone.
int matchAccelerator(std::uint16_t flags, std::uint16_t character, std::uint16_t virtualKey,
                     std::uint8_t scanCode, bool lone);

// Fills the "Key Map" list (control 2120) of the dialing-directory dialog:
// "Default" and the "*.map" files of the working directory, sorted, with the
// current name selected (letter case not significant) or the first entry;
// empty when there is no map file.
class Dialog;
void fillEntryKeyMapList(Dialog& dialog, const std::string& currentName, int listId = 2120);

// The accelerator bracket around modal dialogs. applyKeyMapAccelerators puts
// the map's table in force (the menu's own accelerator keys go off);
// restoreDefaultAccelerators takes it away (the menu's keys come back).
void applyKeyMapAccelerators();
void restoreDefaultAccelerators();

}  // namespace kv
