// Script files of any content, read line by line as the interpreter reads
// them: every line gives a statement whose argument is text of that line
// (without double quotes for a quoted one), and the escapes never lengthen it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/Interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!f) return 0;
    char line[300];  // the interpreter's line buffer
    while (std::fgets(line, sizeof line, f)) {
        kv::ScriptLine l = kv::parseScriptLine(line);
        if (!l.hasArgument) continue;
        if (std::strstr(line, l.argument.c_str()) == nullptr) __builtin_trap();
        if (l.statement != kv::ScriptStatement::Sleep && l.argument.find('"') != std::string::npos) __builtin_trap();
        if (kv::scriptEscapes(l.argument).size() > l.argument.size()) __builtin_trap();
    }
    std::fclose(f);
    return 0;
}
