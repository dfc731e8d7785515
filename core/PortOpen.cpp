// Opening and closing the device through the receive thread, and the thread's
// suspension by transfers and scripts.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/Port.h"
#include "core/PortState.h"
#include "core/Receive.h"
#include "core/ReceiveInternal.h"
#include "core/Transmit.h"
#include "platform/Devices.h"
#include "platform/NetLine.h"
#include "platform/SerialDevice.h"
#include "platform/Ui.h"
#include "platform/UiCalls.h"

namespace kv {

namespace port_detail {
namespace {
std::mutex retryMutex;
std::unique_ptr<Line> retryLine;
std::atomic<bool> threadAlive{false};

// Waits for the end of the open attempt and returns portOpen. The receive
// thread may need the user-interface thread meanwhile: a message box of the
// open is run on it (served here while it waits), and the Device Open Error
// dialog is run by the main window from its queue, so on that thread the wait
// ends with 0 as soon as the attempt waits for the dialog.
std::uint16_t waitForOpenAttempt() {
    const bool ui = isUiThread();
    bool ended = waitServingUi(openDoneEvent, [ui] { return ui && awaitingRetry.load(); });
    return ended ? portOpen.load() : 0;
}

// Owns the receive thread; at program end a thread still running is stopped.
struct ThreadHolder {
    std::thread thread;
    ~ThreadHolder() {
        if (!thread.joinable()) return;
        receiveRunning = 0;
        receiveGate().stop();
        displayDoneEvent.post();
        openRetryEvent.post();
        abandonDeviceOpens();
        thread.join();
    }
};
ThreadHolder& holder() {
    static ThreadHolder h;
    return h;
}

// The Device Open Error dialog tries the device on the user-interface thread.
// A device opens or fails at once, except a network device whose far end does
// not answer the connection: that would hold the window for the whole connect
// time-out. So each attempt runs on a thread of its own and is waited for a
// short while; one still under way then goes on, and a later attempt of the
// same device takes the line it opened.
constexpr int kRetryAttemptWaitMs = 500;

struct RetryAttempt {
    std::thread thread;
    std::string device;
    Event ended;
    std::mutex m;
    std::unique_ptr<Line> line;  // what the attempt opened (under m)

    void start(const std::string& name) {
        device = name;
        ended.reset();
        thread = std::thread([this, name] {
            auto opened = openLineByName(name.c_str());
            {
                std::lock_guard<std::mutex> g(m);
                line = std::move(opened);
            }
            ended.post();
        });
    }
    // Waits for the attempt until `until` (the user-interface thread serving
    // the calls it may make meanwhile); true once it has ended.
    bool await(std::chrono::steady_clock::time_point until) {
        if (!thread.joinable()) return true;
        waitServingUi(ended, [&] { return std::chrono::steady_clock::now() >= until; });
        if (!ended.isPosted()) return false;
        thread.join();
        return true;
    }
    std::unique_ptr<Line> take() {
        std::lock_guard<std::mutex> g(m);
        return std::move(line);
    }
    // Gives up an attempt under way and what an ended one opened.
    void drop() {
        if (thread.joinable()) {
            abandonDeviceOpens();
            waitServingUi(ended, [] {
                abandonDeviceOpens();
                return false;
            });
            thread.join();
        }
        take();
    }
    ~RetryAttempt() { drop(); }
};
RetryAttempt& retryAttempt() {
    static RetryAttempt a;
    return a;
}
bool inRetryAttempt = false;  // user-interface thread: a nested event loop may ask again
}  // namespace

SuspendGate& receiveGate() {
    static SuspendGate* gate = new SuspendGate();  // outlives the thread
    return *gate;
}

std::unique_ptr<Line> takeRetryLine() {
    std::lock_guard<std::mutex> g(retryMutex);
    return std::move(retryLine);
}

std::atomic<bool> awaitingRetry{false};

namespace {
std::atomic<bool> deviceGone{false};
std::mutex lostMutex;
std::string lostPath;   // what to open again
std::string lostName;   // the device name in use, for the messages

// While the device is gone typed keys are refused with the status text.
void setDeviceGone(bool gone) {
    deviceGone = gone;
    SetTypedKeysRefused(gone ? "Device removed" : "");
    if (deviceStateChanged) deviceStateChanged();
}
}  // namespace

bool watchLine(const std::shared_ptr<Line>& line, bool failed) {
    auto* dev = dynamic_cast<SerialDevice*>(line.get());
    if (!dev) return false;
    if (!failed && !dev->nodeVanished()) {
        static int shownLines = -1;
        int lines = dev->modemLines();
        if (lines != shownLines && deviceStateChanged) deviceStateChanged();
        shownLines = lines;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(lostMutex);
        lostPath = dev->stablePath();
        lostName = portSettings.deviceName;
    }
    // Closed (and its lock file removed) as soon as the last sender lets go of it.
    installLine(nullptr);
    setDeviceGone(true);
    deviceNotice("Device removed: " + lostName + "; waiting for it to come back");
    return true;
}

bool reopenLostDevice() {
    std::string path, name;
    {
        std::lock_guard<std::mutex> g(lostMutex);
        path = lostPath;
        name = lostName;
    }
    std::unique_ptr<Line> line = openLineByName(path);
    if (!line) return false;
    installLine(std::shared_ptr<Line>(std::move(line)));
    ApplyLineSettings(portSettings.baud, portSettings.parity, portSettings.dataBits, portSettings.stopBits);
    setDeviceGone(false);
    deviceNotice("Device back: " + name + " reopened with the same settings");
    return true;
}

void threadStarted() { threadAlive = true; }
void threadEnding() { threadAlive = false; }
}  // namespace port_detail

using namespace port_detail;

bool ReceiveThreadAlive() { return threadAlive.load(); }

void (*deviceStateChanged)() = nullptr;

bool DeviceRemoved() { return deviceGone.load(); }

std::string DeviceStatusText() { return deviceGone.load() ? "Device removed" : ""; }

bool OpenDeviceForRetry() {
    {
        // A check that found the device already holds it (and its lock): a
        // second open of the same device would be refused as busy.
        std::lock_guard<std::mutex> g(retryMutex);
        if (retryLine) return true;
    }
    if (inRetryAttempt) return false;
    inRetryAttempt = true;
    const std::string name(portSettings.deviceName, strnlen(portSettings.deviceName, sizeof portSettings.deviceName));
    RetryAttempt& a = retryAttempt();
    if (a.thread.joinable() && a.device != name) a.drop();  // the name was changed meanwhile
    if (!a.thread.joinable()) {
        a.take();
        a.start(name);
    }
    const bool ended = a.await(std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryAttemptWaitMs));
    inRetryAttempt = false;
    if (!ended) {
        const std::string url = netUrlOfDevice(name);
        setLastOpenError("Still opening " + (url.empty() ? name : url) + ": the far end has not answered yet");
        return false;
    }
    auto line = a.take();
    if (!line) return false;
    std::lock_guard<std::mutex> g(retryMutex);
    retryLine = std::move(line);
    return true;
}

