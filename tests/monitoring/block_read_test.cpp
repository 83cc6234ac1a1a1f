// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/block_read.hpp"

#include <gtest/gtest.h>
#include <modbus.h>

#include <string>

#include "engine/connection_settings.hpp"
#include "engine/modbus_connection.hpp"
#include "monitoring/structure_poll.hpp"
#include "support/libmodbus_server.hpp"

namespace {

using Modbus::DataType;
using Modbus::FunctionCode;

// Block planning is checked on its own first, then block reads are compared with single reads
// against a real libmodbus server on the local machine. PlanReadBlocks turns a list of details
// into requests that cover neighbouring addresses. BlockReader serves one detail at a time from
// those blocks and must give the same results as ReadDetail. It keeps state between calls, so
// details are read in list order, one full pass being a cycle, and a block the device refuses
// changes the plan for later cycles.
Modbus::ModbusDetail D(uint16_t address, DataType type = DataType::UINT16, uint8_t fc = 3,
                       int32_t arraySize = 1) {
  Modbus::ModbusDetail d;
  d.registerAddress = address;
  d.dataType = type;
  d.functionCode = fc;
  d.arraySize = arraySize;
  return d;
}

// A comparable copy of a planned request, so that whole plans can be checked with one equality.
struct Planned {
  FunctionCode function;
  uint16_t start, count;
  // Indexes into the caller's list, ordered by address: for addresses 2, 0, 1 the block lists 1,
  // 2, 0.
  std::vector<size_t> details;
  bool operator==(const Planned&) const = default;
};

TEST(PlanReadBlocks, MergesTouchingOverlappingAndSmallGaps) {
  const FunctionCode H = FunctionCode::ReadHoldingRegisters;
  struct Case {
    const char* name;
    std::vector<Modbus::ModbusDetail> details;
    // maxGap counts the unused addresses that may be read along: between 0 and 3 there are two.
    // maxBlock is in registers, and for bits it counts sixteenfold, so 2 allows 32 coils.
    uint16_t maxGap, maxBlock;
    std::vector<Planned> blocks;
  };
  // A value is never split over two blocks: with a limit of 4, one register followed by a 64-bit
  // value would need 5, so the value opens its own block. Array length counts too: four UINT16 and
  // two FLOAT32 take 4 + 4 = 8 registers.
  const Case cases[] = {
      {"touching", {D(0), D(1), D(2)}, 0, 125, {{H, 0, 3, {0, 1, 2}}}},
      {"overlapping", {D(0, DataType::UINT32), D(1)}, 0, 125, {{H, 0, 2, {0, 1}}}},
      {"a gap without maxGap", {D(0), D(2)}, 0, 125, {{H, 0, 1, {0}}, {H, 2, 1, {1}}}},
      {"a gap within maxGap", {D(0), D(3)}, 2, 125, {{H, 0, 4, {0, 1}}}},
      {"list order does not matter", {D(2), D(0), D(1)}, 0, 125, {{H, 0, 3, {1, 2, 0}}}},
      {"maxBlock splits", {D(0), D(1), D(2), D(3)}, 0, 2, {{H, 0, 2, {0, 1}}, {H, 2, 2, {2, 3}}}},
      {"a 64-bit value at a block's end starts a new one",
       {D(0, DataType::UINT16), D(1, DataType::UINT64)},
       0,
       4,
       {{H, 0, 1, {0}}, {H, 1, 4, {1}}}},
      {"arrays",
       {D(0, DataType::UINT16, 3, 4), D(4, DataType::FLOAT32, 3, 2)},
       0,
       125,
       {{H, 0, 8, {0, 1}}}},
      {"function codes are not mixed",
       {D(0, DataType::UINT16, 3), D(1, DataType::UINT16, 4), D(2, DataType::UINT16, 3)},
       0,
       125,
       {{H, 0, 1, {0}}, {FunctionCode::ReadInputRegisters, 1, 1, {1}}, {H, 2, 1, {2}}}},
      {"codes without a read of their own read holding registers",
       {D(0, DataType::UINT16, 6), D(1, DataType::UINT16, 3)},
       0,
       125,
       {{H, 0, 2, {0, 1}}}},
      {"bits up to 16 per register of maxBlock",
       {D(0, DataType::BOOLEAN, 1), D(31, DataType::BOOLEAN, 1), D(32, DataType::BOOLEAN, 1)},
       40,
       2,
       {{FunctionCode::ReadCoils, 0, 32, {0, 1}}, {FunctionCode::ReadCoils, 32, 1, {2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Planned> got;
    for (const BlockRequest& b : PlanReadBlocks(c.details, c.maxGap, c.maxBlock)) {
      got.push_back({b.function, b.start, b.count, b.details});
    }
    EXPECT_EQ(got, c.blocks);
  }
}

// Gives neighbouring addresses different register values, so a value taken from the wrong offset
// in a block shows up. The odd factors keep the 1000 values of a register table distinct after the
// cut to 16 bits. The unsigned factor makes the product wrap in a defined way.
void Fill(modbus_mapping_t* m) {
  for (int i = 0; i < 1000; ++i) {
    m->tab_registers[i] = static_cast<uint16_t>(i * 7919u + 13);
    m->tab_input_registers[i] = static_cast<uint16_t>(i * 104729u + 1);
    m->tab_bits[i] = static_cast<uint8_t>((i * 31) % 3 == 0);
    m->tab_input_bits[i] = static_cast<uint8_t>(i % 2);
  }
}

// Holds success as well as data, so a read that fails singly must also fail through the block.
struct Outcome {
  bool ok;
  std::vector<uint16_t> registers;
  bool operator==(const Outcome&) const = default;
};

// Reads the list once in order, which is one cycle for a reader. A null reader selects the
// reference path with one request per detail, addressed to unit 1.
std::vector<Outcome> ReadAll(ModbusConnection& c, const std::vector<Modbus::ModbusDetail>& details,
                             BlockReader* reader) {
  std::vector<Outcome> out;
  for (const auto& d : details) {
    Outcome o;
    o.ok = reader ? reader->Read(d, o.registers) : ReadDetail(c, 1, d, o.registers);
    out.push_back(o);
  }
  return out;
}

// Block reads answer every detail exactly as its own request does: every data type and byte
// order, arrays, bits, function codes mixed, and a hole in the device's map (libmodbus answers
// exception 2 beyond address 999), after which the block is read detail by detail for good.
TEST(BlockReader, ResultsAreThoseOfPerDetailReads) {
  LibmodbusTcpServer server(Fill);
  ModbusConnection connection;
  ConnectionSettings settings;
  settings.role = ConnectionSettings::Master;
  settings.ipAddress = "127.0.0.1";
  settings.port = server.port();
  ASSERT_TRUE(connection.Connect(settings));

  std::vector<Modbus::ModbusDetail> details;
  uint16_t address = 0;
  // Walks the enumeration by number, which relies on its values running from 0 without gaps and on
  // RAW being the last.
  for (int type = 0; type <= static_cast<int>(DataType::RAW); ++type) {
    for (int order = 0; order < 4; ++order) {
      for (int32_t n : {1, 3}) {
        Modbus::ModbusDetail d = D(address, static_cast<DataType>(type), 3, n);
        d.byteOrder = static_cast<Modbus::ByteOrder>(order);
        // Advancing by the detail's own register count makes the details touch without
        // overlapping, so they can be merged into large blocks.
        address = static_cast<uint16_t>(address + registerCountFor(d));
        details.push_back(d);
      }
    }
  }
  // Keeps at least eight unused addresses before 997, more than the permitted gap of 4. The three
  // details at the end thus form a block of their own.
  ASSERT_LT(address, 990);
  for (uint16_t a : {5, 6, 9}) details.push_back(D(a, DataType::UINT16, 4));
  for (uint16_t a : {3, 4, 40}) details.push_back(D(a, DataType::BOOLEAN, 1));
  for (uint16_t a : {0, 1}) details.push_back(D(a, DataType::BOOLEAN, 2));
  details.push_back(D(997, DataType::UINT16));
  details.push_back(D(998, DataType::UINT32));   // 998..999
  details.push_back(D(1001, DataType::UINT16));  // beyond the map: exception 2

  const std::vector<Outcome> single = ReadAll(connection, details, nullptr);
  BlockReader reader(connection, 1, details, 4, 125);
  // Taken before the first cycle, because the refused block raises the number afterwards.
  const size_t planned = reader.RequestsPerCycle();
  // The first cycle meets the refusal and falls back to single reads, the second runs on the
  // changed plan. Both must match the reference.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    EXPECT_EQ(ReadAll(connection, details, &reader), single);
  }
  EXPECT_FALSE(single.back().ok);
  // Registers 998 and 999 exist and must be delivered, although the block they share with 1001 is
  // refused.
  EXPECT_TRUE(single[single.size() - 2].ok);
  // The block with the hole is now three requests instead of one; the rest stays merged.
  EXPECT_EQ(reader.RequestsPerCycle(), planned + 2);
  // Guards against a plan that merges next to nothing, which would pass the comparison above
  // without testing blocks.
  EXPECT_LT(planned, details.size() / 4);
}

// A block whose first detail in the list is not its lowest address is still read afresh each
// cycle, at its first detail in the list, and only there a request starts.
TEST(BlockReader, EachCycleReadsAfreshWhateverTheListOrder) {
  LibmodbusTcpServer server(Fill);
  ModbusConnection connection;
  ConnectionSettings settings;
  settings.role = ConnectionSettings::Master;
  settings.ipAddress = "127.0.0.1";
  settings.port = server.port();
  ASSERT_TRUE(connection.Connect(settings));
  // The higher address comes first, so the block covering 0 and 1 is fetched when its second
  // register is asked for.
  const std::vector<Modbus::ModbusDetail> details = {D(1), D(0)};
  BlockReader reader(connection, 1, details, 0, 125);
  EXPECT_TRUE(reader.StartsRequest(details[0]));
  std::vector<uint16_t> regs;
  for (uint16_t value : {111, 222}) {
    SCOPED_TRACE(value);
    // Changes the register on the server between cycles. If the block were kept from the first
    // cycle, the second would still see 111 instead of 222.
    ASSERT_TRUE(connection.WriteSingleRegister(1, 1, value));
    ASSERT_TRUE(reader.Read(details[0], regs));
    EXPECT_EQ(regs, std::vector<uint16_t>{value});
    // The block was fetched for details[0] just above, so this detail is served from it without a
    // request.
    EXPECT_FALSE(reader.StartsRequest(details[1]));
    ASSERT_TRUE(reader.Read(details[1], regs));
  }
}

}  // namespace
