// Temporary directories and file helpers for the sink tests.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/Files.h"

namespace sinktest {

using kv::test::readFile;
using kv::test::TempDir;
using kv::test::writeFile;

// Waits (at most timeoutMs) until `path` holds `size` bytes or more.
inline bool waitForSize(const std::string& path, std::size_t size, int timeoutMs = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) >= size) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace sinktest
