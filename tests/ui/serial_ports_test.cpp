// SPDX-License-Identifier: GPL-3.0-or-later
// The serial-port list from a /dev and /sys tree built in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.hpp"
#include "ui/serial_ports.hpp"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& file, const std::string& content = "") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

std::vector<std::string> WithComPorts(std::vector<std::string> devices) {
  for (auto& com : platform::ComPortAliases()) devices.push_back(com);
  return devices;
}

// The names the list shows, read from the tree at root.
std::vector<std::string> Choices(const TempDir& root) {
  std::vector<std::string> names;
  for (const SerialPortChoice& c : SerialPortChoices({root / "dev", root / "sys"})) {
    names.push_back(c.name);
  }
  return names;
}

TEST(SerialPorts, DevicesPresentFirstThenTheComNames) {
  TempDir root;
  EXPECT_EQ(Choices(root), WithComPorts({}));
  ASSERT_EQ(platform::ComPortAliases().size(), 20u);
  EXPECT_EQ(platform::ComPortAliases().front(), "COM1");
  EXPECT_EQ(platform::ComPortAliases().back(), "COM20");

  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS12",
                           "ttyS", "tty0", "null"}) {
    Touch(root / "dev" / name);
  }
  // ttyS0 and ttyS12 have a UART; ttyS1 is one of the placeholders the kernel always creates.
  Touch(root / "sys/class/tty/ttyS0/type", "4\n");
  Touch(root / "sys/class/tty/ttyS1/type", "0\n");
  Touch(root / "sys/class/tty/ttyS12/type", "4\n");
  fs::create_directories(root / "dev/serial/by-id");
  fs::create_symlink("../../ttyUSB2", root / "dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");

  EXPECT_EQ(Choices(root),
            WithComPorts({"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "/dev/ttyACM0",
                          "/dev/ttyUSB0", "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyS12"}));
}

// A device whose number does not fit 64 bits is still listed, and does not stop the start.
TEST(SerialPorts, AnOverlongDeviceNumberIsListed) {
  TempDir root;
  Touch(root / "dev/ttyUSB1");
  Touch(root / "dev/ttyUSB123456789012345678901234567890");
  const auto choices = Choices(root);
  EXPECT_EQ(choices.size(), 22u);
  EXPECT_NE(std::find(choices.begin(), choices.end(), "/dev/ttyUSB123456789012345678901234567890"),
            choices.end());
}

}  // namespace
