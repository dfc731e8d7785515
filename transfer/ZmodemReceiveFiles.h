// The file a ZMODEM download is writing, and the rules that choose it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "transfer/TransferFiles.h"
#include "transfer/ZmodemFrames.h"

namespace kv {

struct ZmodemRxFile {
    std::FILE* file = nullptr;   // the stream of download (nullptr when none is open)
    DownloadFile download;
    std::string path;            // full path the file takes when complete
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
// Closes the complete file, puts it in place and gives it the sender's date;
// false when writing it out failed (a file it would replace is then kept).
bool ZmodemCloseFile();
// Closes a file the transfer did not complete (never in place of an existing one).
void ZmodemAbandonFile();
// Free bytes in the download directory, -1 when the file system cannot tell.
long ZmodemFreeBytes();

}  // namespace kv
