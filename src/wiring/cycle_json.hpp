// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/modbus_structure.hpp"
#include "model/value_decoding.hpp"
#include "monitoring/alarm_manager.hpp"
#include "monitoring/poll_engine.hpp"

// One poll cycle as the outside sees it (tessivo-cli's json/ndjson output, the MQTT bridge's
// data message): one JSON object per cycle,
//   {"ts":"2026-12-18T12:00:00.123Z","seq":42,"structure":"Pump 1","values":{"Temp":21.5},
//    "units":{"Temp":"°C"},"raw":{"Temp":[16800,0]},"errors":{"P":"timeout"}}
// Values are engineering values (scale and offset applied; an integer under scale 1 and offset
// 0 stays an integer); JSON has no NaN or infinity, so such a value is null with an errors entry
// "nan" or "inf". A failed read has only its errors entry.

struct CycleValue {
  std::string name;
  Modbus::DecodedValue value = false;  // decoded raw value
  double scale = 1.0;
  double offset = 0.0;
  bool float32 = false;  // a floating-point value read as a FLOAT32: written in the float's form
  std::string unit;
  std::vector<uint16_t> raw;  // registers (or one 0/1 per bit) as read
  bool ok = false;
  std::string error;  // why the read failed: "timeout", "exception 2", ...; empty when ok
};

struct Cycle {
  int64_t timestampMs = 0;  // cycle start, milliseconds since 1970-01-01 UTC
  uint64_t seq = 0;         // 1 for the first cycle of a run
  std::string structure;    // empty: no structure (raw addresses); written as null
  std::vector<CycleValue> values;
};

// A detail's value from a poll result, with the registers its read returned.
CycleValue CycleValueOf(const Modbus::ModbusDetail& detail, const Modbus::PollingResult& result,
                        std::vector<uint16_t> raw, std::string error);
// The same into v, whose strings and registers keep their storage (a feed reuses one cycle).
void SetCycleValue(CycleValue& v, const Modbus::ModbusDetail& detail,
                   const Modbus::PollingResult& result, std::span<const uint16_t> raw,
                   std::string_view error);

// The cycle object, one line, no line end.
std::string CycleJson(const Cycle& cycle);

// A successful value on its own, as an MQTT per-value topic carries it: the number, true/false,
// the string itself (without quotes), the registers as a JSON array; "null" for NaN/infinity.
std::string CycleValuePlain(const CycleValue& value);

// An alarm event's kind as the outside reads it: "alarm", "warning" or "change".
const char* AlarmKindName(Modbus::AlarmType type);
