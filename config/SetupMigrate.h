// Bringing a setup record read from disk to the current layout, free of any
// file access so it can be checked record by record.
#pragma once
#include <cstddef>
#include <string>

#include "config/Setup.h"

namespace kv {

// The layout versions this program reads, oldest first; the last is current.
extern const char* const knownSetupVersions[11];

// Index of `version` in knownSetupVersions (exact, case-sensitive match), or -1.
int setupVersionIndex(const std::string& version);

// Seconds of carrier wait from a value stored in milliseconds by old versions:
// divided by 1000; a result below 10 or above 65 becomes 60.
std::uint16_t convertCarrierWait(std::uint16_t storedMs);

// Converts `record`, of which the first `bytesRead` bytes came from the file
// (the rest is zero), to the current layout: a current record is kept as it
// is; an older one gets the fields it lacked; anything else gets the defaults.
// Fields beyond the end of a short file get their defaults too, and every text
// field is NUL-terminated within its size. `wd` (ending in '/') is the working
// directory for new directory fields. Returns true when the file must be
// rewritten (anything but a complete current record).
bool upgradeSetupRecord(Setup& record, std::size_t bytesRead, const std::string& wd);

}  // namespace kv
