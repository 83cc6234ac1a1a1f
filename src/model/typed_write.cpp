// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/typed_write.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "model/value_decoding.hpp"
#include "text/language.hpp"

using Modbus::ByteOrder;
using Modbus::DataType;

namespace {

// Turns typed text into registers in stages: outer blanks are trimmed, the text is parsed and
// converted to a single 64-bit pattern, and the pattern's bytes are laid out by byte order and
// packed into registers. Integer and float types take separate paths to the pattern but share the
// number parser, which has to consume the text to its end. A stage that fails sets the error text
// and ends the work before the caller's registers are touched, so they keep their old content.
std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// T may be a floating type too. Parsing has to reach the end of the text, so "12 V", "1,5" and
// empty text give nullopt, as does a number that T cannot hold; "1.5" fails for int64_t because
// parsing stops at the point.
template <class T>
std::optional<T> WholeNumber(std::string_view text) {
  // from_chars takes a leading minus but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

struct IntegerRange {
  double min, max;  // max is exclusive: the type's largest value + 1, exact as a double
  const char* text;
};

// Only for integer types: the default branch takes whatever has no case of its own, so a new
// integer type without one would get the UINT64 limits.
IntegerRange RangeOf(DataType type) {
  switch (type) {
    case DataType::BYTE:
      return {0, 256, "0 … 255"};
    case DataType::INT16:
      return {-32768, 32768, "-32768 … 32767"};
    case DataType::UINT16:
      return {0, 65536, "0 … 65535"};
    case DataType::INT32:
      return {-2147483648.0, 2147483648.0, "-2147483648 … 2147483647"};
    case DataType::UINT32:
      return {0, 4294967296.0, "0 … 4294967295"};
    case DataType::INT64:
      return {-0x1p63, 0x1p63, "-9223372036854775808 … 9223372036854775807"};
    default:  // UINT64
      return {0, 0x1p64, "0 … 18446744073709551615"};
  }
}

std::string OutOfRange(DataType type, const char* range) {
  return std::string(Tr("The value is out of the range of ",
                        "Der Wert liegt außerhalb des "
                        "Bereichs von ")) +
         DataTypeName(type) + " (" + range + ").";
}

// Nearest integer, ties away from zero. (value - offset) / scale often misses a tie by a unit in
// the last place (-12.35 / 0.1 is -123.49999999999999), so a fraction within a few units in the
// last place of one half counts as the tie the engineer typed.
double RoundHalfAway(double raw) {
  // trunc cuts towards zero, so -123.5 splits into -123 and a fraction of 0.5, and the tie then
  // steps by the sign of raw to -124.
  const double whole = std::trunc(raw);
  const double fraction = std::fabs(raw - whole);
  const double ulps = 8 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(raw));
  if (std::fabs(fraction - 0.5) <= ulps) return whole + (raw < 0 ? -1.0 : 1.0);
  return std::round(raw);
}

// The raw number a typed text stands for, (value - offset) / scale. A device reads NaN and
// infinity as the bit patterns they are, which no engineer means to send: they are refused,
// also where the scale makes a finite value infinite, before anything goes out.
std::optional<double> RawNumber(std::string_view text, DataType type, double scale, double offset,
                                std::string& error) {
  const auto value = WholeNumber<double>(text);
  if (!value) {
    error = Tr("The value is not a number.", "Der Wert ist keine Zahl.");
    return std::nullopt;
  }
  const double raw = (*value - offset) / scale;
  if (!std::isfinite(*value) || !std::isfinite(raw)) {
    error = std::string(Tr("NaN and infinity cannot be written as ",
                           "NaN und Unendlich können nicht geschrieben werden als ")) +
            DataTypeName(type) + ".";
    return std::nullopt;
  }
  return raw;
}

// The type's bits as the big-endian pattern decodeRegisters reads: for one register in its low
// 16 bits, for two in its low 32.
bool IntegerPattern(std::string_view text, DataType type, double scale, double offset,
                    uint64_t& pattern, std::string& error) {
  const IntegerRange range = RangeOf(type);
  // Exact when nothing scales: a 64-bit integer has more digits than a double holds.
  if (scale == 1.0 && offset == 0.0) {
    if (const auto v = WholeNumber<int64_t>(text)) {
      if (static_cast<double>(*v) < range.min || static_cast<double>(*v) >= range.max) {
        error = OutOfRange(type, range.text);
        return false;
      }
      pattern = static_cast<uint64_t>(*v);
      return true;
    }
    if (const auto v = WholeNumber<uint64_t>(text); v && type == DataType::UINT64) {
      pattern = *v;
      return true;
    }
  }
  const std::optional<double> raw = RawNumber(text, type, scale, offset, error);
  if (!raw) return false;
  const double rounded = RoundHalfAway(*raw);
  if (rounded < range.min || rounded >= range.max) {
    error = OutOfRange(type, range.text);
    return false;
  }
  pattern = rounded < 0 ? static_cast<uint64_t>(static_cast<int64_t>(rounded))
                        : static_cast<uint64_t>(rounded);
  return true;
}

bool FloatPattern(std::string_view text, DataType type, double scale, double offset,
                  uint64_t& pattern, std::string& error) {
  const std::optional<double> number = RawNumber(text, type, scale, offset, error);
  if (!number) return false;
  const double raw = *number;
  if (type == DataType::FLOAT64) {
    pattern = std::bit_cast<uint64_t>(raw);
    return true;
  }
  const auto single = static_cast<float>(raw);
  if (std::isinf(single)) {
    error = OutOfRange(type, "±3.4028235e38");
    return false;
  }
  pattern = std::bit_cast<uint32_t>(single);
  return true;
}

}  // namespace

