// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// One serial port present on this machine.
struct SerialPortInfo {
  // What a connection opens: "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "/dev/ttyS0",
  // "COM3".
  std::string name;
  // The device behind it: "/dev/ttyUSB2" for that by-id link; on Windows the driver's device
  // ("\Device\Serial0").
  std::string device;
  // A USB adapter's manufacturer and product as its descriptor names them, and its ids as four
  // hex digits ("0403", "6001"); empty when unknown.
  std::string vendor;
  std::string product;
  std::string vendorId;
  std::string productId;
  // Windows: the name Device Manager shows ("USB Serial Port (COM3)"), where SetupAPI has one.
  std::string description;
};

// Where the list comes from; tests point these at a tree or a key of their own.
struct SerialPortSources {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  // Windows: the key whose values map drivers' devices to COM names, below HKEY_LOCAL_MACHINE,
  // or below HKEY_CURRENT_USER when it starts with "HKCU\".
  std::string registryKey = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
};

// The serial ports present, in the order a port list shows them. Linux: first the stable names
// under /dev/serial/by-id, then ttyUSB* and ttyACM* not named there, then the ttyS* ports that
// have a UART behind them (most of the 32 a kernel creates have none). Windows: the COM ports the
// registry lists, by number. A machine without ports gives an empty list; a source that cannot
// be read gives what was read and, in error, one line naming the source and the OS error.
std::vector<SerialPortInfo> ListSerialPorts(const SerialPortSources& sources = {},
                                            std::string* error = nullptr);

// What the adapter says it is: Device Manager's name on Windows, else "FTDI FT232R USB UART",
// then the USB ids, "(0403:6001)"; empty when nothing is known.
std::string SerialPortAbout(const SerialPortInfo& port);

// Names a connection also accepts without their being listed: on Linux "COM1" to "COM20",
// which open /dev/ttyS0 to /dev/ttyS19; none on Windows, whose COM ports are listed.
std::vector<std::string> ComPortAliases();

}  // namespace platform
