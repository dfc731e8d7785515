// The interpreter thread: statement recognition, the escapes and every statement.
#include "script/Interpreter.h"
#include "script/Bridge.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/Capture.h"
#include "core/Port.h"
#include "core/Receive.h"
#include "dial/Dialer.h"
#include "script/Options.h"
#include "script/ScriptHooks.h"

namespace kv {

ScriptHooks scriptHooks;

std::atomic<std::uint16_t> scriptAbortFlag{0};
std::atomic<std::uint16_t> scriptDepth{0};
std::atomic<std::uint8_t> scriptSleepFlag{0};
std::atomic<std::uint16_t> scriptDialing{0};
std::atomic<HWND> scriptDialogWindow{0};

namespace {

std::mutex stateMutex;
std::string nameText;
std::string lineText;

std::mutex threadMutex;
std::thread scriptThread;

constexpr std::size_t kLineSize = 255;      // scriptLine, with its NUL
constexpr std::size_t kReadSize = 300;      // a line read: at most 299 characters
constexpr int kSleepStepMs = 200;

void setLine(const std::string& text) {
    std::lock_guard<std::mutex> g(stateMutex);
    lineText = text.substr(0, kLineSize - 1);
}

void postDialog(std::uint32_t msg, MPARAM mp1 = 0) { mainQueue().post(scriptDialogWindow.load(), msg, mp1); }
void postClient(std::uint32_t msg, MPARAM mp1 = 0) { mainQueue().post(hwndClient.load(), msg, mp1); }

void showLine(const std::string& text) {
    setLine(text);
    postDialog(WMU_SCRIPT_LINE, currentScriptLine().size());
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using Statement = ScriptStatement;

// Tried in this order, each over its own length and with exact letter case.
struct Keyword {
    const char* word;
    Statement statement;
};
constexpr Keyword kKeywords[] = {
    {"wait_for", Statement::WaitFor},     {"puts", Statement::Puts},
    {"sleep", Statement::Sleep},          {"call", Statement::Call},
    {"capture_on", Statement::CaptureOn}, {"capture_off", Statement::CaptureOff},
    {"if", Statement::If},                {"shell", Statement::Shell},
    {"send_zmodem", Statement::SendZmodem}, {"exit", Statement::Exit},
    {"change_option", Statement::ChangeOption}, {"dial", Statement::Dial},
};

Statement findStatement(const char* line) {
    if (std::strncmp(line, "/*", 2) == 0) return Statement::None;
    for (const Keyword& k : kKeywords)
        if (std::strncmp(line, k.word, std::strlen(k.word)) == 0) return k.statement;
    return Statement::None;
}

// The text between the first `open` and the next `close` after it.
bool argumentBetween(const char* line, char open, char close, std::string& out) {
    const char* a = std::strchr(line, open);
    if (!a) return false;
    const char* b = std::strchr(a + 1, close);
    if (!b) return false;
    out.assign(a + 1, b);
    return true;
}

// A file named in a statement: absolute, or relative to `directory`.
std::string inDirectory(const std::string& directory, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return directory + name;
}

void waitFor(const std::string& text) {
    if (text.empty()) return;  // nothing to wait for
    std::snprintf(scriptWaitString, sizeof scriptWaitString, "%s", text.c_str());
    scriptWaitEvent.reset();
    scriptWaitFlag = 1;
    // The receive thread looks for the text as chunks arrive. Text that came
    // after the last match but before this wait began (a prompt that arrived
    // while a dial statement was finishing) is looked for here, with the
    // receive thread held so the window stays still meanwhile.
    SuspendReceiveThread();
    if (scriptWaitFlag.load() &&
        ::memmem(triggerWindow, kTriggerWindowSize - 1, scriptWaitString, std::strlen(scriptWaitString))) {
        scriptWaitFlag = 0;
        std::memset(triggerWindow, 0, sizeof triggerWindow);
        scriptWaitEvent.post();
    }
    ResumeReceiveThread();
    // Woken by the receive thread on a match, and by Skip, Abort, Cancel Script,
    // the Dial command and Queue Dial.
    scriptWaitEvent.wait();
}

void sleepStatement(long ms) {
    scriptSleepFlag = 1;
    long elapsed = 0;
    do {
        pause(kSleepStepMs);
        elapsed += kSleepStepMs;
    } while (elapsed < ms && scriptSleepFlag.load() && !scriptAbortFlag.load());
    scriptSleepFlag = 0;
}

void captureOn(const std::string& name) {
    if (CaptureActive()) return;  // a running capture stays as it is
    if (StartCapture(inDirectory(getText(setup.capturePath), name), false)) postClient(WMU_SCRIPT_CAPTURE);
}

void shellStatement(const std::string& command) {
    if (!scriptHooks.launchSession) return;
    waitForDeviceOpen();
    SuspendReceiveThread();
    if (scriptHooks.setPortOwner) scriptHooks.setPortOwner(2);
    scriptHooks.launchSession(command.c_str(), 2);
    receiveBuffer[0] = 0;
    if (scriptHooks.setPortOwner) scriptHooks.setPortOwner(0);
    ResumeReceiveThread();
}

void dialStatement(const std::string& entry) {
    scriptDialing = 1;
    scriptDialRequest(entry.c_str());
    scriptDialing = 0;
}

void execute(const ScriptLine& line) {
    Statement s = line.statement;
    switch (s) {
    case Statement::None: case Statement::If: case Statement::SendZmodem: return;
    case Statement::CaptureOff: postClient(WM_COMMAND, SCRIPT_CMD_STOP_CAPTURE); return;
    case Statement::Exit: postClient(WM_QUIT); return;
    case Statement::Sleep:
        if (line.hasArgument) sleepStatement(std::strtol(line.argument.c_str(), nullptr, 10));
        return;
    default: break;
    }
    if (!line.hasArgument) return;
    if (s == Statement::Shell) {
        shellStatement(line.argument);
        return;
    }
    std::string arg = scriptEscapes(line.argument);
    switch (s) {
    case Statement::WaitFor: waitFor(arg); break;
    case Statement::Puts: SendControlString(arg.c_str()); break;
    case Statement::Call:
        setCurrentScriptName(arg);
        runScript();
        postDialog(WMU_SCRIPT_TITLE);  // the title now shows the called script
        break;
    case Statement::CaptureOn: captureOn(arg); break;
    case Statement::ChangeOption: applyOption(arg.c_str()); break;
    case Statement::Dial: dialStatement(arg); break;
    default: break;
    }
}

void endScript() {
    setLine("");
    if (scriptDepth.fetch_sub(1) == 1) {
        postClient(WMU_SCRIPT_DONE);
        postDialog(WM_COMMAND, SCRIPT_DIALOG_FINISHED);
    }
}

}  // namespace

std::string currentScriptName() {
    std::lock_guard<std::mutex> g(stateMutex);
    return nameText;
}

void setCurrentScriptName(const std::string& name) {
    std::lock_guard<std::mutex> g(stateMutex);
    nameText = name.substr(0, 255);
}

std::string currentScriptLine() {
    std::lock_guard<std::mutex> g(stateMutex);
    return lineText;
}

bool isRexxScriptName(const std::string& name) {
    if (name.size() < 3) return false;
    const char* end = name.c_str() + name.size() - 3;
    return ::strcasecmp(end, "cmd") == 0 || ::strcasecmp(end, "exe") == 0;
}

std::string scriptFilePath(const std::string& name) { return inDirectory(getText(setup.scriptPath), name); }

std::string scriptEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = 0;
            switch (text[i + 1]) {
            case 'n': c = '\r'; break;   // CR, not LF
            case 'r': c = '\n'; break;   // LF, not CR
            case 'a': c = '\a'; break;
            case 'b': c = '\b'; break;
            case 't': c = '\t'; break;
            case 'q': c = '"'; break;    // the one character a quoted argument cannot hold
            default: break;
            }
            if (c) {
                out += c;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

ScriptLine parseScriptLine(const char* line) {
    ScriptLine l;
    l.statement = findStatement(line);
    l.hasArgument = l.statement == Statement::Sleep ? argumentBetween(line, '(', ')', l.argument)
                                                    : argumentBetween(line, '"', '"', l.argument);
    return l;
}

void runScript() {
    int depth = scriptDepth.fetch_add(1) + 1;
    if (scriptHooks.setButtonGroup) scriptHooks.setButtonGroup(kScriptButtonGroup, true);
    std::string path = scriptFilePath(currentScriptName());
    setLine("");
    scriptDialing = 0;
    if (depth > kMaxScriptDepth) {
        showLine("Scripts nested too deeply!");
        pause(1000);
        endScript();
        return;
    }
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        pause(1000);
        showLine("Cannot open script!");
        pause(1000);
        endScript();
        return;
    }
    postDialog(WMU_SCRIPT_TITLE);
    char line[kReadSize];
    while (!scriptAbortFlag.load() && std::fgets(line, sizeof line, f)) {
        std::size_t n = std::strlen(line);
        // Shown without its last character (the line end); a CR before it goes too.
        std::string shown(line, n ? n - 1 : 0);
        if (!shown.empty() && shown.back() == '\r') shown.pop_back();
        showLine(shown);
        execute(parseScriptLine(line));
    }
    std::fclose(f);
    endScript();
}

void startScriptThread() {
    std::lock_guard<std::mutex> g(threadMutex);
    if (scriptThread.joinable()) scriptThread.join();
    scriptThread = std::thread([] {
        // A script started with the program (or while the device opens) waits
        // for that open: what it sends before would go nowhere.
        if (!portOpen.load() && ReceiveThreadAlive()) OpenPort(nullptr, 1, 1);
        runScript();
    });
}

void joinEndedScriptThread() {
    std::lock_guard<std::mutex> g(threadMutex);
    if (scriptDepth.load() == 0 && scriptThread.joinable()) scriptThread.join();
}

void stopScriptThread() {
    abortScript();
    scriptSleepFlag = 0;
    std::lock_guard<std::mutex> g(threadMutex);
    if (!scriptThread.joinable()) return;
    // A statement that blocks outside the interpreter (dial, shell) may keep the
    // thread a while; it is left to end on its own after five seconds.
    for (int i = 0; i < 250 && scriptDepth.load() > 0; ++i) {
        scriptWaitEvent.post();
        pause(20);
    }
    if (scriptDepth.load() == 0) scriptThread.join();
    else scriptThread.detach();
}

void abortScript() {
    scriptAbortFlag = 1;
    scriptWaitFlag = 0;
    scriptWaitEvent.post();
}

}  // namespace kv
