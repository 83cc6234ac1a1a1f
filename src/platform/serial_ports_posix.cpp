// SPDX-License-Identifier: GPL-3.0-or-later
// The serial ports from /dev and sysfs.
#include "platform/serial_ports.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "text/error_text.hpp"
#include "text/language.hpp"
#include "text/numbers.hpp"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::vector<fs::path> Entries(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// A sysfs attribute without its line end; empty when absent.
std::string Attribute(const fs::path& file) {
  std::string text = ReadWholeFile(file).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// The serial core gives every ttyS port a "type" attribute; 0 (PORT_UNKNOWN) means no UART
// answered when the kernel probed it.
bool HasUart(const fs::path& sys, const std::string& name) {
  const auto type = ReadWholeFile(sys / "class/tty" / name / "type");
  return type && LeadingIntegerOrZero(*type) != 0;
}

// Natural order, so ttyUSB2 comes before ttyUSB10.
bool DeviceLess(const std::string& a, const std::string& b) {
  const auto digits = [](const std::string& s) { return s.find_first_of("0123456789"); };
  const size_t da = digits(a);
  const size_t db = digits(b);
  if (da != std::string::npos && db != std::string::npos && a.compare(0, da, b, 0, db) == 0) {
    // The leading number only: a digit run too long for 64 bits reads as 0 instead of throwing.
    return LeadingIntegerOrZero(std::string_view(a).substr(da)) <
           LeadingIntegerOrZero(std::string_view(b).substr(db));
  }
  return a < b;
}

// A USB adapter's descriptor strings: the tty's device is an interface (or, for usb-serial, a
// port below one) of the USB device, whose directory holds idVendor and the strings.
void AddUsbDescriptor(const fs::path& sys, const std::string& name, SerialPortInfo& port) {
  std::error_code ec;
  fs::path dir = fs::canonical(sys / "class/tty" / name / "device", ec);
  if (ec) return;
  const fs::path top = fs::weakly_canonical(sys, ec);
  for (int depth = 0; depth < 8 && !dir.empty() && dir != top && dir != dir.root_path();
       ++depth, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    port.vendorId = Attribute(dir / "idVendor");
    port.productId = Attribute(dir / "idProduct");
    port.vendor = Attribute(dir / "manufacturer");
    port.product = Attribute(dir / "product");
    return;
  }
}

std::string PortListFailure(const fs::path& dir, const std::error_code& ec) {
  return Tr("cannot list the serial ports in ", "kann die seriellen Ports nicht auflisten in ") +
         dir.string() + ": " + ErrorNumberText(ec.value());
}

}  // namespace

std::vector<std::string> ComPortAliases() {
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) names.push_back("COM" + std::to_string(i));
  return names;
}

std::vector<SerialPortInfo> ListSerialPorts(const SerialPortSources& sources, std::string* error) {
  std::vector<SerialPortInfo> ports;
  std::set<std::string> named;  // device names that a by-id link already stands for
  std::error_code ec;
  const fs::path byIdDir = sources.dev / "serial/by-id";
  // No by-id folder is the usual case without USB adapters, not a failure.
  for (const fs::path& link : Entries(byIdDir, ec)) {
    SerialPortInfo port;
    port.name = (fs::path("/dev") / link.lexically_relative(sources.dev)).generic_string();
    std::error_code linkError;
    const fs::path target = fs::read_symlink(link, linkError);
    const std::string device = linkError ? link.filename().string() : target.filename().string();
    if (!linkError) named.insert(device);
    port.device = "/dev/" + device;
    AddUsbDescriptor(sources.sys, device, port);
    ports.push_back(std::move(port));
  }

  std::vector<std::string> usb;
  std::vector<std::string> uarts;
  const std::vector<fs::path> devices = Entries(sources.dev, ec);
  if (ec && error != nullptr) *error = PortListFailure(sources.dev, ec);
  for (const fs::path& dev : devices) {
    const std::string name = dev.filename().string();
    if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM")) {
      if (!named.count(name)) usb.push_back(name);
    } else if (StartsWith(name, "ttyS") && name.size() > 4 && HasUart(sources.sys, name)) {
      uarts.push_back(name);
    }
  }
  std::sort(usb.begin(), usb.end(), DeviceLess);
  std::sort(uarts.begin(), uarts.end(), DeviceLess);
  for (const auto& name : usb) {
    SerialPortInfo port;
    port.name = port.device = "/dev/" + name;
    AddUsbDescriptor(sources.sys, name, port);
    ports.push_back(std::move(port));
  }
  for (const auto& name : uarts) {
    SerialPortInfo port;
    port.name = port.device = "/dev/" + name;
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace platform
