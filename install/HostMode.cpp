// Host mode: host.cmd is written from the shipped template with the paths of
// this installation, and the files the host script reads are created.
#include "install/Installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace kv {

namespace {

// A value inside a REXX string literal: a double quote is written twice.
std::string rexxQuoted(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

// Writes a whole file with the given permission bits (also when it exists).
bool writeWholeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The mode given to open is narrowed by the umask and ignored for an existing file, so fchmod
    // sets it exactly. It does so before any text is written, which matters for the password file
    // with its 0600.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    // write may accept only part of the text, so the loop continues from the count reached. Zero
    // or an error ends it as a failure.
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) ok = false;
        else done += std::size_t(n);
    }
    // close stands first so that it runs even after a failed write, and an error it reports makes
    // the whole result false.
    return ::close(fd) == 0 && ok;
}

// Full paths of the host files. Both the edited host.cmd and the code that creates the files take
// them from here, so the two agree.
struct HostNames {
    std::string head, pass, temp, audit, help, dir, newUser;
};

// The names are joined on directly, so host must end with a slash. The order must follow the
// member order of HostNames.
HostNames hostNames(const std::string& host) {
    return {host + "HOSTHEAD.FLE", host + "HOSTPASS.FLE", host + "HOST$$$$.FLE", host + "HOSTAUDT.FLE",
            host + "HOSTHELP.FLE", host + "HOSTDIR.FLE",  host + "HOSTNEWU.FLE"};
}

std::string quotedLine(const char* lead, const std::string& value) {
    return std::string(lead) + "\"" + rexxQuoted(value) + "\"\r\n";
}

}  // namespace

// A line that begins with one of the keys in its first column is replaced whole, line end
// included; others, such as indented ones, come back unchanged. With a hostBaud of 9600, a line
// starting with Baud becomes Baud         = "9600" and CR LF.
std::string editHostLine(const std::string& line, const InstallJob& job) {
    const HostNames n = hostNames(job.host);
    struct Key {
        const char* key;
        const char* lead;
        std::string value;
    };
    // No key is the beginning of another, so at most one can match and their order does not
    // matter.
    const Key keys[] = {
        {"header_file", "header_file  = ", n.head},
        {"pass_file", "pass_file    = ", n.pass},
        {"temp_file", "temp_file    = ", n.temp},
        {"audit_file", "audit_file   = ", n.audit},
        {"help_file", "help_file    = ", n.help},
        {"dir_file", "dir_file     = ", n.dir},
        {"newuser_file", "newuser_file = ", n.newUser},
        {"upload_dir", "upload_dir   = ", job.host},
        {"modem_string", "modem_string = ", "ATS0=1"},
        {"Baud", "Baud         = ", std::to_string(job.hostBaud)},
    };
    for (const Key& k : keys)
        if (line.compare(0, std::string(k.key).size(), k.key) == 0) return quotedLine(k.lead, k.value);
    return line;
}

// The frame characters are single bytes above 0x7F rather than UTF-8, so the length of a string
// equals its width in columns.
std::string hostBanner() {
    // Two double-framed boxes side by side, a shaded band between them.
    const std::string tl = "\xC9", tr = "\xBB", bl = "\xC8", br = "\xBC", h = "\xCD", v = "\xBA";
    auto rule = [&](const std::string& l, const std::string& r, int w) {
        std::string s = l;
        for (int i = 0; i < w; ++i) s += h;
        return s + r;
    };
    // Centres the text, with an odd space going to the right: HOST MODE has 9 characters, so 15
    // spaces split into 7 and 8. The text must not be longer than w, or a negative count would
    // turn into a huge size.
    auto boxed = [&](const std::string& text, int w) {
        int left = (w - int(text.size())) / 2;
        return v + std::string(std::size_t(left), ' ') + text + std::string(std::size_t(w - left - int(text.size())), ' ') + v;
    };
    const int w = 24;
    const std::string gap = "  \xB1\xB2\xDB\xB2\xB1  ";
    const std::string indent = "               ";
    std::string out;
    out += indent + rule(tl, tr, w) + gap + rule(tl, tr, w) + "\r\n";
    out += indent + boxed("", w) + gap + boxed("", w) + "\r\n";
    out += indent + boxed("K A V R I X", w) + gap + boxed("HOST MODE", w) + "\r\n";
    out += indent + boxed("", w) + gap + boxed("", w) + "\r\n";
    out += indent + rule(bl, br, w) + gap + rule(bl, br, w) + "\r\n";
    return out;
}

