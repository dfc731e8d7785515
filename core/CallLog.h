// The call log "kavrix.log" in the working directory: connections, transfers
// and disconnections in a fixed line vocabulary, each line ending in "\r\n".
//
// The file stays open while logging is active and every line is flushed at
// once, so it can be read while the program runs; a log file deleted or
// replaced meanwhile is created again by the next line. Safe to call from any
// thread (dialer, disconnect handling, transfer workers).
#pragma once
#include <ctime>
#include <functional>
#include <string>

namespace kv {

constexpr const char* CALL_LOG_FILE = "kavrix.log";

// Switches logging on with `workingDirectory` (ending in '/') + "kavrix.log"
// opened for appending. Returns 1, or 0 when it cannot be opened (then as
// for any log failure: logging off and the failure hook called).
int StartLogging(const std::string& workingDirectory);
// Switches logging off and closes the file.
void StopLogging();
bool LoggingActive();

// Appends `text` (which carries its own "\r\n") to the log; nothing while
// logging is off. When the file cannot be written to, logging goes off, the
// failure hook runs and the text is lost.
void LogLine(const std::string& text);

// Called when the log could not be opened: enable "Start Logging" (10050),
// disable "Cancel Logging" (10051), switch off button group 2094. The hub
// installs it; it may run on the thread that logged. Without a hook the two
// menu items are set through ui().
void setLogFailureHook(std::function<void()> hook);

// A local time in the log's 24-character form "%s %s %02d %02d:%02d:%02d %4d"
// (weekday, month, day, hour, minute, second, year), e.g. "Tue Mar 05 14:07:09 2024".
std::string CallLogDate(std::time_t when);
std::string CallLogDate();  // now

}  // namespace kv
