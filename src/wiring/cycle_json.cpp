// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/cycle_json.hpp"

#include <charconv>
#include <cmath>

#include "model/value_text.hpp"
#include "text/json_escape.hpp"
#include "text/utc_time.hpp"

// Turns decoded poll results into text for readers outside the program. SetCycleValue copies a
// detail and its result into a CycleValue and decides whether it counts as read. CycleJson then
// writes a whole cycle as one object, and CycleValuePlain writes a single value. Both go through
// AppendValue for numbers, booleans and registers, so these look the same in either form.
CycleValue CycleValueOf(const Modbus::ModbusDetail& detail, const Modbus::PollingResult& result,
                        std::vector<uint16_t> raw, std::string error) {
  CycleValue v;
  // Passes no registers, because the caller's vector is moved in afterwards instead of being
  // copied.
  SetCycleValue(v, detail, result, {}, error);
  v.raw = std::move(raw);
  return v;
}

void SetCycleValue(CycleValue& v, const Modbus::ModbusDetail& detail,
                   const Modbus::PollingResult& result, std::span<const uint16_t> raw,
                   std::string_view error) {
  v.name = detail.name;
  v.value = result.value;
  v.scale = detail.scale;
  v.offset = detail.offset;
  v.float32 = detail.dataType == Modbus::DataType::FLOAT32;
  v.unit = detail.unit;
  v.raw.assign(raw.begin(), raw.end());
  // A read that succeeded without registers decoded nothing: the window shows no value for it.
  v.ok = result.ok && result.error.empty();
  if (v.ok) {
    v.error.clear();
  } else {
    // The reason comes from the caller, not from result.error; "no data" stands in when the caller
    // gives none.
    v.error = error.empty() ? std::string_view("no data") : error;
  }
}

namespace {

// Appends `"name":` after a comma unless it is the first member.
void Key(std::string& out, bool& first, std::string_view name) {
  if (!first) out += ',';
  first = false;
  AppendJsonString(out, name);
  out += ':';
}

template <typename Number>
void AppendNumber(std::string& out, Number n) {
  // Room for the longest 64-bit integer, 20 characters with its sign. to_chars writes no
  // terminator, so the text is appended up to the returned end.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, n).ptr;
  out.append(text, end);
}

void AppendRegisters(std::string& out, const std::vector<uint16_t>& registers) {
  out += '[';
  for (size_t i = 0; i < registers.size(); ++i) {
    if (i) out += ',';
    AppendNumber(out, registers[i]);
  }
  out += ']';
}

// The value's JSON form, or an error ("nan", "inf") when JSON cannot hold it.
std::string AppendValue(std::string& out, const CycleValue& v) {
  if (const auto* b = std::get_if<bool>(&v.value)) {
    out += *b ? "true" : "false";
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&v.value)) {
    AppendJsonString(out, *s);
    return {};
  }
  if (const auto* r = std::get_if<std::vector<uint16_t>>(&v.value)) {
    AppendRegisters(out, *r);
    return {};
  }
  // Skips the detour through double, which is exact only up to 2^53: 9007199254740993 would come
  // out as 9007199254740992.
  if (const auto* n = std::get_if<int64_t>(&v.value); n && v.scale == 1.0 && v.offset == 0.0) {
    AppendNumber(out, *n);  // an integer as read stays one
    return {};
  }
  // x serves only to find NaN and infinity after scaling, so a finite raw value that overflows
  // through its scale is caught too. A value without an engineering form counts as 0 here and goes
  // on to the formatter.
  const double x = EngineeringValue(v.value, v.scale, v.offset).value_or(0.0);
  if (std::isnan(x) || std::isinf(x)) {
    out += "null";
    return std::isnan(x) ? "nan" : "inf";
  }
  out += FormatValueText(v.value, v.scale, v.offset, NumberForm::Machine, {}, v.float32);
  return {};
}

}  // namespace

std::string CycleValuePlain(const CycleValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.value)) return *s;
  std::string out;
  // The returned error is dropped, since the text already reads "null" in that case.
  AppendValue(out, value);
  return out;
}

std::string CycleJson(const Cycle& cycle) {
  std::string out;
  out.reserve(128 + 48 * cycle.values.size());
  out += "{\"ts\":";
  AppendJsonString(out, IsoUtcMillis(cycle.timestampMs));
  out += ",\"seq\":";
  AppendNumber(out, cycle.seq);
  out += ",\"structure\":";
  if (cycle.structure.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, cycle.structure);
  }

  // Collected while the values are written, because the errors object comes last. The pointers
  // refer to names in cycle.values, which stays unchanged throughout.
  std::vector<std::pair<const std::string*, std::string>> errors;
  out += ",\"values\":{";
  bool first = true;
  for (const CycleValue& v : cycle.values) {
    if (!v.ok) {
      errors.emplace_back(&v.name, v.error);
      continue;
    }
    Key(out, first, v.name);
    std::string error = AppendValue(out, v);
    // A NaN or infinity appears twice, as null among the values and by its reason among the
    // errors; its unit and registers are still written.
    if (!error.empty()) errors.emplace_back(&v.name, std::move(error));
  }
  out += "},\"units\":{";
  first = true;
  for (const CycleValue& v : cycle.values) {
    if (!v.ok || v.unit.empty()) continue;
    Key(out, first, v.name);
    AppendJsonString(out, v.unit);
  }
  out += "},\"raw\":{";
  first = true;
  for (const CycleValue& v : cycle.values) {
    if (!v.ok) continue;
    Key(out, first, v.name);
    AppendRegisters(out, v.raw);
  }
  out += "},\"errors\":{";
  first = true;
  for (const auto& [name, error] : errors) {
    Key(out, first, *name);
    AppendJsonString(out, error);
  }
  out += "}}";
  return out;
}

const char* AlarmKindName(Modbus::AlarmType type) {
  switch (type) {
    case Modbus::AlarmType::ThresholdAlarm:
      return "alarm";
    case Modbus::AlarmType::ThresholdWarning:
      return "warning";
    case Modbus::AlarmType::ValueChanged:
      return "change";
  }
  // Reached only by a number that is none of the three kinds.
  return "?";
}
