// The line settings of the packet protocols (Kermit, B+) and their byte reader,
// which serves the protocol input buffer before the device.
#include <algorithm>

#include "config/Setup.h"
#include "core/Port.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"

namespace kv {

namespace {
LineControl keptLineControl;
Dcb keptDcb;
// Each flag tells whether its query succeeded, so switching off restores only what was really
// read. There is one saved set: a second switch-on of an open line before the switch-off would
// save the protocol settings over the user's.
bool keptLine = false;
bool keptDcbValid = false;
}  // namespace

void SetProtocolLine(bool on) {
    bool open = portLine() != nullptr;
    if (on) {
        if (open) {
            keptLine = QueryLineControl(keptLineControl);
            if (keptLine) {
                LineControl lc = keptLineControl;
                lc.dataBits = 8;
                lc.parity = 0;
                lc.stopBits = 0;
                SetLineControl(lc);
            }
            keptDcbValid = QueryDcb(keptDcb);
            Dcb d;
            // A second query gives a copy to edit, while keptDcb stays untouched for the restore.
            if (keptDcbValid && QueryDcb(d)) {
                bool hardware = (setup.flowControl & 0x02) != 0;
                d.writeTimeout = 100;
                d.readTimeout = 500;
                d.handshake = hardware ? 0x09 : 0x01;
                if (hardware) d.flowReplace = 0x80;
                else if (setup.flowControl == 0) d.flowReplace = 0x40;
                d.timeoutFlags = (d.timeoutFlags & 0x18) ? 0x0B : 0x03;
                SetDcb(d);
            }
        }
        if (transferHooks.clearCisBCounters) transferHooks.clearCisBCounters();
        return;
    }
    if (!open) return;
    if (keptLine) SetLineControl(keptLineControl);
    if (keptDcbValid) SetDcb(keptDcb);
}

std::int16_t ReadProtocolByte(int seconds) {
    ProtocolInput& in = protocolInput;
    if (in.position < in.count) return in.data[in.position++];
    in.position = in.count = 0;
    Line* line = portLine();
    if (!line) return -1;
    int waiting = line->receiveQueueCount();
    int n;
    // Waiting bytes are fetched in one read and later calls are served from memory. With nothing
    // waiting, a single byte is requested, so the wait can end at the first arrival.
    if (waiting > 0) {
        n = line->read(in.data, std::min<std::size_t>(static_cast<std::size_t>(waiting), sizeof in.data), 10);
    } else {
        n = line->read(in.data, 1, seconds * 1000);
    }
    if (n <= 0) return -1;
    in.count = n;
    // Byte 0 is returned now. After a read of 5, the next four calls return data[1] to data[4]
    // without touching the line.
    in.position = 1;
    return in.data[0];
}

}  // namespace kv
