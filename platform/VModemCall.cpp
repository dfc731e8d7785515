// The built-in modem's calls: reaching a target (TCP, a local program, an
// in-process service), carrying data both ways (telnet on tcp: calls), the
// "+++" guard time, ringing, and hanging up.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/NetLine.h"
#include "platform/VModem.h"

namespace kv {

namespace {

std::mutex serviceMutex;
std::map<std::string, VModemService>& services() {
    static std::map<std::string, VModemService> s;
    return s;
}

// Tested before a receive and not during it, so the queue can pass this mark by one chunk.
constexpr std::size_t kRxLimit = 64 * 1024;

void setNonBlocking(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// The negative pid addresses the child's whole process group, so programs started by the shell end
// with it. The group gets up to 50 * 10 ms, half a second, to finish after SIGTERM before SIGKILL;
// waitpid collects the child either way, so no zombie remains.
void endChild(int pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

void registerVModemService(const std::string& name, VModemService service) {
    std::lock_guard<std::mutex> g(serviceMutex);
    // Registering an empty function removes the name; a name already present is replaced.
    if (service) services()[name] = std::move(service);
    else services().erase(name);
}

// The caller holds writeMutex_ and m_, in that order, so no send is using the descriptor as it is
// closed.
void VModem::hangUpLocked(bool report) {
    // Noted first, because the steps below clear the very state that tells whether there was a
    // call to report.
    bool call = fd_ >= 0 || mode_ == Mode::Dialing;
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    if (childPid_ > 0) {
        endChild(childPid_);
        childPid_ = -1;
    }
    if (mode_ == Mode::Dialing) abortDial_ = true;
    mode_ = Mode::Command;
    plusCount_ = 0;
    telnetEngine_.reset();
    if (report && call) result(RC_NO_CARRIER);
}

bool VModem::sendToFar(const std::uint8_t* data, std::size_t n) {
    std::string out;
    int fd;
    {
        std::lock_guard<std::mutex> l(m_);
        fd = fd_;
        if (fd < 0) return false;
        // Encoding needs m_ because the telnet engine is shared with the receiving side. Sending
        // then runs without m_, so the worker can go on receiving while the far end is slow to
        // take data.
        if (telnetEngine_) out = telnetEngine_->encode(data, n);
        else out.assign(reinterpret_cast<const char*>(data), n);
    }
    std::size_t done = 0;
    int idle = 0;
    while (done < out.size() && !stop_) {
        // MSG_NOSIGNAL turns a closed far end into an error return instead of a SIGPIPE that could
        // end the process.
        ssize_t k = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (k > 0) { done += static_cast<std::size_t>(k); idle = 0; continue; }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) == 0 && ++idle > 300) return false;  // 30 s without progress
            continue;
        }
        return false;
    }
    return true;
}

void VModem::receiveFromFar(const std::uint8_t* data, std::size_t n) {
    std::string reply;
    if (telnetEngine_) {
        std::string bytes;
        telnetEngine_->receive(data, n, bytes, reply);
        rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    } else {
        rx_.insert(rx_.end(), data, data + n);
    }
    rxCv_.notify_all();
    // The caller holds m_, so a telnet reply is sent without waiting; blocking here would stall
    // every other use of the modem.
    if (!reply.empty() && fd_ >= 0) ::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Must be called without m_, which it locks itself to read S7 and to store the child's pid. On
// false, failure holds the result code to report.
bool VModem::connectTarget(const VModemTarget& target, int& fd, Result& failure) {
    auto pause = [this](int ms) {
        // Sleeps in 20 ms slices so that an abandoned dial or the destructor need not wait for the
        // whole pause.
        for (int t = 0; t < ms && !abortDial_ && !stop_; t += 20) usleep(20000);
    };
    fd = -1;
    switch (target.kind) {
    case VModemTarget::None: pause(200); failure = RC_NO_CARRIER; return false;
    case VModemTarget::Busy: pause(200); failure = RC_BUSY; return false;
    case VModemTarget::NoAnswer: pause(500); failure = RC_NO_ANSWER; return false;
    case VModemTarget::NoCarrier: pause(200); failure = RC_NO_CARRIER; return false;
    case VModemTarget::NoDialtone: failure = RC_NO_DIALTONE; return false;
    case VModemTarget::Tcp:
        failure = RC_NO_CARRIER;
        // S7 is in seconds: the default 50 allows 50000 ms. Passing abortDial_ lets a key press or
        // a DTR drop end the attempt.
        fd = connectTcp(target.host, target.port, sRegister(7) * 1000, abortDial_);
        return fd >= 0;
    case VModemTarget::Exec: {
        failure = RC_NO_CARRIER;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        const char* cmd = target.command.c_str();
        pid_t pid = fork();
        if (pid < 0) { ::close(sv[0]); ::close(sv[1]); return false; }
        if (pid == 0) {
            setpgid(0, 0);
            // The copies on descriptors 0 and 1 do not inherit close-on-exec, so they survive
            // execl while both original socket ends are closed in the program.
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            signal(SIGPIPE, SIG_DFL);
            execl("/bin/sh", "sh", "-c", cmd, static_cast<char*>(nullptr));
            _exit(127);
        }
        // Parent and child both set the group, so it exists whichever runs first and endChild can
        // signal it.
        setpgid(pid, pid);
        ::close(sv[1]);
        setNonBlocking(sv[0]);
        fd = sv[0];
        std::lock_guard<std::mutex> l(m_);
        childPid_ = pid;
        return true;
    }
    case VModemTarget::Service: {
        failure = RC_NO_CARRIER;
        VModemService service;
        {
            // The function is copied out and called after the lock is gone, so a service may
            // itself register or remove services.
            std::lock_guard<std::mutex> g(serviceMutex);
            auto it = services().find(target.service);
            if (it != services().end()) service = it->second;
        }
        if (!service) return false;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        setNonBlocking(sv[0]);
        service(sv[1]);
        fd = sv[0];
        return true;
    }
    }
    return false;
}

void VModem::dialCall(VModemTarget target, std::string /*dialed*/) {
    int fd = -1;
    Result failure = RC_NO_CARRIER;
    // No lock is held while connecting, so write and setDtr can still abandon the dial.
    bool ok = connectTarget(target, fd, failure);
    std::lock_guard<std::mutex> w(writeMutex_);
    std::lock_guard<std::mutex> l(m_);
    // The dial may have been given up while it was connecting. The new descriptor is not yet in
    // fd_, so it must be closed here. NO CARRIER is sent only if the mode is still Dialing;
    // otherwise a hang-up has already changed it and dealt with any report.
    if (abortDial_ || mode_ != Mode::Dialing || stop_) {
        if (fd >= 0) ::close(fd);
        if (childPid_ > 0) { endChild(childPid_); childPid_ = -1; }
        if (mode_ == Mode::Dialing) {
            mode_ = Mode::Command;
            result(RC_NO_CARRIER);
        }
        return;
    }
    if (!ok) {
        mode_ = Mode::Command;
        result(failure);
        return;
    }
    fd_ = fd;
    telnetEngine_.reset();
    if (target.kind == VModemTarget::Tcp) {
        telnetEngine_ = std::make_unique<TelnetEngine>(currentTelnetTerminal());
        std::string offers = telnetEngine_->start();
        ::send(fd_, offers.data(), offers.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    mode_ = Mode::Online;
    // Starts the guard clock at the connection, so an escape cannot begin right after CONNECT.
    lastTxMs_ = nowMs();
    plusCount_ = 0;
    connectResult(target);
}

void VModem::pumpOnce() {
    int fd;
    {
        std::lock_guard<std::mutex> l(m_);
        fd = fd_;
    }
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    // Waits at most 20 ms and without m_, so commands and writes are not held up and the worker
    // soon returns to its timed duties.
    if (::poll(&p, 1, 20) <= 0) return;
    std::uint8_t buf[4096];
    ssize_t k = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (k <= 0) {
        // The far end hung up: carrier lost.
        std::lock_guard<std::mutex> w(writeMutex_);
        std::lock_guard<std::mutex> l(m_);
        // The call may have been hung up during the poll; the comparison keeps an ended call from
        // being reported again, and below it discards its late bytes.
        if (fd_ == fd) hangUpLocked(true);
        return;
    }
    std::lock_guard<std::mutex> l(m_);
    if (fd_ == fd) receiveFromFar(buf, static_cast<std::size_t>(k));
}

void VModem::worker() {
    while (!stop_) {
        std::unique_lock<std::mutex> l(m_);
        long now = nowMs();
        // The closing guard time: three escape characters and then silence, 1000 ms by default.
        // Any byte sent meanwhile changes plusCount_ in write and so cancels the escape.
        if (mode_ == Mode::Online && plusCount_ == 3 && now - plusMs_ >= s_[12] * 20L) {
            plusCount_ = 0;
            mode_ = Mode::OnlineCommand;
            result(RC_OK);
        }
        if (dialPending_) {
            dialPending_ = false;
            VModemTarget target = callTarget_;
            std::string dialed = dialText_;
            // dialCall takes writeMutex_ before m_; entering it with m_ held would deadlock.
            l.unlock();
            dialCall(target, dialed);
            continue;
        }
        if (ringing_ && fd_ < 0 && mode_ == Mode::Command && now >= nextRingMs_) {
            result(RC_RING);
            ++rings_;
            s_[1] = static_cast<std::uint8_t>(rings_);
            nextRingMs_ = now + 2000;
            // S0 of 0 leaves answering to ATA. With S0 at 2 the call is answered on the second
            // ring, about two seconds after the first.
            if (s_[0] > 0 && rings_ >= s_[0]) {
                ringing_ = false;
                mode_ = Mode::Dialing;
                abortDial_ = false;
                dialPending_ = true;
                callTarget_ = ringTarget_;
                continue;
            }
            // An unanswered call stops ringing after the tenth RING.
            if (rings_ >= 10) ringing_ = false;
        }
        // Bytes the program has not read yet hold the far end back (as flow
        // control would), so a fast sender cannot fill memory.
        if (mode_ == Mode::Online && fd_ >= 0 && rx_.size() < kRxLimit) {
            l.unlock();
            pumpOnce();
            continue;
        }
        // The short timeout is needed because the end of the guard time, the next ring and room in
        // the receive queue come about without a notification.
        workCv_.wait_for(l, std::chrono::milliseconds(20));
    }
}

}  // namespace kv
