// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "engine/function_code.hpp"
#include "model/modbus_structure.hpp"

// Which request a detail is read and written with. The detail keeps its function code as the
// stored number (any byte, as the structure file holds it); these rules give it its meaning.

inline Modbus::FunctionCode DetailFunction(const Modbus::ModbusDetail& detail) {
  return static_cast<Modbus::FunctionCode>(detail.functionCode);
}

// The read a detail is polled with: its own code when that reads bits or registers (FC 01 to
// 04); any other stored code, a write code included, reads the holding registers (FC 03).
Modbus::FunctionCode DetailReadFunction(const Modbus::ModbusDetail& detail);

// The request a typed value is written to the detail with: the detail's own code when it is a
// write (FC 05, 0F, 10, and 06 while the value takes one register, which is all FC 06 carries);
// otherwise FC 05 for a coil (a detail of FC 01) and FC 16 for registers, or FC 06 for a value of
// one register when the caller asks for it with singleRegister. Nothing for discrete inputs and
// input registers (FC 02, 04), which cannot be written.
std::optional<Modbus::FunctionCode> TypedWriteFunction(const Modbus::ModbusDetail& detail,
                                                       bool singleRegister);
