// A small INI reader and writer for the user profile.
#include "config/Profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/StoredFile.h"

namespace kv {

namespace {

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The profile is a few lines of text; a larger file is not used.
constexpr std::size_t PROFILE_FILE_LIMIT = 1024 * 1024;

// A file that cannot be read gives no lines, so lookups treat it like an empty profile.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text;
    if (readStoredFile(path, text, PROFILE_FILE_LIMIT) != StoredStatus::Ok) return lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF file on the line; writeProfileString then ends each
        // line with a plain '\n'.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool isSection(const std::string& line, std::string* name) {
    std::string t = trim(line);
    // The size test comes first because front and back need a non-empty string, and it keeps the
    // length t.size() - 2 below from wrapping. "[ ports ]" gives "ports".
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name) *name = trim(t.substr(1, t.size() - 2));
    return true;
}

// Splits "key=value"; false for other lines (comments, blanks).
bool splitEntry(const std::string& line, std::string& key, std::string& value) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return false;
    // Only the first '=' splits, so a value may hold more of them: "A = b=c" gives key "A" and
    // value "b=c".
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = trim(t.substr(0, eq));
    value = trim(t.substr(eq + 1));
    return true;
}

bool makeDirectories(const std::string& dir) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over the leading '/': "/home/u/.config" yields "/home",
        // "/home/u" and then, once no slash is left, the whole path. Parents must exist before
        // their children, hence this order; a directory already there is no failure.
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::string profileFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as it would make the profile depend on the current
    // directory; HOME is used instead.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !home[0]) return "";
        base = std::string(home) + "/.config";
    }
    return base + "/kavrix/kavrix32.ini";
}

// The first match wins, and a section that appears twice is searched in both places. Names are
// compared with case. On false, value is left as it was.
bool queryProfileString(const std::string& app, const std::string& key, std::string& value) {
    std::string path = profileFilePath();
    if (path.empty()) return false;
    bool inApp = false;
    for (const std::string& line : readLines(path)) {
        std::string section, k, v;
        if (isSection(line, &section)) {
            inApp = section == app;
        } else if (inApp && splitEntry(line, k, v) && k == key) {
            value = v;
            return true;
        }
    }
    return false;
}

// Unlike queryProfileString this keeps repeated keys, each as its own pair.
std::vector<std::pair<std::string, std::string>> queryProfileSection(const std::string& app) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string path = profileFilePath();
    if (path.empty()) return entries;
    bool inApp = false;
    for (const std::string& line : readLines(path)) {
        std::string section, k, v;
        if (isSection(line, &section)) inApp = section == app;
        else if (inApp && splitEntry(line, k, v)) entries.emplace_back(k, v);
    }
    return entries;
}

// Works on the whole file in memory: an existing entry is replaced where it stands, a new one goes
// into its section, and a missing section is added at the end. All lines are then written back,
// comments included.
bool writeProfileString(const std::string& app, const std::string& key, const std::string& value) {
    // One entry per line: a line break in a value would add or change entries.
    if (value.find_first_of("\r\n") != std::string::npos || key.find_first_of("\r\n=[]") != std::string::npos)
        return false;
    std::string path = profileFilePath();
    if (path.empty()) return false;
    std::vector<std::string> lines = readLines(path);

    std::string entry = key + "=" + value;
    bool inApp = false, done = false;
    std::size_t appEnd = std::string::npos;  // where to insert into an existing section
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        std::string section, k, v;
        if (isSection(lines[i], &section)) {
            // The search ends with the first section of this name. An entry added there comes
            // before any later section of the same name, so queryProfileString finds the new value
            // first.
            if (inApp) break;
            inApp = section == app;
            if (inApp) appEnd = i + 1;
        } else if (inApp) {
            if (splitEntry(lines[i], k, v) && k == key) {
                lines[i] = entry;
                done = true;
            } else if (!trim(lines[i]).empty()) {
                // Only non-blank lines move the insertion point, so a new entry goes above the
                // blank lines that separate sections. With "[ports]", "a=1", "" and "[x]", appEnd
                // is 2 and the entry lands right after "a=1".
                appEnd = i + 1;
            }
        }
    }
    if (!done) {
        if (appEnd != std::string::npos) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(appEnd), entry);
        } else {
            lines.push_back("[" + app + "]");
            lines.push_back(entry);
        }
    }

    std::string dir = path.substr(0, path.rfind('/'));
    // The directories must exist before the file can be created in them.
    if (!makeDirectories(dir)) return false;
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    return writeStoredFile(path, text);
}

std::string resolveWorkingDirectory() {
    std::string dir;
    // An empty entry counts as missing, which also guarantees that back() below has a character to
    // look at.
    if (!queryProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, dir) || dir.empty()) {
        char buf[PATH_MAX];
        dir = ::getcwd(buf, sizeof buf) ? buf : ".";
        // Storing the directory makes later runs use it wherever they are started. The result is
        // not checked: when the profile cannot be written, this run still has its directory.
        writeProfileString(PROFILE_APPLICATION, PROFILE_KEY_DIR, dir);
    }
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool profileSwitch(const char* key) {
    std::string value;
    // The value comes back trimmed, so "KEY = 1" is on, but "true" or "01" is off.
    return queryProfileString(PROFILE_APPLICATION, key, value) && value == "1";
}

bool setProfileSwitch(const char* key, bool on) { return writeProfileString(PROFILE_APPLICATION, key, on ? "1" : "0"); }

bool doubleClickSendsCharacter() { return profileSwitch("DBLCLICKSEND"); }

bool setDoubleClickSendsCharacter(bool on) { return setProfileSwitch("DBLCLICKSEND", on); }

}  // namespace kv
