// The program's spine: command line and profile, setup, the windows, the
// device, the start-up action, the main loop and the shutdown in its fixed order.
#include "ui/Program.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "config/PortNames.h"
#include "config/Profile.h"
#include "config/Setup.h"
#include "core/Port.h"
#include "dial/DemoSetup.h"
#include "dial/DialDirectory.h"
#include "dial/Dialer.h"
#include "platform/NetLine.h"
#include "platform/PortDiscovery.h"
#ifdef KAVRIX_HAVE_SSH
#include "platform/SshLine.h"
#endif
#include "platform/Ui.h"
#include "platform/UiCalls.h"
#include "term/Emulator.h"
#include "term/ScreenBuffer.h"
#include "term/Terminal.h"
#include "transfer/TransferHooks.h"
#include "ui/ButtonBar.h"
#include "ui/HeadlessHost.h"
#include "ui/Help.h"
#include "ui/Hub.h"
#include "ui/MenuTable.h"
#include "ui/SmallDialogs.h"
#include "ui/StatusLine.h"
#include "ui/TerminalWindow.h"
#include "ui/Wiring.h"

namespace kv {

std::string workingDirectory;
std::string startupEntryName;
std::string keyMapFileName;
std::string programPath;
unsigned long instanceNumber = 0;
std::string instanceQueueName;

namespace {

int instanceLockFd = -1;

std::string lowerExtension(const std::string& arg) {
    std::size_t slash = arg.find_last_of("/\\");
    std::size_t dot = arg.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = arg.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string joinToWorkingDirectory(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return workingDirectory + name;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool makeDirectories(const std::string& dir) {
    for (std::size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
        std::string partial = dir.substr(0, pos);
        struct stat st {};
        if (!partial.empty() && ::stat(partial.c_str(), &st) != 0 && ::mkdir(partial.c_str(), 0700) != 0 &&
            errno != EEXIST)
            return false;
        if (pos == std::string::npos) break;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string demoWorkingDirectory() {
    auto base = [](const char* v) {
        std::string b = v;
        while (b.size() > 1 && b.back() == '/') b.pop_back();
        return b;
    };
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return base(data) + "/kavrix/demo/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return base(home) + "/.local/share/kavrix/demo/";
    return "";
}

std::string chooseWorkingDirectory(bool& firstRun) {
    firstRun = false;
    std::string dir;
    if (queryProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, dir) && !dir.empty())
        return resolveWorkingDirectory();  // the user's own directory, as recorded
    // No profile entry: a current directory that holds a setup file is the
    // user's (resolveWorkingDirectory records it). Otherwise this is the first
    // run: a demo directory of its own, recorded so later runs come back to it.
    char buf[PATH_MAX];
    std::string cwd = ::getcwd(buf, sizeof buf) ? buf : "";
    if (!cwd.empty() && cwd.back() != '/') cwd += '/';
    std::string demo = demoWorkingDirectory();
    if (cwd.empty() || fileExists(cwd + "setup.dat") || demo.empty() || !makeDirectories(demo.substr(0, demo.size() - 1)))
        return resolveWorkingDirectory();
    writeProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, demo);
    firstRun = true;
    return demo;
}

int openPrivateDirectory(const std::string& dir, std::string& problem) {
    problem.clear();
    bool created = ::mkdir(dir.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        problem = dir + " cannot be created: " + std::strerror(errno) + ".";
        return -1;
    }
    // O_NOFOLLOW: a symbolic link in its place (made by someone else to point
    // this program elsewhere) fails to open instead of being followed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st;
        bool link = ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        problem = dir + (link ? " is a symbolic link, not a directory of its own." : " is not a directory.");
        return -1;
    }
    if (created) ::fchmod(fd, 0700);  // the umask may have taken bits away
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        problem = dir + " is not a directory.";
    } else if (st.st_uid != ::geteuid()) {
        problem = dir + " belongs to another user.";
    } else if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        problem = dir + " can be reached by other users (mode " + mode + ", 0700 is needed).";
    }
    if (!problem.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string instanceLockDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? std::string(runtime) + "/kavrix" : "/tmp/kavrix-" + std::to_string(::getuid());
}

// Takes the first free instance number: KV0, KV1 ... Each running program
// holds a lock on its number's file, so a number left by a program that
// ended without cleaning up is free again.
void createInstanceQueue() {
    std::string problem;
    int dirFd = openPrivateDirectory(instanceLockDirectory(), problem);
    if (dirFd < 0) {
        // Files in a directory another user controls could be swapped under
        // this program: run as instance 0 without a lock file.
        ui().messageBox("Kavrix", problem + " The program runs without its instance lock; a second copy may take the same number.",
                        MB_OK | MB_WARNING | MB_MOVEABLE, 178);
        instanceNumber = 0;
    }
    for (unsigned long n = 0; dirFd >= 0 && n < 1000; ++n) {
        std::string name = "KV" + std::to_string(n) + ".QUE";
        int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) break;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            instanceLockFd = fd;
            instanceNumber = n;
            break;
        }
        ::close(fd);
    }
    if (dirFd >= 0) ::close(dirFd);
    char name[64];
    std::snprintf(name, sizeof name, "\\QUEUES\\KAVRIX\\KV%lu.QUE", instanceNumber);
    instanceQueueName = name;
}

