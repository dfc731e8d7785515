// The communications device of the program: which device, its line settings,
// opening (by way of the receive thread) and closing, the modem-control lines,
// and the family of send operations every other module writes the line with.
// Every operation does nothing (returns 0, or 1 where stated) while the device
// is closed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Dcb.h"
#include "platform/Line.h"

namespace kv {

// The line settings of the connection in progress (not the stored defaults).
struct PortSettings {
    char deviceName[12] = "COM1";
    std::uint32_t baud = 2400;
    std::int16_t dataBits = 8;
    char parity = 'N';          // 'N', 'O', 'E', 'M', 'S'
    std::int16_t stopBits = 1;  // 1 = one, 2 = two, 3 = one and a half
};
extern PortSettings portSettings;

// Dcb (the 11-byte device control block) and LineControl come from platform/Dcb.h.

extern std::atomic<std::uint16_t> portOpen;
extern std::uint16_t retryAllowed;
extern Dcb savedDcb;
extern char csiPrefix[4];
extern char ss3Prefix[4];

// The open device, or nullptr. Transfer workers and the bridge read and write it
// directly while the receive thread is suspended.
Line* portLine();
// Uses an already open line as the device without starting the receive thread
// (transfer and script tests, in-process lines). nullptr detaches.
void AttachLine(Line* line);

// Opens the device through a new receive thread, which performs the open (and,
// with retry, asks the main client window for the Device Open Error dialog by
// WM_USER+11 when it fails). With wait, returns portOpen once the attempt is
// over; so wait and retry together must not be used on the user-interface
// thread, which has to run that dialog. The same name (any letter case) while
// open returns 1 at once; another name closes the device in use first.
std::uint16_t OpenPort(const char* name, int wait, int retry);
// Ends the receive thread (also a suspended one) and closes the device. Not on
// the receive thread itself.
int ClosePort();
std::uint16_t ApplyLineSettings(std::uint32_t baud, char parity, std::int16_t dataBits, std::int16_t stopBits);
std::uint16_t CarrierPresent();
void DropDtr();
void RaiseDtr();
std::uint16_t ReceiveQueueCount();
void SendBreak();
// The modem lines of the device (LINE_* bits), -1 when closed or without them.
int ModemLines();
// Switches DTR or RTS to the other state; false on a device without modem lines.
bool ToggleDtr();
bool ToggleRts();
void SendByte(std::uint8_t b);
int SendFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SendControlString(const char* text);
void SendScriptString(const char* text);
void ShowPortStatus();
// Sets csiPrefix/ss3Prefix for 7-bit (ESC [ / ESC O) or 8-bit (0x9B / 0x8F) controls.
void SetControlPrefixes(int dataBits);

// Opens the device named in portSettings for the "Device Open Error" dialog
// while the receive thread waits for openRetryEvent (Receive.h); on success the
// thread takes this line when the event is posted. Returns false when it fails.
bool OpenDeviceForRetry();

// Hang-up sequences. HangUpLine: the menu command's and the dialer's (after any
// confirmation): DTR off for 1 s, then the hang-up string. HangUpAtExit: the
// program end's, which also closes the device.
void HangUpLine();
void HangUpAtExit();

// Driver-level access used by the transfer protocols and the bridge.
bool QueryDcb(Dcb& out);
bool SetDcb(const Dcb& dcb);
bool QueryLineControl(LineControl& out);
bool SetLineControl(const LineControl& lc);
// A read that waits as the DCB's read time-out says: normal processing gathers
// n bytes with the time-out running afresh after each byte, "wait for
// something" returns what the first arrival brought, "no wait" what is there.
// Returns the bytes read (0 on time-out, on failure and while closed).
int PortRead(std::uint8_t* buf, std::size_t n);
int PortWrite(const std::uint8_t* buf, std::size_t n);

// The receive thread's suspension: a suspended thread takes no byte from the
// line until resumed. Not counted: a second suspend does nothing, one resume releases.
// "Device removed" while the serial device is unplugged and waited for, else "".
std::string DeviceStatusText();
bool DeviceRemoved();
// Called (on the receive thread) when the device goes or comes back; the
// user interface repaints its status line.
extern void (*deviceStateChanged)();

void SuspendReceiveThread();
void ResumeReceiveThread();

// The protocol input buffer of the packet protocols: the receive thread puts the
// bytes that followed DLE 'B' here; the protocol reads them before the device.
struct ProtocolInput {
    std::uint8_t data[500];
    int count = 0;
    int position = 0;
};
extern ProtocolInput protocolInput;

// Entries the CompuServe B+ engine provides to the receive loop (set at start-up).
struct CisBHooks {
    void (*answerEnq)() = nullptr;              // answer an ENQ at once on the receive thread
    void (*setProtocolLine)(bool on) = nullptr; // switch the line to / from B+ settings
};
extern CisBHooks cisBHooks;

}  // namespace kv
