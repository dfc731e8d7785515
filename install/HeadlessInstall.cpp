// The headless form of kavrix-install.
#include "install/HeadlessInstall.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "install/InstallDialog.h"

namespace kv {

namespace {

// Answers every question Yes and prints it, so a scripted installation shows
// what it agreed to.
class YesHost : public UiHost {
public:
    // Yes is returned whatever buttons were asked for. The text goes to stderr, which keeps stdout
    // for status texts and conversion results.
    int messageBox(const std::string& caption, const std::string& text, unsigned, int) override {
        std::fprintf(stderr, "kavrix-install: %s: %s [Yes]\n", caption.c_str(), text.c_str());
        return MBID_YES;
    }
    // Nobody can fill in a nested dialog, so it is closed as cancelled at once and the caller does
    // not wait.
    int runDialog(Dialog& d) override {
        d.dismiss(DID_CANCEL);
        return DID_CANCEL;
    }
    void showModeless(Dialog& d) override { d.dismiss(DID_CANCEL); }
    void setMenuItemEnabled(int, bool) override {}
    bool isMenuItemEnabled(int) const override { return true; }
    void setMenuItemChecked(int, bool) override {}
    void setMenuItemText(int, const std::string&) override {}
    void setTitle(const std::string&) override {}
    void showWaitPointer() override {}
    void showArrowPointer() override {}
    std::string clipboardText() override { return std::string(); }
    void setClipboardText(const std::string&) override {}
    void startTimer(HWND, int, int) override {}
    void stopTimer(HWND, int) override {}
    void beep(int, int) override {}
    bool headless() const override { return true; }
};

// Turns the control that holds the focus after a refused install into the option the user has to
// correct.
const char* fieldName(int id) {
    switch (id) {
    case IDC_INSTALL_SOURCE: return "--source";
    case IDC_INSTALL_DESTINATION: return "--destination";
    case IDC_INSTALL_HOST: return "--host";
    case IDC_INSTALL_FIRST: return "--first";
    case IDC_INSTALL_LAST: return "--last";
    case IDC_INSTALL_PASSWORD: return "--password";
    default: return "an argument";
    }
}

}  // namespace

std::string installUsage() {
    return "usage: kavrix-install [--headless --source DIR --destination DIR [--host DIR --first NAME --last NAME\n"
           "                      (--password PW | --password-file FILE) --baud N] [--libdir DIR]]\n"
           "       kavrix-install --convert FILE...\n"
           "An empty --destination \"\" installs only the host part and the REXX libraries.\n";
}

// One pass stores the arguments, and checks that depend on several of them follow once all are
// known. On failure `out` may already be partly filled.
bool parseInstallOptions(int argc, char** argv, InstallOptions& out, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it. An empty string counts as a value, which
        // --destination "" relies on.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--headless") out.headless = true;
        else if (a == "--help" || a == "-h") out.help = true;
        else if (a == "--source") { if (!value(out.source)) return false; out.haveSource = true; }
        else if (a == "--destination") { if (!value(out.destination)) return false; out.haveDestination = true; }
        else if (a == "--host") { if (!value(out.host)) return false; }
        else if (a == "--first") { if (!value(out.firstName)) return false; }
        else if (a == "--last") { if (!value(out.lastName)) return false; }
        else if (a == "--password") { if (!value(out.password)) return false; }
        else if (a == "--password-file") {
            std::string file;
            if (!value(file)) return false;
            std::ifstream in(file);
            // Only the first line is used. An empty file fails here, while a file holding just a
            // line end gives an empty password.
            if (!in || !std::getline(in, out.password)) {
                error = "cannot read the password from " + file;
                return false;
            }
            // getline removes only the newline, so a file with CR LF line ends would otherwise
            // leave a carriage return in the password.
            if (!out.password.empty() && out.password.back() == '\r') out.password.pop_back();
        }
        else if (a == "--baud") { if (!value(out.baud)) return false; }
        else if (a == "--libdir") { if (!value(out.libraryDirectory)) return false; }
        else if (a == "--convert") {
            // Everything after --convert is taken as a file name, even words that look like
            // options, so other options have to come before it.
            out.headless = true;
            while (i + 1 < argc) out.convert.push_back(argv[++i]);
            if (out.convert.empty()) {
                error = "--convert needs file names";
                return false;
            }
        } else {
            error = "unknown argument " + a;
            return false;
        }
    }
    // The rate is compared as text and must match a list entry exactly. The check also runs with
    // --convert, where the default rate is normally what it sees.
    int known = -1;
    const auto& rates = hostBaudRates();
    for (std::size_t r = 0; r < rates.size(); ++r)
        if (rates[r] == out.baud) known = int(r);
    if (known < 0) {
        error = "--baud must be one of 110 ... 921600 (got " + out.baud + ")";
        return false;
    }
    // haveDestination tells a missing option from an empty one: empty is a valid choice, missing
    // is not.
    if (out.headless && out.convert.empty() && !out.haveDestination) {
        error = "--headless needs --destination (\"\" for the host part only)";
        return false;
    }
    return true;
}

