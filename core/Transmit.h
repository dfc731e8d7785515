// The transmit path of typed characters that the key map did not turn into a
// command: written to the device, given to the script generator, and echoed to
// the emulator with local echo or chat mode.
#pragma once
#include <cstdint>

namespace kv {

// One typed character (UI thread). Chat mode off: recorded, sent, echoed when
// Setup.localEcho is set. Chat mode on: CR goes out and is echoed as CR LF,
// any other character is sent and always echoed.
void SendTypedCharacter(std::uint8_t c);

}  // namespace kv
