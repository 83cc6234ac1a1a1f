// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "cli/cli_common.hpp"
#include "platform/serial_ports.hpp"

// The port list as `tessivo-cli ports` prints it. Text: one line per port, the name to give to
// --rtu, then the device behind it and what the adapter says it is, separated by tabs (empty
// fields left out). json: an array of objects with every field, empty ones as "".
std::string FormatPorts(const std::vector<platform::SerialPortInfo>& ports, Format format);

// What `ports` does with the ports read from sources: their text in out, and the exit status,
// kExitInput with the line for standard error in failure when a source could not be read (out
// then holds what was read).
int PortsReport(const platform::SerialPortSources& sources, Format format, std::string& out,
                std::string& failure);
