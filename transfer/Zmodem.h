// The ZMODEM workers of the transfer thread and the file-handling rules of the
// receiver that can be checked on their own.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

// Sends the fileCount names of fileList in one batch; returns the number of files
// sent (including those the receiver skipped), 0 on failure.
std::uint16_t ZmodemSend(const std::string* fileList, int fileCount);
// Receives a batch into Setup.downloadPath; returns the files received completely.
std::uint16_t ZmodemReceive();

// The i-th renamed form of a duplicate file name ("report.txt", 1 -> "repor1.txt";
// "ab.txt", 1 -> "ab.1").
std::string ZmodemRenamedName(const std::string& name, int i);

}  // namespace kv
