// Sound files for the program's events and for play_wave, through an audio
// library loaded at run time. When the library cannot be loaded, sound files
// are switched off (Setup.multimediaSounds = 0) and callers beep instead.
#pragma once
#include <string>

namespace kv {

// The audio library loaded by name ("libSDL2_mixer-2.0.so.0" by default).
extern std::string soundLibraryName;

// Loads the library and its entry points; on failure Setup.multimediaSounds = 0.
void loadSoundInterface();
// True once the library is loaded.
bool soundInterfaceLoaded();
// Stops the sound being played (loads the interface first when it is not).
void stopSound();
// Starts the file asynchronously after stopping the previous sound. 0 when the
// file was handed to the audio library, non-zero otherwise (sounds off, no
// library, empty or unplayable name).
int playSound(const char* file);
// True while a sound started by playSound is still playing.
bool soundPlaying();
// Unloads the library (program end, tests).
void unloadSoundInterface();

}  // namespace kv
