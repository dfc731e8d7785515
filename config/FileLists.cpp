// Searching a directory for the files offered by the setup dialogs.
#include "config/FileLists.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "config/Setup.h"

namespace kv {

namespace {

std::string lower(std::string s) {
    // The cast is needed because tolower is undefined for negative values, which bytes from 0x80
    // up become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The name must be longer than the extension, so a bare ".fon" does not match and the subtraction
// cannot wrap. For "a.FON" and ".fon" the tail starts at 5 - 4 = 1 and matches.
bool endsWithNoCase(const std::string& name, const std::string& ext) {
    return name.size() > ext.size() && lower(name.substr(name.size() - ext.size())) == lower(ext);
}

void fill(Dialog& dialog, int listId, const std::string& directory, const std::string& ext,
          const std::string& current) {
    Control& list = dialog.ctl(listId);
    list.items = findFilesByExtension(directory, ext);
    list.selected = selectFileIndex(list.items, current);
    list.selection.clear();
    // selected and selection must agree; for an empty list selected is -1 and selection stays
    // empty. The dialog is notified last, when both are set.
    if (list.selected >= 0) list.selection.push_back(list.selected);
    dialog.notifyChanged();
}

}  // namespace

std::vector<std::string> findFilesByExtension(const std::string& directory, const std::string& extension) {
    std::vector<std::string> names;
    std::string dir = directory.empty() ? "." : directory;
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be opened gives the same empty result as one without matches.
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !endsWithNoCase(name, extension)) continue;
        struct stat st;
        std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
        // stat needs the joined path because readdir returns bare names. It follows symbolic
        // links, so a link to a regular file is listed and a dangling one is skipped.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la = lower(a), lb = lower(b);
        // Names that differ only in case fall back to a byte comparison, so "A.fon" comes before
        // "a.fon" whatever order readdir gave.
        return la != lb ? la < lb : a < b;
    });
    return names;
}

int selectFileIndex(const std::vector<std::string>& names, const std::string& current) {
    if (names.empty()) return -1;
    std::string want = lower(current);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]) == want) return static_cast<int>(i);
    return 0;
}

void fillDirectoryList(Dialog& dialog, int listId, const std::string& directory) {
    fill(dialog, listId, directory, ".fon", getText(setup.dialDirectoryFile));
}

void fillKeyMapList(Dialog& dialog, int listId, const std::string& directory) {
    std::string current;
    switch (setup.emulation) {
        case EMULATION_TTY: current = getText(setup.keyMapTty); break;
        case EMULATION_ANSI: current = getText(setup.keyMapAnsi); break;
        case EMULATION_VT100: current = getText(setup.keyMapVt100); break;
        case EMULATION_VT220: current = getText(setup.keyMapVt220); break;
        // For another emulation current stays empty, which matches no listed name, so
        // selectFileIndex picks the first file.
        default: break;
    }
    fill(dialog, listId, directory, ".map", current);
}

void fillMenuList(Dialog& dialog, int listId, const std::string& directory) {
    fill(dialog, listId, directory, ".men", getText(setup.popupMenuFile));
}

}  // namespace kv
