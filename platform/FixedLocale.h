// Numbers and dates in logs, stored files and the program's fixed texts are
// written and read in the C locale ("$0.50", "Fri Dec 25", "0.23" as a
// price), whatever locale the desktop toolkit took from the environment.
#pragma once

namespace kv {

// Keeps the character type (file names, typed text) and puts numbers, money
// and dates back to the C locale. Called right after the toolkit starts.
void useFixedFormatLocale();

}  // namespace kv
