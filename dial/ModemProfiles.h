// The modem profiles shipped with the program, so that Modem Setup offers the
// common kinds of modem on a fresh install.
#pragma once
#include <string>
#include <vector>

#include "dial/ModemDb.h"

namespace kv {

// A generic Hayes, the 2400 of the default setup, a V.32bis/V.34 class
// high-speed modem, a generic V.90/V.92 and the built-in VMODEM.
std::vector<ModemRecord> shippedModemProfiles();

// Creates `path` holding the shipped profiles when no file of that name exists
// (an existing file, the user's, is never replaced). True when it was written.
bool writeShippedModemFile(const std::string& path);

}  // namespace kv
