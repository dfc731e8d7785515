// The install dialog's behaviour; the Qt host renders it, the headless form
// drives it with every question answered Yes.
#include "install/InstallDialog.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "config/Profile.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Checks the dialog's fields, turns them into an InstallJob and hands a copy to one worker thread
// for the file work. The worker touches no controls: it posts status texts and a closing message
// to the main queue, and onMessage turns these into control changes on the dialog's side. The
// closing message leads to finishInstall, which joins the worker and writes the desktop entries. A
// joinable worker_ marks an installation as running, so that join is also what lets Install start
// again.
constexpr const char* kWarningTitle = "Kavrix Installation Warning";
constexpr unsigned kQuestionStyle = MB_YESNO | MB_WARNING | MB_MOVEABLE;

bool hasSpace(const std::string& s) {
    // unsigned char matters: std::isspace is undefined for negative values, which the bytes of
    // UTF-8 letters can be as plain char.
    for (unsigned char c : s)
        if (std::isspace(c)) return true;
    return false;
}

// A typed directory as an absolute path: "~/" is the home directory, a
// relative name is taken from the current directory.
std::string absoluteDirectory(std::string dir) {
    // Empty means "not given" and stays so; front() below also needs at least one character.
    if (dir.empty()) return dir;
    // substr(1) drops only the tilde, so with HOME=/home/u "~/kv" becomes "/home/u/kv". A form
    // like "~bob/kv" is not expanded and counts as a relative name.
    if (dir == "~" || dir.rfind("~/", 0) == 0)
        if (const char* h = std::getenv("HOME"); h && *h) dir = std::string(h) + dir.substr(1);
    std::error_code ec;
    if (dir.front() != '/') {
        // The ".." parts are resolved by text alone, so the directory need not exist yet: "../kv"
        // typed in /home/u gives "/home/kv". On an error the name stays as typed.
        fs::path p = fs::absolute(dir, ec);
        if (!ec) dir = p.lexically_normal().string();
    }
    return withTrailingSlash(dir);
}

}  // namespace

std::string programDirectory() {
    char exe[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "./";
    exe[n] = '\0';
    std::string dir(exe);
    // The + 1 keeps the slash, because callers append file names directly:
    // "/opt/kv/kavrix-install" gives "/opt/kv/".
    return dir.substr(0, dir.rfind('/') + 1);
}

std::string defaultSourceDirectory() {
    std::string dir = programDirectory();
    std::error_code ec;
    // read.me serves as the mark of a distribution directory; when neither place has it, the
    // program's own directory is returned anyway.
    if (fs::exists(dir + "read.me", ec)) return dir;
    std::string shared = dir + "../share/kavrix/";
    // Resolving removes the ".." and the final slash, which is then put back: a program in
    // /usr/bin/ gets "/usr/share/kavrix/".
    if (fs::exists(shared + "read.me", ec)) return fs::weakly_canonical(shared, ec).string() + "/";
    return dir;
}

std::string defaultDestinationDirectory() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/kavrix/";
}

InstallDialog::InstallDialog() {
    dialogId = IDD_INSTALL;
    title = "Kavrix Install Program";
    auto entry = [&](int id, const char* label, int limit, bool password = false) {
        Control e;
        e.id = id;
        e.type = ControlType::Entry;
        e.label = label;
        e.textLimit = limit;
        e.password = password;
        add(e);
    };
    entry(IDC_INSTALL_SOURCE, "Source Directory", 255);
    entry(IDC_INSTALL_DESTINATION, "Destination directory", 255);
    entry(IDC_INSTALL_HOST, "Host Directory", 255);
    add({.id = IDC_INSTALL_GROUP_BAUD, .type = ControlType::GroupBox, .label = "Host Baud Setup"});
    Control spin;
    spin.id = IDC_INSTALL_BAUD;
    spin.type = ControlType::SpinButton;
    spin.label = "Baud Rate";
    spin.items = hostBaudRates();
    // An index into hostBaudRates(), counted from 0. Inserting a rate before "19200" means
    // changing this number and the fallback in install().
    spin.selected = 14;  // "19200"
    add(spin);
    add({.id = IDC_INSTALL_GROUP_USER, .type = ControlType::GroupBox, .label = "Host User Information"});
    entry(IDC_INSTALL_FIRST, "First Name", 39);
    entry(IDC_INSTALL_LAST, "Last Name", 39);
    entry(IDC_INSTALL_PASSWORD, "Password", 39, true);
    add({.id = IDC_INSTALL_GROUP_MESSAGE, .type = ControlType::GroupBox, .label = "Message"});
    add({.id = IDC_INSTALL_STATUS, .type = ControlType::Static, .text = "Enter Directory Names"});
    add({.id = IDC_INSTALL_INSTALL, .type = ControlType::PushButton, .label = "Install", .isDefault = true});
    add({.id = IDC_INSTALL_CONVERT, .type = ControlType::PushButton, .label = "Convert Dialing Directories"});
    add({.id = IDC_INSTALL_EXIT, .type = ControlType::PushButton, .label = "Exit"});
}

