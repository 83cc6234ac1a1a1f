// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/serial_ports.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "text/numbers.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The serial core gives every ttyS port a "type" attribute; 0 (PORT_UNKNOWN) means no UART
// answered when the kernel probed it.
bool HasUart(const fs::path& root, const std::string& name) {
  const auto type = platform::ReadWholeFile(root / "sys/class/tty" / name / "type");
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

}  // namespace

std::vector<std::string> ComPortNames() {
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) names.push_back("COM" + std::to_string(i));
  return names;
}

std::vector<std::string> SerialPortChoices(const fs::path& root) {
  std::vector<std::string> choices;
  std::set<std::string> named;  // device names that a by-id link already stands for
  for (const fs::path& link : Entries(root / "dev/serial/by-id")) {
    choices.push_back("/" + link.lexically_relative(root).generic_string());
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (!ec) named.insert(target.filename().string());
  }

  std::vector<std::string> usb;
  std::vector<std::string> uarts;
  for (const fs::path& dev : Entries(root / "dev")) {
    const std::string name = dev.filename().string();
    if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM")) {
      if (!named.count(name)) usb.push_back(name);
    } else if (StartsWith(name, "ttyS") && name.size() > 4 && HasUart(root, name)) {
      uarts.push_back(name);
    }
  }
  std::sort(usb.begin(), usb.end(), DeviceLess);
  std::sort(uarts.begin(), uarts.end(), DeviceLess);
  for (const auto& name : usb) choices.push_back("/dev/" + name);
  for (const auto& name : uarts) choices.push_back("/dev/" + name);

  for (auto& com : ComPortNames()) choices.push_back(std::move(com));
  return choices;
}
