// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/modbus_structure.hpp"
#include "support/temp_dir.hpp"

// A structure file in the program's own format, written into dir; returns its path.
std::string WriteStructureFile(const TempDir& dir, const std::vector<Modbus::ModbusStructure>& list,
                               const std::string& name = "structures.json");
std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text);

// A structure at 127.0.0.1:port with the given details (ids given in order).
Modbus::ModbusStructure TestStructure(const std::string& name, uint16_t port,
                                      std::vector<Modbus::ModbusDetail> details);
Modbus::ModbusDetail Detail(const std::string& name, Modbus::DataType type, uint16_t address,
                            uint8_t fc = 3, const std::string& unit = "");

// Lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// A Modbus TCP response for a request as a scripted device answers it.
std::vector<uint8_t> MbapReply(const std::vector<uint8_t>& request, std::vector<uint8_t> pdu);
