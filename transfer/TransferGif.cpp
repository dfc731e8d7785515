// The feeder side of the GIF feed: while a ".gif" file is received with viewing
// on, every block written to the file is also handed to the viewer thread.
#include <cstdlib>
#include <cstring>

#include "config/Setup.h"
#include "transfer/Transfer.h"
#include "transfer/TransferHooks.h"

namespace kv {

GifFeedState gifFeed;

namespace {

bool endsInGif(const char* path) {
    std::size_t n = std::strlen(path);
    if (n < 4) return false;
    const char* e = path + n - 4;
    return e[0] == '.' && (e[1] == 'g' || e[1] == 'G') && (e[2] == 'i' || e[2] == 'I') &&
           (e[3] == 'f' || e[3] == 'F');
}

void dropSlot() {
    if (gifFeed.slotFull.exchange(false)) {
        std::free(gifFeed.slot);
    }
    gifFeed.slot = nullptr;
    gifFeed.slotSize = 0;
}

}  // namespace

void GifFeedStart(const char* path) {
    dropSlot();
    gifFeed.feeding = false;
    if (!path || !setup.viewGifDuringTransfer || !endsInGif(path) || !transferHooks.startGifViewer)
        return;
    gifFeed.ready.post();
    gifFeed.data.post();
    gifFeed.feeding = true;
    transferHooks.startGifViewer(path);
}

int GifFeedWrite(std::FILE* file, const std::uint8_t* data, std::size_t n, bool written) {
    if (gifFeed.feeding) {
        // The viewer posts ready when it has taken the slot, or when it stops;
        // a cancelled transfer does not wait for it.
        while (gifFeed.feeding && !gifFeed.ready.waitFor(200) && !transferRequest.abortRequested) {}
        if (gifFeed.feeding && gifFeed.ready.isPosted()) {
            auto* block = static_cast<std::uint8_t*>(std::malloc(n + 1));
            if (!block) {
                gifFeed.feeding = false;
                gifFeed.slotSize = 0;
            } else {
                std::memcpy(block, data, n);
                gifFeed.slot = block;
                gifFeed.slotSize = n;
                gifFeed.slotFull = true;
                gifFeed.ready.reset();
            }
            gifFeed.data.post();
        }
    }
    if (!written) return 0;
    if (!file) return -1;
    std::size_t put = n ? std::fwrite(data, 1, n, file) : 0;
    return put == n ? 0 : -1;
}

void GifFeedFinish() {
    if (!gifFeed.feeding) return;
    // The viewer shows the finished picture for a while; the transfer waits for its window.
    do {
        gifFeed.data.post();
        TransferSleep(1000);
    } while (transferHooks.gifViewerWindowExists && transferHooks.gifViewerWindowExists());
    gifFeed.feeding = false;
}

void GifFeedAbort() {
    if (!gifFeed.feeding) return;
    gifFeed.data.post();
    if (transferHooks.quitGifViewer) transferHooks.quitGifViewer();
    gifFeed.feeding = false;
}

}  // namespace kv