void closeInstanceQueue() {
    if (instanceLockFd >= 0) ::close(instanceLockFd);
    instanceLockFd = -1;
}

namespace {

// The terminal window's creation steps that reach other subsystems.
void terminalCreation() {
    StartTerminal(setup.emulation);
    setDialWorkingDirectory(workingDirectory);
    loadDirectory();
    normalizeSelections(startupEntryName.c_str());
    baseTitle() = "Kavrix";
    ui().setTitle(baseTitle());
    if (setup.callLogging) mainQueue().send(hubHwnd, WM_COMMAND, CMD_START_LOGGING);
    else {
        setMenuItemEnabled(CMD_START_LOGGING, true);
        setMenuItemEnabled(CMD_CANCEL_LOGGING, false);
    }
    setMenuItemChecked(CMD_CHAT, setup.chatMode != 0);
    wireTerminalCreated();
}

}  // namespace

void showAbortMessage(HWND owner, const std::string& text) {
    ui().messageBox("Kavrix aborting", text, MB_OK | MB_CRITICAL, 0);
    if (owner) mainQueue().post(owner, WM_QUIT);
}

// The demo directory was made by this start: the terminal says what to do.
bool demoFirstStart = false;

// A script named on the command line, whole: the setup field holds 79
// characters, a path opened from the desktop may be longer.
std::string commandLineScript;

void readCommandLine(const ProgramOptions& options) {
    startupEntryName.clear();
    usePortAliases();
    bool demoDirectory = false;
    if (!options.workingDirectory.empty()) {
        workingDirectory = options.workingDirectory;
        if (workingDirectory.back() != '/') workingDirectory += '/';
    } else {
        workingDirectory = chooseWorkingDirectory(demoDirectory);
    }
    if (workingDirectory.empty() || workingDirectory.back() != '/') workingDirectory += '/';
    setupFileName = workingDirectory;
    setText(setup.scriptPath, workingDirectory);
    setText(setup.capturePath, workingDirectory);
    setText(setup.uploadPath, workingDirectory);
    bool setupGiven = false, entryNamed = false, setupCreated = false;
    std::string script;
    for (const std::string& arg : options.args) {
        std::string ext = lowerExtension(arg);
        if (ext == ".dat") {
            setupFileName = joinToWorkingDirectory(arg);
            setupCreated = !fileExists(setupFileName);
            loadSetup();
            setupGiven = true;
        } else if (ext == ".cmd" || ext == ".exe" || ext == ".scr") {
            script = arg;
        } else {
            startupEntryName = arg.substr(0, sizeof(DialEntry::name) - 1);
            entryNamed = true;
        }
    }
    if (!setupGiven) {
        setupFileName = workingDirectory + "setup.dat";
        setupCreated = !fileExists(setupFileName);
        loadSetup();
    }
    // The built-in modem and the demo host are there at every start; the demo
    // directory's first run also makes the built-in modem the device.
    demoFirstStart = demoDirectory && setupCreated;
    prepareDemoWorkingDirectory(workingDirectory, demoFirstStart);
    if (entryNamed) setup.dialAutoSelectedAtStart = 1;
    commandLineScript = script;
    if (!script.empty()) setText(setup.startupScript, script);
    setDialWorkingDirectory(workingDirectory);
    switch (setup.emulation) {
    case EMULATION_VT220: keyMapFileName = workingDirectory + getText(setup.keyMapVt220); break;
    case EMULATION_VT100: keyMapFileName = workingDirectory + getText(setup.keyMapVt100); break;
    case EMULATION_TTY: keyMapFileName = workingDirectory + getText(setup.keyMapTty); break;
    case EMULATION_ANSI: keyMapFileName = workingDirectory + getText(setup.keyMapAnsi); break;
    default: keyMapFileName = workingDirectory; break;
    }
    // A network URL is kept for this run under a short device name.
    std::string device = options.device;
    if (isNetUrl(device) && (device = registerNetUrlDevice(device)).empty())
        std::fprintf(stderr, "kavrix: not a network address (SCHEME://HOST[:PORT]): %s\n", options.device.c_str());
    else if (!device.empty() && !setDeviceOverride(device))
        std::fprintf(stderr, "kavrix: no short name could be kept for the device %s in %s\n", options.device.c_str(),
                     profileFilePath().c_str());
#ifdef KAVRIX_HAVE_SSH
    // An SSH host key not in known_hosts is asked about; headless a new key is
    // taken only with --accept-new-host-keys and a changed one never.
    const bool acceptNew = options.acceptNewHostKeys;
    setSshHostKeyQuestion([acceptNew](const std::string& text, bool changed) {
        if (ui().headless()) {
            std::fprintf(stderr, "kavrix: %s %s\n", text.c_str(), acceptNew && !changed ? "Yes" : "No");
            return acceptNew && !changed;
        }
        return ui().messageBox("SSH host key", text, MB_YESNO | MB_WARNING, 387) == MBID_YES;
    });
    // A password (or another answer of a keyboard-interactive login) is asked
    // for in the password dialog; headless, where nobody answers dialogs, it
    // comes from the SSH_ASKPASS program when one is named.
    setSshPasswordSource([](const std::string& prompt, std::string& password, bool hidden) {
        return ui().headless() ? askpassPassword(prompt, password) : askPassword(prompt, password, hidden);
    });
#endif
    // What a telnet server learns of the terminal: the emulation's terminfo name and the page size.
    setTelnetTerminalSource([] {
        TelnetTerminal t;
        switch (setup.emulation) {
        case EMULATION_ANSI: t.type = "ansi"; t.rows = 25; break;
        case EMULATION_VT100: t.type = "vt100"; break;
        case EMULATION_VT220: t.type = "vt220"; break;
        default: t.type = "dumb"; break;
        }
        t.columns = screen.displayLastColumn + 1;
        return t;
    });
}

