// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/value_text.hpp"

#include <charconv>
#include <cmath>

#include "text/numbers.hpp"

using Modbus::DecodedValue;

namespace {

// Takes the nibbles from the top down, so 0x1A2F gives "1A2F"; leading zeros stay and 0x000A gives
// "000A", four characters for each register.
void AppendHex4(std::string& out, uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// A bit does not count as a number here, although EngineeringValue gives it one, so "ON" and "OFF"
// never get a unit.
bool IsNumber(const DecodedValue& value) {
  return std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value);
}

}  // namespace

double ScaledNumber(double raw, double scale, double offset) {
  return raw * scale + offset;
}

std::optional<double> EngineeringValue(const DecodedValue& value, double scale, double offset) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    // The cast to double rounds integers beyond 2^53 to the nearest double.
    return ScaledNumber(static_cast<double>(*i), scale, offset);
  }
  if (const auto* d = std::get_if<double>(&value)) return ScaledNumber(*d, scale, offset);
  return std::nullopt;
}

std::optional<double> EngineeringValue(const DecodedValue& value,
                                       const Modbus::ModbusDetail& detail) {
  return EngineeringValue(value, detail.scale, detail.offset);
}

// The source matters only in the machine form and decimals only in the display form, which returns
// before the switch.
std::string NumberText(double value, NumberForm form, NumberSource source, int decimals) {
  if (form == NumberForm::Display) return FormatFixed(value, decimals);
  switch (source) {
    case NumberSource::Float32:
      // Narrowing brings back the float that was read: 0.1f widened is 0.10000000149011612, but
      // its shortest float text is "0.1".
      return FormatShortestFloat(static_cast<float>(value));
    case NumberSource::Float64:
      return std::isfinite(value) ? FormatShortest(value) : FormatShortest15(value);
    case NumberSource::Computed:
      break;
  }
  return FormatShortest15(value);
}

std::string FormatValueText(const DecodedValue& value, double scale, double offset, NumberForm form,
                            std::string_view unit, bool float32, int decimals) {
  std::string text;
  switch (value.index()) {
    case 0:
      return std::get<bool>(value) ? "ON" : "OFF";
    case 1: {
      const int64_t v = std::get<int64_t>(value);
      // Skipping ScaledNumber keeps every digit: 9007199254740993 would come out of a double as
      // 9007199254740992.
      if (scale == 1.0 && offset == 0.0) {
        // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run
        // out of room. It writes no terminator, hence the end from r.ptr.
        char buffer[24];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        text.assign(buffer, r.ptr);
      } else {
        text = NumberText(ScaledNumber(static_cast<double>(v), scale, offset), form,
                          NumberSource::Computed, decimals);
      }
      break;
    }
    case 2: {
      // Only an unscaled value keeps the digits of its source. Scaling brings in rounding noise,
      // which the 15 digits of Computed hide: a raw 3 at scale 0.1 is 0.30000000000000004 and is
      // written "0.3".
      const bool asRead = scale == 1.0 && offset == 0.0;
      const NumberSource source = !asRead   ? NumberSource::Computed
                                  : float32 ? NumberSource::Float32
                                            : NumberSource::Float64;
      text =
          NumberText(ScaledNumber(std::get<double>(value), scale, offset), form, source, decimals);
      break;
    }
    case 3:
      return std::get<std::string>(value);
    default: {
      const auto& registers = std::get<std::vector<uint16_t>>(value);
      // Four digits and a separator for each register, one character more than is used.
      text.reserve(registers.size() * 5);
      for (size_t i = 0; i < registers.size(); ++i) {
        if (i > 0) text.push_back(' ');
        AppendHex4(text, registers[i]);
      }
      return text;
    }
  }
  return WithUnit(std::move(text), value, unit);
}

std::string FormatValueText(const DecodedValue& value, const Modbus::ModbusDetail& detail,
                            NumberForm form, bool withUnit) {
  return FormatValueText(value, detail.scale, detail.offset, form,
                         withUnit ? std::string_view(detail.unit) : std::string_view(),
                         detail.dataType == Modbus::DataType::FLOAT32, detail.decimals);
}

std::string WithUnit(std::string text, const DecodedValue& value, std::string_view unit) {
  // Like a float's, an integer's unit follows it: "85 %", not a bare "85".
  if (!IsNumber(value) || unit.empty()) return text;
  text.push_back(' ');
  text += unit;
  return text;
}
