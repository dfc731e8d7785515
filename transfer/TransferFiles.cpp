// The placement rule for received files and the temporary file every download
// is written to before it takes its name.
#include "transfer/TransferFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "config/Setup.h"
#include "core/CallLog.h"
#include "core/Capture.h"
#include "transfer/Transfer.h"

namespace kv {

namespace {

// Folds only the ASCII letters A to Z, so the result does not depend on the locale and the bytes
// of accented UTF-8 letters pass through unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string baseName(const std::string& path) {
    std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The trailing slash is kept so that a name can be appended directly: "/a/b.txt" gives "/a/", and
// a bare "b.txt" gives "./".
std::string dirName(const std::string& path) {
    std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string("./") : path.substr(0, cut + 1);
}

// The result includes the dot and is lower case: "A.TAR.GZ" gives ".gz".
std::string extensionOf(const std::string& name) {
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : lower(name.substr(dot));
}

// The directory as the file system resolves it (the text itself when it does not exist).
std::string resolvedDirectory(const std::string& dir) {
    char buf[PATH_MAX];
    std::string d = dir.empty() ? std::string(".") : dir;
    // realpath resolves only what exists. For a missing directory the text itself is used without
    // its trailing slashes, so "x" and "x/" still compare equal.
    if (::realpath(d.c_str(), buf) == nullptr) {
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        return d;
    }
    return buf;
}

// Directories are compared after links and ".." are resolved, names without regard to case, so
// "./LOG.txt" and "log.txt" count as one file. An empty path matches nothing.
bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    return resolvedDirectory(dirName(a)) == resolvedDirectory(dirName(b)) && lower(baseName(a)) == lower(baseName(b));
}

// lstat does not follow links, so a dangling symbolic link also counts as an occupied name.
bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool IsProtectedDownload(const std::string& path) {
    const std::string name = lower(baseName(path));
    if (name.empty()) return false;
    static const char* const fixed[] = {"setup.dat", "modem.dat", "vmodem.txt", "scroll.dat",
                                        "escroll.dat", CALL_LOG_FILE, "kavrix32.ini"};
    for (const char* f : fixed)
        if (name == f) return true;
    // These are read on each call, so a changed setting applies to the next check. Only the name
    // parts are compared, whatever the directory, and an unset entry is skipped because it would
    // name nothing.
    const std::string configured[] = {
        baseName(setupFileName),          getText(setup.dialDirectoryFile), getText(setup.popupMenuFile),
        getText(setup.keyMapTty),         getText(setup.keyMapAnsi),        getText(setup.keyMapVt100),
        getText(setup.keyMapVt220),       baseName(getText(setup.startupScript)),
    };
    for (const std::string& c : configured)
        if (!c.empty() && name == lower(baseName(c))) return true;
    const std::string ext = extensionOf(name);
    if (ext == ".fon" || ext == ".map" || ext == ".men") return true;
    if (sameFile(path, CapturePath())) return true;
    const std::string scripts = getText(setup.scriptPath);
    // In the script directory a script's extension is refused even for a new file, any other name
    // only once it exists: "notes.txt" is accepted the first time and protected after that.
    if (!scripts.empty() && resolvedDirectory(dirName(path)) == resolvedDirectory(scripts)) {
        if (ext == ".scr" || ext == ".cmd" || ext == ".exe" || ext == ".rex" || ext == ".rexx") return true;
        if (existsNoFollow(path)) return true;
    }
    return false;
}

// "longfilename.html" becomes "longfile.htm". When the only dot is the first character there is no
// extension to keep, so ".configuration" becomes ".configu".
std::string ShortFileName(const std::string& name) {
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return name.substr(0, 8);
    return name.substr(0, std::min<std::size_t>(dot, 8)) + name.substr(dot, 4);
}

namespace {
// A protected name in dir becomes NAME.1, NAME.2 ... (the first free one that is
// not itself protected), and the status line says so; empty when none is left.
DownloadTarget numbered(const std::string& dir, const std::string& name) {
    for (int i = 1; i <= 999; ++i) {
        // The number becomes the last extension: "keys.map" turns into "keys.map.1", which the
        // ".map" rule no longer matches.
        std::string candidate = name + "." + std::to_string(i);
        if (existsNoFollow(dir + candidate) || IsProtectedDownload(dir + candidate)) continue;
        ShowTransferMessage(("Received as " + candidate).c_str());
        return DownloadTarget{dir + candidate, candidate, true};
    }
    ShowTransferMessage("Unable to rename file");
    return DownloadTarget{};
}
}  // namespace

DownloadTarget PlaceDownload(const std::string& dir, const std::string& name) {
    if (name.empty()) return DownloadTarget{};
    std::string placed = name;
    // A leading '-' reads as an option to the user's tools, a leading '.' hides the file.
    if (placed[0] == '.' || placed[0] == '-') placed = "_" + placed;
    struct stat st {};
    // Only a refusal for length shortens the name. Other errors, such as the usual "no such file"
    // for a new download, leave it alone.
    if (::lstat((dir + placed).c_str(), &st) != 0 && errno == ENAMETOOLONG) placed = ShortFileName(placed);
    // This test has to come after the underscore and the shortening, because it must judge the
    // name that will really be used.
    if (IsProtectedDownload(dir + placed)) return numbered(dir, placed);
    return DownloadTarget{dir + placed, placed, false};
}

DownloadTarget PlacePeerFile(const std::string& sentName) {
    return PlaceDownload(DownloadDirectory(), SafePeerFileName(sentName));
}

DownloadTarget PlaceTypedFile(const std::string& path) {
    if (path.empty() || path.back() == '/') return DownloadTarget{};
    // The user's own choice of a leading '.' or '-' is kept; only the protection applies.
    if (IsProtectedDownload(path)) return numbered(dirName(path), baseName(path));
    return DownloadTarget{path, baseName(path), false};
}

bool DownloadCreate(DownloadFile& d, const std::string& target) {
    d = DownloadFile{};
    // The temporary file lies in the target's directory because rename works only within one file
    // system.
    const std::string dir = dirName(target);
    mode_t keep = 0;
    struct stat st {};
    bool replacing = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (replacing) keep = st.st_mode & 07777;
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        // The process id separates running programs and the atomic counter separates threads. A
        // file left behind under the same name is met by the EEXIST retry below.
        std::snprintf(suffix, sizeof suffix, ".kavrix-%ld-%u", static_cast<long>(::getpid()), serial++);
        std::string temp = dir + suffix;
        // O_EXCL makes the open fail if the name exists in any form, even as a link, so nothing
        // already there is overwritten.
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // fchmod is not filtered by the umask, so the new file gets exactly the permission bits of
        // the one it replaces.
        if (replacing) (void)::fchmod(fd, keep);
        d.file = ::fdopen(fd, "w+b");
        if (d.file == nullptr) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        std::setvbuf(d.file, nullptr, _IOFBF, 65536);
        d.target = target;
        d.temp = temp;
        return true;
    }
    return false;
}

