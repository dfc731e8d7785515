// A peer program for tests and benchmarks: runs this program's XMODEM/YMODEM
// workers on standard input/output (a pseudo-terminal), the way sb/rb/sx/rx run.
//   xypeer recv-x|recv-xchk|recv-x1k FILE     xypeer recv-y|recv-g DIR
//   xypeer send-x|send-xchk|send-x1k FILE     xypeer send-y FILE...
// Exit status 0 when the worker reports success.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/Setup.h"
#include "core/Port.h"
#include "platform/FdLine.h"
#include "transfer/Transfer.h"
#include "transfer/Xmodem.h"

int main(int argc, char** argv) {
    using namespace kv;
    if (argc < 3) {
        std::fprintf(stderr, "usage: xypeer MODE FILE...\n");
        return 2;
    }
    std::string mode = argv[1];
    ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    FdLine line(0, false);
    AttachLine(&line);
    int rc = 1;
    if (mode == "recv-x") rc = XmodemReceive(argv[2], 128, kXmodemCrc) == 1 ? 0 : 1;
    else if (mode == "recv-xchk") rc = XmodemReceive(argv[2], 128, kXmodemChecksum) == 1 ? 0 : 1;
    else if (mode == "recv-x1k") rc = XmodemReceive(argv[2], 1024, kXmodemCrc) == 1 ? 0 : 1;
    else if (mode == "send-x") rc = XmodemSend(argv[2], 128, kXmodemCrc) == 1 ? 0 : 1;
    else if (mode == "send-xchk") rc = XmodemSend(argv[2], 128, kXmodemChecksum) == 1 ? 0 : 1;
    else if (mode == "send-x1k") rc = XmodemSend(argv[2], 1024, kXmodemCrc) == 1 ? 0 : 1;
    else if (mode == "recv-y" || mode == "recv-g") {
        setText(setup.downloadPath, argv[2]);
        rc = YmodemReceive(mode == "recv-g" ? 5 : 4) > 0 ? 0 : 1;
    } else if (mode == "send-y") {
        std::vector<std::string> files(argv + 2, argv + argc);
        rc = YmodemSend(files.data(), static_cast<int>(files.size())) == files.size() ? 0 : 1;
    }
    AttachLine(nullptr);
    return rc;
}
