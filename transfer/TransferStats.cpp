// Completion statistics kept in the dialing entry of the current call.
#include "dial/DialDirectory.h"
#include "transfer/Transfer.h"

namespace kv {

void RecordTransferStats(int direction, long cps) {
    if (connectedEntry < 0 || connectedEntry >= kMaxDialEntries) return;
    DialEntry& e = dialDirectory[connectedEntry];
    std::uint16_t& average = direction == 1 ? e.uploadCps : e.downloadCps;
    std::uint16_t& count = direction == 1 ? e.filesUploaded : e.filesDownloaded;
    std::int32_t value = (static_cast<std::int32_t>(cps) + static_cast<std::int32_t>(average) * count) /
                         (static_cast<std::int32_t>(count) + 1);
    average = static_cast<std::uint16_t>(value);
    count = static_cast<std::uint16_t>(count + 1);
    writeEntry(connectedEntry);
}

}  // namespace kv
