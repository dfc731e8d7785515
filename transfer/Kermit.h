// Basic Kermit: short packets, a one-character arithmetic block check, stop and
// wait with sequence numbers modulo 64, control prefixing and, on 7-bit lines,
// 8th-bit prefixing with a parity bit the program makes itself.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace kv {

// The working state of one Kermit transfer; set up again at each start.
struct KermitState {
    std::uint8_t eol = 13;
    std::uint8_t quote = '#';
    int npad = 0;
    std::uint8_t padc = 0;
    int timeout = 10;        // seconds per byte read
    int spsiz = 94;          // longest packet the other side takes
    std::uint8_t qbin = '&'; // 8th-bit prefix when sending
    int seq = 0;
    int tries = 0;
    int oldTries = 0;
    int eightBitMode = 1;
    int parity = 0;          // 0 none, 1 odd, 2 even, 3 mark, 4 space
    long bytes = 0;
    long startTime = 0;
    int files = 0;
    long fileSize = 0;
    std::FILE* file = nullptr;
};
extern KermitState kermit;

constexpr int kKermitMaxData = 91;

// Sets the working state from the settings (the start values of a transfer).
void KResetState();
std::uint8_t KParity(std::uint8_t c);
// Fills the seven Send-Init parameter characters; returns 7.
int KSendParams(std::uint8_t* buffer);
void KTakeParams(const std::uint8_t* field, int n);
// One data field from the open file; the field length, or -1 at end of file.
int KEncodeData(std::uint8_t* buffer);
// One received field decoded into the bytes it stands for.
std::string KDecodeField(const std::uint8_t* field, int n);
// Decodes one received data field into the open file; false when a byte could
// not be written.
bool KDecodeData(const std::uint8_t* field, int n);
void KSendPacket(char type, int seq, int n, const std::uint8_t* data);
// The packet's TYPE letter; 'Q' for a bad check, 'A' for a lost carrier, 0 for a
// time-out or a cancel. data receives at most kKermitMaxData characters and a NUL.
char KReadPacket(int& length, int& seq, std::uint8_t* data);

// The workers of the transfer thread. KermitSend returns the number of files
// sent (0 when the upload failed), KermitReceive the number received.
std::uint16_t KermitSend();
std::uint16_t KermitReceive();

}  // namespace kv

namespace kv {
// Plugs the Kermit workers into the transfer thread's protocol table.
void RegisterKermitWorkers();
}  // namespace kv
