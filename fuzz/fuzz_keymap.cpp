// Key-map and popup-menu files of any length and content: loading, lookups,
// and a save that must read back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "ui/keys/KeyMap.h"
#include "ui/keys/PopupMenu.h"

namespace {
// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Made once per process, so later inputs overwrite the same three files in it.
    static std::string dir = [] {
        char tmpl[] = "/tmp/kvfuzzkeysXXXXXX";
        std::string d = mkdtemp(tmpl);
        return d + "/";
    }();
    std::string path = dir + "fuzz.map";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::vector<kv::PopupMenuEntry> items;
    int count = 0;
    // The menu reader gets the file at every size, even empty; the key-map loader below sees only
    // inputs of 44 bytes or more.
    kv::readPopupMenuFile(path, items, count);
    if (size < 44 || !kv::loadKeyMapFile(path)) return 0;
    for (int b = kv::KEY_BUTTON_FIRST; b <= kv::KEY_BUTTON_LAST; ++b)
        for (std::uint16_t f : {0x01, 0x02, 0x04, 0x09, 0x12, 0x24, 0x41})
            kv::findAssignment(b, f, (b & 1) != 0);
    kv::matchAccelerator(size > 1 ? data[1] : 0, size > 2 ? data[2] : 0, size > 3 ? data[3] : 0,
                         size > 4 ? data[4] : 0, size > 5 && (data[5] & 1));
    std::string first = dir + "first.map", second = dir + "second.map";
    if (!kv::saveKeyMap(first)) return 0;
    // Two saves are compared, not a save with the input: first.map is loaded and saved again, so
    // the text must stay the same over one more round, whatever the loader made of the raw bytes.
    kv::loadKeyMapFile(first);
    kv::saveKeyMap(second);
    if (bytesOf(first) != bytesOf(second)) std::abort();
    kv::freeKeyMap();
    return 0;
}
