// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/modbus_structure.hpp"

class StructureStore;

// The example device of the Demo button: sixteen details over eight data types, bit and register
// function codes, scales, one offset and one LITTLE_ENDIAN_SWAP detail. All ids are 0.
Modbus::ModbusStructure DemoStructure();

// Appends a further copy of the demo device (with fresh ids) and saves the structure file.
// Returns whether the file was written (error, when given, then says why not).
bool AddDemoStructure(StructureStore& store, std::string* error = nullptr);
