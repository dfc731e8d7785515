// Completion statistics kept in the dialing entry of the current call.
#include "dial/DialDirectory.h"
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
