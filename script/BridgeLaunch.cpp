// The REXX bridge's launch: pipes, session semaphore, the child process with
// the descriptors inherited by number, the wait for its end and the cleanup
// that gives the device its control block back.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "config/Setup.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "script/Bridge.h"
#include "script/BridgeRelay.h"
#include "script/Interpreter.h"
#include "script/ScriptHooks.h"
#include "transfer/TransferHooks.h"

extern char** environ;

namespace kv {

std::atomic<std::uint16_t> bridgeActive{0};
std::atomic<std::uint16_t> portOwner{0};
std::atomic<pid_t> childProcessId{0};

namespace {

constexpr std::uint32_t WMU_SCRIPT_ENDED = WM_USER + 12;
constexpr int SCRIPT_BUTTON_GROUP = 2097;

std::mutex replyMutex;
int replyWrite = -1;  // the program's end of the reply pipe while a session runs
std::mutex semaphoreMutex;
std::string semaphoreName;
sem_t* semaphore = nullptr;

std::mutex threadMutex;
std::atomic<bool> scriptThreadRunning{false};

bool endsWithNoCase(const std::string& s, const char* tail) {
    std::size_t n = std::strlen(tail);
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, tail, n) == 0;
}

bool isFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        std::string w;
        if (s[i] == '"') {
            std::size_t end = s.find('"', i + 1);
            if (end == std::string::npos) end = s.size();
            w = s.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            std::size_t end = s.find_first_of(" \t", i);
            if (end == std::string::npos) end = s.size();
            w = s.substr(i, end - i);
            i = end;
        }
        out.push_back(w);
    }
    return out;
}

