/*
 * Checks how serial ports are found, against a fake sysfs and device tree in a temporary
 * directory, so the machine's own hardware plays no part. Each test gets a fresh tree and passes
 * its two roots to discoverPorts or findPortForPath. SerialDevice::open takes a path and no roots,
 * so its test hands over the same roots through environment variables.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <pty.h>

#include "platform/PortDiscovery.h"
#include "platform/SerialDevice.h"
#include "platform/tests/FakeSysfs.h"

namespace kv {
namespace {

class PortDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kv-sysfs-XXXXXX";
        // mkdtemp writes the chosen name over the X's, which is why the template is a writable
        // array and dir is taken from it afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        tree = std::make_unique<test::FakeSysfs>(dir);
        roots.sys = tree->sys();
        roots.dev = tree->dev();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    std::unique_ptr<test::FakeSysfs> tree;
    DiscoveryRoots roots;
};

TEST_F(PortDiscoveryTest, ListsHardwarePortsWithTheirUsbDetailsAndLinks) {
    std::vector<PortInfo> ports = discoverPorts(roots);
    // The phantom ttyS1 (UART type 0) and the virtual terminal are not ports.
    ASSERT_EQ(ports.size(), 3u);
    // The checks go by index, so they also fix the order: sorted by name, ACM before S before USB.
    EXPECT_EQ(ports[0].name, "ttyACM0");
    EXPECT_EQ(ports[1].name, "ttyS0");
    EXPECT_EQ(ports[2].name, "ttyUSB0");

    const PortInfo& ftdi = ports[2];
    EXPECT_EQ(ftdi.devicePath, roots.dev + "/ttyUSB0");
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.vendorId, "0403");
    EXPECT_EQ(ftdi.productId, "6001");
    EXPECT_EQ(ftdi.byId, roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(ftdi.byPath, roots.dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    // The by-id link is preferred over the by-path link and the node. ttyS0 below has no by-id
    // link, so its stable path is its node.
    EXPECT_EQ(ftdi.stablePath(), ftdi.byId);
    EXPECT_EQ(ftdi.description(), "ttyUSB0 - FT232R USB UART (FTDI, A50285BI)");

    EXPECT_EQ(ports[0].driver, "cdc_acm");
    EXPECT_EQ(ports[0].description(), "ttyACM0 - Pico (Raspberry Pi, E6614103E7)");
    EXPECT_EQ(ports[1].description(), "ttyS0 - Serial port (serial)");
    EXPECT_TRUE(ports[1].byId.empty());
    EXPECT_EQ(ports[1].stablePath(), roots.dev + "/ttyS0");
}

TEST_F(PortDiscoveryTest, FindsThePortOfALinkOrAKernelPath) {
    PortInfo p;
    ASSERT_TRUE(findPortForPath(roots.dev + "/serial/by-id/usb-Raspberry_Pi_Pico_E6614103E7-if00", p, roots));
    EXPECT_EQ(p.name, "ttyACM0");
    ASSERT_TRUE(findPortForPath(roots.dev + "/ttyUSB0", p, roots));
    EXPECT_EQ(p.byId, roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    // p still holds ttyUSB0 from the lookup before, so only the return value counts here. The
    // phantom port that the listing leaves out is not found by path either.
    EXPECT_FALSE(findPortForPath(roots.dev + "/ttyS1", p, roots));
    EXPECT_FALSE(findPortForPath("/nonexistent/ttyUSB7", p, roots));
}

// After an unplug the port is looked for by its by-id link, which follows the
// adapter when it comes back under another number.
TEST_F(PortDiscoveryTest, SerialDeviceRemembersTheByIdLinkOfItsPort) {
    int master = -1, slave = -1;
    char pts[64] = {};
    ASSERT_EQ(::openpty(&master, &slave, pts, nullptr, nullptr), 0);
    const std::string node = roots.dev + "/ttyUSB0";
    // create_symlink fails on an existing name, so the fake node has to go first.
    std::filesystem::remove(node);
    std::filesystem::create_symlink(pts, node);  // the adapter's node: a pty stands in
    ::setenv("KAVRIX_SYSFS_ROOT", roots.sys.c_str(), 1);
    ::setenv("KAVRIX_DEV_ROOT", roots.dev.c_str(), 1);
    ::setenv("KAVRIX_LOCK_DIR", dir.c_str(), 1);
    {
        SerialDevice dev;
        ASSERT_TRUE(dev.open(node));
        EXPECT_EQ(dev.stablePath(), roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        EXPECT_FALSE(dev.nodeVanished());
        // This removes just the symlink. The pty stays open on both sides, so nodeVanished has to
        // notice the missing path, not a dead descriptor.
        std::filesystem::remove(node);
        EXPECT_TRUE(dev.nodeVanished());
    }
    {
        // A scope of its own: the first device is closed before the same pty is opened again,
        // since opens are exclusive.
        SerialDevice plain;
        ASSERT_TRUE(plain.open(pts));
        EXPECT_EQ(plain.stablePath(), pts);  // no port of the tree: the path itself
    }
    // The environment belongs to the whole process, so later tests would otherwise search a
    // deleted tree.
    for (const char* v : {"KAVRIX_SYSFS_ROOT", "KAVRIX_DEV_ROOT", "KAVRIX_LOCK_DIR"}) ::unsetenv(v);
    ::close(master);
    ::close(slave);
}

TEST_F(PortDiscoveryTest, AnEmptyOrMissingTreeHasNoPorts) {
    // "nothing" is not created under dir, so both roots are missing; the result has to be an empty
    // list, not an exception.
    DiscoveryRoots none{(dir / "nothing").string(), (dir / "nothing").string()};
    EXPECT_TRUE(discoverPorts(none).empty());
}

}  // namespace
}  // namespace kv
