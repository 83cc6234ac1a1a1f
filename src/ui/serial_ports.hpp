// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "platform/serial_ports.hpp"

// One entry of the connection panel's serial-port list: what is opened, and what the adapter
// says it is (its tooltip; empty when nothing is known).
struct SerialPortChoice {
  std::string name;
  std::string about;
};

// The ports present (platform::ListSerialPorts), then the names a connection accepts without
// their being listed (on Linux "COM1" to "COM20").
std::vector<SerialPortChoice> SerialPortChoices(const platform::SerialPortSources& sources = {});
