// Where a received ZMODEM file goes: the target in the download directory, the
// choice between resume, overwrite and a renamed copy, the free-space warning,
// and the sender's date on the finished file.
#include "transfer/ZmodemReceiveFiles.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "config/Setup.h"
#include "transfer/Transfer.h"
#include "transfer/TransferFiles.h"
#include "transfer/Zmodem.h"

namespace kv {

// Holds the one file being received, shared by the functions below. ZmodemOpenTarget reads the
// sender's file information, settles path and mode, and fills this record. After that
// ZmodemCloseFile ends a complete file and ZmodemAbandonFile an interrupted one. Both go by
// zrx.file, which is null while nothing is open, so one of them has to run before the next
// ZmodemOpenTarget, which resets that pointer at its start.
ZmodemRxFile zrx;

namespace {

// ZFILE's conversion option (ZF0) of a sender that asks to continue a partial file.
constexpr std::uint8_t kZmodemCrashRecovery = 3;

void pause(int ms) { TransferSleep(ms); }

std::string downloadDir() { return DownloadDirectory(); }

// Splits at the last dot, which stays with the extension: "a.tar.gz" gives "a.tar" and ".gz". A
// name whose only dot comes first, such as ".profile", is all base, so the base is not empty
// unless the name is.
void splitName(const std::string& name, std::string& base, std::string& ext) {
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        base = name;
        ext.clear();
    } else {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

// Changes ASCII letters only, whatever the locale, so the bytes of multibyte characters pass
// unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool endsWithGif(const std::string& name) {
    return name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".gif";
}

void openError() {
    ShowTransferMessage("File Open Error");
    pause(1000);
    ShowTransferMessage("Chk Download Path");
    pause(1000);
}

// Leaves the stream at the end of the file, where a resumed download goes on writing; -1 means the
// size could not be found.
long fileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

// Hands the part of a resumed file that is already there to the GIF viewer.
void feedExisting(std::FILE* f, long size) {
    if (!endsWithGif(zrx.path) || size <= 0) return;
    std::uint8_t buf[8192];
    std::rewind(f);
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) GifFeedWrite(f, buf, n, false);
    // C requires a positioning call between reading and writing on the same stream, and the data
    // still to come belongs at the end.
    std::fseek(f, 0, SEEK_END);
}

// Asks the sender for the CRC-32 of the first length bytes of its file (ZCRC)
// and compares it with those of the file here.
bool senderHasSameStart(const std::string& path, long length) {
    if (zmodem.line == nullptr) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint8_t buf[8192];
    long left = length;
    // Reads exactly length bytes. If the file ends early or a read fails, left stays above 0 and
    // the answer is false, since a CRC over fewer bytes could not be compared.
    while (left > 0) {
        std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(std::min<long>(left, sizeof buf)), f);
        if (n == 0) break;
        crc = Crc32Update(crc, buf, n);
        left -= static_cast<long>(n);
    }
    std::fclose(f);
    if (left != 0) return false;
    // CRC-32 starts from all ones and is complemented at the end; Crc32Update does neither, so
    // both happen here.
    crc = ~crc;
    std::uint8_t hdr[kZMaxHeaderLen];
    for (int tries = 0; tries < 3; ++tries) {
        ZSetPosition(length);
        ZSendHexHeader(ZCRC, zmodem.txHeader);
        int c = ZGetHeader(hdr);
        // The answer carries the CRC in the header's four position bytes, which ZGetHeader
        // assembles into rxPosition. The cast compares 32 bits whatever the width of long.
        if (c == ZCRC) return static_cast<std::uint32_t>(zmodem.rxPosition) == crc;
        // Only a time-out or a damaged header is worth another of the three tries; any other
        // header means the sender does not answer the question.
        if (c != ZTIMEOUT && c != ZERROR) return false;
        if (transferRequest.abortRequested) return false;
    }
    return false;
}

}  // namespace

// The number replaces the end of the base, so the name keeps its length, and at least two
// characters of the base must remain: "report.txt", 12 gives "repo12.txt".
std::string ZmodemRenamedName(const std::string& name, int i) {
    std::string base, ext;
    splitName(name, base, ext);
    std::string num = std::to_string(i);
    std::size_t len = base.size();
    if (i < 10 && len > 2) return base.substr(0, len - 1) + num + ext;
    if (i < 100 && len > 3) return base.substr(0, len - 2) + num + ext;
    if (i < 1000 && len > 4) return base.substr(0, len - 3) + num + ext;
    if (i < 10000 && len > 5) return base.substr(0, len - 4) + num + ext;
    // Too short a base keeps all its characters and the number takes the place of the extension:
    // "abc.txt", 12 gives "abc.12".
    return base + "." + num;
}

