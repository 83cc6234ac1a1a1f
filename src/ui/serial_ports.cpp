// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/serial_ports.hpp"

std::vector<SerialPortChoice> SerialPortChoices(const platform::SerialPortSources& sources) {
  std::vector<SerialPortChoice> choices;
  // A list that cannot be read is left short: the box stays editable for any device path.
  for (const platform::SerialPortInfo& port : platform::ListSerialPorts(sources)) {
    choices.push_back({port.name, platform::SerialPortAbout(port)});
  }
  for (std::string& alias : platform::ComPortAliases()) choices.push_back({std::move(alias), {}});
  return choices;
}
