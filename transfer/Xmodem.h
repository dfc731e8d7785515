// The XMODEM family's workers: single-file XMODEM (checksum, CRC, 1K) and
// YMODEM batch / YMODEM-G, receive and send. They run on the transfer thread,
// hold the port while they run and report through the transfer statistics.
#pragma once
#include <cstdint>
#include <string>

namespace kv {

constexpr int kXmodemChecksum = 4;  // check / expected-start code: checksum, NAK
constexpr int kXmodemCrc = 3;       // CRC, 'C'

// Receives one file into path; blockSize 128 or 1024, check 4 or 3. 1 on success.
std::uint16_t XmodemReceive(const char* path, int blockSize, int check);
// Receives a batch into the download directory; kind 4 batch, 5 G. Files received.
std::uint16_t YmodemReceive(int kind);
// Sends one file; expectedStart 4 (NAK) or 3 ('C') only chooses the waiting text.
std::uint16_t XmodemSend(const char* path, int blockSize, int expectedStart);
// Sends the files in order; returns the number sent (all on success).
std::uint16_t YmodemSend(const std::string* fileList, int fileCount);

}  // namespace kv
