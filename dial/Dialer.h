// The dialer: the "Dialing" activity dialog that calls the entries of the
// dialing queue round and round until one connects, the response-line
// recognition, the connected steps, and the runs around it (dial from the
// directory, queue dial, a script's dial request, the carrier-loss update).
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core/Receive.h"
#include "dial/DialDirectory.h"
#include "platform/Dialog.h"

namespace kv {

// The entries to call in this dialing run, and the one being dialed.
extern std::uint16_t dialQueue[kMaxDialEntries];
extern std::uint16_t dialQueueCount;
extern std::uint16_t dialQueuePos;
// Position + 1, or 0 after the last.
void advanceDialQueue();
// Removes queue slot `pos`; later slots move down.
void removeFromDialQueue(int pos);
// Rebuilds the queue in directory order from entries in state 1 or 3, clearing
// every entry's dialAttempts; returns the count.
int buildSelectedQueue();

// The dialing dialog's next action when timer 32765 fires.
enum DialState : std::uint16_t {
    DIAL_REDIAL = 1, DIAL_NEXT = 2, DIAL_WAIT_OVER = 3, DIAL_CONNECTED = 4, DIAL_FIRST = 5,
    DIAL_WAIT_MORE = 6, DIAL_DEVICE_ERROR = 7,
};
constexpr int DIAL_TIMER = 32765;
constexpr int DIAL_COUNTDOWN_TIMER = 32764;  // once a second while the carrier is awaited
constexpr int DIAL_RESPONSES_SHOWN = 4;      // the modem's last lines the dialog shows
constexpr int DIALING_DIALOG_ID = 240;
constexpr int QUEUE_DIAL_COMMAND = 985;

// Pictures of the dialog's picture control (drawn by the desktop host).
inline constexpr char DIAL_PICTURE_IDLE[] = "dial.idle";        // resource 972
inline constexpr char DIAL_PICTURE_DIALING[] = "dial.dialing";  // resource 973

// Controls of the dialing dialog.
enum : int {
    DG_NAME = 241, DG_NUMBER = 242, DG_STATUS = 243, DG_ATTEMPT = 244, DG_PICTURE = 245,
    DG_REDIAL = 246, DG_SKIP = 247, DG_DELETE = 248, DG_CARRIER_WAIT = 249, DG_RESPONSES = 250,
    DG_CANCEL = DID_CANCEL,
};

// Where the dialer reaches other subsystems; the program fills them at
// start-up. Every hook may stay empty: the dialer then does without it (the
// defaults noted below are used).
struct DialerHooks {
    std::function<std::time_t()> now;                  // default: the system clock
    std::function<void(int milliseconds)> sleep;       // default: real sleep
    std::function<bool(const char* file)> playSound;   // true when something was played
    std::function<void()> noteBeep;                    // default: ui().beep
    // Main window: base title, show/hide, status line repaint, icon title.
    std::function<std::string()> baseTitle;            // default "Kavrix"
    std::function<void(bool visible)> showMainFrame;
    std::function<void()> repaintStatusLine;
    std::function<void()> refreshIconTitle;
    // Terminal: switch to the emulation, which loads the key map at that path.
    std::function<void(std::uint16_t emulation, const std::string& keyMapPath)> switchEmulation;
    // Cursor back into view after the directory dialog was cancelled.
    std::function<void()> cursorIntoView;
    // Scripts: release a running script's wait (its wait event), setting its
    // abort flag first when asked, so that it ends; start one (REXX by the
    // name's end, else the internal interpreter's dialog).
    std::function<void(bool setAbortFlag)> releaseScriptWait;
    std::function<void(const std::string& path, bool rexx)> startScript;
    // The script generator's pending dial name, when it is recording.
    std::function<void(const std::string& entryName)> recordDialName;
    // Sees every status text of the dialing dialog ("Dialing", "CONNECT 2400",
    // "BUSY" ...); the headless program reports them.
    std::function<void(const std::string& text)> statusShown;
    // Opens a page of the help (the directory dialog's Help button).
    std::function<bool(int panel)> showHelp;
    // The main client window that gets "Queue Dial" (985) and WM_QUIT.
    HWND mainWindow = 0;
};
extern DialerHooks dialerHooks;

class DialingDialog : public Dialog {
public:
    DialingDialog();
    void onInit() override;
    void onCommand(int id) override;
    void onTimer(int timerId) override;
    MRESULT onMessage(const Message& m) override;

    // A modem response line as the receive thread cut it (normally starting
    // with the LF that followed the previous CR).
    void responseLine(const std::string& line);

    DialState state = DIAL_FIRST;
    bool dialing = false;  // mirrors the receive thread's dialingFlag
    std::uint16_t chunksLeft = 0;
    std::uint16_t remainder = 0;
    const char* picture = DIAL_PICTURE_IDLE;
    int secondsLeft = 0;  // of the carrier wait, as the countdown shows it

private:
    DialEntry& entry();
    bool prepare();
    void applyLine();
    void sendDialString();
    void carrierWait();
    void attempt(DialState which);
    void connected(const std::string& shown, const std::string& line);
    void setDialing(bool on);
    void startTimer(int ms);
    void stopTimer();
    void status(const std::string& text);
    void showEntry();
    void showPicture(const char* name);
    void showCountdown(int seconds);
    void showResponse(const std::string& text);
    void finish(int result);
    void hangUpPause();
};

// Connect speed from a CONNECT line: the first of the listed speeds found, else 300.
unsigned long connectSpeed(const std::string& line);
// The connection announcement (message box "Connection!" or just the sound).
void announceConnection(const std::string& text);

// Runs the dialing dialog over the queue (must not be empty); 1 connected, 2 not.
int runDialingDialog();
// The "~Dial..." command: directory dialog, then the dialer, then the script.
void dialFromDirectory();
// "Queue Dial" (985): dial the entries in state 1 or 3.
void dialSelectedEntries();
// WM_USER+24: dial the queue as it stands.
void dialQueueNow();
// A script's dial request (script thread): marks the entry, posts 985 to the
// main window and waits until the dialing is over. Returns at once when the
// directory cannot be loaded, the device is not open or no entry has the name.
void scriptDialRequest(const char* entryName);
// While a script's dial request is being served.
bool scriptDialInProgress();

// Carrier loss (WM_USER+19) after `seconds` online: when an entry is connected,
// plays the no-carrier sound, closes the device when idle, updates and writes
// the entry, clears connectedEntry and the queue, then queue-dials or ends the
// program as the setup says. Returns false when no entry was connected.
bool dialCarrierLost(long seconds);
// The charge of a call: (whole minutes + 1) x rate.
double connectionCharge(long seconds, float rate);

// Completed transfer statistics of the connected entry (direction 1 upload, 2 download).
void recordEntryTransferStats(int direction, long cps);
// The protocol control id of the connected entry (0 when none), and storing one.
std::uint16_t connectedEntryProtocol();
void saveConnectedEntryProtocol(std::uint16_t controlId);

}  // namespace kv
