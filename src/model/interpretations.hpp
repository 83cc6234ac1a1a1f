// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "model/modbus_structure.hpp"
#include "model/value_decoding.hpp"

// The readings of a register block side by side, so that the right type and byte order can be
// recognised in it instead of guessed. Pure; any thread.

// The numeric types the interpretations table shows, one row each, in this order.
inline constexpr Modbus::DataType kInterpretedTypes[] = {
    Modbus::DataType::INT16,  Modbus::DataType::UINT16,  Modbus::DataType::INT32,
    Modbus::DataType::UINT32, Modbus::DataType::FLOAT32, Modbus::DataType::INT64,
    Modbus::DataType::UINT64, Modbus::DataType::FLOAT64};

inline constexpr Modbus::ByteOrder kByteOrders[] = {
    Modbus::ByteOrder::BIG_ENDIAN, Modbus::ByteOrder::LITTLE_ENDIAN,
    Modbus::ByteOrder::BIG_ENDIAN_SWAP, Modbus::ByteOrder::LITTLE_ENDIAN_SWAP};

// One element of the type from register index on, decoded by decodeRegisters over exactly the
// registers the type needs, in the byte order. Empty when the block ends before them.
std::optional<Modbus::DecodedValue> DecodeElementAt(std::span<const uint16_t> block, size_t index,
                                                    Modbus::DataType type, Modbus::ByteOrder order);

// The interpretation as the table shows it: integers in decimal (UINT64 unsigned, unlike the
// decoded value, which carries it as its signed pattern), floats in their shortest exact form
// ("nan", "inf", "-inf"). Empty when the block ends before the type's registers.
std::string InterpretationText(std::span<const uint16_t> block, size_t index, Modbus::DataType type,
                               Modbus::ByteOrder order);

// The block's bytes as sent (high byte of each register first) as ASCII, every byte outside
// 0x20..0x7E shown as '.'.
std::string BlockAscii(std::span<const uint16_t> block);
