// A small sysfs and /dev tree as the kernel lays them out: an FTDI adapter
// (ttyUSB0, with by-id and by-path links), a CDC-ACM board (ttyACM0), a
// console port with a UART (ttyS0), a phantom console port (ttyS1) and a
// virtual terminal (tty1).
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

namespace kv::test {

struct FakeSysfs {
    std::filesystem::path root;  // holds sys/ and dev/
    std::string sys() const { return (root / "sys").string(); }
    std::string dev() const { return (root / "dev").string(); }

    explicit FakeSysfs(const std::filesystem::path& where) : root(where) {
        namespace fs = std::filesystem;
        const fs::path s = root / "sys", usb = s / "devices/pci0000:00/0000:00:14.0/usb1";
        attrs(usb / "1-2", {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"},
                            {"product", "FT232R USB UART"}, {"serial", "A50285BI"}});
        fs::create_directories(s / "bus/usb-serial/drivers/ftdi_sio");
        fs::create_directories(s / "bus/usb/drivers/cdc_acm");
        fs::create_directories(s / "bus/pnp/drivers/serial");
        fs::create_directories(s / "bus/platform/drivers/serial8250");
        ttyDevice(usb / "1-2/1-2:1.0/ttyUSB0", "ttyUSB0", s / "bus/usb-serial/drivers/ftdi_sio", "");
        attrs(usb / "1-3", {{"idVendor", "2e8a"}, {"idProduct", "000a"}, {"manufacturer", "Raspberry Pi"},
                            {"product", "Pico"}, {"serial", "E6614103E7"}});
        ttyDevice(usb / "1-3/1-3:1.0", "ttyACM0", s / "bus/usb/drivers/cdc_acm", "");
        ttyDevice(s / "devices/pnp0/00:04", "ttyS0", s / "bus/pnp/drivers/serial", "4");
        ttyDevice(s / "devices/platform/serial8250", "ttyS1", s / "bus/platform/drivers/serial8250", "0");
        fs::create_directories(s / "devices/virtual/tty/tty1");
        link(s / "devices/virtual/tty/tty1", s / "class/tty/tty1");
        const fs::path d = root / "dev";
        fs::create_directories(d / "serial/by-id");
        fs::create_directories(d / "serial/by-path");
        for (const char* n : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "tty1"}) std::ofstream(d / n).put('\n');
        link(d / "ttyUSB0", d / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        link(d / "ttyUSB0", d / "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
        link(d / "ttyACM0", d / "serial/by-id/usb-Raspberry_Pi_Pico_E6614103E7-if00");
    }

    // Relative links, as udev and sysfs make them.
    static void link(const std::filesystem::path& target, const std::filesystem::path& at) {
        std::filesystem::create_directories(at.parent_path());
        std::filesystem::create_symlink(std::filesystem::relative(target, at.parent_path()), at);
    }
    static void attrs(const std::filesystem::path& dir,
                      std::initializer_list<std::pair<const char*, const char*>> values) {
        std::filesystem::create_directories(dir);
        for (auto& [k, v] : values) std::ofstream(dir / k) << v << '\n';
    }
    // The hardware device dir with its driver, and the tty class device under it.
    void ttyDevice(const std::filesystem::path& hw, const std::string& name, const std::filesystem::path& driver,
                   const std::string& type) {
        const std::filesystem::path tty = hw / "tty" / name;
        std::filesystem::create_directories(tty);
        link(driver, hw / "driver");
        link(hw, tty / "device");
        if (!type.empty()) std::ofstream(tty / "type") << type << '\n';
        link(tty, root / "sys/class/tty" / name);
    }
};

}  // namespace kv::test
