// The control notation of dial strings, hang-up strings and script sends, and
// the CSI / SS3 prefixes it and the emulators use.
#include <cstring>
#include <string>

#include "core/Port.h"
#include "core/PortState.h"

namespace kv {

void SetControlPrefixes(int dataBits) {
    if (dataBits == 7) {
        std::strcpy(csiPrefix, "\x1b[");
        std::strcpy(ss3Prefix, "\x1bO");
    } else {
        std::strcpy(csiPrefix, "\x9b");
        std::strcpy(ss3Prefix, "\x8f");
    }
}

namespace {

// The caret letters both notations share.
bool caretByte(char c, std::string& out) {
    switch (c) {
        case 'M': out += "\r\n"; return true;
        case 'H': out += '\x09'; return true;
        case 'J': out += '\x0d'; return true;
        case 'L': out += '\x0c'; return true;
        case '[': out += '\x1b'; return true;
        case 'C': out += '\x03'; return true;
        case 'K': out += '\x0b'; return true;
        case 'S': out += '\x13'; return true;
        default: return false;
    }
}

void flush(std::string& pending) {
    if (pending.empty()) return;
    PortWrite(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
    pending.clear();
}

// script = 0: SendControlString (tilde pauses, unknown caret letters dropped);
// script = 1: SendScriptString (tilde is a character, ^A..^Z are control codes).
void sendNotation(const char* text, bool script) {
    if (!text || !portOpen.load()) return;
    std::string pending;
    const std::size_t len = std::strlen(text);
    std::size_t i = 0;
    while (i < len) {
        char c = text[i];
        if (c == '^') {
            ++i;  // the caret itself is never sent
            if (i >= len) break;
            char next = text[i];
            if (caretByte(next, pending)) {
                ++i;
            } else if (script && next >= 'A' && next <= 'Z') {
                pending += static_cast<char>(next - 64);
                ++i;
            }
            // otherwise the next character is handled normally
            continue;
        }
        if (c == '~' && !script) {
            flush(pending);
            port_detail::sleepMs(350);
            ++i;
            continue;
        }
        if (c == '<') {
            if (std::strncmp(text + i, "<CSI>", 5) == 0) {
                pending += csiPrefix;
                i += 5;
                continue;
            }
            if (std::strncmp(text + i, "<SS3>", 5) == 0) {
                pending += ss3Prefix;
                i += 5;
                continue;
            }
            if (std::strncmp(text + i, "<ESC>", 5) == 0) {
                pending += '\x1b';
                i += 5;
                continue;
            }
        }
        pending += c;
        ++i;
    }
    flush(pending);
}

}  // namespace

void SendControlString(const char* text) { sendNotation(text, false); }

void SendScriptString(const char* text) { sendNotation(text, true); }

}  // namespace kv
