// IND$FILE download through a 3270 protocol converter: the host command, the
// collection of one converter screen between two cursor positionings, and the
// decoding of a screen of displayed characters into file bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace kv {

constexpr std::size_t kIndFileScreenSize = 3071;  // collection buffer, NUL included

// The 6-bit digit value of c: its position in the digit alphabet, 64 when absent.
int IndFileSixBit(char c);
// The file byte a displayed character stands for in a display mode (0 for none,
// or one of ';', '=', '\'', '*').
std::uint8_t IndFileTranslate(char mode, std::uint8_t c);
// The display mode in force; kept from screen to screen and transfer to transfer.
extern char indFileMode;

// The command typed to the host: "IND$FILE GTP name" with the options of
// Setup.indFileAscii / indFileCrlf, followed by CR.
std::string IndFileCommand(const char* hostName);

enum IndFileScreen { IndFileData = 0, IndFileEnd = 1, IndFileCommandScreen = 2 };
// Decodes one collected screen (NUL-terminated, starting after ESC [1;1H) and
// appends its bytes to file (may be null). screen is overwritten with the
// decoded bytes. bytes and lengthTotal are the running counts of the transfer;
// startTime is when the data began (for the rate shown).
IndFileScreen IndFileDecodeScreen(char* screen, std::FILE* file, long& bytes, long& lengthTotal, long startTime);

// After a cancel, how many one-second waits for the next screen pass before the
// transfer ends without it (a converter that stopped answering).
extern int indFileCancelWaits;

// The worker: fetches hostFileName into path. 1 on success, 0 otherwise.
std::uint16_t IndFileReceive(const char* path);

}  // namespace kv
