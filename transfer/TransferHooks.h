// The places where the transfer framework reaches other subsystems that are
// set up at start-up: the call log, the dialing entry, the dialogs of the hub,
// the REXX bridge, sounds, the main frame and the GIF viewer. Every hook may be
// left empty; the framework then does without that service.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <atomic>

#include "platform/Event.h"

namespace kv {

struct TransferHooks {
    // The "Enter File Name" dialog: fills name (at most size - 1 characters);
    // returns 1 on OK, 0 on Cancel.
    int (*enterFileName)(char* name, std::size_t size) = nullptr;
    // The "IND$FILE File Names" dialog: fills both names; 1 on OK, 0 on Cancel.
    int (*indFileNames)(char* pcName, char* hostName, std::size_t size) = nullptr;
    // The file dialog: title, initial pattern (directory + "*"), multiple selection;
    // returns the chosen full names, empty when cancelled.
    std::vector<std::string> (*fileDialog)(const std::string& title, const std::string& initialPattern,
                                           bool multiple) = nullptr;
    // A running REXX script gets the worker's result as decimal text + NUL.
    bool (*rexxBridgeActive)() = nullptr;
    void (*rexxWriteResult)(const char* text, std::size_t lengthWithNul) = nullptr;
    // Plays a sound file; returns true when it was played.
    bool (*playSound)(const char* file) = nullptr;
    // Shows or hides the main frame window (hide during transfer).
    void (*showMainFrame)(bool visible) = nullptr;
    // Forces a repaint of the terminal after the statistics window appears.
    void (*repaintTerminal)() = nullptr;
    // Clears the B+ counters when the packet line settings are switched on.
    void (*clearCisBCounters)() = nullptr;
    // GIF viewer: started with the path on its own thread; whether its window
    // still exists; asks it to quit.
    void (*startGifViewer)(const char* path) = nullptr;
    bool (*gifViewerWindowExists)() = nullptr;
    void (*quitGifViewer)() = nullptr;
    // Sees every status text as the worker shows it (the headless program
    // reports them; the statistics window only ever shows the latest).
    void (*statusShown)(const char* text) = nullptr;
    // The result and file of a finished transfer, kept in view after the
    // statistics window closes (the status line shows it).
    void (*resultShown)(const char* text) = nullptr;
    // Pauses of the protocols; tests shorten them. Empty = real sleep.
    void (*sleep)(int milliseconds) = nullptr;
};
extern TransferHooks transferHooks;

// The GIF feed shared with the viewer: a one-slot hand-over. The feeder waits on
// ready, fills the slot (block allocated with std::malloc, owned by the viewer
// once taken), sets slotFull, resets ready and posts data. The viewer takes the
// slot (clears slotFull), posts ready and waits on data. The end of the feed is
// a post of data with slotFull false. The viewer clears feeding (and posts
// ready) when it stops reading.
struct GifFeedState {
    std::atomic<bool> feeding{false};
    std::uint8_t* slot = nullptr;
    std::size_t slotSize = 0;
    std::atomic<bool> slotFull{false};
    Event ready;
    Event data;
};
extern GifFeedState gifFeed;

}  // namespace kv
