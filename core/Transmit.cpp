#include "core/Transmit.h"

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"

namespace kv {

void SendTypedCharacter(std::uint8_t c) {
    static const std::uint8_t crlf[2] = {'\r', '\n'};
    const std::uint8_t* text = &c;
    std::size_t n = 1;
    bool echo = setup.localEcho != 0;
    if (setup.chatMode) {
        echo = true;
        if (c == '\r') {
            text = crlf;
            n = 2;
        }
    }
    if (receiveHooks.recordTyped) receiveHooks.recordTyped(text, n);
    PortWrite(text, n);
    if (echo && receiveHooks.echoChunk) receiveHooks.echoChunk(text, n);
}

}  // namespace kv
