// The file a ZMODEM download is writing, and the rules that choose it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "transfer/ZmodemFrames.h"

namespace kv {

struct ZmodemRxFile {
    std::FILE* file = nullptr;
    std::string path;            // full path of the file being received
    long received = 0;           // bytes of the file already in it
    long announced = 2000000000L;
    bool haveDate = false;
    std::time_t senderTime = 0;
    long resumeStart = 0;
    std::time_t startTime = 0;
};
extern ZmodemRxFile zrx;

// Opens the target for the ZFILE information (name NUL "length mtime mode ...")
// in the download directory and chooses resume, overwrite or a renamed copy.
bool ZmodemOpenTarget(const std::uint8_t* info, int count);
// Closes the file and gives it the sender's date; false when the close failed.
bool ZmodemCloseFile();
// Free bytes in the download directory, -1 when the file system cannot tell.
long ZmodemFreeBytes();

}  // namespace kv
