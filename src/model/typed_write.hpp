// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/modbus_structure.hpp"

// Whether a value of the type can be written as a typed value: BYTE and the numeric types from
// INT16 to FLOAT64.
bool IsTypedWritable(Modbus::DataType type);

// The registers that decodeRegisters reads back as the value typed in text, for the type and
// byte order: the inverse of decoding, with offset and scale undone (raw = (value - offset) /
// scale; the caller passes a scale of 0 as 1). Integer types round to nearest, ties away from
// zero (a decimal tie that the division misses by a unit in the last place still counts as one:
// -12.35 at scale 0.1 is -124). False, with a text in the current language in error, when the
// text is not one number, the type cannot be written, an integer type gets NaN or infinity, or
// the value lies outside the type's range; nothing is to be sent then.
bool EncodeTypedValue(std::string_view text, Modbus::DataType type, Modbus::ByteOrder order,
                      double scale, double offset, std::vector<uint16_t>& registers,
                      std::string& error);
