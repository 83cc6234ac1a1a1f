// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/function_code.hpp"
#include "model/modbus_structure.hpp"

class ModbusConnection;

// One request of a cycle: the registers or bits [start, start + count) of one read function,
// and the details (their places in the cycle's list) it answers.
struct BlockRequest {
  Modbus::FunctionCode function = Modbus::FunctionCode::ReadHoldingRegisters;
  uint16_t start = 0;
  uint16_t count = 0;
  std::vector<size_t> details;
};

// The requests for one cycle: details of one read function merged where their items touch or
// overlap, or lie at most maxGap unneeded items apart, up to maxBlock registers (bits: 16 times
// that, at most 2000) per request. Blocks come in the order of their first detail.
std::vector<BlockRequest> PlanReadBlocks(const std::vector<Modbus::ModbusDetail>& details,
                                         uint16_t maxGap, uint16_t maxBlock);

// The structure poll's reader with block reads: called for each detail of a cycle in order, it
// reads a detail's whole block at its first detail and answers the others from that answer,
// exactly as ReadDetail would. A block refused with an exception or an invalid answer is split,
// its details read one by one from then on. A changed detail list is planned afresh.
class BlockReader {
 public:
  BlockReader(ModbusConnection& connection, uint8_t unitId,
              std::vector<Modbus::ModbusDetail> details, uint16_t maxGap, uint16_t maxBlock);
  bool Read(const Modbus::ModbusDetail& detail, std::vector<uint16_t>& registers);
  // Whether Read of this detail, called next, sends a request (false: answered from its block).
  bool StartsRequest(const Modbus::ModbusDetail& detail) const;
  size_t RequestsPerCycle() const;

 private:
  size_t Find(const Modbus::ModbusDetail& detail) const;  // details_.size(): not planned

  ModbusConnection& connection_;
  uint8_t unitId_;
  std::vector<Modbus::ModbusDetail> details_;  // the list planned for
  // Per detail of the list, what SameRead compares: its read function, address and count.
  struct ReadKey {
    Modbus::FunctionCode function;
    uint16_t address;
    uint32_t items;
    bool operator==(const ReadKey&) const = default;
  };
  std::vector<ReadKey> keys_;
  std::vector<BlockRequest> blocks_;
  std::vector<size_t> blockOf_;  // per detail
  std::vector<bool> split_;      // per block: read detail by detail
  std::vector<size_t> firstOf_;  // per block: its first detail in the list
  size_t next_ = 0;              // the place in the list of the next call
  size_t cachedBlock_ = SIZE_MAX;
  bool cachedOk_ = false;
  std::vector<uint16_t> cache_;
};
