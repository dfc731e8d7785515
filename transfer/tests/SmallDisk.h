// A small file system of its own for the tests of a full disk: a tmpfs mounted
// on a fresh directory (root only), unmounted and removed again at the end.
#pragma once
#include <dirent.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kv::test {

class SmallDisk {
public:
    explicit SmallDisk(const char* size = "1m") {
        char tmpl[] = "/tmp/kvdisk_XXXXXX";
        if (::geteuid() != 0 || ::mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        std::string options = std::string("size=") + size;
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) mounted_ = true;
        else ::rmdir(dir_.c_str());
    }
    ~SmallDisk() {
        if (!mounted_) return;
        ::umount2(dir_.c_str(), MNT_DETACH);
        ::rmdir(dir_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    // The mount point, ending in '/'.
    std::string path() const { return dir_ + "/"; }
    // Every name in it, dot files included (not "." and "..").
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            ::closedir(d);
        }
        return out;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace kv::test

#define REQUIRE_SMALL_DISK(disk) \
    if (!(disk).ok()) GTEST_SKIP() << "needs root to mount a small tmpfs"
