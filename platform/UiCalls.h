// Work that has to run on the user-interface thread (a message box, a dialog,
// a menu change of the desktop), asked for from any thread. A worker hands
// the call over and waits for it to have run; the user-interface thread runs
// such calls from its event loop, and also while it itself waits for a worker
// (waitServingUi), so a worker that needs it while it is being waited for
// cannot deadlock the two.
#pragma once
#include <functional>

#include "platform/Event.h"

namespace kv {

// The calling thread becomes the user-interface thread; clearUiThread ends
// that (calls still waiting are then given up).
void setUiThread();
void clearUiThread();
// True on the thread set by setUiThread (false while none is set).
bool isUiThread();
// Called whenever a call is handed over, so an event loop can be woken to run it.
void setUiCallWakeup(std::function<void()> wake);
// Runs f on the user-interface thread and returns true once it has run (at
// once when called there). False, f not run, when no user-interface thread is
// set or it ends before it takes the call: the caller then does without.
bool runOnUiThread(const std::function<void()>& f);
// The calls this thread hands over from now on are wanted only while `wanted`
// says so (nullptr: always): one not begun when it stops being wanted is
// dropped, not run (runOnUiThread then returns false). For a question whose
// asker may give it up, so that its dialog never opens after that.
void setUiCallsWanted(std::function<bool()> wanted);
// Runs the calls handed over so far (user-interface thread).
void serveUiCalls();
// Waits for e; on the user-interface thread the calls of other threads are
// served meanwhile. Returns false when stop (checked as it waits) said so first.
bool waitServingUi(Event& e, const std::function<bool()>& stop = nullptr);

}  // namespace kv