// Counts the blocks open to unprivileged users and caps the result at 2147483647; -1 when the file
// system cannot be queried.
long ZmodemFreeBytes() {
    std::string dir = downloadDir();
    struct statvfs vs {};
    if (::statvfs(dir.c_str(), &vs) != 0) return -1;
    unsigned long long bytes = static_cast<unsigned long long>(vs.f_bavail) * vs.f_frsize;
    return bytes > 0x7FFFFFFFull ? 0x7FFFFFFFL : static_cast<long>(bytes);
}

// Takes the count bytes of file information and returns true with zrx ready for writing. On every
// false return zrx.file is still null, so closing or abandoning afterwards does nothing.
bool ZmodemOpenTarget(const std::uint8_t* info, int count) {
    zrx.file = nullptr;
    zrx.received = 0;
    // Stands in when the sender gives no usable length.
    zrx.announced = 2000000000L;
    zrx.haveDate = false;
    zrx.senderTime = 0;

    // name NUL "length mtime(octal) mode(octal) ..."
    std::size_t nameLen = strnlen(reinterpret_cast<const char*>(info), static_cast<std::size_t>(count));
    // The peer may leave out the terminating NUL, so the name is bounded by count as well.
    std::string sentName(reinterpret_cast<const char*>(info), nameLen);
    std::string text;
    if (static_cast<int>(nameLen) + 1 < count)
        text.assign(reinterpret_cast<const char*>(info) + nameLen + 1,
                    strnlen(reinterpret_cast<const char*>(info) + nameLen + 1, static_cast<std::size_t>(count) - nameLen - 1));
    bool haveInfo = !text.empty();
    if (haveInfo) {
        long length = 0, mtime = 0;
        unsigned mode = 0;
        int got = std::sscanf(text.c_str(), "%ld %lo %o", &length, &mtime, &mode);
        if (got >= 1 && length >= 0) zrx.announced = length;
        std::tm tmv{};
        std::time_t t = static_cast<std::time_t>(mtime);
        // A time of 0 counts as no date. Trying localtime_r here also lets the date comparison
        // below convert the same value without a check.
        if (got >= 2 && mtime > 0 && localtime_r(&t, &tmv) != nullptr) {
            zrx.haveDate = true;
            zrx.senderTime = t;
        }
    }

    // The peer's name never leaves the download directory nor takes a protected name.
    DownloadTarget target = PlacePeerFile(sentName);
    if (target.path.empty()) {
        openError();
        return false;
    }
    std::string dir = downloadDir();
    std::string name = target.name;
    std::string path = target.path;
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link counts as present but not regular and is
    // never resumed.
    bool present = ::lstat(path.c_str(), &st) == 0;
    ShowTransferFileName(lower(name).c_str());
    if (present && S_ISDIR(st.st_mode)) {
        openError();
        return false;
    }
    const bool regular = present && S_ISREG(st.st_mode);
    long existing = regular ? static_cast<long>(st.st_size) : 0;

    const bool crashRecovery = zmodem.conversion == kZmodemCrashRecovery;
    enum { Resume, Overwrite, Rename } mode;
    // Management 3 is what ZmodemDefaults sets when resuming is enabled in the setup.
    if (zmodem.management == 3 && haveInfo && regular) {
        mode = Resume;
        // A file longer than the announced one cannot be a part of it: 5000 bytes here against
        // 4000 announced. Equal lengths may still resume, with nothing left to fetch.
        if (existing > zrx.announced) mode = Overwrite;
        if (setup.zmodemCompareDates && zrx.haveDate) {
            std::tm mine{}, theirs{};
            std::time_t m = st.st_mtime;
            localtime_r(&m, &mine);
            localtime_r(&zrx.senderTime, &theirs);
            // Compares local time down to the minute; differing seconds do not matter.
            if (mine.tm_mday != theirs.tm_mday || mine.tm_mon != theirs.tm_mon || mine.tm_year != theirs.tm_year ||
                mine.tm_min != theirs.tm_min || mine.tm_hour != theirs.tm_hour)
                mode = Overwrite;
        }
        // A partial file is continued only when the sender asks for crash recovery
        // or its file starts with the same bytes: a plain send of another file of
        // the same name must not be appended to it.
        if (mode == Resume && !crashRecovery && !(existing > 0 && senderHasSameStart(path, existing)))
            mode = Overwrite;
        // With renaming enabled, a file that cannot be continued is kept and the new one gets
        // another name.
        if (mode == Overwrite && setup.zmodemRenameDuplicates) mode = Rename;
    } else {
        mode = setup.zmodemRenameDuplicates ? Rename : Overwrite;
    }

    zrx.received = 0;
    // An empty regular file holds nothing to lose, so its name is used directly.
    if (mode == Rename && present && (!regular || existing > 0)) {
        bool found = false;
        for (int i = 1; i <= 999 && !found; ++i) {
            std::string candidate = ZmodemRenamedName(name, i);
            // No separator is added, so dir has to end with one.
            std::string candidatePath = dir + candidate;
            if (IsProtectedDownload(candidatePath)) continue;
            struct stat cs {};
            // A candidate is free if nothing has that name or only an empty regular file does.
            // This also passes over a form equal to the original, as "repor1.txt" with 1 is.
            if (::lstat(candidatePath.c_str(), &cs) == 0 && !(S_ISREG(cs.st_mode) && cs.st_size == 0)) continue;
            name = candidate;
            path = candidatePath;
            ShowTransferFileName(lower(candidate).c_str());
            found = true;
        }
        if (!found) {
            ShowTransferMessage("Unable to rename file");
            pause(2000);
            return false;
        }
    }
    GifFeedStart(path.c_str());
    if (mode == Resume) {
        if (!DownloadContinue(zrx.download, path)) {
            openError();
            return false;
        }
        // The size is taken from the opened stream, not from the earlier lstat, so the offset
        // matches the file being written.
        long size = fileSize(zrx.download.file);
        zrx.received = size < 0 ? 0 : size;
        feedExisting(zrx.download.file, zrx.received);
    } else if (!DownloadCreate(zrx.download, path)) {
        openError();
        return false;
    }
    std::FILE* f = zrx.download.file;
    zrx.file = f;
    zrx.path = path;

    long freeBytes = ZmodemFreeBytes();
    // Only a warning: the transfer goes on. A failed query (-1) warns too, but not when nothing is
    // left to receive.
    if (freeBytes < zrx.announced - zrx.received && zrx.received < zrx.announced) {
        ShowTransferMessage("Disk Space Error");
        pause(1000);
    }

    zrx.resumeStart = zrx.received;
    // The estimate counts 128-byte blocks still to come: 10000 announced and 4000 present give 46.
    // It is at least 1, even for a finished or empty file.
    long blocks = (zrx.announced - zrx.received) / 128;
    if (blocks < 1) blocks = 1;
    std::int16_t mins = 0, secs = 0;
    EstimateTransferTime(blocks, mins, secs);
    ShowTransferTimeLeft(mins, secs);
    ShowTransferFileName(lower(name).c_str());
    ShowTransferFileSize(zrx.announced);
    ShowTransferBytes(zrx.received);
    TransferLog("Downloading " + name + " on " + LogDate() + "\r\n");
    std::snprintf(transferRequest.transferName, sizeof transferRequest.transferName, "%s", path.c_str());
    zrx.startTime = std::time(nullptr);
    return true;
}

namespace {
// Must run after DownloadFinish, because data written out later would set the modification time
// anew. Sets the access time to the same value.
void giveSenderDate() {
    if (!zrx.haveDate) return;
    timeval times[2] = {{static_cast<time_t>(zrx.senderTime), 0}, {static_cast<time_t>(zrx.senderTime), 0}};
    if (::utimes(zrx.path.c_str(), times) != 0) {
        ShowTransferMessage("file info ERROR");
        pause(2000);
    }
}
}  // namespace

// Returns true when no file is open, so a repeated call is harmless. After a failed finish the
// pointer is cleared too, but the sender's date is not applied.
bool ZmodemCloseFile() {
    if (zrx.file == nullptr) return true;
    bool ok = DownloadFinish(zrx.download, true);
    zrx.file = nullptr;
    if (!ok) {
        ShowTransferMessage("file close ERROR");
        return false;
    }
    giveSenderDate();
    return true;
}

void ZmodemAbandonFile() {
    if (zrx.file == nullptr) return;
    // A partial file kept for crash recovery carries the sender's date, so a
    // later recovery with date comparison recognises it.
    if (DownloadFinish(zrx.download, false)) giveSenderDate();
    zrx.file = nullptr;
}

}  // namespace kv