InstallDialog::~InstallDialog() {
    // Destroying a joinable std::thread ends the program, and the worker writes failed_ through
    // this, so closing the dialog waits for the file work.
    if (worker_.joinable()) worker_.join();
}

void InstallDialog::onInit() {
    ctl(IDC_INSTALL_SOURCE).text = defaultSource.empty() ? defaultSourceDirectory() : defaultSource;
    std::string dest;
    // A stored, non-empty profile entry wins over defaultDestination. The host directory follows
    // from the result: "/opt/kv" gives "/opt/kv/host/".
    if (!queryProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, dest) || dest.empty()) {
        dest = defaultDestination.empty() ? defaultDestinationDirectory() : defaultDestination;
        if (storeDefaultDestination) writeProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, dest);
    }
    ctl(IDC_INSTALL_DESTINATION).text = dest;
    ctl(IDC_INSTALL_HOST).text = withTrailingSlash(dest) + "host/";
    ctl(IDC_INSTALL_STATUS).text = "Enter Directory Names";
    focusId = IDC_INSTALL_SOURCE;
}

void InstallDialog::setStatus(const std::string& text) {
    ctl(IDC_INSTALL_STATUS).text = text;
    if (onStatus) onStatus(text);
    notifyChanged();
}

// Every refusal in install() has to leave through here, since Install was disabled at its start
// and would otherwise stay so. alarm is true for a rejected entry and false when the user declined
// a question.
void InstallDialog::stopValidation(int focus, bool alarm) {
    if (alarm) ui().beep(880, 100);
    ctl(IDC_INSTALL_INSTALL).enabled = true;
    focusId = focus;
    notifyChanged();
}

void InstallDialog::onCommand(int id) {
    if (id == IDC_INSTALL_INSTALL) install();
    else if (id == IDC_INSTALL_CONVERT) convert();
    else if (id == IDC_INSTALL_EXIT) dismiss(DID_CANCEL);
}