// A missing template or an uncreatable host.cmd ends the work at once. After that each file stands
// alone: a failure is reported and the next file is still tried.
void prepareHostMode(const InstallJob& job, const InstallStatus& status, int errorPauseMs) {
    // The pause keeps the message visible before the next status replaces it; zero skips it.
    auto fail = [&](const char* text) {
        status(text);
        if (errorPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(errorPauseMs));
    };
    const HostNames n = hostNames(job.host);

    // Opened before the output, so a missing template does not truncate an existing host.cmd.
    // Binary mode keeps the bytes as they are.
    std::ifstream in(job.source + "host.cmd", std::ios::binary);
    if (!in) return fail("Host.cmd not found!");
    std::ofstream out(job.host + "host.cmd", std::ios::binary | std::ios::trunc);
    if (!out) return fail("Error creating host.cmd!");
    status("Installing Host mode");
    std::string line;
    while (std::getline(in, line)) {
        // getline drops the newline and reaches end of file only when the last line had none, so
        // the newline is restored exactly where there was one.
        if (!in.eof()) line += '\n';  // copied lines keep their own line ends
        out << editHostLine(line, job);
    }
    out.close();

    const std::string comment = "* File format is as follows ( one or more spaces indicate a new field );\r\n";
    status("Creating Password file called HOSTPASS.FLE");
    // The host script keeps the password in the clear: the file is for its owner only.
    if (!writeWholeFile(n.pass,
                        comment + "* first, last name, password, privilege, (protocol logons, last logon)\r\n" + "*\r\n" +
                            job.firstName + " " + job.lastName + " " + job.password + " 9 none\r\n",
                        0600))
        fail("Error creating HOATPASS.FLE!");

    status("Creating Directory file called HOSTDIR.FLE");
    // Both directories are listed without their trailing slash, each followed by spaces and its
    // description, as the header line of the file lays out.
    if (!writeWholeFile(n.dir,
                        comment + "* directory, description\r\n" + "*\r\n" + withoutTrailingSlash(job.host) +
                            "    Main Directory\r\n" + withoutTrailingSlash(job.destination) +
                            "       Kavrix Directory\r\n",
                        0644))
        fail("Error creating HOSTDIR.FLE!");

    status("Creating Logon Header file called HOSTHEAD.FLE");
    if (!writeWholeFile(n.head, "* File format is free format;\r\n*\r\n" + hostBanner() + "\r\n\r\n\r\n\r\n", 0644))
        fail("Error creating HOSTHEAD.FLE!");

    // The script names host.cmd as it was written above.
    status("Creating Script file called HOST.SCR");
    if (!writeWholeFile(job.host + "HOST.SCR", "shell(\"" + job.host + "host.cmd\");\r\n", 0644))
        fail("Error creating HOST.SCR!");

    status("Creating New User file called HOSTNEWU.FLE");
    if (!writeWholeFile(n.newUser,
                        "                                WELCOME TO KAVRIX\r\n\r\n"
                        "To be allowed access to this Host mode please answer the following questions.\r\n\r\n",
                        0644))
        fail("Error creating HOSTNEWU.FLE!");

    status("Creating Help file called HOSTHELP.FLE");
    if (!writeWholeFile(n.help,
                        "                                KAVRIX HOST HELP\r\n\r\n"
                        "Help for the operation and use of the menu items should be placed here.\r\n",
                        0644))
        fail("Error creating HOSTHELP.FLE!");

    // Nothing is returned, so the status texts are the only sign of a file that could not be
    // written.
    status("Host mode installation complete!");
}

}  // namespace kv