int runHeadlessInstall(const InstallOptions& o) {
    // Conversion needs no dialog. A file that fails sets the result to 1, but the remaining files
    // are still converted.
    if (!o.convert.empty()) {
        int rc = 0;
        for (const auto& f : o.convert) {
            int n = convertDialDirectoryFile(f);
            if (n < 0) {
                std::fprintf(stderr, "kavrix-install: cannot convert %s\n", f.c_str());
                rc = 1;
            } else {
                std::printf("%s: %d records\n", f.c_str(), n);
            }
        }
        return rc;
    }

    YesHost host;
    // Installed before the dialog runs, so that its questions reach this host. The pointer is
    // cleared again at the end because host is a local object.
    setUi(&host);
    InstallDialog d;
    d.storeDefaultDestination = false;
    d.errorPauseMs = 0;
    if (o.haveSource) d.defaultSource = o.source;
    d.onStatus = [](const std::string& t) {
        std::printf("%s\n", t.c_str());
        // Stdout is usually block-buffered when piped, so each status is flushed to appear as it
        // happens.
        std::fflush(stdout);
    };
    // Messages dispatched for this handle end up in d.onMessage. The handler refers to the local
    // d, so it must be unregistered before this function returns.
    d.hwnd = mainQueue().registerWindow([&d](const Message& m) { return d.onMessage(m); });
    d.onInit();
    // Filled in after onInit, so that whatever it puts in the fields does not replace the values
    // from the command line.
    d.ctl(IDC_INSTALL_DESTINATION).text = o.destination;
    d.ctl(IDC_INSTALL_HOST).text = o.host;
    d.ctl(IDC_INSTALL_FIRST).text = o.firstName;
    d.ctl(IDC_INSTALL_LAST).text = o.lastName;
    d.ctl(IDC_INSTALL_PASSWORD).text = o.password;
    // The control holds an index, not a text, so the rate is looked up among its items. Without a
    // match the selection stays as it was.
    Control& spin = d.ctl(IDC_INSTALL_BAUD);
    for (std::size_t r = 0; r < spin.items.size(); ++r)
        if (spin.items[r] == o.baud) spin.selected = int(r);
    d.libraryDirectory = o.libraryDirectory;

    d.onCommand(IDC_INSTALL_INSTALL);
    int rc = 0;
    // Neither running nor finished after the command means the dialog refused its fields, and
    // focusId then names the one at fault.
    if (!d.running() && !d.finished()) {
        std::fprintf(stderr, "kavrix-install: %s is missing or not valid\n", fieldName(d.focusId));
        rc = 2;
    } else {
        // The worker never waits on anything: a bound only guards against a
        // file system that stops answering.
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        Message m;
        // The wait for a message is bounded, so the deadline is checked again even when none
        // arrives. Dispatching here is what lets the dialog handle its messages, as there is no
        // other loop.
        while (!d.finished() && std::chrono::steady_clock::now() < until)
            if (mainQueue().getFor(m, 500)) mainQueue().dispatch(m);
        if (!d.finished()) {
            std::fprintf(stderr, "kavrix-install: the installation did not finish\n");
            rc = 1;
        }
        // The installation counts as done, but each file that was not copied is named and turns
        // the result into 1.
        for (const auto& f : d.failedCopies()) {
            std::fprintf(stderr, "kavrix-install: could not copy %s\n", f.c_str());
            rc = 1;
        }
    }
    mainQueue().unregisterWindow(d.hwnd);
    d.hwnd = 0;
    setUi(nullptr);
    return rc;
}

}  // namespace kv
