// Print devices, continuous printing, printer-controller mode and the print thread.
#include "core/Printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "config/Setup.h"

// Sends bytes to a print device, which is either a file or a pipe into a spawned `lp`. Continuous
// printing and printer-controller mode each keep a device open between calls and drop data while
// their flag is off, whereas a single print opens a local device and closes it on return. A print
// job runs on its own thread with its own device and copies of its input; the busy flag admits one
// job at a time, and a posted message reports its end.
extern char** environ;

namespace kv {

namespace {

// Setting bit 0x20 folds ASCII upper case to lower: 'P' (0x50) becomes 'p' (0x70).
bool isDefaultPrinter(const std::string& name) {
    return name.size() == 3 && (name[0] | 0x20) == 'p' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'n';
}

// A spooler that exits early must not end the program through SIGPIPE; its
// failure shows up as a failed write instead.
void ignoreBrokenPipes() {
    // Once is enough for all threads, and a SIGPIPE handler installed elsewhere is kept.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old{};
        if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    });
}

// Starts `lp` with its standard input on a new pipe; returns the write end.
int startSpooler(const std::vector<std::string>& args, pid_t& child) {
    int fds[2];
    // Close-on-exec keeps the write end out of other children; a stray copy there would keep `lp`
    // from seeing the end of its input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    ignoreBrokenPipes();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> argv;
    // The pointers borrow from args, which must stay unchanged until the spawn returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return -1;
    }
    child = pid;
    return fds[1];
}

}  // namespace

std::vector<std::string> SpoolerArguments(const std::string& name) {
    std::vector<std::string> args{"lp", "-s"};
    // "prn" gives `lp -s`; "laser" gives `lp -s -d laser`.
    if (!isDefaultPrinter(name)) {
        args.push_back("-d");
        args.push_back(name);
    }
    return args;
}

bool PrintDevice::open(const std::string& name) {
    // Any earlier device is closed first, so a failed open leaves the object closed.
    close();
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) {
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    } else {
        fd_ = startSpooler(SpoolerArguments(name), child_);
    }
    return fd_ >= 0;
}

std::size_t PrintDevice::write(const void* data, std::size_t n) {
    if (fd_ < 0) return 0;
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    // A pipe may take only part of the data, so the loop goes on from the first unwritten byte.
    while (done < n) {
        ssize_t w = ::write(fd_, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

void PrintDevice::close() {
    // Closing the pipe comes first because it gives `lp` its end of input. The reaper gets a copy
    // of the pid since this object may be gone before the child exits.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (child_ > 0) {
        pid_t pid = child_;
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    }
    child_ = -1;
}

// --- continuous printing and printer-controller mode (window thread) ---

namespace {
PrintDevice continuousPrinter;
PrintDevice controllerPrinter;
std::atomic<bool> continuousOn{false};
std::atomic<bool> controllerOn{false};

std::atomic<bool> printBusy{false};
std::mutex jobLock;
// At exit a finished job is joined; one still writing (a spooler that stopped
// reading) is left behind so that ending the program never waits for it.
struct PrintThread {
    std::thread thread;
    // Destroying a joinable std::thread would terminate the program, so it must be joined or
    // detached here.
    ~PrintThread() {
        if (!thread.joinable()) return;
        if (printBusy) thread.detach();
        else thread.join();
    }
} printThread;
}  // namespace

int StartContinuousPrint() {
    continuousOn = continuousPrinter.open(getText(setup.printDevice));
    return continuousOn ? 1 : 0;
}

void StopContinuousPrint() {
    continuousOn = false;
    continuousPrinter.close();
}

bool ContinuousPrintActive() { return continuousOn; }

void PrintContinuous(const std::uint8_t* data, std::size_t n) {
    // A failing write is not reported; printing goes on.
    if (continuousOn) continuousPrinter.write(data, n);
}

int OpenPrinterController() {
    controllerOn = controllerPrinter.open(getText(setup.printDevice));
    return controllerOn ? 1 : 0;
}

void WritePrinterController(const std::uint8_t* data, std::size_t n) {
    if (controllerOn) controllerPrinter.write(data, n);
}

void ClosePrinterController() {
    controllerOn = false;
    controllerPrinter.close();
}

bool PrinterControllerActive() { return controllerOn; }

int PrintOnce(const std::uint8_t* data, std::size_t n) {
    PrintDevice device;
    if (!device.open(getText(setup.printDevice))) return 0;
    return device.write(data, n) == n ? 1 : 0;
}

// --- the print thread ---

namespace {
void printJob(std::vector<std::uint8_t> block, std::size_t rowLength, std::string deviceName, HWND mainWindow) {
    PrintDevice device;
    if (device.open(deviceName)) {
        std::size_t total = block.size();
        // A zero length would never advance the loop, so the block becomes one row. With 200 bytes
        // and rows of 80, the rows are 80, 80 and 40.
        if (rowLength == 0) rowLength = total;
        for (std::size_t done = 0; done < total;) {
            std::size_t row = std::min(rowLength, total - done);
            if (device.write(block.data() + done, row) == 0) break;
            device.write("\r\n", 2);
            done += row;
        }
        device.close();
    }
    block.clear();
    block.shrink_to_fit();
    // Cleared before the post so that the message's receiver can start another job. A failed open
    // ends here too.
    printBusy = false;
    mainQueue().post(mainWindow, WM_PRINT_DONE);
}
}  // namespace

int StartPrintJob(std::vector<std::uint8_t> block, std::size_t rowLength, HWND mainWindow) {
    std::lock_guard<std::mutex> g(jobLock);
    if (printBusy) return 0;
    // Assigning over a joinable std::thread would terminate the program.
    if (printThread.thread.joinable()) printThread.thread.join();  // the previous job has finished
    // Set before the thread exists, so a very short job cannot clear the flag first and leave it
    // stuck on.
    printBusy = true;
    printThread.thread = std::thread(printJob, std::move(block), rowLength, getText(setup.printDevice), mainWindow);
    return 1;
}

bool PrintBusy() { return printBusy; }

void WaitForPrintJob() {
    // Held during the whole wait, which blocks new starts; the job itself must therefore never
    // take this lock.
    std::lock_guard<std::mutex> g(jobLock);
    if (printThread.thread.joinable()) printThread.thread.join();
}

}  // namespace kv
