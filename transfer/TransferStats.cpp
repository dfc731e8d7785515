// Completion statistics kept in the dialing entry of the current call, and the
// time left the transfer window shows.
#include <cmath>
#include <cstdio>

#include "dial/DialDirectory.h"
#include "transfer/TransferDialogs.h"
#include "transfer/Transfer.h"

namespace kv {

void RecordTransferStats(int direction, long cps) {
    if (connectedEntry < 0 || connectedEntry >= kMaxDialEntries) return;
    DialEntry& e = dialDirectory[connectedEntry];
    // The record is packed: its fields are read and written by value.
    bool upload = direction == 1;
    std::int32_t average = upload ? e.uploadCps : e.downloadCps;
    std::int32_t count = upload ? e.filesUploaded : e.filesDownloaded;
    average = (static_cast<std::int32_t>(cps) + average * count) / (count + 1);
    if (upload) {
        e.uploadCps = static_cast<std::uint16_t>(average);
        e.filesUploaded = static_cast<std::uint16_t>(count + 1);
    } else {
        e.downloadCps = static_cast<std::uint16_t>(average);
        e.filesDownloaded = static_cast<std::uint16_t>(count + 1);
    }
    writeEntry(connectedEntry);
}

}  // namespace kv

namespace kv {

long TimeLeftFromRate(long startBytes, long bytes, long total, double elapsedSeconds) {
    if (total <= 0) return -1;
    if (bytes >= total) return 0;
    // Less than a second of figures says little about the line.
    if (elapsedSeconds < 1.0 || bytes <= startBytes) return -1;
    double rate = static_cast<double>(bytes - startBytes) / elapsedSeconds;
    return static_cast<long>(std::ceil(static_cast<double>(total - bytes) / rate));
}

std::string DurationText(long seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace kv
