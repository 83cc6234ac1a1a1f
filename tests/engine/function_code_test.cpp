// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/function_code.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/frames.hpp"
#include "engine/slave_handler.hpp"

namespace {

using Modbus::FunctionCode;
using Modbus::FunctionKind;

// Holds the function table to a second copy written out by hand, then holds the slave to the
// table. The first test compares wire byte, kind and limits, and checks that the names, IsWrite
// and ChangesData agree with them. The second takes the limits from the table itself, builds
// requests around them with QuantityRequest and passes these to AnswerRequest. A changed limit
// therefore shows in the first test, and a slave that departs from the table in the second.
TEST(FunctionTable, EveryCodeWithItsKindAndQuantities) {
  struct Row {
    FunctionCode code;
    uint8_t wire;
    FunctionKind kind;
    uint16_t maxRead, maxWrite;
  };
  const Row rows[] = {
      {FunctionCode::ReadCoils, 0x01, FunctionKind::ReadBits, 2000, 0},
      {FunctionCode::ReadDiscreteInputs, 0x02, FunctionKind::ReadBits, 2000, 0},
      {FunctionCode::ReadHoldingRegisters, 0x03, FunctionKind::ReadRegisters, 125, 0},
      {FunctionCode::ReadInputRegisters, 0x04, FunctionKind::ReadRegisters, 125, 0},
      {FunctionCode::WriteSingleCoil, 0x05, FunctionKind::WriteBits, 0, 1},
      {FunctionCode::WriteSingleRegister, 0x06, FunctionKind::WriteRegisters, 0, 1},
      {FunctionCode::WriteMultipleCoils, 0x0F, FunctionKind::WriteBits, 0, 1968},
      {FunctionCode::WriteMultipleRegisters, 0x10, FunctionKind::WriteRegisters, 0, 123},
      {FunctionCode::ReadWriteMultipleRegisters, 0x17, FunctionKind::ReadWrite, 125, 121},
      {FunctionCode::ReadFifoQueue, 0x18, FunctionKind::Fifo, 31, 0},
      {FunctionCode::ReadExceptionStatus, 0x07, FunctionKind::Status, 0, 0},
      {FunctionCode::Diagnostics, 0x08, FunctionKind::Diagnostic, 0, 0},
      {FunctionCode::GetCommEventCounter, 0x0B, FunctionKind::Status, 0, 0},
      {FunctionCode::GetCommEventLog, 0x0C, FunctionKind::Status, 0, 0},
      {FunctionCode::ReportServerId, 0x11, FunctionKind::Status, 0, 0},
      {FunctionCode::ReadFileRecord, 0x14, FunctionKind::ReadFile, 124, 0},
      {FunctionCode::WriteFileRecord, 0x15, FunctionKind::WriteFile, 0, 122},
      {FunctionCode::MaskWriteRegister, 0x16, FunctionKind::MaskWrite, 0, 1},
      {FunctionCode::ReadDeviceIdentification, 0x2B, FunctionKind::Identification, 0, 0},
  };
  // Rows are looked up by code, so their order is free. The equal sizes are what reveals a code
  // added to the table but not here.
  ASSERT_EQ(std::size(Modbus::kFunctionTable), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.wire));
    EXPECT_EQ(Modbus::CodeByte(r.code), r.wire);
    const Modbus::FunctionInfo* f = Modbus::FindFunctionInfo(r.code);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, r.kind);
    EXPECT_EQ(f->maxRead, r.maxRead);
    EXPECT_EQ(f->maxWrite, r.maxWrite);
    EXPECT_STREQ(FunctionCodeName(r.wire), f->name);
    // FC17 is the one code on which the two questions differ: it changes data, yet IsWrite is
    // false for it because it also reads.
    const bool echoWrite = r.kind == FunctionKind::WriteBits ||
                           r.kind == FunctionKind::WriteRegisters ||
                           r.kind == FunctionKind::WriteFile || r.kind == FunctionKind::MaskWrite;
    EXPECT_EQ(Modbus::IsWrite(r.code), echoWrite);
    EXPECT_EQ(Modbus::ChangesData(r.code), echoWrite || r.kind == FunctionKind::ReadWrite);
  }
  // Codes outside the table must give a null entry, and IsWrite must cope with that and answer
  // false.
  for (int other : {0x00, 0x09, 0x2A, 0x83}) {
    EXPECT_EQ(Modbus::FindFunctionInfo(static_cast<FunctionCode>(other)), nullptr) << other;
    EXPECT_FALSE(Modbus::IsWrite(static_cast<FunctionCode>(other))) << other;
  }
}

