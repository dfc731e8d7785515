/*
 * Finds the user's data and configuration folders, builds the text of desktop entries and of the
 * MIME package, and writes links to scripts. An empty folder name means that no home is known; it
 * passes through scriptFolderPath to linkIntoScriptFolder, which then gives up with false. The
 * text functions touch no files, and scriptLinkEntry combines two of them as layers of escaping.
 */
#include "platform/DesktopLinks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace kv {

namespace {

// An empty variable counts as unset. The fallback is joined only to HOME and must end in '/': with
// HOME=/home/u the data folder is /home/u/.local/share/.
std::string homeDir(const char* xdg, const char* fallback) {
    if (const char* x = std::getenv(xdg); x && *x) {
        std::string d = x;
        return d.back() == '/' ? d : d + "/";
    }
    if (const char* h = std::getenv("HOME"); h && *h) {
        std::string d = h;
        return (d.back() == '/' ? d : d + "/") + fallback;
    }
    return std::string();
}

}  // namespace

std::string userDataHome() { return homeDir("XDG_DATA_HOME", ".local/share/"); }
std::string userConfigHome() { return homeDir("XDG_CONFIG_HOME", ".config/"); }

std::string scriptFolderPath() {
    std::string data = userDataHome();
    return data.empty() ? data : data + "kavrix/Script Folder/";
}

std::string desktopValue(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string fileUrl(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // The unsigned type matters: isalnum is undefined for negative values, and c >> 4 has to stay
    // within 0 to 15 to index hex. A blank, 0x20, becomes %20.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string desktopExecArgument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// Exec needs both layers in this order, since a reader undoes the string escapes first and the
// quoting second: a$b is quoted as "a\$b" and written as "a\\$b".
std::string scriptLinkEntry(const std::string& name, const std::string& program, const std::string& script) {
    return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + desktopValue(name) +
           "\nExec=" + desktopValue(desktopExecArgument(program) + " " + desktopExecArgument(script)) +
           "\nTerminal=false\nNoDisplay=true\n";
}

std::string mimePackageText() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "  <mime-type type=\"") + KAVRIX_SCRIPT_MIME_TYPE + "\">\n"
                       "    <comment>Kavrix script</comment>\n"
                       "    <sub-class-of type=\"text/plain\"/>\n"
                       "    <glob pattern=\"*.scr\"/>\n"
                       "  </mime-type>\n"
                       "</mime-info>\n";
}

std::string linkEntry(const std::string& name, const std::string& target) {
    return "[Desktop Entry]\nType=Link\nVersion=1.0\nName=" + desktopValue(name) + "\nURL=" + fileUrl(target) + "\n";
}

bool linkIntoScriptFolder(const std::string& scriptPath) {
    std::string folder = scriptFolderPath();
    if (folder.empty() || scriptPath.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    std::string name = std::filesystem::path(scriptPath).filename().string();
    std::string target = std::filesystem::absolute(scriptPath, ec).string();
    if (ec) target = scriptPath;
    std::string path = folder + name + ".desktop";
    // Created only when new: a link the user edited or a second recording
    // under the same name keeps the one that is there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A link that exists already ends here as well, so false does not by itself mean an error.
    if (fd < 0) return false;
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminating zero, so the length has to come from n. If it fails, the bare
    // name leaves the lookup to PATH.
    std::string program = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("kavrix");
    std::string text = scriptLinkEntry(name, program, target);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that the descriptor is released even after a short write.
    return ::close(fd) == 0 && ok;
}

}  // namespace kv
