// Test helpers: a temporary directory removed with its contents, and whole-file
// reads and writes.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kv::test {

struct TempDir {
    std::string path;
    explicit TempDir(const char* tag = "kvtest") {
        std::string tmpl = std::string("/tmp/") + tag + "XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory with a trailing slash, as the program's path settings hold one.
    std::string slashed() const { return path + "/"; }
    std::string file(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
};

inline std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

inline void TempDir::write(const std::string& name, const std::string& bytes) const { writeFile(file(name), bytes); }
inline std::string TempDir::read(const std::string& name) const { return readFile(file(name)); }

}  // namespace kv::test
