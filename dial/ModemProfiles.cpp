#include "dial/ModemProfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const std::vector<ModemRecord> records = shippedModemProfiles();
    const std::size_t size = records.size() * sizeof(ModemRecord);
    const char* p = reinterpret_cast<const char*>(records.data());
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == size;
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace kv
