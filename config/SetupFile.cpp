// Loading and saving the setup file: the record at offset 0, the conversion of
// records written by earlier versions, and the window slots behind the record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "config/Setup.h"
#include "config/SetupMigrate.h"

namespace kv {

namespace {

constexpr int FIRST_SLOT = 2;
constexpr int LAST_SLOT = 6;

// Opens the setup file for writing, creating it (empty) when it is missing.
int openForUpdate() {
    return ::open(setupFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}

bool writeAt(int fd, const void* data, std::size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Reads up to size bytes at offset; returns the count read.
std::size_t readAt(int fd, void* data, std::size_t size, off_t offset) {
    char* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, p + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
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
    int fd = openForUpdate();
    if (fd < 0) return 0;
    bool ok = writeAt(fd, &setup, sizeof setup, 0);
    if (::close(fd) != 0) ok = false;
    if (!ok) return 0;
    setupModified = false;
    return 1;
}

int saveWindowSlot(int slot, const WindowSlot& position) {
    if (slot < FIRST_SLOT || slot > LAST_SLOT) return 0;
    int fd = openForUpdate();
    if (fd < 0) return 0;
    // pwrite past the end leaves a hole that reads back as zero bytes.
    bool ok = writeAt(fd, &position, sizeof position, windowSlotOffset(slot));
    if (::close(fd) != 0) ok = false;
    return ok ? 1 : 0;
}

int loadWindowSlot(int slot, WindowSlot& position) {
    std::memset(&position, 0, sizeof position);
    if (slot < FIRST_SLOT || slot > LAST_SLOT) return 0;
    int fd = ::open(setupFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t got = readAt(fd, &position, sizeof position, windowSlotOffset(slot));
    ::close(fd);
    if (got != sizeof position) {
        std::memset(&position, 0, sizeof position);
        return 0;
    }
    return position.cy != 0 ? 1 : 0;
}

void loadSetup() {
    // Start-up has put the working directory into scriptPath before loading;
    // it is what new directory fields receive.
    std::string wd = getText(setup.scriptPath);
    if (wd.empty()) wd = fallbackDirectory();
    if (wd.back() != '/') wd += '/';

    Setup record;
    std::memset(&record, 0, sizeof record);
    std::size_t got = 0;
    int fd = ::open(setupFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        // A directory or device in place of the file reads as missing.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = readAt(fd, &record, sizeof record, 0);
        ::close(fd);
    }

    bool rewrite = upgradeSetupRecord(record, got, wd);
    setup = record;
    if (!rewrite) return;

    saveSetup();
    WindowSlot empty;
    std::memset(&empty, 0, sizeof empty);
    for (int slot = FIRST_SLOT; slot <= LAST_SLOT; ++slot) saveWindowSlot(slot, empty);
    setupRewritten = true;
}

}  // namespace kv
