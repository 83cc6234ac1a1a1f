// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_common.hpp"
#include "wiring/cycle_json.hpp"

// What read and poll request: either one raw block (--fc, --start, --count, optionally typed)
// split into its values, or the details of a structure, each giving one value.
struct ReadItem {
  Modbus::ModbusDetail detail;  // the request: function code, address, count via type and size
  bool split = false;           // a raw block: `values` values of detail.dataType follow
  int values = 1;
};

struct ReadPlan {
  std::string structure;  // empty for a raw block
  int32_t structureId = 0;
  uint8_t unit = 1;
  int base = 0;         // added to protocol addresses when shown (--base 1)
  uint16_t maxGap = 0;  // the structure's block-read limits
  uint16_t maxBlock = 125;
  ConnectionSettings connection;
  uint32_t intervalMs = 0;     // the structure's own interval; 0: --interval
  bool nameStructure = false;  // text lines say "structure/detail:" (several structures)
  std::vector<ReadItem> items;
};

// The cycle as written: the shared cycle object plus the address of each value.
struct CliCycle {
  Cycle cycle;
  std::vector<int> addresses;  // shown addresses (base applied), one per value
  bool anyFailed = false;
};

// Builds the plan from the options. With --structure the connection defaults to the structure's
// (its serial line, or its address, RTU over TCP when it says so) and unit id; connection
// options override them.
// False after an error text, with the exit status in status.
bool PlanFromArgs(const Args& args, Session& session, ReadPlan& plan, int& status);

// One request of a raw block: registers, or one 0/1 register per bit for FC 1 and 2, or the
// FIFO registers for FC 24.
bool ReadBlock(ModbusConnection& connection, uint8_t unit, const Modbus::ModbusDetail& detail,
               std::vector<uint16_t>& registers);

// One item's values into the cycle, from the registers its read returned.
void AppendItemValues(const ReadPlan& plan, const ReadItem& item, bool ok,
                      const std::vector<uint16_t>& registers, const std::string& error,
                      CliCycle& cycle);

// Reads every item once on the connection (on this thread).
CliCycle ReadOnce(Session& session, ModbusConnection& connection, const ReadPlan& plan);

// The cycle in the session's format; header: the CSV header line first. Failed values of the
// text format go to standard error. timePrefix: text lines start with the cycle time.
std::string FormatCycle(Format format, const ReadPlan& plan, const CliCycle& cycle, bool header,
                        bool timePrefix);

// A value's text as the window shows it, with the unit after it when there is one.
std::string ValueText(const CycleValue& value);
