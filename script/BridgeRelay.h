// A pseudo-terminal standing in for a line that has no descriptor of its own
// (the built-in modem and other in-process devices), so that a session can
// still be handed a device by number. The session gets the slave; two
// threads carry the bytes between the master and the line.
//
// While the program itself works the line for the session (a transfer or a
// dial the script asked for), the relay stops reading the line, so the two
// never take each other's bytes.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kv {

class Line;

class LineRelay {
public:
    LineRelay() = default;
    ~LineRelay() { stop(); }
    LineRelay(const LineRelay&) = delete;
    LineRelay& operator=(const LineRelay&) = delete;

    // Opens the pseudo-terminal and starts relaying; returns the slave's
    // descriptor (kept open by the relay until stop), or -1.
    int start(Line* line);
    // Stops reading the line, delivers what the session wrote and not yet
    // sent, ends the threads and closes both ends. Returns what the relay took
    // from the line that the session never read (the host's answer to the
    // session's last words, typically), so the program can show it; bytes
    // the line still holds stay on it.
    std::string stop();
    // Returns once the relay is no longer reading the line.
    void pause();
    void resume();
    // While paused: takes back what the relay carried from the line that the
    // session has not read yet, and puts bytes back in front of what the
    // session reads next.
    std::string takeUnread();
    void giveBack(const std::string& bytes);
    Line* line() const { return line_; }
    bool running() const { return master_ >= 0; }

private:
    void fromLine();
    void toLine();
    bool deliverToLine();

    Line* line_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::string unsent_;  // taken from the line, not yet in the pseudo-terminal
    std::mutex reading_;  // held while the relay reads the line and hands the bytes on
    std::thread fromLine_;
    std::thread toLine_;
};

// The relay of the running session, if its line needed one: the request
// server pauses it while the program uses the line and the reply resumes it.
// For a transfer the bytes the relay took from the line and the session never
// read (a sender's first header that arrived while the script asked for the
// download) go to the protocol first: until the reply, the port's line hands
// them out before its own; what the protocol left goes back to the session.
void pauseSessionRelay();
void pauseSessionRelayForTransfer();
void resumeSessionRelay();
void setSessionRelay(LineRelay* relay);

}  // namespace kv
