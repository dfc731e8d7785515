// Anything typed at the built-in modem in command mode: AT command lines,
// S registers, A/ repeats and dials. The numbers file in a scratch directory
// holds failing targets only, and name lookup is replaced (the target links
// with --wrap=getaddrinfo), so a dialed HOST:PORT never reaches the network.
#include <netdb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/VModem.h"

extern "C" int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res) {
    *res = nullptr;
    return EAI_FAIL;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        char tmpl[] = "/tmp/kvfuzzvmodemXXXXXX";
        std::string d = mkdtemp(tmpl);
        if (std::FILE* f = std::fopen((d + "/vmodem.txt").c_str(), "w")) {
            std::fputs("1 = busy\n2 = {connect 2400} nocarrier\n555-1234 = noanswer\n3 = nodialtone\n", f);
            std::fclose(f);
        }
        kv::setVModemDirectory(d);
        return true;
    }();
    (void)ready;
    kv::VModem modem;
    modem.write(data, size);
    std::uint8_t out[4096];
    while (modem.read(out, sizeof out, 0) > 0) {
    }
    for (int r = 0; r < 32; ++r)
        if (modem.sRegister(r) < 0 || modem.sRegister(r) > 255) __builtin_trap();
    return 0;
}
