/*
 * Reads whole files into strings and replaces them by way of a temporary file and a rename.
 * Reading passes through openStoredFile, which refuses what is not a regular file, and
 * readStoredFile then grows its buffer until end of file or the limit. Saving resolves a symbolic
 * link first, so the temporary, the rename and the directory flush work beside the real file.
 * Failures come back as a StoredStatus or as a text naming just the last part of the path.
 */
#include "platform/StoredFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kv {

namespace {

std::string fileName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary goes into this directory because rename cannot cross file systems. "/setup" gives
// "/" and a bare "setup" gives ".", so the result is never empty.
std::string directoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop goes on until none are left. On false, errno
// tells the caller why.
bool writeAll(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void setProblem(std::string* problem, const std::string& path, const std::string& why) {
    if (problem) *problem = fileName(path) + ": " + why;
}

// The path a save replaces: a symbolic link's target, so the link stays.
std::string replacedPath(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    return path;  // a link to nothing: the link itself becomes the file
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

int openStoredFile(const std::string& path, StoredStatus& status) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a directory part of the path is really a file, so the wanted file
        // cannot exist either.
        status = errno == ENOENT || errno == ENOTDIR ? StoredStatus::Missing
                 : errno == ENXIO                    ? StoredStatus::NotRegular  // a socket
                                                     : StoredStatus::Failed;
        return -1;
    }
    struct stat st;
    // Asking the open descriptor rather than the path makes the answer hold for the very file that
    // will be read.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        status = StoredStatus::Failed;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        status = StoredStatus::NotRegular;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    status = StoredStatus::Ok;
    return fd;
}

StoredStatus readStoredFile(const std::string& path, std::string& bytes, std::size_t limit) {
    bytes.clear();
    StoredStatus status;
    int fd = openStoredFile(path, status);
    if (fd < 0) return status;
    struct stat st;
    std::size_t expected = 0;
    // The size is just a first guess for the buffer, since the file may grow or report 0.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
    // One byte more than the limit tells a file that is longer.
    std::size_t want = (expected < limit ? expected : limit) + 1;
    // With limit 1000, a 300-byte file gets 301 bytes, so the read that finds end of file needs no
    // growth. A 5000-byte file gets 1001, and filling them proves it too long.
    bytes.resize(want);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > limit) break;
            // Doubling stops at one byte past the limit: 301, 602, then 1001 for limit 1000.
            bytes.resize(bytes.size() * 2 > limit + 1 ? limit + 1 : bytes.size() * 2);
        }
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            return StoredStatus::Failed;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > limit) {
        bytes.resize(limit);
        return StoredStatus::TooLarge;
    }
    bytes.resize(got);
    return StoredStatus::Ok;
}

std::string storedFileProblem(const std::string& path, StoredStatus status) {
    std::string name = fileName(path);
    switch (status) {
    case StoredStatus::Ok: return "";
    case StoredStatus::Missing: return name + " does not exist";
    case StoredStatus::NotRegular: return name + " is not a regular file and was not used";
    case StoredStatus::TooLarge: return name + " is too large";
    case StoredStatus::Failed: break;
    }
    return name + " could not be read";
}

bool writeStoredFile(const std::string& pathIn, const std::string& bytes, std::string* problem, mode_t newMode) {
    // File work uses the resolved path, while messages keep pathIn, the name the caller knows.
    std::string path = replacedPath(pathIn);
    struct stat old;
    bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        setProblem(problem, pathIn, "not a regular file; nothing was written");
        return false;
    }
    std::string dir = directoryOf(path);
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name already there, and the next counter value gives another. Other errors
    // would only repeat, so they end the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + fileName(path) + "." + std::to_string(::getpid()) + "." +
               std::to_string(tempCounter.fetch_add(1)) + ".tmp";
        // Replacing an existing file starts at 0600, so nobody else can open the new contents
        // before the old mode is applied.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    exists ? 0600 : newMode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        setProblem(problem, pathIn, std::string("cannot be saved: ") + std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (ok && exists) ok = ::fchmod(fd, old.st_mode & 07777) == 0 || errno == EPERM;
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok) ok = ::fsync(fd) == 0;
    // Saved now because close and unlink may overwrite errno before the message is built.
    int err = errno;
    // close can still report a write error, and then the old file must not be replaced.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        setProblem(problem, pathIn, std::string("cannot be saved: ") + std::strerror(err));
        return false;
    }
    // The rename itself reaches the disk with the directory.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a failed directory flush does not turn the save
    // into a failure.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace kv
