// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/interpretations.hpp"

#include <charconv>

using Modbus::DataType;

// Reads the same registers as different types and turns the result into text. InterpretationText
// gets its value from DecodeElementAt and formats it by the alternative it holds, while BlockAscii
// skips decoding and works on the raw bytes.
std::optional<Modbus::DecodedValue> DecodeElementAt(std::span<const uint16_t> block, size_t index,
                                                    DataType type, Modbus::ByteOrder order) {
  const auto need = static_cast<size_t>(RegistersPerElement(type));
  // The index is tested first so that the unsigned subtraction cannot wrap. With 5 registers,
  // index 3 and a need of 4, only 2 remain and the result is empty.
  if (index >= block.size() || block.size() - index < need) return std::nullopt;
  Modbus::ModbusDetail detail;
  detail.dataType = type;
  detail.byteOrder = order;
  return decodeRegisters(block.subspan(index, need), detail);
}

std::string InterpretationText(std::span<const uint16_t> block, size_t index, DataType type,
                               Modbus::ByteOrder order) {
  const std::optional<Modbus::DecodedValue> value = DecodeElementAt(block, index, type, order);
  if (!value) return {};
  char buffer[40];
  std::to_chars_result r{};
  if (const auto* d = std::get_if<double>(&*value)) {
    // The single's own shortest form: widened to double it would show its binary tail.
    r = type == DataType::FLOAT32
            ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(*d))
            : std::to_chars(buffer, buffer + sizeof buffer, *d);
  } else if (const auto* i = std::get_if<int64_t>(&*value)) {
    // The cast back restores the unsigned reading: a stored -1 prints as 18446744073709551615.
    r = type == DataType::UINT64
            ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(*i))
            : std::to_chars(buffer, buffer + sizeof buffer, *i);
  } else {
    return {};
  }
  // to_chars writes no terminating zero, so r.ptr marks the end of the text.
  return std::string(buffer, r.ptr);
}

std::string BlockAscii(std::span<const uint16_t> block) {
  std::string text;
  text.reserve(block.size() * 2);
  for (uint16_t reg : block) {
    for (const auto byte : {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg & 0xFF)}) {
      // Each register adds two characters: 0x4142 gives "AB" and 0x4100 gives "A.".
      text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
    }
  }
  return text;
}
