// Plain ASCII transfers: the download captures what the host sends until the
// line goes quiet, the upload types a file to the host line by line.
#pragma once
#include <cstdint>

namespace kv {

// The silence that ends an ASCII download, in hundredths of a second (the
// device read time-out during the capture). Tests shorten it.
extern int asciiSilenceTimeout;

// Captures into path until a read brings nothing or the transfer is cancelled.
// 1 when the file was written, 0 otherwise.
std::uint16_t AsciiReceive(const char* path);
// Sends the file as lines of at most 79 characters with Setup.importDelayMs
// between them; the receive thread keeps running. 1 when sent, 0 otherwise.
std::uint16_t AsciiSend(const char* path);

// Plugs the ASCII and IND$FILE workers into the transfer thread's table.
void RegisterAsciiWorkers();

}  // namespace kv