// A request of `quantity` for the code's counted part (its read part for FC17 when `read`),
// the other part of FC17 being one register.
std::vector<uint8_t> QuantityRequest(FunctionCode code, uint16_t quantity, bool read) {
  std::vector<uint8_t> data;
  PutU16(data, 0);
  const FunctionKind kind = Modbus::InfoOf(code).kind;
  if (kind == FunctionKind::ReadWrite) {
    // FC17 carries read start, read quantity, write start, write quantity, byte count and values,
    // in that order. Keeping the other part at one register leaves only the tested quantity to be
    // refused.
    const uint16_t written = read ? 1 : quantity;
    PutU16(data, read ? quantity : 1);
    PutU16(data, 100);
    PutU16(data, written);
    data.push_back(static_cast<uint8_t>(2 * written));
    data.insert(data.end(), 2u * written, 0);
  } else {
    PutU16(data, quantity);
    if (kind == FunctionKind::WriteBits || kind == FunctionKind::WriteRegisters) {
      // The byte count always matches the quantity, even one past the limit: 1969 coils give 247
      // bytes and 124 registers 248, both of which still fit the one-byte count. So a refusal
      // comes from the quantity, not from a count that disagrees.
      const size_t bytes = kind == FunctionKind::WriteBits ? (quantity + 7u) / 8 : 2u * quantity;
      data.push_back(static_cast<uint8_t>(bytes));
      data.insert(data.end(), bytes, 0);
    }
  }
  uint16_t id = 1;
  return BuildTcpAdu(id, 1, Modbus::CodeByte(code), data);
}

// The slave serves a quantity from 1 to the table's limit and refuses 0 and one more with
// exception 3. (The single writes carry no quantity.)
TEST(FunctionTable, SlaveRefusesQuantitiesBeyondTheTable) {
  for (const Modbus::FunctionInfo& f : Modbus::kFunctionTable) {
    // The codes whose requests carry a start and a quantity (file records have their own test).
    const bool counted =
        f.kind == FunctionKind::ReadBits || f.kind == FunctionKind::ReadRegisters ||
        f.kind == FunctionKind::WriteBits || f.kind == FunctionKind::WriteRegisters ||
        f.kind == FunctionKind::ReadWrite;
    if (!counted) continue;
    const bool single =
        f.code == FunctionCode::WriteSingleCoil || f.code == FunctionCode::WriteSingleRegister;
    if (single) continue;
    for (bool read : {true, false}) {
      const uint16_t max = read ? f.maxRead : f.maxWrite;
      // A limit of 0 means the code has no such part: FC03 has no write pass.
      if (max == 0) continue;
      SCOPED_TRACE(std::string(f.name) + (read ? " read" : " write"));
      const uint8_t code = Modbus::CodeByte(f.code);
      // Both edges from both sides: for FC03 that is 1 and 125 served, 0 and 126 refused. The cast
      // is needed because max + 1 is an int.
      for (uint16_t quantity : {uint16_t{1}, max, uint16_t{0}, static_cast<uint16_t>(max + 1)}) {
        SCOPED_TRACE(quantity);
        // A fresh bank for each request, so that no earlier write carries over.
        RegisterBank bank;
        const SlaveReply reply =
            AnswerRequest(bank, 1, QuantityRequest(f.code, quantity, read), true, false);
        ASSERT_GE(reply.frame.size(), 9u);
        const bool allowed = quantity >= 1 && quantity <= max;
        // Byte 7 follows the six header bytes and the unit id. A refusal sets its top bit, 0x03
        // becoming 0x83, and the exception code follows in byte 8.
        EXPECT_EQ(reply.frame[7], allowed ? code : code | 0x80);
        if (!allowed) {
          EXPECT_EQ(reply.frame[8], 3);
        }
      }
    }
  }
}

}  // namespace