int runProgram(Shell& shell, const ProgramOptions& options) {
    // 1. Command line and profile.
    readCommandLine(options);
    logDirectory() = workingDirectory;
    // 2. Window system start. This thread runs the windows: waits of it for a
    // worker serve what the worker needs of it (platform/UiCalls.h).
    setUi(&shell.host());
    setUiThread();
    if (!setupProblem.empty()) {
        ui().messageBox("Kavrix Setup", setupProblem, MB_OK | MB_WARNING | MB_MOVEABLE, 178);
        setupProblem.clear();
    }
    // 3. Window creation.
    showWaitPointer();
    wireEvents();
    createInstanceQueue();
    copyLineSettings(true);
    createHelpInstance(programPath, workingDirectory);
    hubHooks.showHelp = [&shell](int panel) { return shell.showHelp(helpDirectory(), panel); };
    hubHooks.setMainWindowVisible = [&shell](bool visible) { shell.setMainWindowVisible(visible); };
    hubHooks.queryMainWindowPosition = [&shell] {
        FramePlacement p = shell.mainWindowPlacement();
        WindowSlot slot{};
        slot.flags = p.flags;
        slot.x = p.x;
        slot.y = p.y;
        slot.cx = p.cx;
        slot.cy = p.cy;
        return slot;
    };
    hubHooks.layout = [&shell] {
        reservedStatusHeight = setup.statusLine ? statusLineHeight : 0;
        shell.layout(reservedStatusHeight);
    };
    WindowSlot slot{};
    FramePlacement placement;
    if (loadWindowSlot(SLOT_MAIN, slot)) placement = FramePlacement{true, slot.x, slot.y, slot.cx, slot.cy, slot.flags};
    wireSubsystems();
    HWND hub = createHubWindow();
    if (!shell.createMainWindow(hub)) {
        showArrowPointer();
        showAbortMessage(0, "Unable to create frame window!");
        destroyHubWindow();
        closeInstanceQueue();
        setUi(nullptr);
        return 1;
    }
    showArrowPointer();
    shell.showMainWindow(placement);
    TerminalWindow& terminal = terminalWindow();
    terminal.create();
    wireTerminalWindow(terminal.hwnd(), hub);
    if (!shell.createTerminalWindow(terminal)) {
        showAbortMessage(0, "Unable to create client window!");
        terminal.destroy();
        destroyHubWindow();
        closeInstanceQueue();
        setUi(nullptr);
        return 1;
    }
    terminalCreation();
    shell.createButtonBar();
    InitStatusLine(32);
    statusLineHeight = shell.statusLineHeight();
    if (hubHooks.layout) hubHooks.layout();
    copyLineSettings(false);
    postDisplayDone();
    if (demoFirstStart) {
        const std::string welcome = demoWelcomeText();
        FeedReceived(reinterpret_cast<const std::uint8_t*>(welcome.data()), welcome.size());
    }
    if (!setup.closeDeviceWhenIdle) {
        openDevice(setup.deviceName);
        bool dialing = false;
        if (setup.dialAutoSelectedAtStart && buildSelectedQueue() > 0) {
            ui().startTimer(hub, TIMER_STARTUP_DIAL, 3000);
            dialing = true;
        }
        if (!dialing) {
            std::string script = commandLineScript.empty() ? getText(setup.startupScript) : commandLineScript;
            std::string path = script.empty() ? std::string()
                               : (script[0] == '/' ? script : getText(setup.scriptPath) + script);
            if (!path.empty() && fileExists(path)) {
                setStartupScriptName(path);
                mainQueue().post(hub, WMU_RUN_STARTUP_SCRIPT);
            }
        }
    }
    wireFtpLoad();

    // 5. Main loop.
    shell.runMainLoop();
    if (!options.dumpScreenFile.empty()) {
        std::ofstream out(options.dumpScreenFile, std::ios::binary | std::ios::trunc);
        out << dumpScreenText();
    }

    // 6. Shutdown.
    if (hubHooks.freeKeyMap) hubHooks.freeKeyMap();
    destroyHelpInstance();
    wireKillTransfer();
    destroyHubWindow();
    terminal.destroy();
    shell.destroyWindows();
    closeInstanceQueue();
    HangUpAtExit();
    wireFtpUnload();
    unwireSubsystems();
    hubHooks = HubHooks{};  // they refer to the shell, which ends with this call
    clearUiThread();
    setUi(nullptr);
    return 0;
}

