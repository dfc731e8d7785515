// The user profile: an INI file at $XDG_CONFIG_HOME/kavrix/kavrix32.ini
// (default ~/.config/kavrix/kavrix32.ini) holding the working directory under
// application "kavrix32", key "DIR".
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace kv {

constexpr const char* PROFILE_APPLICATION = "kavrix32";
constexpr const char* PROFILE_KEY_DIR = "DIR";
// Kermit switches of [kavrix32] ("1" on, anything else off): the basic protocol
// only (old hosts), and this end's connection called reliable (streaming).
constexpr const char* PROFILE_KEY_KERMIT_BASIC = "KERMITBASIC";
constexpr const char* PROFILE_KEY_KERMIT_RELIABLE = "KERMITRELIABLE";

// Full path of the profile file; empty when neither $XDG_CONFIG_HOME nor $HOME is set.
std::string profileFilePath();

// Reads `key` of section [app]; false when the file, the section or the key is missing.
bool queryProfileString(const std::string& app, const std::string& key, std::string& value);

// Sets `key` of section [app], keeping every other line of the file; creates
// the file and its directory when needed. False when it cannot be written.
bool writeProfileString(const std::string& app, const std::string& key, const std::string& value);

// Whether a double click in the terminal sends the character under the mouse
// to the host (key "DBLCLICKSEND" of [kavrix32]) instead of selecting the word
// there; off unless the profile says "1".
bool doubleClickSendsCharacter();
bool setDoubleClickSendsCharacter(bool on);
// A switch of [kavrix32]: on when the profile says "1"; set writes "1" or "0".
bool profileSwitch(const char* key);
bool setProfileSwitch(const char* key, bool on);
// Every key=value of section [app], in file order; empty when there is none.
std::vector<std::pair<std::string, std::string>> queryProfileSection(const std::string& app);

// The working directory with a trailing '/': the profile entry when present,
// otherwise the process's current directory, which
// is then stored in the profile entry.
std::string resolveWorkingDirectory();

}  // namespace kv
