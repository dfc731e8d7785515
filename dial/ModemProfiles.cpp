#include "dial/ModemProfiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/StoredFile.h"

namespace kv {

namespace {

ModemRecord profile(const char* name, const char* init, const char* hangup, bool dtrHangup,
                    std::uint8_t flow) {
    ModemRecord r{};
    std::snprintf(r.modemName, sizeof r.modemName, "%s", name);
    std::snprintf(r.initString, sizeof r.initString, "%s", init);
    std::snprintf(r.hangupString, sizeof r.hangupString, "%s", hangup);
    r.dtrHangup = dtrHangup ? 1 : 0;
    r.monitorDcd = 1;
    r.flowControl = flow;
    return r;
}

}  // namespace

std::vector<ModemRecord> shippedModemProfiles() {
    // Flow control: bit 0 XON/XOFF, bit 1 hardware (RTS/CTS). High-speed
    // modems compress and buffer, so they need hardware flow control (&K3).
    return {
        profile("Generic Hayes", "AT&FE1V1Q0X4&C1&D2", "+++~~~~ATH^M", false, 0),
        profile("Hayes 2400", "AT&D2&C1V1X4Q0E1S7=60M1", "+++~~~~ATH^M", false, 0),
        profile("High speed V.32bis/V.34", "AT&FE1V1Q0X4&C1&D2&K3S7=60", "+++~~~~ATH^M", true, 2),
        profile("Generic V.90/V.92", "AT&FE1V1Q0X4&C1&D2&K3S7=60", "+++~~~~ATH^M", true, 2),
        profile("VMODEM", "ATE1V1Q0X4&C1&D2", "+++~~~~ATH^M", true, 0),
    };
}

bool writeShippedModemFile(const std::string& path) {
    // Only a missing file is created; whatever is there already is left alone.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
    const std::vector<ModemRecord> records = shippedModemProfiles();
    return writeStoredFile(path, std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(ModemRecord)));
}

}  // namespace kv
