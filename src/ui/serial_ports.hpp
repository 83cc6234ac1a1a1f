// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The entries of the connection panel's serial-port list: the serial devices present, first
// the stable names under /dev/serial/by-id, then ttyUSB* and ttyACM* not named there, then the
// ttyS* ports that have a UART behind them (most of the 32 a kernel creates have none); after
// them "COM1" to "COM20", which the connection maps to /dev/ttyS0 to /dev/ttyS19.
// root is "/" except in tests, which build a small /dev and /sys tree of their own.
std::vector<std::string> SerialPortChoices(const std::filesystem::path& root = "/");

// "COM1" ... "COM20".
std::vector<std::string> ComPortNames();
