// Option keywords: "keyword=value" texts from scripts (change_option) and the
// REXX bridge that change one setting in memory, some with an immediate effect
// (line settings, device, terminal type, key map, scroll-back, working
// directory). Nothing is saved and the setup is not marked as changed.
#pragma once
#include <cstdint>

namespace kv {

// Applies one keyword=value text; texts without "=" or with an unknown
// keyword, and values outside a keyword's words, change nothing.
void applyOption(const char* text);

// The colour index of a colour name ("black" … "bright white", any letter
// case), or -1 for any other name.
int colourIndex(const char* name);

}  // namespace kv
