// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Register tab's source files share: the function lists' entries and their codes, and
// how a field is read.

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "engine/function_code.hpp"
#include "model/detail_function.hpp"
#include "ui/edit_fields.hpp"

namespace register_tab {

// The entries of the write and read function lists, in their order, named as the function
// table names them. Each list item carries its function code as item data.
inline constexpr Modbus::FunctionCode kWriteFunctions[] = {
    Modbus::FunctionCode::WriteSingleCoil,
    Modbus::FunctionCode::WriteSingleRegister,
    Modbus::FunctionCode::WriteMultipleCoils,
    Modbus::FunctionCode::WriteMultipleRegisters,
    // Their fields are the Device window's, which opens when one is chosen.
    Modbus::FunctionCode::WriteFileRecord,
    Modbus::FunctionCode::MaskWriteRegister,
};
inline constexpr Modbus::FunctionCode kReadFunctions[] = {
    Modbus::FunctionCode::ReadCoils,
    Modbus::FunctionCode::ReadDiscreteInputs,
    Modbus::FunctionCode::ReadHoldingRegisters,
    Modbus::FunctionCode::ReadInputRegisters,
    Modbus::FunctionCode::ReadWriteMultipleRegisters,
    Modbus::FunctionCode::ReadFifoQueue,
    Modbus::FunctionCode::ReadExceptionStatus,
    Modbus::FunctionCode::Diagnostics,
    Modbus::FunctionCode::GetCommEventCounter,
    Modbus::FunctionCode::GetCommEventLog,
    Modbus::FunctionCode::ReportServerId,
    Modbus::FunctionCode::ReadFileRecord,
    Modbus::FunctionCode::ReadDeviceIdentification,
};

// The codes whose request takes fields of its own (the Device window's) instead of a start and
// count or values.
inline bool HasDeviceFields(Modbus::FunctionCode code) {
  using K = Modbus::FunctionKind;
  for (K kind :
       {K::Status, K::Diagnostic, K::ReadFile, K::WriteFile, K::MaskWrite, K::Identification}) {
    if (Modbus::HasKind(code, kind)) return true;
  }
  return false;
}

// "[Master] FC 5 (0x05) ": the start of a hand request's log line.
inline QString MasterLine(Modbus::FunctionCode code) {
  return "[Master] " + QString::fromStdString(Modbus::FunctionLabel(code)) + " ";
}

// The function code of the list's current entry; `none` when no entry is selected.
inline Modbus::FunctionCode SelectedFunction(const QComboBox* box, Modbus::FunctionCode none) {
  const QVariant code = box->currentData();
  return code.isValid() ? static_cast<Modbus::FunctionCode>(code.toInt()) : none;
}

// The request of a typed write: the shared rule for holding registers, asked for FC16 also for
// one register (the FC16 check box concerns the FC06 entry of a plain write).
inline Modbus::FunctionCode TypedWriteCode(Modbus::DataType type) {
  Modbus::ModbusDetail target;
  target.dataType = type;
  target.functionCode = Modbus::CodeByte(Modbus::FunctionCode::ReadHoldingRegisters);
  return TypedWriteFunction(target, false).value_or(Modbus::FunctionCode::WriteMultipleRegisters);
}

// A field read as a decimal integer, modulo 65536 (so "-1" is 65535).
inline uint16_t Field16(const QLineEdit* edit) {
  return static_cast<uint16_t>(IntegerOrZero(*edit));
}

inline QString Num(unsigned value) {
  return QString::number(value);
}

}  // namespace register_tab