bool parseProgramOptions(int argc, char** argv, ProgramOptions& out, std::string& error) {
    out = ProgramOptions{};
    if (argc > 0 && argv[0]) programPath = argv[0];
    if (FILE* f = std::fopen("/proc/self/exe", "rb")) {
        std::fclose(f);
        char buf[4096];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) programPath.assign(buf, static_cast<std::size_t>(n));
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--headless") {
            out.headless = true;
        } else if (a == "--quit-after") {
            if (!value(v)) return false;
            char* end = nullptr;
            long s = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || s < 0 || s > 86400 * 365) {
                error = "--quit-after needs a number of seconds";
                return false;
            }
            out.quitAfterSeconds = static_cast<int>(s);
        } else if (a == "--dump-screen") {
            if (!value(out.dumpScreenFile)) return false;
        } else if (a == "--device") {
            if (!value(out.device)) return false;
        } else if (a == "--accept-new-host-keys") {
            out.acceptNewHostKeys = true;
        } else if (a == "--working-directory") {
            if (!value(out.workingDirectory)) return false;
        } else if (a == "--list-ports") {
            out.listPorts = true;
        } else if (a == "--help") {
            error = "";
            return false;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            error = "unknown option " + a;
            return false;
        } else {
            out.args.push_back(a);
        }
    }
    return true;
}

std::string programUsage() {
    return "usage: kavrix [--headless] [--quit-after SECONDS] [--dump-screen FILE] [--device PATH|URL]\n"
           "              [--accept-new-host-keys] [--working-directory DIR] [SETUP.dat] [SCRIPT.scr|.cmd|.exe] [ENTRY]\n"
           "       kavrix --list-ports\n";
}


int listPorts(std::FILE* out) {
    std::vector<PortInfo> ports = discoverPorts();
    if (ports.empty()) std::fputs("No serial ports found.\n", out);
    for (const PortInfo& p : ports) {
        std::string line = p.description();
        if (!p.byId.empty()) line += "  " + p.byId;
        std::fprintf(out, "%s\n", line.c_str());
    }
    return 0;
}

namespace {
HeadlessHost* statusReportHost = nullptr;
}

int runHeadless(const ProgramOptions& options) {
    HeadlessShell shell(options);
    // What the dialing dialog and the transfer window show goes to the report.
    statusReportHost = static_cast<HeadlessHost*>(&shell.host());
    dialerHooks.statusShown = [](const std::string& text) {
        if (statusReportHost) statusReportHost->note("dialing: " + text);
    };
    transferHooks.statusShown = [](const char* text) {
        if (statusReportHost && text && *text) statusReportHost->note(std::string("transfer: ") + text);
    };
    int rc = runProgram(shell, options);
    dialerHooks.statusShown = nullptr;
    transferHooks.statusShown = nullptr;
    statusReportHost = nullptr;
    return rc;
}

}  // namespace kv
