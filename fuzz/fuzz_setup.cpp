// Setup records from arbitrary file contents: conversion must always leave a
// current record whose texts end within their fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/Setup.h"
#include "config/SetupMigrate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::Setup record;
    std::memset(&record, 0, sizeof record);
    // Longer input is cut to the record; after shorter input the rest stays zero, and n passes on
    // how many bytes were filled.
    std::size_t n = size < sizeof record ? size : sizeof record;
    std::memcpy(&record, data, n);
    kv::upgradeSetupRecord(record, n, "/tmp/kv/");
    if (kv::getText(record.version) != "2.33") __builtin_trap();
    const char* texts[] = {record.deviceName, record.printDevice, record.uploadPath, record.soundTransferAborted,
                           record.macroName[9], record.dialSuffix[2]};
    const std::size_t sizes[] = {sizeof record.deviceName, sizeof record.printDevice, sizeof record.uploadPath,
                                 sizeof record.soundTransferAborted, sizeof record.macroName[9],
                                 sizeof record.dialSuffix[2]};
    // Stricter than finding a terminator somewhere: the last byte itself must be zero, even when
    // the text ends earlier.
    for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i)
        if (texts[i][sizes[i] - 1] != 0) __builtin_trap();
    return 0;
}
