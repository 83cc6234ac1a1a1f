// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/detail_function.hpp"

#include <gtest/gtest.h>

namespace {

using Modbus::DataType;
using Modbus::FunctionCode;

// Builds a stored detail with the two fields set that the cases vary. The code arrives as an int
// and is narrowed to a byte, so cases must stay within 0 to 255.
Modbus::ModbusDetail Detail(int functionCode, DataType type) {
  Modbus::ModbusDetail d;
  d.functionCode = static_cast<uint8_t>(functionCode);
  d.dataType = type;
  return d;
}

TEST(TypedWriteFunction, TheDetailsWriteCodeElseCoilOrRegisters) {
  struct Case {
    const char* name;
    int functionCode;
    DataType type;
    bool singleRegister;
    // nullopt means that no write is possible: discrete inputs and input registers are read-only
    // in Modbus.
    std::optional<FunctionCode> expected;
  };
  // A request for FC06 counts only when the stored code is not itself a write code and the type
  // fits one register: code 3 with FLOAT32 needs two registers and becomes FC16, and a stored FC16
  // stays FC16. A stored FC06 is kept for UINT16 even without the request, yet gives way to FC16
  // for INT32.
  const Case cases[] = {
      {"coil read", 1, DataType::BOOLEAN, false, FunctionCode::WriteSingleCoil},
      {"discrete inputs", 2, DataType::BOOLEAN, false, std::nullopt},
      {"holding register", 3, DataType::INT16, false, FunctionCode::WriteMultipleRegisters},
      {"holding register, FC06 asked for", 3, DataType::INT16, true,
       FunctionCode::WriteSingleRegister},
      {"two registers, FC06 asked for", 3, DataType::FLOAT32, true,
       FunctionCode::WriteMultipleRegisters},
      {"input registers", 4, DataType::UINT16, true, std::nullopt},
      {"FC05 detail", 5, DataType::BOOLEAN, false, FunctionCode::WriteSingleCoil},
      {"FC06 detail", 6, DataType::UINT16, false, FunctionCode::WriteSingleRegister},
      {"FC06 detail of two registers", 6, DataType::INT32, false,
       FunctionCode::WriteMultipleRegisters},
      {"FC15 detail", 15, DataType::BOOLEAN, false, FunctionCode::WriteMultipleCoils},
      {"FC16 detail, FC06 asked for", 16, DataType::UINT16, true,
       FunctionCode::WriteMultipleRegisters},
      {"FC23 as stored", 23, DataType::UINT16, false, FunctionCode::WriteMultipleRegisters},
      {"unknown code", 99, DataType::UINT16, true, FunctionCode::WriteSingleRegister},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TypedWriteFunction(Detail(c.functionCode, c.type), c.singleRegister), c.expected);
  }
}

// A write code, FC24 and any other stored number read the holding registers.
TEST(DetailReadFunction, TheDetailsReadCodeElseHoldingRegisters) {
  // The stored number is an int so that the failure message prints it as a number; a uint8_t would
  // come out as a character.
  const std::pair<int, FunctionCode> cases[] = {
      {1, FunctionCode::ReadCoils},
      {2, FunctionCode::ReadDiscreteInputs},
      {3, FunctionCode::ReadHoldingRegisters},
      {4, FunctionCode::ReadInputRegisters},
      {5, FunctionCode::ReadHoldingRegisters},
      {16, FunctionCode::ReadHoldingRegisters},
      {24, FunctionCode::ReadHoldingRegisters},
      {0, FunctionCode::ReadHoldingRegisters},
      {255, FunctionCode::ReadHoldingRegisters},
  };
  for (const auto& [stored, read] : cases) {
    EXPECT_EQ(DetailReadFunction(Detail(stored, DataType::UINT16)), read) << stored;
  }
}

}  // namespace
