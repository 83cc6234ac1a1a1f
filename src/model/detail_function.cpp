// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/detail_function.hpp"

#include "model/value_decoding.hpp"

using Modbus::FunctionCode;
using Modbus::FunctionKind;

// Derives the request codes for polling and writing from a detail's stored function code. Both
// functions start from DetailFunction, a plain cast that lets any byte through, so codes without a
// case of their own end in a holding-register fallback.
Modbus::FunctionCode DetailReadFunction(const Modbus::ModbusDetail& detail) {
  const FunctionCode code = DetailFunction(detail);
  const bool reads = Modbus::HasKind(code, FunctionKind::ReadBits) ||
                     Modbus::HasKind(code, FunctionKind::ReadRegisters);
  return reads ? code : FunctionCode::ReadHoldingRegisters;
}

std::optional<Modbus::FunctionCode> TypedWriteFunction(const Modbus::ModbusDetail& detail,
                                                       bool singleRegister) {
  const FunctionCode code = DetailFunction(detail);
  const bool oneRegister = registerCountFor(detail) == 1;
  switch (code) {
    case FunctionCode::ReadDiscreteInputs:
    case FunctionCode::ReadInputRegisters:
      return std::nullopt;
    case FunctionCode::ReadCoils:
      return FunctionCode::WriteSingleCoil;
    case FunctionCode::WriteSingleCoil:
    case FunctionCode::WriteMultipleCoils:
    case FunctionCode::WriteMultipleRegisters:
      return code;
    case FunctionCode::WriteSingleRegister:
      // A UINT32 fills two registers, so a stored FC 06 becomes FC 16 for it.
      return oneRegister ? code : FunctionCode::WriteMultipleRegisters;
    default:
      // Reached by FC 03 and by unlisted codes. singleRegister is only a preference: a value of
      // several registers still goes out with FC 16.
      return singleRegister && oneRegister ? FunctionCode::WriteSingleRegister
                                           : FunctionCode::WriteMultipleRegisters;
  }
}
