/*
 * Checks that sound files play in the background, that bad files are reported and that a missing
 * audio library turns sounds off. The helper wave builds a real sound file, and playSound loads
 * the library named by soundLibraryName when it first needs it. The loaded library and the setting
 * are shared state, so SetUp and TearDown unload and reset them around each test.
 */
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "ui/keys/Sound.h"
#include "ui/keys/tests/KeysFixture.h"

namespace kv {
namespace {

using test::le16;

std::string le32(unsigned v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A mono 16-bit wave of `ms` milliseconds of a square tone.
std::string wave(int ms) {
    // 3000 ms give 22050 * 3000 / 1000 = 66150 samples, or 132300 bytes of data.
    const unsigned rate = 22050, samples = rate * static_cast<unsigned>(ms) / 1000;
    std::string data;
    // The level flips every 25 samples, so a full swing takes 50 and the tone is 22050 / 50 = 441
    // Hz.
    for (unsigned i = 0; i < samples; ++i) data += le16((i / 25) % 2 ? 0x2000 : 0xE000);
    // 36 is what follows the first size field apart from the samples: 4 bytes for "WAVE", 8 + 16
    // for the format part and 8 for the head of the data part.
    return "RIFF" + le32(36 + static_cast<unsigned>(data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
           le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(static_cast<unsigned>(data.size())) + data;
}

class SoundTest : public test::KeysTest {
protected:
    void SetUp() override {
        test::KeysTest::SetUp();
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // A library left loaded would ignore the driver and the name set here, as both matter at
        // load time.
        unloadSoundInterface();
        soundLibraryName = "libSDL2_mixer-2.0.so.0";
        setup.multimediaSounds = 1;
    }
    void TearDown() override {
        unloadSoundInterface();
        soundLibraryName = "libSDL2_mixer-2.0.so.0";
        test::KeysTest::TearDown();
    }
};

TEST_F(SoundTest, PlaysAsynchronouslyAndANewSoundStopsTheOld) {
    std::string file = dir + "ring.wav";
    writeBytes(file, wave(3000));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(playSound(file.c_str()), 0);
    // The sound lasts three seconds, so a call that waited for its end would break the two-second
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // did not wait for the end
    EXPECT_TRUE(soundPlaying());
    EXPECT_EQ(playSound(file.c_str()), 0);  // the second stops the first and starts again
    EXPECT_TRUE(soundPlaying());
    stopSound();
    EXPECT_FALSE(soundPlaying());
    EXPECT_NE(playSound(""), 0);
    EXPECT_NE(playSound((dir + "missing.wav").c_str()), 0);
    writeBytes(dir + "junk.wav", "not a sound");
    EXPECT_NE(playSound((dir + "junk.wav").c_str()), 0);
    // A bad file fails by itself and leaves sounds switched on; a missing library, in the next
    // test, switches them off.
    EXPECT_EQ(setup.multimediaSounds, 1);
}

TEST_F(SoundTest, MissingLibrarySwitchesSoundFilesOff) {
    soundLibraryName = "libkavrix-no-such-audio.so.0";
    std::string file = dir + "ring.wav";
    writeBytes(file, wave(100));
    EXPECT_NE(playSound(file.c_str()), 0);
    EXPECT_EQ(setup.multimediaSounds, 0);
    EXPECT_FALSE(soundInterfaceLoaded());
    // Sounds off: nothing is tried, the caller beeps.
    EXPECT_NE(playSound(file.c_str()), 0);
    // Stop Wave loads the interface whatever the setting says.
    soundLibraryName = "libSDL2_mixer-2.0.so.0";
    stopSound();
    EXPECT_TRUE(soundInterfaceLoaded());
    EXPECT_EQ(setup.multimediaSounds, 0);
}

}  // namespace
}  // namespace kv