bool DownloadContinue(DownloadFile& d, const std::string& target) {
    d = DownloadFile{};
    // O_NONBLOCK keeps the open from waiting on something like a serial device. It is cleared
    // again once the file proves to be a regular one.
    int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // Checking the open descriptor rather than the path means that the file tested is the file
    // written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    d.file = ::fdopen(fd, "r+b");
    if (d.file == nullptr) {
        ::close(fd);
        return false;
    }
    std::setvbuf(d.file, nullptr, _IOFBF, 65536);
    std::fseek(d.file, 0, SEEK_END);
    // temp stays empty, which tells DownloadFinish that there is nothing to rename or remove.
    d.target = target;
    return true;
}

bool DownloadWrite(DownloadFile& d, const void* data, std::size_t n) {
    if (d.file == nullptr) return false;
    // The stream is buffered, so a full disk may show only when DownloadFinish flushes; success
    // here does not mean the data has reached the disk.
    return n == 0 || std::fwrite(data, 1, n, d.file) == n;
}

bool DownloadFinish(DownloadFile& d, bool complete) {
    if (d.file == nullptr) return complete;
    bool ok = std::fflush(d.file) == 0 && !std::ferror(d.file);
    // The data is synced before the rename below. In the other order a crash could leave the
    // target's name on a file whose contents never reached the disk.
    if (complete && ok && ::fsync(::fileno(d.file)) != 0) ok = false;
    // fclose runs even after a failed flush, so the descriptor is released on each path.
    if (std::fclose(d.file) != 0) ok = false;
    d.file = nullptr;
    bool placed = true;  // a file continued in place holds what was written
    if (!d.temp.empty()) {
        // ok is tested first, so a copy that failed to flush, sync or close never touches the
        // target. The rename replaces an old file in one step.
        if (complete) placed = ok && ::rename(d.temp.c_str(), d.target.c_str()) == 0;
        // An incomplete copy never replaces a file; with none there it is kept to be resumed.
        else placed = !existsNoFollow(d.target) && ::rename(d.temp.c_str(), d.target.c_str()) == 0;
        if (!placed) ::unlink(d.temp.c_str());
    }
    d.temp.clear();
    return complete ? ok && placed : placed;
}

}  // namespace kv
