// Request-pipe bytes of any content, read as the request server reads them:
// every request ends within the bytes, no text outgrows its limit, and a
// batch send never lists more names than its protocol takes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/Bridge.h"
#include "transfer/Transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    // The session ends when the bytes do.
    kv::BridgeByteSource next = [&](bool) { return at < size ? int(data[at++]) : -1; };
    kv::BridgeRequestMessage r;
    std::size_t requests = 0;
    while (kv::readBridgeRequest(next, r)) {
        if (++requests > size) __builtin_trap();
        if (r.text.size() >= kv::kRequestTextSize || r.text.find('\0') != std::string::npos) __builtin_trap();
        std::size_t most = 0, limit = kv::kRequestNameSize;
        switch (r.code) {
        case kv::BR_YMODEM_SEND: case kv::BR_YMODEMG_SEND: most = 8; break;
        case kv::BR_ZMODEM_SEND: case kv::BR_KERMIT_SEND: most = kv::kMaxTransferFiles; break;
        case kv::BR_GET_CHAR_AT:
            if (r.more.size() != 2) __builtin_trap();
            most = 2;
            limit = kv::kRequestTextSize;
            break;
        default: break;
        }
        if (r.more.size() > most) __builtin_trap();
        for (const std::string& t : r.more)
            if (t.size() >= limit || t.find('\0') != std::string::npos) __builtin_trap();
    }
    if (at != size) __builtin_trap();
    return 0;
}
