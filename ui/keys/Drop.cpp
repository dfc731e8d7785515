#include "ui/keys/Drop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/Setup.h"
#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "platform/StoredFile.h"
#include "platform/Ui.h"
#include "script/Interpreter.h"
#include "transfer/Transfer.h"
#include "transfer/TransferStart.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"

namespace kv {

// The dialing-directory file that writeEntry and full writes use, when the
// dialing module offers to change it; until it does, a dropped directory is
// refused rather than written into the configured file.
__attribute__((weak)) void setDirectoryPathInUse(const std::string& path);
// Loading and single-entry writes of the directory file in use, from the
// same module.
__attribute__((weak)) int loadDirectory();
__attribute__((weak)) bool writeEntry(int index);

namespace {

constexpr std::size_t kPathLimit = 255;

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool oneFile(const std::vector<DroppedItem>& items) {
    return items.size() == 1 && !items[0].folder && !items[0].path.empty() && items[0].path.size() <= kPathLimit;
}

// A second script must not share the interpreter's state with a running one.
bool scriptRunning() { return scriptDepth.load() > 0 || isMenuItemDisabled(CMD_START_SCRIPT); }
// The disconnect statistics go to the connected index, which would then name
// an entry of the dropped directory.
bool callConnected() { return connectedEntry >= 0; }

std::uint16_t storedProtocol() {
    int e = connectedEntry >= 0 && connectedEntry < kMaxDialEntries ? connectedEntry : 0;
    return dialDirectory.entries[e].protocol;
}

const char* protocolName(std::uint16_t controlId) {
    switch (controlId) {
    case 150: return "CISB ";
    case 222: return "Kermit ";
    case 228: return "1K-Xmodem ";
    case 230: return "Ymodem G ";
    case 231: return "Zmodem ";
    case 232: return "Ymodem Batch ";
    case 233: return "Xmodem CRC ";
    case 234: return "Xmodem Checksum ";
    case 711: return "ASCII ";
    default: return "unknown ";
    }
}

void fileOpenError(const char* text) { ui().messageBox("File Open Error!", text, MB_OK | MB_ERROR | MB_MOVEABLE, 389); }

}  // namespace

bool loadDroppedDirectory(const std::string& path) {
    showWaitPointer();
    std::memset(&dialDirectory, 0, sizeof dialDirectory);
    StoredStatus status;
    int fd = openStoredFile(path, status);
    if (fd < 0 || !setDirectoryPathInUse || !loadDirectory || !writeEntry) {
        if (fd >= 0) ::close(fd);
        showArrowPointer();
        fileOpenError("A Valid File Name was not passed.");
        return false;
    }
    ::close(fd);
    setDirectoryPathInUse(path);
    loadDirectory();
    // Entries reached or picked for one dialing only start afresh, in the dropped file.
    for (int i = 0; i < kMaxDialEntries && dialDirectory.entries[i].name[0]; ++i) {
        DialEntry& e = dialDirectory.entries[i];
        if (e.selectState == SELECT_AUTO_DONE) e.selectState = SELECT_AUTO;
        else if (e.selectState == SELECT_ONCE) e.selectState = SELECT_NONE;
        else continue;
        writeEntry(i);
    }
    if (setup.dialAutoSelectedAtStart) {
        dialQueueCount = 0;
        dialQueuePos = 0;
        for (int i = 0; i < kMaxDialEntries && dialDirectory.entries[i].name[0]; ++i)
            if (dialDirectory.entries[i].selectState == SELECT_AUTO) dialQueue[dialQueueCount++] = static_cast<std::uint16_t>(i);
        if (dialQueueCount > 0 && hubHwnd) mainQueue().post(hubHwnd, WMU_DIAL_QUEUE);
    }
    showArrowPointer();
    return true;
}

namespace {

void dropScript(const std::string& path) {
    showWaitPointer();
    setMenuItemEnabled(CMD_START_GENERATOR, false);
    // Names, abort flag, Start/Cancel Script, then the REXX thread or the script dialog.
    startScriptByName(hubHwnd, path);
    showArrowPointer();
}

void dropUploads(const std::vector<DroppedItem>& items) {
    // Names that cannot be a path are skipped as items that cannot be queried.
    std::vector<std::string> names;
    for (const DroppedItem& it : items)
        if (!it.path.empty() && it.path.size() <= kPathLimit) names.push_back(it.path);
    HandOverFiles(names);
}

}  // namespace

std::vector<DroppedItem> droppedItemsOf(const std::vector<std::string>& paths) {
    std::vector<DroppedItem> items;
    for (const std::string& p : paths) items.push_back({p, isFolder(p)});
    return items;
}

bool dropAcceptable(int target, const std::vector<DroppedItem>& items) {
    switch (target) {
    case DROP_TERMINAL: return !isMenuItemDisabled(CMD_UPLOAD);
    case DROP_DIAL_BUTTON: return oneFile(items) && !callConnected() && setDirectoryPathInUse != nullptr;
    case DROP_SCRIPT_BUTTON: return oneFile(items) && !scriptRunning();
    default: return false;
    }
}

std::string dropHelpText(int target, const std::vector<DroppedItem>& items) {
    switch (target) {
    case DROP_TERMINAL:
        return std::string("Dropping here would perform a file transfer using the ") + protocolName(storedProtocol()) +
               "file transfer protocol.";
    case DROP_DIAL_BUTTON:
        return items.size() == 1 ? "If a file is dropped here it will be used as a phone directory."
                                 : "Only one phone directory can be used at one time!";
    case DROP_SCRIPT_BUTTON:
        return items.size() == 1 ? "If a file is dropped here it will be executed as a script."
                                 : "Only one script can be executed at one time!";
    default: return {};
    }
}

bool dropItems(int target, const std::vector<DroppedItem>& items) {
    if (!dropAcceptable(target, items)) return false;
    switch (target) {
    case DROP_TERMINAL: dropUploads(items); return true;
    case DROP_DIAL_BUTTON: loadDroppedDirectory(items[0].path); return true;
    case DROP_SCRIPT_BUTTON: dropScript(items[0].path); return true;
    default: return false;
    }
}

bool handleDesktopTextDrop(const std::string& text, bool drop) {
    if (!dropAcceptable(DROP_TERMINAL, {})) return false;
    if (drop) HandOverFileText(text);
    return true;
}

bool handleDesktopDrop(int target, const std::vector<std::string>& paths, bool drop) {
    std::vector<DroppedItem> items = droppedItemsOf(paths);
    return drop ? dropItems(target, items) : dropAcceptable(target, items);
}

}  // namespace kv
