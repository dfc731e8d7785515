// Start-up wiring: the hooks through which the shell, the hub and the terminal
// window reach the other subsystems (device, receive thread, terminal engine,
// transfers, dialer, call log, scroll-back, button bar).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace kv {

// The device (WiringCore.cpp).
void wireEvents();
void copyLineSettings(bool withPrefixes);
// Uses the device for this run; false when its name does not fit the
// 11-character device field.
bool setDeviceOverride(const std::string& path);
void openDevice(const char* name);
bool devicePortOpen();
void postDisplayDone();
void wireKillTransfer();
void wireCore(HWND terminal, HWND hub);
void unwireCore();

// Everything else (Wiring.cpp).
void wireSubsystems();
// The terminal keys (WiringKeys.cpp).
void wireKeyTranslation();
// The key event of a typed byte: a character key, Enter for CR or LF.
void typedKeyEvent(unsigned char byte, unsigned& flags, unsigned& virtualKey);
void wireTerminalWindow(HWND terminal, HWND hub);
void wireTerminalCreated();
// The demo host's file download by this program's ZMODEM sender (WiringDemo.cpp).
void wireDemoDownload();
// The setup dialogs (WiringSetup.cpp).
void wireSetupDialogs();
// The interpreter (WiringScript.cpp).
void wireScripts();
void setStartupScriptName(const std::string& path);
void unwireScripts();
// The script generator: recording, and the text sent on the user's behalf.
bool generatorRecording();
void generatorRecord(const std::uint8_t* data, std::size_t n);
void wireFtpLoad();
void wireFtpUnload();
std::string dumpScreenText();
void unwireSubsystems();

}  // namespace kv
