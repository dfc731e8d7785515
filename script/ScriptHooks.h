// What the script module needs from the rest of the program: the REXX bridge
// (child sessions), the button bar, sounds, key maps, the extended scroll-back
// and the working directory. The program fills these at start-up (the bridge
// fills its own entries); an empty hook is skipped and the step does nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace kv {

struct ScriptHooks {
    // --- The REXX bridge ---
    // Runs `command` in a child with the bridge (command line, inherited device
    // and pipe descriptors) and returns when the child has ended. Mode 2 also
    // starts the screen-pipe reader and the request server. Returns 0 normally,
    // 1 when the device is not open or a pipe could not be made, otherwise the
    // start error. Called on the script thread by the shell statement.
    std::function<std::uint16_t(const char* command, int mode)> launchSession;
    // Ends a running REXX or shell child (nothing when none runs).
    std::function<void()> stopChildProcess;
    // Who owns the device: 0 the program, 2 a launched script or command.
    std::function<void(std::uint16_t owner)> setPortOwner;
    // Starts the REXX script thread for the current script name.
    std::function<void()> startRexxScript;

    // --- The user interface ---
    // Button-bar group (2096 generator, 2097 script) on or off; any thread.
    std::function<void(int group, bool on)> setButtonGroup;
    // Plays a sound file.
    std::function<void(const char* file)> playSound;

    // --- Settings that live outside the setup record ---
    // The program's working directory, ending in '/'.
    std::function<std::string()> workingDirectory;
    std::function<void(const std::string& directory)> setWorkingDirectory;
    // The key map the next emulation switch loads (working directory + file).
    std::function<void(const std::string& path)> setKeyMapFileName;
    // Key map replaced by the file at `path`: default accelerators, free the old
    // map, load the new one, and when it loaded make it active and apply its
    // accelerators. True when it loaded.
    std::function<bool(const std::string& path)> reloadKeyMap;
    // The extended scroll-back released and built again with `blocks` blocks
    // of 4096 bytes (Setup.extScrollBlocks already holds the new size).
    std::function<void(std::uint32_t blocks)> rebuildScrollBack;

    // --- The script generator ---
    // A desktop link to a finished script in the script folder; may stay empty.
    std::function<void(const std::string& path)> linkScript;
};
extern ScriptHooks scriptHooks;

}  // namespace kv
