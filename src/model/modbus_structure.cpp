// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/modbus_structure.hpp"

#include <array>

using Modbus::ByteOrder;
using Modbus::DataType;
using Modbus::WidgetType;

namespace {

// Translates the three enumerations to and from their text names, and gives the number of
// registers one element of a data type takes. Each enumeration has one table that serves both
// directions: NameAt indexes it by the numeric value, and IndexOfName searches it and returns the
// position, which is cast back to the enumeration. The entries must therefore stand in the order
// of the enumerator values, and a new enumerator needs its name at the matching position. Callers
// pass the fallback, so an unknown name or value still gives a result.
constexpr std::array<const char*, 12> kDataTypeNames = {
    "BOOLEAN", "BYTE",   "INT16",   "UINT16",  "INT32",  "UINT32",
    "INT64",   "UINT64", "FLOAT32", "FLOAT64", "STRING", "RAW",
};
constexpr std::array<const char*, 4> kByteOrderNames = {"BIG_ENDIAN", "LITTLE_ENDIAN",
                                                        "BIG_ENDIAN_SWAP", "LITTLE_ENDIAN_SWAP"};
constexpr std::array<const char*, 5> kWidgetTypeNames = {"AUTO", "VALUE", "LED", "GAUGE", "CHART"};

// Index of the name in the table, or the fallback index when it is not there.
template <size_t N>
int32_t IndexOfName(const std::array<const char*, N>& names, std::string_view name,
                    int32_t fallback) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int32_t>(i);
  }
  return fallback;
}

template <size_t N>
const char* NameAt(const std::array<const char*, N>& names, int32_t value, const char* fallback) {
  // An enumeration variable can hold a number without an enumerator, so both ends are checked: for
  // the byte orders 3 gives the last name, 4 the fallback.
  if (value < 0 || static_cast<size_t>(value) >= N) return fallback;
  return names[static_cast<size_t>(value)];
}

}  // namespace

int RegistersPerElement(DataType type) {
  switch (type) {
    case DataType::INT32:
    case DataType::UINT32:
    case DataType::FLOAT32:
      return 2;
    case DataType::INT64:
    case DataType::UINT64:
    case DataType::FLOAT64:
      return 4;
    default:
      return 1;
  }
}

bool IsKnownDataType(DataType type) {
  const auto value = static_cast<int32_t>(type);
  return value >= 0 && static_cast<size_t>(value) < kDataTypeNames.size();
}

const char* DataTypeName(DataType type) {
  return NameAt(kDataTypeNames, static_cast<int32_t>(type), "?");
}

const char* ByteOrderName(ByteOrder order) {
  return NameAt(kByteOrderNames, static_cast<int32_t>(order), kByteOrderNames[0]);
}

const char* WidgetTypeName(WidgetType widget) {
  return NameAt(kWidgetTypeNames, static_cast<int32_t>(widget), kWidgetTypeNames[0]);
}

DataType DataTypeFromName(std::string_view name) {
  // The fallback is index 3, not 0: an empty name or "int16" in lower case gives UINT16, not
  // BOOLEAN.
  return static_cast<DataType>(
      IndexOfName(kDataTypeNames, name, static_cast<int32_t>(DataType::UINT16)));
}

ByteOrder ByteOrderFromName(std::string_view name) {
  return static_cast<ByteOrder>(IndexOfName(kByteOrderNames, name, 0));
}

WidgetType WidgetTypeFromName(std::string_view name) {
  return static_cast<WidgetType>(IndexOfName(kWidgetTypeNames, name, 0));
}
