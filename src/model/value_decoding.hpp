// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/modbus_structure.hpp"

namespace Modbus {

// One decoded value, in this order: BOOLEAN; every integer type (UINT64 as its 64-bit pattern,
// so values from 2^63 up read negative) and the fallback 0; FLOAT32/FLOAT64; STRING; RAW.
using DecodedValue = std::variant<bool, int64_t, double, std::string, std::vector<uint16_t>>;

}  // namespace Modbus

// Where byte i of n (the bytes in value order, most significant first) lies among the wire
// bytes (each register high byte first) under a byte order: reversing maps i to n-1-i, swapping
// within each register maps i to i^1. Every order's map is its own inverse.
inline size_t WireBytePosition(size_t i, size_t n, Modbus::ByteOrder order) {
  switch (order) {
    case Modbus::ByteOrder::LITTLE_ENDIAN:
      return n - 1 - i;
    case Modbus::ByteOrder::BIG_ENDIAN_SWAP:
      return i ^ 1;
    case Modbus::ByteOrder::LITTLE_ENDIAN_SWAP:
      return n - 1 - (i ^ 1);
    default:
      return i;
  }
}

// Registers (or bits) requested for a detail: arraySize times the registers per element, and
// exactly 1 for a data type outside the enumeration. Read requests send it as a 16-bit count, so
// only its low 16 bits matter; it never overflows.
int32_t registerCountFor(const Modbus::ModbusDetail& detail);

// The raw value of the registers read for a detail, by its data type and byte order; scale and
// offset are not applied. Never fails: no registers or an unknown type give the integer 0, and
// short input reads as if zero bytes followed it.
Modbus::DecodedValue decodeRegisters(std::span<const uint16_t> registers,
                                     const Modbus::ModbusDetail& detail);

// The text shown for a value (FormatValueText in the display form, with the unit): numbers scaled,
// with three decimals and the unit (an integer under scale 1 and offset 0 stays a plain integer),
// "ON"/"OFF", the string itself, or the registers as four hex digits each. The decimal point is "."
// in every locale; NaN and infinities show as "nan", "inf" and "-inf".
std::string formatValue(const Modbus::DecodedValue& value, const Modbus::ModbusDetail& detail);

// The plain number the alarm engine and the recorder use; no scale or offset.
double numericValue(const Modbus::DecodedValue& value);
