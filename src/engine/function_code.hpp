// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace Modbus {

// The function codes the program speaks. The underlying byte is the code on the wire; a value
// outside the list (a stored number, a request from a peer) still fits in it.
enum class FunctionCode : uint8_t {
  ReadCoils = 0x01,
  ReadDiscreteInputs = 0x02,
  ReadHoldingRegisters = 0x03,
  ReadInputRegisters = 0x04,
  WriteSingleCoil = 0x05,
  WriteSingleRegister = 0x06,
  WriteMultipleCoils = 0x0F,
  WriteMultipleRegisters = 0x10,
  ReadWriteMultipleRegisters = 0x17,
  ReadFifoQueue = 0x18,
};

enum class FunctionKind : uint8_t {
  ReadBits,
  ReadRegisters,
  WriteBits,
  WriteRegisters,
  ReadWrite,
  Fifo
};

// What one function does and the quantities one request may carry (from 1): what fits one
// request or response PDU. maxRead is 0 for a pure write, maxWrite 0 for a pure read; the
// FIFO's maxRead is the most registers one answer holds.
struct FunctionInfo {
  FunctionCode code;
  FunctionKind kind;
  uint16_t maxRead;
  uint16_t maxWrite;
  const char* name;  // the display name
};

inline constexpr FunctionInfo kFunctionTable[] = {
    {FunctionCode::ReadCoils, FunctionKind::ReadBits, 2000, 0, "FC01 Read Coils"},
    {FunctionCode::ReadDiscreteInputs, FunctionKind::ReadBits, 2000, 0,
     "FC02 Read Discrete Inputs"},
    {FunctionCode::ReadHoldingRegisters, FunctionKind::ReadRegisters, 125, 0,
     "FC03 Read Holding Registers"},
    {FunctionCode::ReadInputRegisters, FunctionKind::ReadRegisters, 125, 0,
     "FC04 Read Input Registers"},
    {FunctionCode::WriteSingleCoil, FunctionKind::WriteBits, 0, 1, "FC05 Write Single Coil"},
    {FunctionCode::WriteSingleRegister, FunctionKind::WriteRegisters, 0, 1,
     "FC06 Write Single Register"},
    {FunctionCode::WriteMultipleCoils, FunctionKind::WriteBits, 0, 1968,
     "FC15 Write Multiple Coils"},
    {FunctionCode::WriteMultipleRegisters, FunctionKind::WriteRegisters, 0, 123,
     "FC16 Write Multiple Registers"},
    {FunctionCode::ReadWriteMultipleRegisters, FunctionKind::ReadWrite, 125, 121,
     "FC23 Read/Write Multiple Regs"},
    {FunctionCode::ReadFifoQueue, FunctionKind::Fifo, 31, 0, "FC24 Read FIFO Queue"},
};

// The row of a code; nullptr for one the program does not speak.
constexpr const FunctionInfo* FindFunctionInfo(FunctionCode code) {
  for (const FunctionInfo& f : kFunctionTable) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// The row of a code the program speaks (the table holds every enumerator).
constexpr const FunctionInfo& InfoOf(FunctionCode code) {
  return *FindFunctionInfo(code);
}

constexpr uint8_t CodeByte(FunctionCode code) {
  return static_cast<uint8_t>(code);
}

constexpr bool HasKind(FunctionCode code, FunctionKind kind) {
  const FunctionInfo* f = FindFunctionInfo(code);
  return f != nullptr && f->kind == kind;
}

constexpr bool ReadsBits(FunctionCode code) {
  return HasKind(code, FunctionKind::ReadBits);
}

// FC 05 and 0F (bits), 06 and 10 (registers): the writes that return no data.
constexpr bool IsWrite(FunctionCode code) {
  return HasKind(code, FunctionKind::WriteBits) || HasKind(code, FunctionKind::WriteRegisters);
}

// Whatever changes the slave's data, the read/write request included: what a read-only slave
// refuses.
constexpr bool ChangesData(FunctionCode code) {
  return IsWrite(code) || HasKind(code, FunctionKind::ReadWrite);
}

// Coils or discrete inputs, read or written.
constexpr bool IsBitFunction(FunctionCode code) {
  return ReadsBits(code) || HasKind(code, FunctionKind::WriteBits);
}

}  // namespace Modbus
