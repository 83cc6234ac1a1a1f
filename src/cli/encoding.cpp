// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/encoding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cli/args.hpp"
#include "text/language.hpp"

namespace {

// The big-endian bytes of the value as the decoder's T holds them, back to register bytes B.
std::vector<uint8_t> UndoByteOrder(std::vector<uint8_t> t, Modbus::ByteOrder order) {
  const auto swapPairs = [](std::vector<uint8_t>& bytes) {
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) std::swap(bytes[k], bytes[k + 1]);
  };
  switch (order) {
    case Modbus::ByteOrder::LITTLE_ENDIAN:
      std::reverse(t.begin(), t.end());
      break;
    case Modbus::ByteOrder::BIG_ENDIAN_SWAP:
      swapPairs(t);
      break;
    case Modbus::ByteOrder::LITTLE_ENDIAN_SWAP:
      // The decoder reverses, then swaps the pairs; undone in the opposite order.
      swapPairs(t);
      std::reverse(t.begin(), t.end());
      break;
    default:
      break;
  }
  return t;
}

std::vector<uint8_t> BigEndian(uint64_t pattern, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<uint8_t>(pattern >> (8 * i));
  return out;
}

std::vector<uint16_t> Registers(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> out;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    out.push_back(static_cast<uint16_t>(bytes[k] << 8 | bytes[k + 1]));
  }
  return out;
}

struct IntegerRange {
  double low;
  double high;  // exclusive
  size_t bytes;
};

bool IntegerRangeOf(Modbus::DataType type, IntegerRange& range) {
  using T = Modbus::DataType;
  switch (type) {
    case T::BYTE:
      range = {0, 256, 2};
      return true;
    case T::INT16:
      range = {-32768, 32768, 2};
      return true;
    case T::UINT16:
      range = {0, 65536, 2};
      return true;
    case T::INT32:
      range = {-2147483648.0, 2147483648.0, 4};
      return true;
    case T::UINT32:
      range = {0, 4294967296.0, 4};
      return true;
    case T::INT64:
      range = {-9223372036854775808.0, 9223372036854775808.0, 8};
      return true;
    case T::UINT64:
      range = {0, 18446744073709551616.0, 8};
      return true;
    default:
      return false;
  }
}

}  // namespace

bool EncodeValue(const std::string& text, const Modbus::ModbusDetail& detail,
                 std::vector<uint16_t>& registers, std::string& error) {
  using T = Modbus::DataType;
  if (detail.dataType == T::BOOLEAN) {
    if (text == "1" || text == "true" || text == "on" || text == "ON") {
      registers = {1};
    } else if (text == "0" || text == "false" || text == "off" || text == "OFF") {
      registers = {0};
    } else {
      error = Tr("not a BOOLEAN value (1/0, true/false, on/off): ",
                 "kein BOOLEAN-Wert (1/0, true/false, on/off): ") +
              text;
      return false;
    }
    return true;
  }
  if (detail.dataType == T::STRING) {
    const size_t room = 2 * static_cast<size_t>(std::max(detail.arraySize, 1));
    if (text.size() > room) {
      error = Tr("the text is longer than the ", "der Text ist länger als die ") +
              std::to_string(room) +
              Tr(" characters the registers hold", " Zeichen, die die Register fassen");
      return false;
    }
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(room, 0);
    registers = Registers(bytes);
    return true;
  }
  if (detail.dataType == T::RAW) {
    error = Tr("RAW values are written as registers (--fc 16 with values)",
               "RAW-Werte werden als Register geschrieben (--fc 16 mit Werten)");
    return false;
  }
  const auto value = ParseNumber(text);
  if (!value) {
    error = Tr("not a number: ", "keine Zahl: ") + text;
    return false;
  }
  if (detail.scale == 0.0) {
    error = Tr("scale 0 cannot be reversed", "Skalierung 0 lässt sich nicht umkehren");
    return false;
  }
  const double raw = (*value - detail.offset) / detail.scale;
  const auto outOfRange = [&] {
    error = Tr("out of range for ", "außerhalb des Bereichs von ") +
            std::string(DataTypeName(detail.dataType)) + ": " + text;
    return false;
  };
  std::vector<uint8_t> bytes;
  if (detail.dataType == T::FLOAT32) {
    if (std::isfinite(raw) && std::fabs(raw) > std::numeric_limits<float>::max())
      return outOfRange();
    bytes = BigEndian(std::bit_cast<uint32_t>(static_cast<float>(raw)), 4);
  } else if (detail.dataType == T::FLOAT64) {
    bytes = BigEndian(std::bit_cast<uint64_t>(raw), 8);
  } else {
    IntegerRange range{};
    if (!IntegerRangeOf(detail.dataType, range)) {
      error = Tr("cannot write this data type", "dieser Datentyp lässt sich nicht schreiben");
      return false;
    }
    if (!std::isfinite(raw)) {
      error = Tr("NaN and infinity do not fit an integer type",
                 "NaN und Unendlich passen in keinen Ganzzahltyp");
      return false;
    }
    // Ties away from zero. (value - offset) / scale often misses a tie by one unit in the last
    // place (-12.35 / 0.1 is -123.49999999999999), so a fraction within a few units in the last
    // place of one half counts as a tie.
    double rounded = std::round(raw);
    const double fraction = std::fabs(raw - std::trunc(raw));
    const double ulps = 8 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(raw));
    if (std::fabs(fraction - 0.5) <= ulps) {
      rounded = std::trunc(raw) + (raw < 0 ? -1.0 : 1.0);
    }
    if (rounded < range.low || rounded >= range.high) return outOfRange();
    const uint64_t pattern = rounded < 0 ? static_cast<uint64_t>(static_cast<int64_t>(rounded))
                                         : static_cast<uint64_t>(rounded);
    bytes = BigEndian(pattern, range.bytes);
  }
  registers = Registers(UndoByteOrder(std::move(bytes), detail.byteOrder));
  return true;
}
