// Loading and saving the setup file: the record at offset 0, the conversion of
// records written by earlier versions, and the window slots behind the record.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "config/Setup.h"
#include "config/SetupMigrate.h"
#include "platform/StoredFile.h"

namespace kv {

namespace {

constexpr int FIRST_SLOT = 2;
constexpr int LAST_SLOT = 6;
// The record and its five slots take 7180 bytes; a file many times that size
// is not a setup file.
constexpr std::size_t SETUP_FILE_LIMIT = 64 * 1024;
constexpr int V233 = 10;  // index of the current layout in knownSetupVersions

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The setup file as it is on disk: Ok or Missing (then empty) let a save go on.
bool readWhole(std::string& bytes) {
    StoredStatus status = readStoredFile(setupFileName, bytes, SETUP_FILE_LIMIT);
    if (status == StoredStatus::Missing) bytes.clear();
    if (status == StoredStatus::Ok || status == StoredStatus::Missing) return true;
    setupProblem = storedFileProblem(setupFileName, status);
    return false;
}

// Replaces the file by the given bytes; on failure setupProblem says why.
bool replaceFile(const std::string& bytes) {
    std::string problem;
    if (writeStoredFile(setupFileName, bytes, &problem)) return true;
    setupProblem = problem;
    return false;
}

// The record at offset 0, whatever follows it kept as it is.
bool storeRecord(const Setup& record) {
    std::string bytes;
    if (!readWhole(bytes)) return false;
    if (bytes.size() < sizeof record) bytes.resize(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return replaceFile(bytes);
}

std::string fallbackDirectory() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return "./";
    std::string d = buf;
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

}  // namespace

int saveSetup() {
    if (!storeRecord(setup)) return 0;
    setupModified = false;
    return 1;
}

int saveWindowSlot(int slot, const WindowSlot& position) {
    if (slot < FIRST_SLOT || slot > LAST_SLOT) return 0;
    std::string bytes;
    if (!readWhole(bytes)) return 0;
    // A slot past the end of a short file: the gap reads back as zero bytes.
    std::size_t at = static_cast<std::size_t>(windowSlotOffset(slot));
    if (bytes.size() < at + sizeof position) bytes.resize(at + sizeof position);
    std::memcpy(bytes.data() + at, &position, sizeof position);
    return replaceFile(bytes) ? 1 : 0;
}

int loadWindowSlot(int slot, WindowSlot& position) {
    std::memset(&position, 0, sizeof position);
    if (slot < FIRST_SLOT || slot > LAST_SLOT) return 0;
    std::string bytes;
    if (readStoredFile(setupFileName, bytes, SETUP_FILE_LIMIT) != StoredStatus::Ok) return 0;
    std::size_t at = static_cast<std::size_t>(windowSlotOffset(slot));
    if (bytes.size() < at + sizeof position) return 0;
    std::memcpy(&position, bytes.data() + at, sizeof position);
    return position.cy != 0 ? 1 : 0;
}

void loadSetup() {
    setupProblem.clear();
    // Start-up has put the working directory into scriptPath before loading;
    // it is what new directory fields receive.
    std::string wd = getText(setup.scriptPath);
    if (wd.empty()) wd = fallbackDirectory();
    if (wd.back() != '/') wd += '/';

    Setup record;
    std::memset(&record, 0, sizeof record);
    std::string bytes;
    StoredStatus status = readStoredFile(setupFileName, bytes, SETUP_FILE_LIMIT);
    // What is there but cannot be read (a directory, FIFO or device, a file
    // without read permission, a huge file) gives the defaults for this run
    // and is left alone.
    bool leaveFile = status != StoredStatus::Ok && status != StoredStatus::Missing;
    if (leaveFile) {
        setupProblem = storedFileProblem(setupFileName, status) + "; the default setup is used.";
        bytes.clear();
    }
    std::size_t got = bytes.size() < sizeof record ? bytes.size() : sizeof record;
    std::memcpy(&record, bytes.data(), got);

    // A record of a version this program does not know (a newer program's, or
    // damaged), or a current one cut short, is kept beside the new file.
    int version = setupVersionIndex(getText(record.version));
    bool keepOld = !bytes.empty() && (version < 0 || (version == V233 && got < sizeof record));

    bool rewrite = upgradeSetupRecord(record, got, wd);
    setup = record;
    if (!rewrite || leaveFile) return;

    if (keepOld) {
        std::string backup = setupFileName + ".bak";
        std::string problem;
        if (!writeStoredFile(backup, bytes, &problem)) {
            setupProblem = baseName(setupFileName) + " could not be read and not be kept (" + problem +
                           "); it was left as it is and the default setup is used.";
            return;
        }
        setupProblem = baseName(setupFileName) + " holds an unknown version or is damaged; it was kept as " + baseName(backup) +
                       " and what could not be read has its default values.";
    }
    // The converted record with all five slots cleared, in one write.
    std::string fresh(reinterpret_cast<const char*>(&record), sizeof record);
    fresh.append(static_cast<std::size_t>(LAST_SLOT - FIRST_SLOT + 1) * sizeof(WindowSlot), '\0');
    std::string before = setupProblem;
    if (!replaceFile(fresh)) {
        std::string why = setupProblem;
        setupProblem = (before.empty() ? "" : before + " ") + "The setup could not be stored: " + why;
        return;
    }
    setupModified = false;
    setupRewritten = true;
}

}  // namespace kv
