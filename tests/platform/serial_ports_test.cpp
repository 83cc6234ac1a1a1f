// SPDX-License-Identifier: GPL-3.0-or-later
// The serial-port list from a /dev and /sys tree built in a temporary directory, laid out as the
// kernel lays out a usb-serial adapter (the tty below a port below the USB interface), a CDC-ACM
// one (the tty's device is the interface) and a 16550 UART.
#include "platform/serial_ports.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& content = "") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

// A USB device at usb, with its descriptor's ids and strings, whose tty name's device link
// points at below (a folder under the device).
void UsbTty(const fs::path& sys, const std::string& usb, const std::string& below,
            const std::string& tty, const char* vendorId, const char* productId, const char* vendor,
            const char* product) {
  const fs::path device = sys / "devices/pci0000:00/0000:00:14.0/usb1" / usb;
  Write(device / "idVendor", std::string(vendorId) + "\n");
  Write(device / "idProduct", std::string(productId) + "\n");
  if (vendor != nullptr) Write(device / "manufacturer", std::string(vendor) + "\n");
  if (product != nullptr) Write(device / "product", std::string(product) + "\n");
  fs::create_directories(device / below);
  fs::create_directories(sys / "class/tty" / tty);
  fs::create_symlink(fs::relative(device / below, sys / "class/tty" / tty),
                     sys / "class/tty" / tty / "device");
}

TEST(SerialPorts, UsbAdaptersCarryTheirDescriptorFromSysfs) {
  TempDir root;
  const fs::path dev = root / "dev";
  const fs::path sys = root / "sys";
  for (const char* name : {"ttyUSB2", "ttyACM0", "ttyS0", "ttyS1"}) Write(dev / name);
  fs::create_directories(dev / "serial/by-id");
  fs::create_symlink("../../ttyUSB2", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
  UsbTty(sys, "1-1", "1-1:1.0/ttyUSB2", "ttyUSB2", "0403", "6001", "FTDI", "FT232R USB UART");
  UsbTty(sys, "1-2", "1-2:1.0", "ttyACM0", "2341", "0043", nullptr, "Uno");
  Write(sys / "class/tty/ttyS0/type", "4\n");
  Write(sys / "class/tty/ttyS1/type", "0\n");

  std::string error;
  const auto ports = platform::ListSerialPorts({dev, sys}, &error);
  EXPECT_EQ(error, "");
  struct Expected {
    const char* name;
    const char* device;
    const char* vendor;
    const char* product;
    const char* vendorId;
    const char* productId;
    const char* about;
  } expected[] = {
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", "/dev/ttyUSB2", "FTDI",
       "FT232R USB UART", "0403", "6001", "FTDI FT232R USB UART (0403:6001)"},
      {"/dev/ttyACM0", "/dev/ttyACM0", "", "Uno", "2341", "0043", "Uno (2341:0043)"},
      {"/dev/ttyS0", "/dev/ttyS0", "", "", "", "", ""},
  };
  ASSERT_EQ(ports.size(), std::size(expected));
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(ports[i].name, expected[i].name);
    EXPECT_EQ(ports[i].device, expected[i].device);
    EXPECT_EQ(ports[i].vendor, expected[i].vendor);
    EXPECT_EQ(ports[i].product, expected[i].product);
    EXPECT_EQ(ports[i].vendorId, expected[i].vendorId);
    EXPECT_EQ(ports[i].productId, expected[i].productId);
    EXPECT_EQ(ports[i].description, "");
    EXPECT_EQ(platform::SerialPortAbout(ports[i]), expected[i].about);
  }
}

// No /dev to read is said in one line with the folder and the OS error; no by-id folder (no USB
// adapter) and no sysfs are not failures.
TEST(SerialPorts, AnUnreadableDevFolderIsReported) {
  TempDir root;
  std::string error;
  EXPECT_TRUE(platform::ListSerialPorts({root / "nothing", root / "sys"}, &error).empty());
  EXPECT_NE(error.find((root / "nothing").string()), std::string::npos) << error;
  EXPECT_NE(error.find(std::to_string(ENOENT)), std::string::npos) << error;

  Write(root / "dev/ttyUSB0");
  error.clear();
  const auto ports = platform::ListSerialPorts({root / "dev", root / "sys"}, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].name, "/dev/ttyUSB0");
  EXPECT_EQ(ports[0].vendorId, "");
}

}  // namespace
