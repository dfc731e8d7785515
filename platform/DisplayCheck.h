// Whether the desktop can start: the display named in the environment must
// accept a connection, else the window system's start-up would end the
// program (a stale $DISPLAY in an ssh session, a stopped X server).
#pragma once
#include <string>

namespace kv {

// True when a desktop display can be used: QT_QPA_PLATFORM names one, or the
// server $WAYLAND_DISPLAY or $DISPLAY names accepts a connection. A display
// that is named but cannot be reached is reported on stderr as
// "PROGRAM: the display D cannot be reached" followed by "; OTHERWISE" when
// given (what the program does instead).
bool displayAvailable(const char* program, const char* otherwise = nullptr);
// Whether the display server of a $DISPLAY value ("[host]:N[.S]") or of a
// $WAYLAND_DISPLAY value (a socket name in runtimeDir, or a path) takes a
// connection within a short time.
bool x11DisplayReachable(const std::string& display);
bool waylandDisplayReachable(const std::string& display, const std::string& runtimeDir);

}  // namespace kv