std::uint16_t OpenPort(const char* name, int wait, int retry) {
    if (!name) name = portSettings.deviceName;
    if (::strcasecmp(name, portSettings.deviceName) != 0) {
        if (portOpen.load() || threadAlive.load()) ClosePort();
        std::snprintf(portSettings.deviceName, sizeof portSettings.deviceName, "%s", name);
    } else if (portOpen.load()) {
        return 1;
    }
    if (threadAlive.load()) {
        // An open of this device is already under way (e.g. waiting for the retry dialog).
        return wait ? waitForOpenAttempt() : 1;
    }
    ThreadHolder& h = holder();
    if (h.thread.joinable()) h.thread.join();  // a thread that ended after a failed open

    retryAllowed = retry ? 1 : 0;
    displayDoneEvent.reset();
    openDoneEvent.reset();
    receiveGate().restart();
    receiveRunning = 1;
    threadAlive = true;
    try {
        h.thread = std::thread(ReceiveThread);
    } catch (const std::system_error&) {
        receiveRunning = 0;
        threadAlive = false;
        ui().messageBox("Kavrix aborting", "Unable to create second thread!", MB_OK | MB_CRITICAL, 387);
        mainQueue().post(hwndClient.load(), WM_QUIT);
        return 0;
    }
    if (!wait) return 1;
    return waitForOpenAttempt();
}

int ClosePort() {
    ThreadHolder& h = holder();
    const bool running = threadAlive.load();
    if (!portOpen.load() && !running) {
        if (h.thread.joinable()) h.thread.join();
        retryAttempt().drop();
        return 0;
    }
    if (running && h.thread.joinable() && h.thread.get_id() == std::this_thread::get_id()) {
        // Called on the receive thread itself: it cannot wait for its own end.
        receiveRunning = 0;
        return 0;
    }
    if (running) openDoneEvent.reset();
    receiveRunning = 0;
    portOpen = 0;
    if (running) {
        receiveGate().stop();      // out of poll() and out of a suspension
        displayDoneEvent.post();   // out of a wait for the display
        openRetryEvent.post();     // out of a wait for the retry dialog
        // The thread may be in a message box of the open (served here), or
        // waiting for a far end that is slow to answer (given up).
        abandonDeviceOpens();
        waitServingUi(openDoneEvent, [] {
            abandonDeviceOpens();
            return false;
        });
    }
    if (h.thread.joinable()) h.thread.join();
    StopLineWriter();      // what was queued for the line goes with it
    installLine(nullptr);  // closes the descriptor once no reader is left
    retryAttempt().drop();
    takeRetryLine();
    if (deviceGone.load()) setDeviceGone(false);
    return 0;
}

void SuspendReceiveThread() {
    // The worker taking the device writes it directly: the bytes queued
    // before get their time to leave first (never waited for on the
    // user-interface thread, which only re-suspends for a running script).
    if (!isUiThread()) FlushLineQueue(kLineQueueFlushMs);
    receiveGate().suspend();
}

void ResumeReceiveThread() { receiveGate().resume(); }

}  // namespace kv
