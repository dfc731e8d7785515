// The script generator's statement writers: whatever was received and typed,
// every statement stays on one line of its own, and an internal script's
// quoted text turns back into what was recorded through the interpreter's escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/Generator.h"
#include "script/Interpreter.h"

using namespace kv;

namespace {

// Every CR and LF of the written text belongs to a statement's CR LF end.
void checkLines(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) std::abort();
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::size_t cut = in.size() / 2;
    std::string received = in.substr(0, cut), typed = in.substr(cut);
    for (char type : {'I', 'R'}) checkLines(exchangeText(type, "", received, typed));
    // Without backslashes the internal form's argument is exact.
    if (typed.find('\\') == std::string::npos && !typed.empty()) {
        std::string line = exchangeText('I', "", "", typed);  // puts("..."); CR LF
        std::string arg = line.substr(6, line.size() - 6 - 5);
        if (scriptEscapes(arg) != typed) std::abort();
    }
    return 0;
}