// Compares enumerator values, so a type added between INT16 and FLOAT64 counts as writable at once
// and then needs a range or a float path as well.
bool IsTypedWritable(DataType type) {
  return type == DataType::BYTE || (static_cast<int>(type) >= static_cast<int>(DataType::INT16) &&
                                    static_cast<int>(type) <= static_cast<int>(DataType::FLOAT64));
}

bool EncodeTypedValue(std::string_view text, DataType type, ByteOrder order, double scale,
                      double offset, std::vector<uint16_t>& registers, std::string& error) {
  if (!IsTypedWritable(type)) {
    error = std::string(DataTypeName(type)) + Tr(" cannot be written as a typed value.",
                                                 " kann nicht als Typwert geschrieben werden.");
    return false;
  }
  text = WithoutBlanks(text);
  uint64_t pattern = 0;
  const bool isFloat = type == DataType::FLOAT32 || type == DataType::FLOAT64;
  if (!(isFloat ? FloatPattern(text, type, scale, offset, pattern, error)
                : IntegerPattern(text, type, scale, offset, pattern, error))) {
    return false;
  }
  const auto count = static_cast<size_t>(RegistersPerElement(type));
  const size_t n = count * 2;
  // FLOAT32 1.0 has the pattern 0x3F800000. Without rearranging, the bytes 3F 80 00 00 give the
  // registers 0x3F80 0x0000; LITTLE_ENDIAN reverses them to 00 00 80 3F, which gives 0x0000
  // 0x803F.
  std::vector<uint8_t> wire(n, 0);
  for (size_t i = 0; i < n; ++i) {
    // T[i], most significant first (BYTE is read back from T[1], the pattern's low byte).
    wire[WireBytePosition(i, n, order)] = static_cast<uint8_t>(pattern >> (8 * (n - 1 - i)));
  }
  registers.assign(count, 0);
  for (size_t k = 0; k < count; ++k) {
    registers[k] = static_cast<uint16_t>(wire[2 * k] << 8 | wire[2 * k + 1]);
  }
  return true;
}
