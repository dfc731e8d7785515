// The GIF viewer started by the feed of a download: reads the received bytes,
// opens a window of the picture's size through the host's hooks, decodes on a
// thread of its own and closes the window 5 seconds after the picture is whole.
#pragma once
#include <cstdint>
#include <string>

#include "transfer/Gif.h"

namespace kv {

// What the desktop provides. All entries may be empty (no window: the picture
// is decoded, nothing is shown).
struct GifViewerHooks {
    // Creates and shows the window (titled with the file's name) for the picture;
    // false when it cannot be made.
    bool (*openWindow)(const std::string& title, const GifImage& image, const std::uint8_t* colourEntries,
                       std::uint32_t background, std::uint32_t foreground) = nullptr;
    // A copy of the bitmap rows (height * GifStride bytes, bottom-up) to show.
    void (*showRows)(const std::uint8_t* buffer, std::size_t size) = nullptr;
    // Blocks until the window has closed (F3, Close, or closeWindow).
    void (*waitWindowClosed)() = nullptr;
    // Asks the window to close (may be called from any thread).
    void (*closeWindow)() = nullptr;
};
extern GifViewerHooks gifViewerHooks;

// The viewer thread body: started by the feed with the received file's path.
void GifViewerThread(std::string path);
// Starts GifViewerThread on a thread of its own (the framework's startGifViewer hook).
void StartGifViewer(const char* path);
// Whether the viewer's window is open; asks it to close (the framework's hooks).
bool GifViewerWindowExists();
void QuitGifViewer();
// True while a viewer thread runs (tests wait for it).
bool GifViewerRunning();
// The pause before the first read finds no data, and the time the finished
// picture stays up, in milliseconds.
extern int gifFirstReadWaitMs;
extern int gifShowCompleteMs;

// One read from the feed (the viewer's only source of bytes): n bytes, or -1.
int GifFeedRead(std::uint8_t* buf, int n);
// Plugs the viewer into the transfer framework's hooks.
void RegisterGifViewer();

}  // namespace kv
