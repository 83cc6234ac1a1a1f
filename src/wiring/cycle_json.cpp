// SPDX-License-Identifier: GPL-3.0-or-later
#include "wiring/cycle_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text/utc_time.hpp"

// Builds the JSON text of a poll cycle by appending to one string. CycleValueOf joins a detail's
// scaling and unit with a poll result, CycleJson then walks these values once for each of its
// inner objects, and CycleValuePlain uses the same value writer for a single value. Errors are
// collected while the values are written, so they can follow as the last object.
CycleValue CycleValueOf(const Modbus::ModbusDetail& detail, const Modbus::PollingResult& result,
                        std::vector<uint16_t> raw, std::string error) {
  CycleValue v;
  v.name = detail.name;
  v.value = result.value;
  v.scale = detail.scale;
  v.offset = detail.offset;
  v.unit = detail.unit;
  v.raw = std::move(raw);
  // A read that succeeded without registers decoded nothing: the window shows no value for it.
  v.ok = result.ok && result.error.empty();
  // A good value drops the caller's text, and a failed one without a text gets "no data", so a
  // failure is not left without a reason.
  v.error = v.ok ? std::string() : (error.empty() ? std::string("no data") : std::move(error));
  return v;
}

std::string IsoUtcMillis(int64_t millis) {
  std::string out;
  AppendUtcDateTime(out, millis);
  int64_t ms = millis % 1000;
  // The remainder takes the sign of the dividend, so times before 1970 are lifted into 0 to 999:
  // -1 gives 999.
  if (ms < 0) ms += 1000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms));
  out += fraction;
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the test for
    // control characters below; unsigned, they start at 0x80 and are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendJsonNumber(std::string& out, double value) {
  char buffer[32];
  // The shortest form of a double takes at most 24 characters, so it fits the buffer. NaN and
  // infinity would come out as bare words that JSON does not know, so callers must keep them away.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

bool EngineeringValue(const CycleValue& value, double& out) {
  // Scale and offset do not apply to a bool. When no numeric type matches, out is left untouched.
  if (const auto* b = std::get_if<bool>(&value.value)) {
    out = *b ? 1.0 : 0.0;
    return true;
  }
  if (const auto* i = std::get_if<int64_t>(&value.value)) {
    // A raw 215 with scale 0.1 and offset -5 becomes 16.5.
    out = static_cast<double>(*i) * value.scale + value.offset;
    return true;
  }
  if (const auto* d = std::get_if<double>(&value.value)) {
    out = *d * value.scale + value.offset;
    return true;
  }
  return false;
}

namespace {

// Appends `"name":` after a comma unless it is the first member.
void Key(std::string& out, bool& first, std::string_view name) {
  if (!first) out += ',';
  first = false;
  AppendJsonString(out, name);
  out += ':';
}

void AppendRegisters(std::string& out, const std::vector<uint16_t>& registers) {
  out += '[';
  for (size_t i = 0; i < registers.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(registers[i]);
  }
  out += ']';
}

// The value's JSON form, or an error ("nan", "inf") when JSON cannot hold it.
std::string AppendValue(std::string& out, const CycleValue& v) {
  if (const auto* b = std::get_if<bool>(&v.value)) {
    out += *b ? "true" : "false";
    return {};
  }
  // An unscaled integer is written digit by digit, because a double is exact only up to 2^53:
  // 9007199254740993 would turn into 9007199254740992.
  if (const auto* i = std::get_if<int64_t>(&v.value); i && v.scale == 1.0 && v.offset == 0.0) {
    out += std::to_string(*i);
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
  double x = 0.0;
  // Strings and register lists have returned above, so the numbers that need a double are left.
  EngineeringValue(v, x);
  if (std::isnan(x) || std::isinf(x)) {
    out += "null";
    return std::isnan(x) ? "nan" : "inf";
  }
  AppendJsonNumber(out, x);
  return {};
}

}  // namespace

std::string CycleValuePlain(const CycleValue& value) {
  if (const auto* s = std::get_if<std::string>(&value.value)) return *s;
  std::string out;
  AppendValue(out, value);
  return out;
}

std::string CycleJson(const Cycle& cycle) {
  std::string out = "{\"ts\":";
  AppendJsonString(out, IsoUtcMillis(cycle.timestampMs));
  out += ",\"seq\":" + std::to_string(cycle.seq) + ",\"structure\":";
  if (cycle.structure.empty()) {
    out += "null";
  } else {
    AppendJsonString(out, cycle.structure);
  }

  // The names are borrowed from cycle, which outlives this list; the error texts are owned, as
  // some are made during the loop.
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
    // A NaN or infinity keeps ok set, so it appears as null among the values, with its unit and
    // registers, and again under errors with the reason.
    if (!error.empty()) errors.emplace_back(&v.name, std::move(error));
  }
  out += "},\"units\":{";
  // Without this reset, an object following a filled one would begin with a comma.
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
  // With no default case, compilers can warn about a kind added later; a number outside the
  // enumeration still yields a valid string.
  return "?";
}
