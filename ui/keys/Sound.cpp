#include "ui/keys/Sound.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>

#include "config/Setup.h"

namespace kv {

std::string soundLibraryName = "libSDL2_mixer-2.0.so.0";

namespace {

// The few entry points used, resolved by name from the mixer library (which
// brings the SDL core library with it).
struct SoundApi {
    void* module = nullptr;
    int (*sdlInitSubSystem)(std::uint32_t) = nullptr;
    void (*sdlQuitSubSystem)(std::uint32_t) = nullptr;
    int (*openAudio)(int, std::uint16_t, int, int) = nullptr;
    void (*closeAudio)() = nullptr;
    void* (*loadMusic)(const char*) = nullptr;
    void (*freeMusic)(void*) = nullptr;
    int (*playMusic)(void*, int) = nullptr;
    int (*haltMusic)() = nullptr;
    int (*playingMusic)() = nullptr;
    bool audioOpen = false;
    void* current = nullptr;  // the music being played, freed by the next stop
};

SoundApi api;
// Play and stop arrive from the user-interface, receive and script threads.
std::mutex soundMutex;

constexpr std::uint32_t kSdlInitAudio = 0x00000010;
constexpr std::uint16_t kAudioS16Lsb = 0x8010;

template <typename F>
bool resolve(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(api.module, name));
    return f != nullptr;
}

void loadLocked() {
    if (api.module) return;
    // Kept mapped even when its audio cannot start (RTLD_NODELETE): the
    // library has run code with thread-local state and exit handlers by then.
    void* m = dlopen(soundLibraryName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m) {
        setup.multimediaSounds = 0;
        return;
    }
    api.module = m;
    bool ok = resolve(api.sdlInitSubSystem, "SDL_InitSubSystem") && resolve(api.sdlQuitSubSystem, "SDL_QuitSubSystem") && resolve(api.openAudio, "Mix_OpenAudio") &&
              resolve(api.closeAudio, "Mix_CloseAudio") && resolve(api.loadMusic, "Mix_LoadMUS") &&
              resolve(api.freeMusic, "Mix_FreeMusic") && resolve(api.playMusic, "Mix_PlayMusic") &&
              resolve(api.haltMusic, "Mix_HaltMusic") && resolve(api.playingMusic, "Mix_PlayingMusic");
    if (ok && api.sdlInitSubSystem(kSdlInitAudio) == 0) {
        if (api.openAudio(44100, kAudioS16Lsb, 2, 2048) == 0) {
            api.audioOpen = true;
            return;
        }
        api.sdlQuitSubSystem(kSdlInitAudio);
    }
    dlclose(m);
    api = SoundApi{};
    setup.multimediaSounds = 0;
}

void stopLocked() {
    if (!api.audioOpen) return;
    api.haltMusic();
    if (api.current) {
        api.freeMusic(api.current);
        api.current = nullptr;
    }
}

}  // namespace

void loadSoundInterface() {
    std::lock_guard<std::mutex> lock(soundMutex);
    loadLocked();
}

bool soundInterfaceLoaded() {
    std::lock_guard<std::mutex> lock(soundMutex);
    return api.audioOpen;
}

void stopSound() {
    std::lock_guard<std::mutex> lock(soundMutex);
    if (!api.module) loadLocked();
    if (setup.multimediaSounds) stopLocked();
}

int playSound(const char* file) {
    std::lock_guard<std::mutex> lock(soundMutex);
    if (!setup.multimediaSounds) return 1;
    if (!api.module) loadLocked();
    if (!setup.multimediaSounds || !api.audioOpen) return 1;
    stopLocked();
    if (!file || !*file) return 2;
    void* music = api.loadMusic(file);
    if (!music) return 3;
    if (api.playMusic(music, 1) != 0) {
        api.freeMusic(music);
        return 4;
    }
    api.current = music;
    return 0;
}

bool soundPlaying() {
    std::lock_guard<std::mutex> lock(soundMutex);
    return api.audioOpen && api.current && api.playingMusic() != 0;
}

void unloadSoundInterface() {
    std::lock_guard<std::mutex> lock(soundMutex);
    if (!api.module) return;
    stopLocked();
    if (api.audioOpen) {
        api.closeAudio();
        api.sdlQuitSubSystem(kSdlInitAudio);
    }
    // The module itself stays loaded (as a loaded library is kept until the program ends).
    api = SoundApi{};
}

}  // namespace kv
