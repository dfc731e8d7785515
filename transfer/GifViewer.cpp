#include "transfer/GifViewer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"

namespace kv {

GifViewerHooks gifViewerHooks;
int gifFirstReadWaitMs = 2000;
int gifShowCompleteMs = 5000;

namespace {

std::atomic<int> viewersRunning{0};
std::atomic<bool> windowOpen{false};
// From the start of a viewer until its window is open or will not be: the
// transfer finishing meanwhile waits for the window too.
std::atomic<bool> windowPending{false};
Event windowClosed;

// The reader's side of the feed: the block being read and whether any came.
struct FeedReader {
    std::uint8_t* block = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool anyArrived = false;
    bool waited = false;
} reader;

void resetReader() {
    std::free(reader.block);
    reader = FeedReader{};
}

// Takes the next block once the feeder has delivered the one after it, or the
// end. The wait is sliced so that a feed given up by the viewer ends it.
bool nextBlock() {
    gifFeed.data.reset();
    std::free(reader.block);
    reader.block = nullptr;
    reader.size = reader.pos = 0;
    if (!gifFeed.slotFull) return false;
    reader.block = gifFeed.slot;
    reader.size = gifFeed.slotSize;
    gifFeed.slot = nullptr;
    gifFeed.slotFull = false;
    reader.anyArrived = true;
    gifFeed.ready.post();
    while (!gifFeed.data.waitFor(200)) {
        if (!gifFeed.feeding) break;
    }
    return true;
}

void report(const char* text) {
    windowPending = false;
    gifFeed.feeding = false;
    gifFeed.ready.post();
    ShowTransferMessage(text);
}

}  // namespace

int GifFeedRead(std::uint8_t* buf, int n) {
    if (!reader.anyArrived && !reader.waited) {
        reader.waited = true;
        TransferSleep(gifFirstReadWaitMs);
    }
    int got = 0;
    while (got < n) {
        if (reader.pos >= reader.size) {
            if (!nextBlock()) return -1;
            continue;
        }
        std::size_t take = std::min(reader.size - reader.pos, static_cast<std::size_t>(n - got));
        std::memcpy(buf + got, reader.block + reader.pos, take);
        reader.pos += take;
        got += static_cast<int>(take);
    }
    return got;
}

void GifViewerThread(std::string path) {
    resetReader();
    GifRead read = [](std::uint8_t* buf, int n) { return GifFeedRead(buf, n); };
    auto image = std::make_unique<GifImage>();
    if (!GifParseHeader(read, *image)) {
        report("Gif Header Error");
        resetReader();
        return;
    }
    std::uint8_t entries[4 * 256];
    GifColourEntries(*image, entries);
    std::size_t stride = GifStride(*image);
    std::size_t size = stride * static_cast<std::size_t>(image->height);
    auto* buffer = stride ? static_cast<std::uint8_t*>(std::calloc(size, 1)) : nullptr;
    if (!buffer) {
        report("Gif Memory Error");
        resetReader();
        return;
    }
    std::uint32_t background = 0, foreground = 0;
    GifPaintColours(*image, background, foreground);
    std::string title = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    windowClosed.reset();
    bool shown = gifViewerHooks.openWindow &&
                 gifViewerHooks.openWindow(title, *image, entries, background, foreground);
    windowOpen = shown;
    windowPending = false;

    auto refresh = [&] {
        if (windowOpen && gifViewerHooks.showRows) gifViewerHooks.showRows(buffer, size);
    };
    std::thread decoder([&] {
        refresh();
        GifDecode(read, *image, buffer, refresh);
        refresh();
        // The finished picture stays up for a while unless the window went first.
        if (windowOpen && !windowClosed.waitFor(gifShowCompleteMs) && gifViewerHooks.closeWindow)
            gifViewerHooks.closeWindow();
    });
    if (shown) {
        // The window decides: once it is gone the feed ends for the rest of the
        // transfer, and the decoder stops at its next read.
        if (gifViewerHooks.waitWindowClosed) gifViewerHooks.waitWindowClosed();
        windowOpen = false;
        windowClosed.post();
        gifFeed.feeding = false;
        gifFeed.ready.post();
        decoder.join();
    } else {
        decoder.join();
        gifFeed.feeding = false;
        gifFeed.ready.post();
    }
    resetReader();
    std::free(buffer);
}

void StartGifViewer(const char* path) {
    ++viewersRunning;
    windowPending = true;
    std::string name = path ? path : "";
    std::thread([name] {
        GifViewerThread(name);
        --viewersRunning;
    }).detach();
}

bool GifViewerWindowExists() { return windowOpen || windowPending; }

void QuitGifViewer() {
    if (windowOpen && gifViewerHooks.closeWindow) gifViewerHooks.closeWindow();
}

bool GifViewerRunning() { return viewersRunning > 0; }

void RegisterGifViewer() {
    transferHooks.startGifViewer = StartGifViewer;
    transferHooks.gifViewerWindowExists = GifViewerWindowExists;
    transferHooks.quitGifViewer = QuitGifViewer;
}

}  // namespace kv
