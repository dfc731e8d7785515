// The program's stored files (setup file, dialing directories, key maps, popup
// menus, modem profiles, scroll files, vmodem.txt, the profile): reading them
// without ever blocking on a FIFO or a device, and replacing them whole so a
// failed or interrupted save never leaves a cut file behind.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kv {

enum class StoredStatus {
    Ok,          // read whole
    Missing,     // no such file
    NotRegular,  // a directory, FIFO, device or socket: refused
    TooLarge,    // longer than the limit: only its first `limit` bytes were read
    Failed,      // could not be opened or read (permissions, I/O error)
};

// Opens path for reading when it is a regular file. The open does not wait for
// a FIFO's writer or a device's carrier (O_NONBLOCK); fstat then decides.
// Returns the descriptor (blocking mode again, close-on-exec) or -1 with status.
int openStoredFile(const std::string& path, StoredStatus& status);

// Reads a regular file, at most `limit` bytes, into bytes. TooLarge leaves the
// first `limit` bytes in bytes; every other status but Ok leaves bytes empty.
StoredStatus readStoredFile(const std::string& path, std::string& bytes, std::size_t limit);

// "NAME is not a regular file" and the like, for a status other than Ok.
std::string storedFileProblem(const std::string& path, StoredStatus status);

// Replaces the file at path by bytes in one step: a new file beside it in the
// same directory, written, flushed to disk, renamed over the old one. An
// existing file keeps its permission bits; a new one is created with newMode
// less the umask. A symbolic link is followed and its target replaced. A
// directory, FIFO or device at path is refused. On failure the old file is
// left as it was, the temporary is removed and problem (when given) says why.
bool writeStoredFile(const std::string& path, const std::string& bytes, std::string* problem = nullptr,
                     mode_t newMode = 0666);

}  // namespace kv
