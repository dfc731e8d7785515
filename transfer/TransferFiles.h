// Where a received file goes and how it is written.
//
// Every download, whatever its protocol, gets its path from PlacePeerFile (a
// name the far end sent) or PlaceTypedFile (a name the user typed), so no peer
// can write the program's own files; and every download writes through a
// DownloadFile, so a failed transfer never destroys a file of the same name.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace kv {

// True when path names one of the program's own files: the setup file, a
// dialing directory (*.fon), key map (*.map) or popup menu (*.men), modem.dat,
// vmodem.txt, scroll.dat, escroll.dat, the call log, the start-up script, the
// open capture file, or a script of the script directory (an existing file
// there, or a new one with a script's extension). Names compare without regard
// to case.
bool IsProtectedDownload(const std::string& path);

struct DownloadTarget {
    std::string path;      // where the file goes; empty when the name is unusable
    std::string name;      // the name part of path
    bool renamed = false;  // a protected name was changed to NAME.1, NAME.2 ...
};

// The short form tried when the file system refuses a name as too long: at most
// 8 characters of the name and 4 of the extension with its dot.
std::string ShortFileName(const std::string& name);

// A name in dir (which ends in '/'): a name starting with '.' or '-' gets '_'
// ahead of it; a name the file system finds too long is cut to its short form;
// a protected name is received as NAME.1 (the first number not in use) and the
// status line says so. An empty name gives an empty target.
DownloadTarget PlaceDownload(const std::string& dir, const std::string& name);
// A name sent by the far end: SafePeerFileName, then PlaceDownload in the
// download directory.
DownloadTarget PlacePeerFile(const std::string& sentName);
// A path the user gave (download directory joined with the typed name): kept
// where it is unless it is protected, then NAME.1 as above.
DownloadTarget PlaceTypedFile(const std::string& path);

// A file being received. A new download is written to a temporary file beside
// the target and renamed into place when it is complete; a resumed one is
// continued in the target itself.
struct DownloadFile {
    std::FILE* file = nullptr;
    std::string target;
    std::string temp;  // empty while the target itself is written
};

// Creates the temporary file for target (mode as the user's umask gives, or
// that of the file it will replace). False when it cannot be created.
bool DownloadCreate(DownloadFile& d, const std::string& target);
// Opens an existing regular file (never through a symbolic link) to continue
// it, positioned at its end. False when it cannot be opened.
bool DownloadContinue(DownloadFile& d, const std::string& target);
// Writes n bytes; false on a write error or a short write.
bool DownloadWrite(DownloadFile& d, const void* data, std::size_t n);
// Ends the file. Complete: flushed to disk, closed and renamed over the target;
// returns false when any of that failed (then the target is as it was before).
// Not complete: closed; a partial file is kept under the target's name when no
// file of that name exists (a later download may resume it), otherwise removed;
// returns whether the target now holds the partial data. With no file open:
// returns complete.
bool DownloadFinish(DownloadFile& d, bool complete);

}  // namespace kv