void InstallDialog::install() {
    if (worker_.joinable()) return;  // one installation at a time
    ctl(IDC_INSTALL_INSTALL).enabled = false;
    notifyChanged();
    InstallJob job;

    std::string dest = ctl(IDC_INSTALL_DESTINATION).text;
    if (!dest.empty()) {
        dest = absoluteDirectory(dest);
        ctl(IDC_INSTALL_DESTINATION).text = dest;
        // Stored before the remaining checks, so a refusal further down still leaves this
        // directory as the one shown at the next opening.
        writeProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, dest);
        job.mainPart = true;
    } else {
        if (ui().messageBox(kWarningTitle,
                            "Without specifying a destination directory, Kavrix will not be installed. "
                            "Do you wish to continue?",
                            kQuestionStyle, 178) != MBID_YES)
            return stopValidation(IDC_INSTALL_DESTINATION, false);
        job.mainPart = false;
    }
    std::error_code ec;
    // mainPart is tested first because an empty dest would make this look for "kavrix" in the
    // current directory. Any answer other than Yes counts as a refusal.
    if (job.mainPart && fs::exists(dest + "kavrix", ec) &&
        ui().messageBox(kWarningTitle,
                        "A version of Kavrix already exists. Installation of this version will over write the "
                        "existing version. Your phone directory and setup files will be saved. "
                        "Do you wish to continue?",
                        kQuestionStyle, 178) != MBID_YES)
        return stopValidation(IDC_INSTALL_DESTINATION, false);

    std::string source = ctl(IDC_INSTALL_SOURCE).text;
    // Needed even when both parts are declined, as the worker still copies the REXX libraries from
    // the source.
    if (source.empty()) return stopValidation(IDC_INSTALL_SOURCE, true);
    source = absoluteDirectory(source);
    ctl(IDC_INSTALL_SOURCE).text = source;

    std::string host = ctl(IDC_INSTALL_HOST).text;
    if (!host.empty()) {
        host = absoluteDirectory(host);
        ctl(IDC_INSTALL_HOST).text = host;
        // HOST.SCR names host.cmd in a quoted text that cannot hold a quote.
        if (host.find('"') != std::string::npos) {
            setStatus("The host directory cannot contain a double quote");
            return stopValidation(IDC_INSTALL_HOST, true);
        }
        job.hostPart = true;
    } else {
        if (ui().messageBox(kWarningTitle,
                            "Without specifying a host directory, the Kavrix host mode will not be installed. "
                            "Do you wish to continue?",
                            kQuestionStyle, 178) != MBID_YES)
            return stopValidation(IDC_INSTALL_HOST, false);
        job.hostPart = false;
    }

    if (job.hostPart) {
        const Control& spin = ctl(IDC_INSTALL_BAUD);
        // A selection outside the list, such as -1, falls back to entry 14. With the standard
        // list, selection 17 gives 115200.
        int i = spin.selected >= 0 && spin.selected < int(spin.items.size()) ? spin.selected : 14;
        job.hostBaud = std::strtoul(spin.items.empty() ? "19200" : spin.items[std::size_t(i)].c_str(), nullptr, 10);
        const int fields[] = {IDC_INSTALL_FIRST, IDC_INSTALL_LAST, IDC_INSTALL_PASSWORD};
        // Empty fields are looked for in all three before blanks are, and the focus goes to the
        // first one that fails.
        for (int f : fields)
            if (ctl(f).text.empty()) return stopValidation(f, true);
        // The password file separates its fields by spaces: a blank inside a
        // name or the password would shift every field after it.
        for (int f : fields)
            if (hasSpace(ctl(f).text)) {
                setStatus("Names and password cannot contain spaces");
                return stopValidation(f, true);
            }
        job.firstName = ctl(IDC_INSTALL_FIRST).text;
        job.lastName = ctl(IDC_INSTALL_LAST).text;
        job.password = ctl(IDC_INSTALL_PASSWORD).text;
    }

    job.source = source;
    job.destination = job.mainPart ? dest : std::string();
    job.host = job.hostPart ? host : std::string();
    job.libraryDirectory = libraryDirectory;
    // finishInstall uses this copy later, while the worker captures its own, so edits made in the
    // fields meanwhile affect neither.
    job_ = job;
    // Reset before the thread starts: failed_ has no lock, and the worker assigns it while
    // running. Read it only once the worker has been joined.
    failed_.clear();
    finished_ = false;
    // Copied to locals so that the thread does not read these members while the dialog may change
    // them.
    const HWND target = hwnd;
    const int pause = errorPauseMs;
    worker_ = std::thread([this, job, target, pause] {
        auto post = [target](const std::string& text) {
            // The string travels as a raw pointer in mp1. Once posted it belongs to onMessage,
            // which deletes it; if the post is refused it must be freed here.
            auto* s = new std::string(text);
            if (!mainQueue().post(target, WMU_INSTALL_STATUS, MPARAM(s))) delete s;
        };
        failed_ = runInstallWork(job, post, pause);
        // Posted last, after failed_ is set, so the join in finishInstall waits only for the
        // thread to end.
        mainQueue().post(target, WMU_INSTALL_DONE);
    });
}

MRESULT InstallDialog::onMessage(const Message& m) {
    if (m.msg == WMU_INSTALL_STATUS) {
        std::string* s = reinterpret_cast<std::string*>(m.mp1);
        if (s) setStatus(*s);
        delete s;
    } else if (m.msg == WMU_INSTALL_DONE) {
        finishInstall();
    }
    return 0;
}

void InstallDialog::finishInstall() {
    // Joining makes failed_ readable from this thread and turns running() false.
    if (worker_.joinable()) worker_.join();
    createDesktopEntries(job_, [this](const std::string& t) { setStatus(t); });
    setStatus("Installation complete!");
    ui().beep(440, 100);
    ctl(IDC_INSTALL_INSTALL).enabled = true;
    focusId = IDC_INSTALL_SOURCE;
    // Set after the desktop entries are written, so finished() does not report true while that
    // work is still going on.
    finished_ = true;
    notifyChanged();
}

// Independent of an installation: the destination field only gives the starting directory. A
// cancelled file dialog returns no files, so the loop does nothing.
void InstallDialog::convert() {
    if (!fileDialog) return;
    std::string dir = ctl(IDC_INSTALL_DESTINATION).text;
    if (!dir.empty()) dir = withTrailingSlash(dir);
    for (const auto& file : fileDialog("Kavrix Dialing Directories", dir, "*.fon")) convertDialDirectoryFile(file);
}

}  // namespace kv
