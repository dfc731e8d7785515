// The demo host reached by dialing the target "demo" on the built-in modem: an
// ANSI welcome screen, a "login:" prompt that takes any name and a small menu
// (a VT100 picture page, a chat echo, goodbye, which hangs up). Each call is
// served on its own thread.
#pragma once
#include <functional>
#include <string>

namespace kv {

// Registers the service "demo" with the built-in modem.
void registerDemoHost();

// The file-download entry of the menu (key "3"): filled by the file-transfer
// side, which runs its sender on the call's descriptor and returns when done.
// Without one the entry is not shown.
void setDemoDownload(const std::string& menuText, std::function<void(int fd)> run);

// Calls being served right now.
int demoSessionsRunning();

}  // namespace kv
