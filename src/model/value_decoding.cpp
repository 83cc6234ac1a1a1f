// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/value_decoding.hpp"

#include <bit>

#include "model/value_text.hpp"

using Modbus::ByteOrder;
using Modbus::DataType;
using Modbus::DecodedValue;

namespace {

// Byte k of the registers as sent: high byte first.
uint8_t WireByte(std::span<const uint16_t> registers, size_t k) {
  // Does no bounds check: k must be below twice the number of registers. For a register 0x1234,
  // even k gives 0x12 and odd k gives 0x34.
  const uint16_t reg = registers[k / 2];
  return static_cast<uint8_t>(k % 2 == 0 ? reg >> 8 : reg & 0xFF);
}

// The first eight bytes after rearranging all registers by the byte order and zero-filling to
// eight bytes. Computed by index, so no copy of the registers is made.
uint64_t ArrangedBigEndian64(std::span<const uint16_t> registers, ByteOrder order) {
  // Counts the bytes of all registers passed in, not just the first eight, so a reversing order
  // starts from the last register read.
  const size_t n = registers.size() * 2;
  uint64_t result = 0;
  // The first byte ends up on top whatever the input length: a single register 0x1234 in plain
  // order gives 0x1234000000000000. That is why the decoder shifts right by 48 for one register
  // and by 32 for two.
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t byte = i < n ? WireByte(registers, WireBytePosition(i, n, order)) : 0;
    result = (result << 8) | byte;
  }
  return result;
}

}  // namespace

int32_t registerCountFor(const Modbus::ModbusDetail& detail) {
  if (!IsKnownDataType(detail.dataType)) return 1;
  // Wraps instead of overflowing for absurd array sizes from a hand-edited file; the low 16 bits,
  // all that a request carries, are the same either way.
  const int64_t count =
      static_cast<int64_t>(detail.arraySize) * RegistersPerElement(detail.dataType);
  return static_cast<int32_t>(static_cast<uint32_t>(count));
}

DecodedValue decodeRegisters(std::span<const uint16_t> registers,
                             const Modbus::ModbusDetail& detail) {
  // The BOOLEAN case reads registers[0] without a further check, so empty input has to leave here.
  if (registers.empty()) return int64_t{0};
  switch (detail.dataType) {
    case DataType::BOOLEAN:
      // Just the lowest bit of the first register counts, so a register value of 2 reads as false.
      return (registers[0] & 1) != 0;
    case DataType::STRING: {
      std::string text;
      text.reserve(registers.size() * 2);
      for (size_t k = 0; k < registers.size() * 2; ++k) {
        const uint8_t byte = WireByte(registers, k);
        // Zero bytes are dropped wherever they stand and do not end the text: 0x4100 0x4200 gives
        // "AB". The byte order is not applied to strings.
        if (byte != 0) text.push_back(static_cast<char>(byte));
      }
      return text;
    }
    case DataType::RAW:
      return std::vector<uint16_t>(registers.begin(), registers.end());
    default:
      break;
  }
  // Leaving here for unknown types lets the default of the switch below stand for the 64-bit
  // integers alone.
  if (!IsKnownDataType(detail.dataType)) return int64_t{0};

  const uint64_t t = ArrangedBigEndian64(registers, detail.byteOrder);
  switch (detail.dataType) {
    case DataType::BYTE:
      // Takes the low byte of the first arranged register: 0x1234 in plain order gives 0x34.
      return static_cast<int64_t>((t >> 48) & 0xFF);
    case DataType::INT16:
      // The int16_t cast brings in the sign: 0xFFFE becomes -2 here but 65534 under UINT16.
      return static_cast<int64_t>(static_cast<int16_t>(t >> 48));
    case DataType::UINT16:
      return static_cast<int64_t>(t >> 48);
    case DataType::INT32:
      return static_cast<int64_t>(static_cast<int32_t>(t >> 32));
    case DataType::UINT32:
      return static_cast<int64_t>(t >> 32);
    case DataType::FLOAT32:
      return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(t >> 32)));
    case DataType::FLOAT64:
      return std::bit_cast<double>(t);
    default:  // INT64 and UINT64 share the pattern
      return static_cast<int64_t>(t);
  }
}

std::string formatValue(const DecodedValue& value, const Modbus::ModbusDetail& detail) {
  return FormatValueText(value, detail, NumberForm::Display, true);
}

// Strings and raw registers count as 0. Integers beyond 2^53 in size may be rounded.
double numericValue(const DecodedValue& value) {
  switch (value.index()) {
    case 0:
      return std::get<bool>(value) ? 1.0 : 0.0;
    case 1:
      return static_cast<double>(std::get<int64_t>(value));
    case 2:
      return std::get<double>(value);
    default:
      return 0.0;
  }
}
