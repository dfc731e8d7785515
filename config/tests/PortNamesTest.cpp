// Device names longer than the stored field, their [ports] aliases, and the
// drop-down of the Device fields.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "config/PortNames.h"
#include "config/Profile.h"
#include "config/tests/SetupTestSupport.h"
#include "platform/Devices.h"
#include "platform/Line.h"
#include "platform/tests/FakeSysfs.h"

namespace {

using namespace kv;

// Each test gets its own temporary directory, which holds both the profile with its [ports]
// aliases and a fake device tree. Aliases stored by one test therefore cannot change the names
// another test is given. The environment variables have to be set before any port or profile
// function is called, because SetUp redirects those functions only through them.
class PortNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir.slashed() + "config").c_str(), 1);
        tree = std::make_unique<kv::test::FakeSysfs>(dir.slashed() + "fake");
        ::setenv("KAVRIX_SYSFS_ROOT", tree->sys().c_str(), 1);
        ::setenv("KAVRIX_DEV_ROOT", tree->dev().c_str(), 1);
        usePortAliases();
    }
    void TearDown() override {
        // Takes the alias resolver out again, so that a later test in the same process does not
        // look names up in this fixture's profile.
        setPortAliasResolver(nullptr);
        for (const char* v : {"XDG_CONFIG_HOME", "KAVRIX_SYSFS_ROOT", "KAVRIX_DEV_ROOT"}) ::unsetenv(v);
    }
    kvtest::TempDir dir;
    std::unique_ptr<kv::test::FakeSysfs> tree;
};

TEST_F(PortNamesTest, NamesThatFitAreStoredAsTheyAreAndDevPathsBare) {
    EXPECT_EQ(storableDeviceName("COM1"), "COM1");
    // The stored field holds 11 characters. "/dev/ttyS0" has 10 and keeps its directory, while
    // "/dev/ttyUSB0" has 12 and loses the "/dev/" part.
    EXPECT_EQ(storableDeviceName("/dev/ttyS0"), "/dev/ttyS0");
    EXPECT_EQ(storableDeviceName("/dev/ttyUSB0"), "ttyUSB0");
    EXPECT_EQ(storableDeviceName("  ttyACM0 "), "ttyACM0");
    EXPECT_EQ(storableDeviceName(""), "");
    EXPECT_TRUE(portAliases().empty());  // none of these needed one
}

TEST_F(PortNamesTest, LongNamesGetAnAliasThatTheDeviceLayerResolves) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string pty = "/tmp/some/long/directory/ttyV0";
    std::string a = storableDeviceName(byId);
    // The alias of a by-id path is "usb" plus the serial number, here 3 + 8 = 11 characters, which
    // just fits.
    EXPECT_EQ(a, "usbA50285BI");
    EXPECT_EQ(storableDeviceName(pty), "ttyV0");
    // The same path again reuses its alias; another path with the same base gets another.
    EXPECT_EQ(storableDeviceName(byId), a);
    EXPECT_EQ(storableDeviceName("/tmp/other/place/for/ttyV0"), "ttyV0~1");
    // The base name has 16 characters and is cut to the first 11.
    EXPECT_EQ(storableDeviceName("/tmp/a/very/long/name/abcdefghijklmnop"), "abcdefghijk");
    // A name still being typed gets no alias.
    EXPECT_EQ(storableDeviceName("/dev/serial/by-id/usb-FT", false), "");
    auto aliases = portAliases();
    // Four paths got an alias. The repeated by-id path and the unfinished name added none.
    ASSERT_EQ(aliases.size(), 4u);
    EXPECT_EQ(aliases[0], (std::pair<std::string, std::string>{a, byId}));
    std::string written;
    // The alias is the key in the [ports] section and the full path is its value.
    ASSERT_TRUE(queryProfileString("ports", "ttyV0", written));
    EXPECT_EQ(written, pty);

    EXPECT_EQ(devicePathForName(a), byId);
    EXPECT_EQ(devicePathForName("ttyV0~1"), "/tmp/other/place/for/ttyV0");
    EXPECT_EQ(devicePathForName("ttyUSB0"), "/dev/ttyUSB0");
    // COM numbers count from 1 and ttyS numbers from 0, so COM2 is ttyS1.
    EXPECT_EQ(devicePathForName("COM2"), "/dev/ttyS1");
}

TEST_F(PortNamesTest, AnUnwritableProfileRefusesTheLongNameAndSaysWhy) {
    // XDG_CONFIG_HOME names this path, so a regular file here keeps the profile from being created
    // below it.
    std::ofstream(dir.slashed() + "config") << "a file where the directory should be";
    std::string why;
    EXPECT_EQ(storableDeviceName("/tmp/some/long/directory/ttyV0", true, &why), "");
    EXPECT_NE(why.find("longer than 11 characters"), std::string::npos) << why;
}

TEST_F(PortNamesTest, ChoicesListThePortsVmodemAliasesAndStoredNames) {
    storableDeviceName("/tmp/some/long/directory/ttyV0");
    // ttyUSB0 is already among the ports found and is listed once; COM3 is not, so it follows at
    // the end without a description.
    std::vector<std::string> items = deviceChoices({"COM3", "ttyUSB0"});
    EXPECT_EQ(items, (std::vector<std::string>{"ttyACM0 - Pico (Raspberry Pi, E6614103E7)", "ttyS0 - Serial port (serial)",
                                               "ttyUSB0 - FT232R USB UART (FTDI, A50285BI)",
                                               "VMODEM - built-in Hayes modem",
                                               "ttyV0 - /tmp/some/long/directory/ttyV0", "COM3"}));
    // The name is the part before " - ". Text without that separator, as in the last check, comes
    // back unchanged.
    EXPECT_EQ(deviceNameOfChoice(items[2]), "ttyUSB0");
    EXPECT_EQ(deviceNameOfChoice(items[4]), "ttyV0");
    EXPECT_EQ(deviceNameOfChoice("/dev/ttyS3"), "/dev/ttyS3");
}

// A network address typed as the device gets an alias named after its host;
// the alias opens the network line, connected to that address.
TEST_F(PortNamesTest, AnAliasForANetworkUrlOpensThatConnection) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the initialiser, so the kernel picks a free one, and getsockname reads
    // it back for the URLs.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    struct Case {
        std::string url, alias;
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:" + port, "127.0.0.1"},
        {"telnet://127.0.0.1:" + port, "127.0.0.1~1"},
        {"RFC2217://127.0.0.1:" + port + "/", "127.0.0.1~2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string alias = storableDeviceName(c.url);
        EXPECT_EQ(alias, c.alias);
        std::unique_ptr<Line> line = openLineByName(alias);
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->carrierDetect());
        pollfd p{listener, POLLIN, 0};
        // The kernel completes a connection to a listening socket before accept is called, so
        // opening the line first does not deadlock. The limit of 5000 ms keeps a missing
        // connection from hanging the test.
        ASSERT_EQ(::poll(&p, 1, 5000), 1);  // the connection came
        // Takes this connection off the queue, so that the next round's poll can only report a new
        // one.
        int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        ::close(peer);
    }
    ::close(listener);
}

}  // namespace
