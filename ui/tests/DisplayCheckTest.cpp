// The desktop starts only on a display that answers; a stale one makes the
// program run headless with a message instead of ending in the window
// system's start-up.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/DisplayCheck.h"

namespace kv {
namespace {

// A listening TCP socket on 127.0.0.1 at 6000 + n for the first free n.
struct FakeX11Server {
    // number stays -1 until a socket is listening, and the destructor goes by it, not by fd.
    int fd = -1, number = -1;
    // Tries displays 40 to 99 and closes each socket that cannot bind or listen. Nothing ever
    // accepts: the system completes a connection from the listen queue, which is enough for a
    // reachability check.
    FakeX11Server() {
        for (int n = 40; n < 100 && number < 0; ++n) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) number = n;
            else ::close(fd);
        }
    }
    ~FakeX11Server() {
        if (number >= 0) ::close(fd);
    }
};

// The X11 half checks one port while it listens and again once it is closed. The Wayland half does
// the same with names, beside a real listening socket.
TEST(DisplayCheck, OnlyADisplayThatAnswersCounts) {
    {
        FakeX11Server server;
        ASSERT_GE(server.number, 0);
        EXPECT_TRUE(x11DisplayReachable("127.0.0.1:" + std::to_string(server.number) + ".0"));
        int closed = server.number;
        ::close(server.fd);
        // The socket was closed by hand, so the destructor must not close that descriptor again;
        // closed keeps the number for the next check.
        server.number = -1;
        EXPECT_FALSE(x11DisplayReachable("127.0.0.1:" + std::to_string(closed)));
    }
    for (const char* bad : {"", "nonsense", ":4242", "unix:4243.0"}) EXPECT_FALSE(x11DisplayReachable(bad)) << bad;

    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/kv-display-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/wayland-7", dir.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    // A plain name is looked up in the given directory and a full path needs none. A name without
    // a socket, or a plain name without a directory, is refused.
    EXPECT_TRUE(waylandDisplayReachable("wayland-7", dir));
    EXPECT_TRUE(waylandDisplayReachable(dir + "/wayland-7", ""));
    EXPECT_FALSE(waylandDisplayReachable("wayland-8", dir));
    EXPECT_FALSE(waylandDisplayReachable("wayland-7", ""));
    ::close(fd);
    ::unlink(a.sun_path);
    ::rmdir(dir.c_str());
}

TEST(DisplayCheck, ProgramWithAStaleDisplayRunsHeadless) {
    char tmpl[] = "/tmp/kv-display-XXXXXX";
    std::string dir = std::string(::mkdtemp(tmpl)) + "/";
    // env -i keeps the runner's own display variables out, so DISPLAY is the only display named. A
    // hang is killed after 30 seconds and shows up as a non-zero status.
    std::string cmd = "cd " + dir + " && env -i PATH=/usr/bin:/bin HOME=" + dir + " XDG_RUNTIME_DIR=" + dir +
                      " DISPLAY=:4242 timeout -s KILL 30 " KAVRIX_PROGRAM " --quit-after 0 --device VMODEM --working-directory " + dir +
                      " </dev/null 2>" + dir + "err.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::FILE* f = std::fopen((dir + "err.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[4096] = {};
    // Reading one byte less than the zeroed buffer holds leaves a terminator for the message that
    // prints buf.
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_NE(std::string(buf, n).find("kavrix: the display :4242 cannot be reached; running without a window"),
              std::string::npos)
        << buf;
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace kv
