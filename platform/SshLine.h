// A line over SSH (libssh): an interactive shell on a pseudo-terminal of the
// far end, with the terminal type and window size of the local terminal (a
// change of that size goes to the far end as a window change).
// Authentication: the SSH agent, then the user's keys, then a password, then
// keyboard-interactive (each prompt of the server put to the password source),
// the last two when a password source is set. The host key is checked against known_hosts; an
// unknown or changed key is put to the host-key question (refused without one).
// A hang-up or the line's end during a dial ends it at once: the socket is
// shut down (ending any wait of libssh on the far end) and a question still
// open is given up (its answer, when it comes, is thrown away).
// Connected, carrier detect is on; the far end ending the session drops it;
// dropping DTR closes the session.
//
// A line made for a dialing entry starts unconnected and dials as a small
// modem does (DialCommandReader): "AT…D [USER@]HOST[:PORT]" or a bare address
// connects, answering "CONNECT rate" or "NO CARRIER" (also when the session
// ends later); any other AT command answers "OK".
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Line.h"
#include "platform/NetLine.h"

namespace kv {

struct SshAddress {
    std::string user;  // empty: the local user name
    std::string host;
    int port = 22;
};
// "ssh://[USER@]HOST[:PORT]" (the scheme in any letter case).
bool parseSshUrl(const std::string& text, SshAddress& out);

// Asked with a text naming the host and the key's fingerprint; true accepts
// (and records) the key. `changed` tells a key that differs from the one known.
void setSshHostKeyQuestion(std::function<bool(const std::string& text, bool changed)> question);
// Asked for a password, or the answer to a prompt of a keyboard-interactive
// login (never stored or logged); false when the user cancels. `hidden`:
// the answer is not to be shown as typed (false for a prompt the server
// lets echo).
void setSshPasswordSource(
    std::function<bool(const std::string& prompt, std::string& password, bool hidden)> source);

// Runs the program named by SSH_ASKPASS with the prompt as its argument and
// takes the first line it writes as the password (the way a user gives a
// password to a program without a keyboard); false when SSH_ASKPASS is not
// set or the program fails.
bool askpassPassword(const std::string& prompt, std::string& password);

class SshLine : public Line {
public:
    SshLine();
    ~SshLine() override;
    SshLine(const SshLine&) = delete;
    SshLine& operator=(const SshLine&) = delete;

    // Connects, authenticates and starts the shell; false with a reason.
    bool connect(const SshAddress& address, std::string& error);
    // Ends a connect under way on another thread at once (it fails); a dial
    // under way ends unconnected.
    void stopConnect();
    // Makes this the line of a dialing entry (before its first write).
    void dialLikeAModem() { modem_ = true; }
    void close();

    int read(std::uint8_t* buf, std::size_t n, int timeoutMs) override;
    int write(const std::uint8_t* buf, std::size_t n) override;
    int writeSome(const std::uint8_t* buf, std::size_t n, int timeoutMs) override;
    void flushInput() override {}
    void flushOutput() override {}
    void setBreak(bool on) override;
    void setDtr(bool on) override;
    bool carrierDetect() override;
    int receiveQueueCount() override;
    bool reliable() const override { return true; }

private:
    struct Session;
    int send(const std::uint8_t* buf, std::size_t n, int timeoutMs, bool& unconnected);
    void command(const std::string& line);  // m_ held
    void answer(const std::string& text);   // m_ held
    void reportSizeLocked();                // m_ held, session open
    bool modem_ = false;
    DialCommandReader commands_;
    std::string rx_;                        // modem answers not read yet
    std::thread dialer_;
    bool dialing_ = false;
    bool dialAborted_ = false;              // hung up while dialing
    // The connect under way is to end (shared with its questions, which may outlast the line).
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex cancelM_;
    int cancelFd_ = -1;                     // a second descriptor of the socket being set up (cancelM_)
    std::mutex m_;
    std::atomic<int> writersWaiting_{0};
    const int wake_;  // eventfd: a write may have taken bytes off the socket
    std::unique_ptr<Session> s_;
    bool lossToReport_ = false;
};

}  // namespace kv
