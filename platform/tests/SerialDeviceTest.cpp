/*
 * Runs SerialDevice on pseudo-terminals, so settings and data are tested without hardware.
 * Settings go in through the device and come back two ways: from its own query methods and,
 * through attrs, from the kernel's termios. Data is checked at the master side of the pair. The
 * Devices tests cover the step before that, from a name to an open line.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Devices.h"
#include "platform/SerialDevice.h"

namespace kv {
namespace {

// Owns both descriptors and closes them itself, so a device that adopts slave must not close it.
// Tests declare the pair before the device, which is therefore destroyed first, while the
// descriptor is still open. If openpty fails, both stay -1 and nothing is closed.
struct PtyPair {
    int master = -1, slave = -1;
    std::string slavePath;
    PtyPair() {
        char name[64] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) slavePath = name;
    }
    ~PtyPair() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// Asks the kernel through the device's descriptor, so a setting that SerialDevice merely remembers
// does not pass for one it applied.
termios attrs(const SerialDevice& d) {
    termios t{};
    ::tcgetattr(d.fd(), &t);
    return t;
}

TEST(SerialDevice, EveryTableRateIsProgrammedExactly) {
    PtyPair p;
    SerialDevice dev;
    ASSERT_TRUE(dev.adopt(p.slave, false));
    const std::uint32_t rates[] = {110,   150,   300,   600,   1200,  1800,   2000,   2400,   3600,   4800,  7200,
                                   9600,  14400, 16800, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (std::uint32_t r : rates) {
        ASSERT_TRUE(dev.setBitRate(r)) << r;
        std::uint32_t cur = 0, lo = 0, hi = 0;
        ASSERT_TRUE(dev.queryBitRate(cur, lo, hi));
        EXPECT_EQ(cur, r);
        // The reported range has to contain the current rate, whatever its limits are.
        EXPECT_LE(lo, r);
        EXPECT_GE(hi, r);
    }
    // Changing the format afterwards keeps a rate that has no classic speed code.
    ASSERT_TRUE(dev.setBitRate(14400));
    ASSERT_TRUE(dev.setLineControl(LineControl{7, 2, 0, 0}));
    std::uint32_t cur = 0, lo = 0, hi = 0;
    dev.queryBitRate(cur, lo, hi);
    EXPECT_EQ(cur, 14400u);
    // Zero is no usable rate: termios takes speed 0 as a request to hang up.
    EXPECT_FALSE(dev.setBitRate(0));
}

// A pty always runs 8 bits without parity (the kernel drops CSIZE and PARENB),
// so only the bits it keeps are checked; the requested format is still reported.
TEST(SerialDevice, LineControlMapsToTermiosFlags) {
    PtyPair p;
    SerialDevice dev;
    ASSERT_TRUE(dev.adopt(p.slave, false));
    struct Case {
        // set lists flags that must be on, clear those that must be off; a flag in neither goes
        // unchecked. Mark parity is CMSPAR with PARODD, space is CMSPAR alone.
        LineControl lc;
        tcflag_t set, clear;
    } cases[] = {
        {{8, 0, 0, 0}, 0, CSTOPB | CMSPAR | PARODD},
        {{7, 2, 0, 0}, 0, PARODD | CMSPAR | CSTOPB},
        {{7, 1, 2, 0}, PARODD | CSTOPB, CMSPAR},
        {{8, 3, 0, 0}, PARODD | CMSPAR, CSTOPB},  // mark
        {{6, 4, 0, 0}, CMSPAR, PARODD},           // space
        {{5, 0, 1, 0}, CSTOPB, CMSPAR},           // 1.5 stop bits
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dev.setLineControl(c.lc));
        termios t = attrs(dev);
        EXPECT_EQ(t.c_cflag & c.set, c.set) << int(c.lc.dataBits) << int(c.lc.parity);
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << int(c.lc.dataBits) << int(c.lc.parity);
        LineControl back;
        // termios has one bit, CSTOPB, for both 1.5 and 2 stop bits, so the query has to give back
        // the value requested, 1 or 2.
        dev.queryLineControl(back);
        EXPECT_EQ(back.dataBits, c.lc.dataBits);
        EXPECT_EQ(back.parity, c.lc.parity);
        EXPECT_EQ(back.stopBits, c.lc.stopBits);
    }
    // One past the accepted values in each field: 9 data bits, then parity 5, where 4 (space) is
    // the last.
    EXPECT_FALSE(dev.setLineControl(LineControl{9, 0, 0, 0}));
    EXPECT_FALSE(dev.setLineControl(LineControl{8, 5, 0, 0}));
}

TEST(SerialDevice, DcbFlowControlMapsToTermios) {
    PtyPair p;
    SerialDevice dev;
    ASSERT_TRUE(dev.adopt(p.slave, false));
    // 0x08 in handshake together with 0x80 in flow gives CRTSCTS; the low bits 0x03 of flow give
    // IXON and IXOFF. The last row, 0x09 with 0x83, has both.
    struct Case {
        std::uint8_t handshake, flow;
        bool rtscts, ixon, ixoff;
    } cases[] = {
        {0x01, 0x40, false, false, false},
        {0x09, 0x80, true, false, false},
        {0x01, 0x43, false, true, true},
        {0x09, 0x83, true, true, true},
    };
    for (const Case& c : cases) {
        Dcb d;
        d.handshake = c.handshake;
        d.flowReplace = c.flow;
        d.xonChar = 0x11;
        d.xoffChar = 0x13;
        ASSERT_TRUE(dev.setDcb(d));
        termios t = attrs(dev);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << int(c.flow);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << int(c.flow);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff) << int(c.flow);
        // Checked in each row, so the XOFF character is stored even while XON/XOFF is off.
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        Dcb back;
        dev.queryDcb(back);
        EXPECT_EQ(back.flowReplace, c.flow);
    }
}

TEST(SerialDevice, PseudoTerminalDegradesToDefaultsAndCarriesBytes) {
    PtyPair p;
    SerialDevice dev;
    ASSERT_TRUE(dev.open(p.slavePath));
    EXPECT_FALSE(dev.hasModemSignals());
    // Without modem lines, carrier and clear-to-send read as on, so code that waits for them is
    // not held up; ring reads as off.
    EXPECT_TRUE(dev.carrierDetect());
    EXPECT_FALSE(dev.ringIndicator());
    EXPECT_TRUE(dev.clearToSend());
    dev.setDtr(false);  // ignored, no failure
    dev.setBreak(true);
    dev.setBreak(false);
    // Starts as a value other than zero, to show that the query really writes its result.
    std::uint16_t err = 0xFFFF;
    EXPECT_TRUE(dev.queryComError(err));
    EXPECT_EQ(err, 0);

    ASSERT_EQ(::write(p.master, "hello", 5), 5);
    std::uint8_t buf[16];
    // "hello" has no line end, and a terminal in canonical mode would hold it back; getting all 5
    // bytes shows that open left that mode.
    int n = dev.read(buf, sizeof buf, 1000);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
    EXPECT_EQ(dev.read(buf, sizeof buf, 20), 0);  // time-out

    // The device is exclusive: a second open of the same path is refused.
    SerialDevice second;
    EXPECT_FALSE(second.open(p.slavePath));
}

TEST(Devices, NamesMapToPaths) {
    struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"}, {"com4", "/dev/ttyS3"}, {"ttyUSB0", "/dev/ttyUSB0"},
        {"/tmp/x/ptyA", "/tmp/x/ptyA"}, {"COM0", "/dev/COM0"}, {"COMX", "/dev/COMX"},
    };
    // COM numbers start at 1 and ttyS numbers at 0, so com4 is ttyS3. COM0 and COMX fit no such
    // port and are taken as plain names under /dev; a full path is kept as it is.
    for (auto& c : cases) EXPECT_EQ(devicePathForName(c.name), c.path) << c.name;
}

TEST(Devices, InProcessDevicesComeFirstByExactName) {
    int made = 0;
    // The factory holds a reference to made, so it must be unregistered before this test returns;
    // the null factory below does that.
    registerInProcessDevice("TESTDEV", [&made]() -> std::unique_ptr<Line> {
        ++made;
        return std::make_unique<SerialDevice>();
    });
    EXPECT_TRUE(isInProcessDevice("TESTDEV"));
    // The line comes back just as the factory made it, although this SerialDevice was never
    // opened.
    EXPECT_NE(openLineByName("TESTDEV"), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(openLineByName("testdev"), nullptr);  // a tty /dev/testdev does not exist
    registerInProcessDevice("TESTDEV", nullptr);
    EXPECT_FALSE(isInProcessDevice("TESTDEV"));
    EXPECT_EQ(openLineByName("/nonexistent/tty"), nullptr);
    EXPECT_EQ(openLineByName(""), nullptr);
}

TEST(Devices, OpensAPseudoTerminalByPath) {
    PtyPair p;
    auto line = openLineByName(p.slavePath);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->write(reinterpret_cast<const std::uint8_t*>("ok"), 2), 2);
    // Zeroed and larger than the two bytes expected, so the text is terminated for the string
    // comparison.
    char buf[4] = {};
    ASSERT_EQ(::read(p.master, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ok");
}

}  // namespace
}  // namespace kv
