// Profile files of any content: writing the working-directory entry keeps
// every other answer of the file and reads back as written.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "config/Profile.h"

namespace {

struct Answer {
    bool found = false;
    std::string value;
    bool operator==(const Answer&) const = default;
};

Answer ask(const std::string& app, const std::string& key) {
    Answer a;
    a.found = kv::queryProfileString(app, key, a.value);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::string path = [] {
        char tmpl[] = "/tmp/kvfuzzprofileXXXXXX";
        std::string d = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", d.c_str(), 1);
        ::mkdir((d + "/kavrix").c_str(), 0700);
        return kv::profileFilePath();
    }();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // The value to write: the input's first line, without blanks at its ends
    // (the reader trims them).
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string value = text.substr(0, text.find_first_of("\r\n"));
    std::size_t b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t");
    value = b == std::string::npos ? "/home/fuzz/" : value.substr(b, e - b + 1);

    const std::string app = kv::PROFILE_APPLICATION, key = kv::PROFILE_KEY_DIR;
    Answer others[] = {ask(app, "dir"), ask(app, "Other"), ask("other", key), ask("", key)};
    ask(app, key);
    if (!kv::writeProfileString(app, key, value)) return 0;
    Answer written = ask(app, key);
    if (!written.found || written.value != value) __builtin_trap();
    Answer now[] = {ask(app, "dir"), ask(app, "Other"), ask("other", key), ask("", key)};
    for (int i = 0; i < 4; ++i)
        if (!(now[i] == others[i])) __builtin_trap();
    return 0;
}
