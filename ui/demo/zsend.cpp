// kavrix-zsend: this program's ZMODEM sender on standard input/output, the
// way sz runs. The demo host starts it on the far end of a call so a caller
// gets an automatic ZMODEM download.   kavrix-zsend FILE...
// Exit status 0 when every file was sent.
#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "transfer/Zmodem.h"

int main(int argc, char** argv) {
    using namespace kv;
    if (argc < 2) {
        std::fprintf(stderr, "usage: kavrix-zsend FILE...\n");
        return 2;
    }
    setSetupDefaults(setup, "/tmp/");
    setup.zmodemCrc32 = 1;
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    FdLine line(0, false);
    AttachLine(&line);
    std::vector<std::string> files(argv + 1, argv + argc);
    int rc = ZmodemSend(files.data(), static_cast<int>(files.size())) == files.size() ? 0 : 1;
    AttachLine(nullptr);
    return rc;
}