// Creates the session semaphore: the first free name of the numbered series,
// initially posted.
sem_t* createSessionSemaphore(std::string& name) {
    for (unsigned n = 0; n < 10000; ++n) {
        char text[64];
        std::snprintf(text, sizeof text, "/kavrix.KV%u.SEM", n);
        sem_t* s = ::sem_open(text, O_CREAT | O_EXCL, 0600, 1);
        if (s != SEM_FAILED) {
            name = text;
            return s;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The child's environment: the function library on the loader path, and the
// read time-out the device has at the session's start.
std::vector<std::string> sessionEnvironment(unsigned readTimeout) {
    std::vector<std::string> env;
    std::string libraryDir = rexxLibraryDirectory();
    std::string oldPath;
    for (char** e = environ; e && *e; ++e) {
        std::string v = *e;
        if (v.rfind("LD_LIBRARY_PATH=", 0) == 0) { oldPath = v.substr(16); continue; }
        if (v.rfind("KAVRIX_READ_TIMEOUT=", 0) == 0) continue;
        env.push_back(v);
    }
    if (!libraryDir.empty()) oldPath = oldPath.empty() ? libraryDir : libraryDir + ":" + oldPath;
    if (!oldPath.empty()) env.push_back("LD_LIBRARY_PATH=" + oldPath);
    env.push_back("KAVRIX_READ_TIMEOUT=" + std::to_string(readTimeout));
    return env;
}

// Starts the child; returns its process id, or -errno when it could not be
// started (the executable missing, fork failing).
pid_t startChild(std::vector<std::string>& argv, std::vector<std::string>& env, const int (&inherit)[4]) {
    std::vector<char*> av = pointers(argv), ev = pointers(env);
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return -errno;
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(status[0]);
        ::close(status[1]);
        return -e;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        for (int fd : inherit) ::fcntl(fd, F_SETFD, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(av[0], av.data(), ev.data());
        int e = errno;
        ssize_t ignored = ::write(status[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(status[1]);
    int e = 0;
    ssize_t n;
    do n = ::read(status[0], &e, sizeof e); while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        ::waitpid(pid, nullptr, 0);
        return -(e ? e : ENOEXEC);
    }
    return pid;
}

}  // namespace

std::string sessionSemaphoreName() {
    std::lock_guard<std::mutex> g(semaphoreMutex);
    return semaphoreName;
}

std::vector<std::string> sessionArgv(const std::string& command, const std::vector<std::string>& values) {
    std::vector<std::string> w;
    // A command that names a file as a whole is that file (paths may hold blanks).
    if (isFile(command)) w.push_back(command);
    else w = words(command);
    std::vector<std::string> argv;
    if (!w.empty() && endsWithNoCase(w[0], "cmd")) {
        argv = {"/usr/bin/regina", absolutePath(w[0])};
        argv.insert(argv.end(), w.begin() + 1, w.end());
    } else if (!w.empty() && endsWithNoCase(w[0], "exe") && isFile(w[0]) && ::access(w[0].c_str(), X_OK) == 0) {
        argv = w;
        argv[0] = absolutePath(w[0]);
    } else {
        // The command runs as written; the values are its positional
        // parameters $1 to $6, never part of its text.
        argv = {"/bin/sh", "-c", command, "sh"};
    }
    argv.insert(argv.end(), values.begin(), values.end());
    return argv;
}

std::vector<std::string> rexxLibraryCandidates(const std::string& programDir) {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("KAVRIX_REXXLIB_DIR")) candidates.push_back(env);
    if (!programDir.empty()) {
        candidates.push_back(programDir + "../lib/kavrix");
        candidates.push_back(programDir + "../rexxlib");
        candidates.push_back(programDir.substr(0, programDir.size() - 1));
    }
#ifdef KAVRIX_REXXLIB_BUILD_DIR
    // The build tree's folder serves only programs inside that build tree: an
    // installed copy never loads libraries from where it was built.
    const std::string buildLibs = KAVRIX_REXXLIB_BUILD_DIR;
    const std::string buildTree = buildLibs.substr(0, buildLibs.rfind('/') + 1);
    if (!programDir.empty() && programDir.compare(0, buildTree.size(), buildTree) == 0)
        candidates.push_back(buildLibs);
#endif
    return candidates;
}

std::string rexxLibraryDirectory() {
    std::string programDir;
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        programDir = exe;
        programDir.erase(programDir.rfind('/') + 1);
    }
    for (const auto& c : rexxLibraryCandidates(programDir))
        if (!c.empty() && isFile(c + "/librxkvx32.so")) return absolutePath(c);
    return std::string();
}

void postSessionSemaphore() {
    std::lock_guard<std::mutex> g(semaphoreMutex);
    if (semaphore) ::sem_post(semaphore);
}

int bridgeReplyDescriptor() {
    std::lock_guard<std::mutex> g(replyMutex);
    return replyWrite;
}

void writeBridgeReply(const char* text, std::size_t lengthWithNul) {
    // A reply ends the program's own use of the line for the request.
    resumeSessionRelay();
    std::lock_guard<std::mutex> g(replyMutex);
    if (replyWrite < 0) return;
    std::size_t done = 0;
    while (done < lengthWithNul) {
        ssize_t w = ::write(replyWrite, text + done, lengthWithNul - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // the session has gone (SIGPIPE is ignored)
        done += static_cast<std::size_t>(w);
    }
}

namespace {
std::atomic<bool> sessionRunning{false};
std::atomic<bool> sessionStopped{false};  // stopChildProcess ended the session

// One session at a time: the serving threads and the reply pipe are the
// program's single bridge.
struct SessionSlot {
    bool taken;
    SessionSlot() {
        bool expected = false;
        taken = sessionRunning.compare_exchange_strong(expected, true);
    }
    ~SessionSlot() {
        if (taken) sessionRunning = false;
    }
};
}  // namespace

std::uint16_t launchSession(const char* command, int mode) {
    SessionSlot slot;
    if (!slot.taken) return 1;
    Line* line = portLine();
    if (!portOpen.load() || !line) return 1;
    // A line without a descriptor of its own (the built-in modem) reaches the
    // session through a pseudo-terminal.
    LineRelay relay;
    int device = line->fd();
    if (device < 0 && (device = relay.start(line)) < 0) return 1;
    int screen[2] = {-1, -1}, request[2] = {-1, -1}, reply[2] = {-1, -1};
    if (::pipe2(screen, O_CLOEXEC) != 0 || ::pipe2(request, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0) {
        for (int* p : {screen, request, reply}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        return 1;
    }
    // A reply written after the script has gone must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    Dcb saved{};
    bool haveDcb = QueryDcb(saved);

    sessionStopped = false;
    std::string semName;
    sem_t* sem = createSessionSemaphore(semName);
    std::uint16_t result = 0;
    if (!sem) {
        result = static_cast<std::uint16_t>(errno ? errno : 1);
    } else {
        {
            std::lock_guard<std::mutex> g(semaphoreMutex);
            semaphoreName = semName;
            semaphore = sem;
        }
        std::vector<std::string> values = {std::to_string(device), setup.deviceName, std::to_string(screen[1]),
                                           std::to_string(request[1]), std::to_string(reply[0]), semName};
        std::vector<std::string> argv = sessionArgv(command ? command : "", values);
        std::vector<std::string> env = sessionEnvironment(haveDcb ? saved.readTimeout : 100);
        int inherit[4] = {device, screen[1], request[1], reply[0]};
        pid_t pid = startChild(argv, env, inherit);
        // The child holds its ends now; the program keeps only its own, so the
        // serving threads see the end of the pipes when the session ends.
        closeFd(screen[1]);
        closeFd(request[1]);
        closeFd(reply[0]);
        if (pid < 0) {
            result = static_cast<std::uint16_t>(-pid);
        } else {
            childProcessId = pid;
            {
                std::lock_guard<std::mutex> g(replyMutex);
                replyWrite = reply[1];
            }
            if (relay.running()) setSessionRelay(&relay);
            bridgeActive = 1;
            std::thread reader, server;
            if (mode == 2) {
                reader = std::thread(screenPipeReader, screen[0]);
                server = std::thread(requestServer, request[0]);
            }
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            bridgeActive = 0;
            if (reader.joinable()) reader.join();
            if (server.joinable()) server.join();
            childProcessId = 0;
            setSessionRelay(nullptr);
            std::lock_guard<std::mutex> g(replyMutex);
            replyWrite = -1;
        }
        std::lock_guard<std::mutex> g(semaphoreMutex);
        ::sem_close(sem);
        ::sem_unlink(semName.c_str());
        semaphoreName.clear();
        semaphore = nullptr;
    }
    for (int* p : {screen, request, reply}) {
        closeFd(p[0]);
        closeFd(p[1]);
    }
    std::string unread = relay.stop();
    // After a stop (Abort, Cancel Script, the program closing) nobody waits
    // for the rest of the host's text; the terminal may already be going.
    if (!unread.empty() && !sessionStopped.load()) showReceivedText(unread);
    if (haveDcb) SetDcb(saved);
    return result;
}

void waitForDeviceOpen() {
    // A start-up script may start while the receive thread is still opening
    // the device; suspended now, that open would wait at the gate and the
    // session would find no device.
    if (!portOpen.load() && ReceiveThreadAlive()) OpenPort(nullptr, 1, 1);
}

void rexxScriptThread() {
    ++scriptDepth;
    std::string file = scriptFilePath(currentScriptName());
    waitForDeviceOpen();
    SuspendReceiveThread();
    portOwner = 2;
    if (scriptHooks.setButtonGroup) scriptHooks.setButtonGroup(SCRIPT_BUTTON_GROUP, true);
    launchSession(file.c_str(), 2);
    receiveBuffer[0] = 0;
    portOwner = 0;
    ResumeReceiveThread();
    --scriptDepth;
    if (HWND client = hwndClient.load()) mainQueue().post(client, WMU_SCRIPT_ENDED);
}

void startRexxScriptThread() {
    std::lock_guard<std::mutex> g(threadMutex);
    if (scriptThreadRunning) return;  // one session at a time
    scriptThreadRunning = true;
    // Detached: it ends with its session, and nothing waits for it but the
    // main client window's WM_USER+12.
    std::thread([] {
        rexxScriptThread();
        scriptThreadRunning = false;
    }).detach();
}

bool rexxScriptRunning() { return scriptThreadRunning.load(); }

bool sessionWasStopped() { return sessionStopped.load(); }

void stopChildProcess() {
    sessionStopped = true;
    pid_t pid = childProcessId.load();
    if (pid > 0) {
        ::kill(-pid, SIGINT);
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    if (portOwner.load() == 2) {
        Dcb d{};
        if (QueryDcb(d)) {
            d.readTimeout = 100;
            SetDcb(d);
        }
    }
}

void wireRexxBridge() {
    scriptHooks.launchSession = [](const char* command, int mode) { return launchSession(command, mode); };
    scriptHooks.stopChildProcess = [] { stopChildProcess(); };
    scriptHooks.setPortOwner = [](std::uint16_t owner) { portOwner = owner; };
    scriptHooks.startRexxScript = [] { startRexxScriptThread(); };
    transferHooks.rexxBridgeActive = [] { return bridgeActive.load() != 0; };
    transferHooks.rexxWriteResult = [](const char* text, std::size_t n) { writeBridgeReply(text, n); };
}

}  // namespace kv
