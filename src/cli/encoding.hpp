// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "model/modbus_structure.hpp"

// A typed value as the registers a device holds it in, so that decodeRegisters with the same
// detail reads it back. The numeric types are encoded as the window's typed writes encode them
// (EncodeTypedValue): scale and offset reversed ((value - offset) / scale), integer types rounded
// to nearest with ties away from zero, the byte order applied in reverse. Refused (false,
// error in the current language): a value that does not read as a number, NaN or infinity for
// an integer type, a value outside the type's range, scale 0, RAW, a string longer than the
// detail's registers. BOOLEAN accepts 1/0, true/false, on/off and gives one register 1 or 0.
bool EncodeValue(const std::string& text, const Modbus::ModbusDetail& detail,
                 std::vector<uint16_t>& registers, std::string& error);
