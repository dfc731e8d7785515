// Port state, the line in use, line settings, modem-control lines and the
// plain send operations.
#include "core/Port.h"

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "config/Setup.h"
#include "core/PortState.h"
#include "platform/Devices.h"
#include "core/Transmit.h"

namespace kv {

// Holds the one communications line the program uses and carries out the operations on it. The
// line sits in a mutex-guarded slot as a shared pointer. An operation first takes its own
// reference through openLine, which yields nothing while portOpen is 0, and works on that
// reference, so a line replaced meanwhile lives until the operation is over. Sends go through
// port_detail::writeLine, while settings, modem lines and reads address the line directly.
PortSettings portSettings;
std::atomic<std::uint16_t> portOpen{0};
std::uint16_t retryAllowed = 0;
Dcb savedDcb;
char csiPrefix[4] = "\x9b";
char ss3Prefix[4] = "\x8f";
ProtocolInput protocolInput;
CisBHooks cisBHooks;

namespace port_detail {
namespace {
std::mutex lineMutex;
std::shared_ptr<Line>& lineSlot() {
    static std::shared_ptr<Line>* slot = new std::shared_ptr<Line>();  // outlives every thread
    return *slot;
}
}  // namespace

std::shared_ptr<Line> currentLine() {
    std::lock_guard<std::mutex> g(lineMutex);
    return lineSlot();
}

void installLine(std::shared_ptr<Line> line) {
    std::shared_ptr<Line> old;
    {
        std::lock_guard<std::mutex> g(lineMutex);
        old = std::move(lineSlot());
        lineSlot() = std::move(line);
    }
    // old is released here, outside the lock (closing a tty may take a moment).
}

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace port_detail

using port_detail::currentLine;

namespace {
std::shared_ptr<Line> openLine() {
    // The flag and the slot are separate: watchLine empties the slot of a vanished device without
    // clearing portOpen, so callers must test the returned pointer even when the port counts as
    // open.
    if (!portOpen.load()) return nullptr;
    return currentLine();
}

std::uint8_t parityCode(char parity) {
    switch (std::toupper(static_cast<unsigned char>(parity))) {
        case 'O': return 1;
        case 'E': return 2;
        case 'M': return 3;
        case 'S': return 4;
        default: return 0;
    }
}

// The codes are not counts: 1 stop bit gives 0, 2 gives 2, and 3, meaning one and a half, gives 1.
std::uint8_t stopBitCode(std::int16_t stopBits) {
    if (stopBits == 3) return 1;
    if (stopBits == 2) return 2;
    return 0;
}
}  // namespace

// The reference taken here ends on return, so the raw pointer is valid only while the line stays
// installed or someone else holds it.
Line* portLine() {
    auto l = openLine();
    return l.get();
}

void AttachLine(Line* line) {
    if (line) {
        // The line is installed before portOpen is set, so a port that turns open already has its
        // line. The empty deleter leaves ownership with the caller, who must keep the line alive
        // while it is in use.
        port_detail::installLine(std::shared_ptr<Line>(line, [](Line*) {}));  // not owned
        portOpen = 1;
    } else {
        // Detaching goes in the opposite order: clearing the flag turns new operations away before
        // the writer is stopped and the slot emptied.
        portOpen = 0;
        StopLineWriter();
        port_detail::installLine(nullptr);
    }
}

std::uint16_t ApplyLineSettings(std::uint32_t baud, char parity, std::int16_t dataBits, std::int16_t stopBits) {
    auto line = openLine();
    if (!line) return 1;
    // A refused rate sets the result and gives a notice, but the remaining settings are still
    // applied; their own outcome does not reach the return value.
    std::uint16_t result = line->setBitRate(baud) ? 0 : 1;
    if (result) deviceNotice(std::string(portSettings.deviceName) + " does not take " + std::to_string(baud) + " bit/s");

    LineControl lc;
    line->queryLineControl(lc);
    lc.dataBits = static_cast<std::uint8_t>(dataBits);
    lc.parity = parityCode(parity);
    lc.stopBits = stopBitCode(stopBits);
    line->setLineControl(lc);

    Dcb d;
    // Read first so that the fields not assigned below go back to the device unchanged.
    line->queryDcb(d);
    const bool hardware = (setup.flowControl & 0x02) != 0;
    const bool xonxoff = (setup.flowControl & 0x01) != 0;
    d.writeTimeout = 10;
    d.readTimeout = 100;
    d.handshake = hardware ? 0x09 : 0x01;
    // XON/XOFF adds 0x03 to a base of 0x80 with hardware flow control or 0x40 without it, so both
    // kinds together give 0x83.
    if (hardware && xonxoff) d.flowReplace = 0x83;
    else if (hardware) d.flowReplace = 0x80;
    else if (xonxoff) d.flowReplace = 0x43;
    else d.flowReplace = 0x40;
    if (d.timeoutFlags & DCB_EXTENDED_BUFFERING) d.timeoutFlags = setup.uartFifo ? 0xF2 : 0x0A;
    else d.timeoutFlags = 0x02;
    d.errorChar = 0;
    d.breakChar = 0;
    d.xonChar = 0x11;
    d.xoffChar = 0x13;
    line->setDcb(d);
    return result;
}

std::uint16_t CarrierPresent() {
    auto line = openLine();
    return line && line->carrierDetect() ? 1 : 0;
}

void DropDtr() {
    if (!setup.dtrHangup) return;
    if (auto line = openLine()) line->setDtr(false);
}

void RaiseDtr() {
    if (!setup.dtrHangup) return;
    if (auto line = openLine()) line->setDtr(true);
}

std::uint16_t ReceiveQueueCount() {
    auto line = openLine();
    if (!line) return 0;
    int n = line->receiveQueueCount();
    if (n <= 0) return 0;
    // Limited to 16 bits: a plain cast would turn 65536 waiting bytes into 0, which reads as an
    // empty queue.
    return n > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(n);
}

// Blocks the caller for the 300 ms of the break. The reference held throughout makes sure the
// break is cleared on the same line it was set on.
void SendBreak() {
    auto line = openLine();
    if (!line) return;
    line->setBreak(true);
    port_detail::sleepMs(300);
    line->setBreak(false);
}

int ModemLines() {
    auto line = openLine();
    return line ? line->modemLines() : -1;
}

bool ToggleDtr() {
    auto line = openLine();
    int bits = line ? line->modemLines() : -1;
    // Tested before the bits are used: -1 has every bit set and would pass for DTR being on.
    if (bits < 0) return false;
    line->setDtr(!(bits & LINE_DTR));
    return true;
}

bool ToggleRts() {
    auto line = openLine();
    int bits = line ? line->modemLines() : -1;
    if (bits < 0) return false;
    line->setRts(!(bits & LINE_RTS));
    return true;
}

void SendByte(std::uint8_t b) {
    if (auto line = openLine()) port_detail::writeLine(line, &b, 1);
}

int PortWrite(const std::uint8_t* buf, std::size_t n) {
    auto line = openLine();
    if (!line || n == 0) return 0;
    return port_detail::writeLine(line, buf, n);
}

int SendFormatted(const char* format, ...) {
    auto line = openLine();
    if (!line) return 0;
    char local[512];
    va_list ap;
    va_start(ap, format);
    int len = std::vsnprintf(local, sizeof local, format, ap);
    va_end(ap);
    if (len <= 0) return 0;
    // The length excludes the terminating zero, so 511 characters still fit in the local buffer
    // and 512 take the second pass. The terminator itself is not sent.
    if (static_cast<std::size_t>(len) < sizeof local)
        return port_detail::writeLine(line, reinterpret_cast<const std::uint8_t*>(local), static_cast<std::size_t>(len));
    // Longer than the local buffer: format again into one big enough, nothing cut off.
    std::vector<char> big(static_cast<std::size_t>(len) + 1);
    // The first vsnprintf used up the argument list, so it has to be started afresh.
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    return port_detail::writeLine(line, reinterpret_cast<const std::uint8_t*>(big.data()), static_cast<std::size_t>(len));
}

bool QueryDcb(Dcb& out) {
    auto line = openLine();
    return line && line->queryDcb(out);
}

bool SetDcb(const Dcb& dcb) {
    auto line = openLine();
    return line && line->setDcb(dcb);
}

bool QueryLineControl(LineControl& out) {
    auto line = openLine();
    return line && line->queryLineControl(out);
}

bool SetLineControl(const LineControl& lc) {
    auto line = openLine();
    return line && line->setLineControl(lc);
}

int PortRead(std::uint8_t* buf, std::size_t n) {
    auto line = openLine();
    if (!line || n == 0) return 0;
    Dcb d;
    line->queryDcb(d);
    // The DCB counts in units of 10 ms: the 100 set by ApplyLineSettings becomes 1000 ms. It is
    // queried on each call, so a changed time-out applies from the next read.
    int timeoutMs = d.readTimeout * 10;
    switch (d.timeoutFlags & DCB_READ_MASK) {
        case DCB_READ_NO_WAIT: {
            int r = line->read(buf, n, 0);
            return r > 0 ? r : 0;
        }
        case DCB_READ_WAIT_SOMETHING: {
            int r = line->read(buf, n, timeoutMs);
            return r > 0 ? r : 0;
        }
        default: {
            std::size_t got = 0;
            while (got < n) {
                int r = line->read(buf + got, n - got, timeoutMs);
                // A time-out or failure ends the gathering but keeps what has arrived: with n = 10
                // and 4 bytes read before the silence, the result is 4.
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            return static_cast<int>(got);
        }
    }
}

}  // namespace kv
