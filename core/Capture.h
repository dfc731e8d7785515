// The capture file: received text written to a file while capture is active.
//
// With setup.stripAnsiCapture off the receive thread writes every received
// chunk as it arrived (CaptureRaw); with it on the emulators write the text
// as they show it (CaptureText). Each call does nothing while capture is not
// active or when the other path is the one in use, so both callers may call
// unconditionally. All functions are safe to call from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// Opens `path` for capture: replaced when `append` is false ("wb"), appended
// to when true ("ab"). An active capture is stopped first. Returns 1, or 0
// when the file cannot be opened (capture stays off).
int StartCapture(const std::string& path, bool append);
// Writes CR LF and closes the file; nothing when capture is not active.
void StopCapture();
bool CaptureActive();
// The path of the open capture file; empty when capture is not active.
std::string CapturePath();
// Receive thread: a received chunk, written only while stripping is off.
void CaptureRaw(const std::uint8_t* data, std::size_t n);
// Emulators: displayed text, written only while stripping is on.
void CaptureText(const std::uint8_t* data, std::size_t n);

}  // namespace kv
