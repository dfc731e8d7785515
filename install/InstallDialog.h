// The "Kavrix Install Program" dialog: the directory and host-user fields, the
// validation of Install with its questions, the worker thread, the desktop
// entries after the file work, and Convert Dialing Directories.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install/Installer.h"
#include "platform/Dialog.h"

namespace kv {

enum : int {
    IDD_INSTALL = 100,
    IDC_INSTALL_DESTINATION = 101,
    IDC_INSTALL_SOURCE = 102,
    IDC_INSTALL_HOST = 103,
    IDC_INSTALL_BAUD = 104,
    IDC_INSTALL_STATUS = 105,
    IDC_INSTALL_FIRST = 107,
    IDC_INSTALL_LAST = 108,
    IDC_INSTALL_PASSWORD = 109,
    IDC_INSTALL_CONVERT = 111,
    IDC_INSTALL_GROUP_BAUD = 120,   // group titles
    IDC_INSTALL_GROUP_USER = 121,
    IDC_INSTALL_GROUP_MESSAGE = 122,
    IDC_INSTALL_INSTALL = DID_OK,     // "Install"
    IDC_INSTALL_EXIT = DID_CANCEL,    // "Exit"
};

// Worker to dialog: WM_USER+1 the file work has finished; WM_USER+2 mp1 is a
// status text (a std::string the dialog takes over).
constexpr std::uint32_t WMU_INSTALL_DONE = WM_USER + 1;
constexpr std::uint32_t WMU_INSTALL_STATUS = WM_USER + 2;

// The file dialog of Convert Dialing Directories: title, directory (ends in
// '/'), pattern; returns the chosen files (empty: cancelled). The desktop
// installs a real one; without it the command does nothing.
using InstallFileDialog =
    std::function<std::vector<std::string>(const std::string& title, const std::string& dir, const std::string& pattern)>;

class InstallDialog : public Dialog {
public:
    InstallDialog();
    ~InstallDialog() override;

    void onInit() override;
    void onCommand(int id) override;
    MRESULT onMessage(const Message& m) override;

    // Defaults shown on opening.
    std::string defaultSource;       // the directory of the distribution
    std::string defaultDestination;  // used when the profile has no entry
    bool storeDefaultDestination = true;  // write it to the profile when used
    int errorPauseMs = 5000;         // how long a host-file error stays shown
    InstallFileDialog fileDialog;
    // Where the libraries go when no copy is on the search path (empty: the default).
    std::string libraryDirectory;

    // Called with every status text as it is shown (the headless form prints them).
    std::function<void(const std::string&)> onStatus;

    bool running() const { return worker_.joinable(); }
    bool finished() const { return finished_; }   // the last installation ended
    const std::vector<std::string>& failedCopies() const { return failed_; }
    const InstallJob& job() const { return job_; }

private:
    void install();
    void convert();
    void stopValidation(int focus, bool alarm);
    void setStatus(const std::string& text);
    void finishInstall();

    InstallJob job_;
    std::thread worker_;
    std::vector<std::string> failed_;
    std::atomic<bool> finished_{false};
};

// The directory of the running program, ending in '/'.
std::string programDirectory();
// The default source: the program's own directory when it holds the
// distribution's files, else the shared folder of an installed tree.
std::string defaultSourceDirectory();
std::string defaultDestinationDirectory();

}  // namespace kv
