// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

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
  ReadExceptionStatus = 0x07,
  Diagnostics = 0x08,
  GetCommEventCounter = 0x0B,
  GetCommEventLog = 0x0C,
  ReportServerId = 0x11,
  ReadFileRecord = 0x14,
  WriteFileRecord = 0x15,
  MaskWriteRegister = 0x16,
  ReadWriteMultipleRegisters = 0x17,
  ReadFifoQueue = 0x18,
  ReadDeviceIdentification = 0x2B,  // MEI type 14 (0x0E)
};

enum class FunctionKind : uint8_t {
  ReadBits,
  ReadRegisters,
  WriteBits,
  WriteRegisters,
  ReadWrite,
  Fifo,
  Status,          // FC 7, 11, 12, 17: no request data, an answer about the device
  Diagnostic,      // FC 8: a sub-function and its data
  ReadFile,        // FC 20
  WriteFile,       // FC 21
  MaskWrite,       // FC 22
  Identification,  // FC 43 / 14
};

// What one function does and the quantities one request may carry (from 1): what fits one
// request or response PDU. maxRead is 0 for a pure write, maxWrite 0 for a pure read; the
// FIFO's maxRead is the most registers one answer holds, a file record read's and write's the
// most records of one sub-request. `writes`: the request changes the slave's data. `serialLine`:
// a serial-line code of the standard (the slave may refuse it over TCP).
struct FunctionInfo {
  FunctionCode code;
  FunctionKind kind;
  uint16_t maxRead;
  uint16_t maxWrite;
  const char* name;  // the display name
  bool writes = false;
  bool serialLine = false;
};

inline constexpr FunctionInfo kFunctionTable[] = {
    {FunctionCode::ReadCoils, FunctionKind::ReadBits, 2000, 0, "FC 1 (0x01) Read Coils"},
    {FunctionCode::ReadDiscreteInputs, FunctionKind::ReadBits, 2000, 0,
     "FC 2 (0x02) Read Discrete Inputs"},
    {FunctionCode::ReadHoldingRegisters, FunctionKind::ReadRegisters, 125, 0,
     "FC 3 (0x03) Read Holding Registers"},
    {FunctionCode::ReadInputRegisters, FunctionKind::ReadRegisters, 125, 0,
     "FC 4 (0x04) Read Input Registers"},
    {FunctionCode::WriteSingleCoil, FunctionKind::WriteBits, 0, 1, "FC 5 (0x05) Write Single Coil",
     true},
    {FunctionCode::WriteSingleRegister, FunctionKind::WriteRegisters, 0, 1,
     "FC 6 (0x06) Write Single Register", true},
    {FunctionCode::WriteMultipleCoils, FunctionKind::WriteBits, 0, 1968,
     "FC 15 (0x0F) Write Multiple Coils", true},
    {FunctionCode::WriteMultipleRegisters, FunctionKind::WriteRegisters, 0, 123,
     "FC 16 (0x10) Write Multiple Registers", true},
    {FunctionCode::ReadWriteMultipleRegisters, FunctionKind::ReadWrite, 125, 121,
     "FC 23 (0x17) Read/Write Multiple Registers", true},
    {FunctionCode::ReadFifoQueue, FunctionKind::Fifo, 31, 0, "FC 24 (0x18) Read FIFO Queue"},
    {FunctionCode::ReadExceptionStatus, FunctionKind::Status, 0, 0,
     "FC 7 (0x07) Read Exception Status", false, true},
    {FunctionCode::Diagnostics, FunctionKind::Diagnostic, 0, 0, "FC 8 (0x08) Diagnostics", false,
     true},
    {FunctionCode::GetCommEventCounter, FunctionKind::Status, 0, 0,
     "FC 11 (0x0B) Get Comm Event Counter", false, true},
    {FunctionCode::GetCommEventLog, FunctionKind::Status, 0, 0, "FC 12 (0x0C) Get Comm Event Log",
     false, true},
    {FunctionCode::ReportServerId, FunctionKind::Status, 0, 0, "FC 17 (0x11) Report Server ID"},
    // One sub-request of a read answers at most 124 records (the answer's PDU), of a write
    // carries at most 122.
    {FunctionCode::ReadFileRecord, FunctionKind::ReadFile, 124, 0, "FC 20 (0x14) Read File Record"},
    {FunctionCode::WriteFileRecord, FunctionKind::WriteFile, 0, 122,
     "FC 21 (0x15) Write File Record", true},
    {FunctionCode::MaskWriteRegister, FunctionKind::MaskWrite, 0, 1,
     "FC 22 (0x16) Mask Write Register", true},
    {FunctionCode::ReadDeviceIdentification, FunctionKind::Identification, 0, 0,
     "FC 43 (0x2B) Read Device Identification"},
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

// FC 05 and 0F (bits), 06 and 10 (registers), 21 (file records), 22 (mask): the writes that
// answer with an echo and no data, and the ones an RTU broadcast may carry.
constexpr bool IsWrite(FunctionCode code) {
  return HasKind(code, FunctionKind::WriteBits) || HasKind(code, FunctionKind::WriteRegisters) ||
         HasKind(code, FunctionKind::WriteFile) || HasKind(code, FunctionKind::MaskWrite);
}

// Whatever changes the slave's data, the read/write request (FC 23) and the file and mask writes
// included: what a read-only slave refuses.
constexpr bool ChangesData(FunctionCode code) {
  const FunctionInfo* f = FindFunctionInfo(code);
  return f != nullptr && f->writes;
}

// Coils or discrete inputs, read or written.
constexpr bool IsBitFunction(FunctionCode code) {
  return ReadsBits(code) || HasKind(code, FunctionKind::WriteBits);
}

// "FC 16 (0x10)": the one way the program names a function code, known or not (decimal, then
// the byte in hex). The table's names start with it.
inline std::string FunctionLabel(uint8_t code) {
  constexpr char kHex[] = "0123456789ABCDEF";
  return "FC " + std::to_string(code) + " (0x" + kHex[code >> 4] + kHex[code & 15] + ")";
}
inline std::string FunctionLabel(FunctionCode code) {
  return FunctionLabel(CodeByte(code));
}

// The display name of a code: the table's, or the label alone for one the program does not speak.
inline std::string FunctionName(uint8_t code) {
  const FunctionInfo* f = FindFunctionInfo(static_cast<FunctionCode>(code));
  return f != nullptr ? std::string(f->name) : FunctionLabel(code);
}

}  // namespace Modbus
