// SPDX-License-Identifier: GPL-3.0-or-later
// `tessivo-cli ports` against a /dev and /sys tree built in a temporary directory: the text
// lines and the JSON objects, and a /dev that cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/ports.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& content = "") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

// An FTDI adapter on ttyUSB0 (with a by-id name; its product string quoted) and a UART on ttyS0.
platform::SerialPortSources Tree(const TempDir& root) {
  const fs::path dev = root / "dev";
  const fs::path sys = root / "sys";
  Write(dev / "ttyUSB0");
  Write(dev / "ttyS0");
  fs::create_directories(dev / "serial/by-id");
  // The target is resolved from the link's own folder: two levels up from dev/serial/by-id is dev,
  // where ttyUSB0 lies.
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_A1-if00-port0");
  const fs::path usb = sys / "devices/pci0000:00/usb1/1-1";
  Write(usb / "idVendor", "0403\n");
  Write(usb / "idProduct", "6001\n");
  Write(usb / "manufacturer", "FTDI\n");
  Write(usb / "product", "FT232R \"USB\" UART\n");
  fs::create_directories(usb / "1-1:1.0/ttyUSB0");
  fs::create_directories(sys / "class/tty/ttyUSB0");
  // Three levels up from sys/class/tty/ttyUSB0 is sys. The link ends below the interface folder
  // 1-1:1.0, so the id files are found in a parent folder, 1-1, not beside the target.
  fs::create_symlink("../../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0",
                     sys / "class/tty/ttyUSB0/device");
  // ttyS0 gets a type but no device link and no USB ids, hence the bare text line and the empty
  // vendorId expected below.
  Write(sys / "class/tty/ttyS0/type", "4\n");
  return {dev, sys};
}

TEST(CliPorts, TextAndJsonOfTheTree) {
  TempDir root;
  const platform::SerialPortSources sources = Tree(root);
  std::string out;
  std::string failure;
  ASSERT_EQ(PortsReport(sources, Format::Text, out, failure), kExitOk) << failure;
  EXPECT_EQ(out,
            "/dev/serial/by-id/usb-FTDI_A1-if00-port0\t/dev/ttyUSB0\tFTDI FT232R \"USB\" UART "
            "(0403:6001)\n"
            "/dev/ttyS0\n");

  // out still holds the text report here; the parse below would throw if the JSON were appended to
  // it.
  ASSERT_EQ(PortsReport(sources, Format::Json, out, failure), kExitOk) << failure;
  const nlohmann::json ports = nlohmann::json::parse(out);
  ASSERT_TRUE(ports.is_array());
  ASSERT_EQ(ports.size(), 2u);
  // Compares the whole object, so an extra or missing key fails too; the order of the keys does
  // not matter.
  EXPECT_EQ(ports[0], nlohmann::json({{"name", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
                                      {"device", "/dev/ttyUSB0"},
                                      {"vendor", "FTDI"},
                                      {"product", "FT232R \"USB\" UART"},
                                      {"vendorId", "0403"},
                                      {"productId", "6001"},
                                      {"description", ""}}));
  EXPECT_EQ(ports[1]["name"], "/dev/ttyS0");
  EXPECT_EQ(ports[1]["vendorId"], "");
}

TEST(CliPorts, AnUnreadableDevIsStatus5WithItsName) {
  TempDir root;
  std::string out;
  std::string failure;
  EXPECT_EQ(PortsReport({root / "missing", root / "sys"}, Format::Json, out, failure), kExitInput);
  // Standard output stays a valid, empty JSON array even on failure; the reason goes to failure
  // only.
  EXPECT_EQ(out, "[]\n");
  EXPECT_NE(failure.find((root / "missing").string()), std::string::npos) << failure;
}

}  // namespace
