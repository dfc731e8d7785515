// The VT emulation's output to the capture file, the extended scroll-back and
// continuous printing, batched per chunk: the outermost scope asks the sinks
// once whether they take bytes and hands them everything when it ends.
// Internal to term/.
#pragma once
#include <cstdint>

#include "config/Setup.h"
#include "term/SinkBuffer.h"

namespace kv {

struct VtOutput {
    SinkBuffer capture{SinkBuffer::Capture};
    SinkBuffer printing{SinkBuffer::Printing};
    SinkBuffer scrollBack{SinkBuffer::ScrollBack};
    int depth = 0;
};
extern VtOutput vtOutput;

class VtOutputScope {
public:
    VtOutputScope() {
        if (vtOutput.depth++ == 0) {
            TerminalSinks& sinks = terminalSinks();
            vtOutput.capture.arm(setup.stripAnsiCapture && sinks.captureActive());
            vtOutput.printing.arm(sinks.printingActive());
            vtOutput.scrollBack.arm(sinks.scrollBackActive());
        }
    }
    ~VtOutputScope() {
        if (--vtOutput.depth == 0) {
            vtOutput.capture.flush();
            vtOutput.printing.flush();
            vtOutput.scrollBack.flush();
        }
    }
    VtOutputScope(const VtOutputScope&) = delete;
    VtOutputScope& operator=(const VtOutputScope&) = delete;

    // Whether any of the sinks takes bytes in this chunk.
    static bool any() { return vtOutput.capture.on() || vtOutput.printing.on() || vtOutput.scrollBack.on(); }
    // A character as shown.
    void shown(std::uint8_t c) {
        vtOutput.capture.put(c);
        vtOutput.scrollBack.put(c);
        vtOutput.printing.put(c);
    }
    void tab() {
        vtOutput.capture.put(0x09);
        vtOutput.scrollBack.put(0x09);
    }
    void carriageReturn() {
        static const std::uint8_t crlf[2] = {'\r', '\n'};
        vtOutput.capture.put(crlf, 2);
        vtOutput.scrollBack.put(crlf, 2);
        vtOutput.printing.put(crlf, 2);
    }
};

}  // namespace kv
