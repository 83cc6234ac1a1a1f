// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/value_decoding.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

namespace {

using Modbus::ByteOrder;
using Modbus::DataType;
using Modbus::DecodedValue;
using Modbus::ModbusDetail;

using Registers = std::vector<uint16_t>;

// Short names that keep the tables below readable.
constexpr ByteOrder BE = ByteOrder::BIG_ENDIAN;
constexpr ByteOrder LE = ByteOrder::LITTLE_ENDIAN;
constexpr ByteOrder BES = ByteOrder::BIG_ENDIAN_SWAP;
constexpr ByteOrder LES = ByteOrder::LITTLE_ENDIAN_SWAP;

// With the default scale 1 and offset 0 a detail leaves a number as it is, so the decoding tests
// give just type and order while the formatting tests fill in the rest.
ModbusDetail Detail(DataType type, ByteOrder order = BE, double scale = 1.0, double offset = 0.0,
                    std::string unit = "") {
  ModbusDetail d;
  d.dataType = type;
  d.byteOrder = order;
  d.scale = scale;
  d.offset = offset;
  d.unit = std::move(unit);
  return d;
}

// Expected integers go through these helpers so that DecodedValue holds its int64_t alternative.
// Patterns from 2^63 up come out negative.
int64_t I(uint64_t pattern) {
  return static_cast<int64_t>(pattern);
}
int64_t I32(uint32_t pattern) {
  return static_cast<int32_t>(pattern);
}
// The same for 16 bits: 0xF0DE becomes 61662 - 65536 = -3874.
int64_t I16(uint16_t pattern) {
  return static_cast<int16_t>(pattern);
}

// Comparing with expected checks the alternative as well as the value: the integer 1 equals
// neither true nor 1.0.
struct DecodeCase {
  const char* name;
  Registers registers;
  DataType type;
  ByteOrder order;
  DecodedValue expected;
};

// The bytes 12 34 56 78 9A BC DE F0 rearranged by hand:
//   BE  12 34 56 78 9A BC DE F0      LE  F0 DE BC 9A 78 56 34 12
//   BES 34 12 78 56 BC 9A F0 DE      LES DE F0 9A BC 56 78 12 34
const Registers kEight = {0x1234, 0x5678, 0x9ABC, 0xDEF0};

// A type takes its bytes from the front of the rearranged sequence: INT32 LE reads F0 DE BC 9A.
// BYTE is the exception and takes the second byte, the low half of the first 16 bits, so BE gives
// 34 from 12 34 and LE gives DE from F0 DE.
TEST(DecodeRegisters, EveryIntegerTypeInEveryByteOrder) {
  const DecodeCase cases[] = {
      {"BYTE BE", kEight, DataType::BYTE, BE, I(0x34)},
      {"BYTE LE", kEight, DataType::BYTE, LE, I(0xDE)},
      {"BYTE BES", kEight, DataType::BYTE, BES, I(0x12)},
      {"BYTE LES", kEight, DataType::BYTE, LES, I(0xF0)},
      {"INT16 BE", kEight, DataType::INT16, BE, I16(0x1234)},
      {"INT16 LE", kEight, DataType::INT16, LE, I16(0xF0DE)},
      {"INT16 BES", kEight, DataType::INT16, BES, I16(0x3412)},
      {"INT16 LES", kEight, DataType::INT16, LES, I16(0xDEF0)},
      {"UINT16 BE", kEight, DataType::UINT16, BE, I(0x1234)},
      {"UINT16 LE", kEight, DataType::UINT16, LE, I(0xF0DE)},
      {"UINT16 BES", kEight, DataType::UINT16, BES, I(0x3412)},
      {"UINT16 LES", kEight, DataType::UINT16, LES, I(0xDEF0)},
      {"INT32 BE", kEight, DataType::INT32, BE, I32(0x12345678)},
      {"INT32 LE", kEight, DataType::INT32, LE, I32(0xF0DEBC9A)},
      {"INT32 BES", kEight, DataType::INT32, BES, I32(0x34127856)},
      {"INT32 LES", kEight, DataType::INT32, LES, I32(0xDEF09ABC)},
      {"UINT32 BE", kEight, DataType::UINT32, BE, I(0x12345678)},
      {"UINT32 LE", kEight, DataType::UINT32, LE, I(0xF0DEBC9A)},
      {"UINT32 BES", kEight, DataType::UINT32, BES, I(0x34127856)},
      {"UINT32 LES", kEight, DataType::UINT32, LES, I(0xDEF09ABC)},
      {"INT64 BE", kEight, DataType::INT64, BE, I(0x123456789ABCDEF0)},
      {"INT64 LE", kEight, DataType::INT64, LE, I(0xF0DEBC9A78563412)},
      {"INT64 BES", kEight, DataType::INT64, BES, I(0x34127856BC9AF0DE)},
      {"INT64 LES", kEight, DataType::INT64, LES, I(0xDEF09ABC56781234)},
      {"UINT64 BE", kEight, DataType::UINT64, BE, I(0x123456789ABCDEF0)},
      {"UINT64 LE", kEight, DataType::UINT64, LE, I(0xF0DEBC9A78563412)},
      {"UINT64 BES", kEight, DataType::UINT64, BES, I(0x34127856BC9AF0DE)},
      {"UINT64 LES", kEight, DataType::UINT64, LES, I(0xDEF09ABC56781234)},
      // The worked example: two registers only.
      {"pair INT32 LE", {0x1234, 0x5678}, DataType::INT32, LE, I32(0x78563412)},
      {"pair UINT32 BES", {0x1234, 0x5678}, DataType::UINT32, BES, I(0x34127856)},
      {"pair UINT32 LES", {0x1234, 0x5678}, DataType::UINT32, LES, I(0x56781234)},
      {"pair BYTE LE", {0x1234, 0x5678}, DataType::BYTE, LE, I(0x56)},
      {"pair BYTE LES", {0x1234, 0x5678}, DataType::BYTE, LES, I(0x78)},
      // UINT64 has no unsigned alternative: from 2^63 up it reads negative.
      {"UINT64 top bit",
       {0x8000, 0, 0, 0},
       DataType::UINT64,
       BE,
       std::numeric_limits<int64_t>::min()},
      // An unknown byte order reads as big-endian.
      {"byte order 7", kEight, DataType::UINT16, static_cast<ByteOrder>(7), I(0x1234)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All registers of the case are passed even when the type needs fewer, because LE and LES then
    // start from the last one.
    EXPECT_EQ(decodeRegisters(c.registers, Detail(c.type, c.order)), c.expected);
  }
}

// For LE the registers 0000 C03F are the bytes 00 00 C0 3F, and reversing them all gives 3F C0 00
// 00. BES swaps the two bytes inside each register, and LES reverses the order of the registers.
// Exact comparison works because 1.5 and -2.5 have exact binary forms.
TEST(DecodeRegisters, FloatsInEveryByteOrder) {
  // 1.5f is 3F C0 00 00 and -2.5 is C0 04 00 00 00 00 00 00; the registers below put those bytes
  // into T after each order's rearrangement.
  const DecodeCase cases[] = {
      {"FLOAT32 BE", {0x3FC0, 0x0000}, DataType::FLOAT32, BE, 1.5},
      {"FLOAT32 LE", {0x0000, 0xC03F}, DataType::FLOAT32, LE, 1.5},
      {"FLOAT32 BES", {0xC03F, 0x0000}, DataType::FLOAT32, BES, 1.5},
      {"FLOAT32 LES", {0x0000, 0x3FC0}, DataType::FLOAT32, LES, 1.5},
      {"FLOAT64 BE", {0xC004, 0, 0, 0}, DataType::FLOAT64, BE, -2.5},
      {"FLOAT64 LE", {0, 0, 0, 0x04C0}, DataType::FLOAT64, LE, -2.5},
      {"FLOAT64 BES", {0x04C0, 0, 0, 0}, DataType::FLOAT64, BES, -2.5},
      {"FLOAT64 LES", {0, 0, 0, 0xC004}, DataType::FLOAT64, LES, -2.5},
      // FLOAT32 widens exactly: 0.1f is not 0.1.
      {"FLOAT32 widened", {0x3DCC, 0xCCCD}, DataType::FLOAT32, BE, static_cast<double>(0.1f)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeRegisters(c.registers, Detail(c.type, c.order)), c.expected);
  }
}

// The order of rearranging and padding shows in INT32 LE from the single register 0x1234: swapped
// to 34 12 and then padded it reads 0x34120000. Padding first would give 0x3412, that is 13330.
// Empty input gives an integer even for a float, boolean or string type, so the type alone does
// not tell which alternative comes back.
TEST(DecodeRegisters, ShortInputArraysAndFallbacks) {
  const DecodeCase cases[] = {
      // Missing bytes are zeros appended after the rearranged ones.
      {"FLOAT32 from one register", {0x4120}, DataType::FLOAT32, BE, 10.0},
      {"INT32 from one register", {0x0001}, DataType::INT32, BE, I(65536)},
      {"INT32 LE from one register", {0x1234}, DataType::INT32, LE, I(0x34120000)},
      {"UINT64 from one register", {0x0001}, DataType::UINT64, BE, I(0x0001000000000000)},
      // The rearrangement covers every register passed in: the reversing orders bring the last
      // element to the front.
      {"array BE first element", {0x0001, 0x0002}, DataType::INT16, BE, I(1)},
      {"array LE last element", {0x0001, 0x0002}, DataType::INT16, LE, I(0x0200)},
      {"array LES last element", {0x0001, 0x0002}, DataType::INT16, LES, I(2)},
      {"array BES first element", {0x0001, 0x0002}, DataType::INT16, BES, I(0x0100)},
      // No registers, or an unknown type, give the integer 0.
      {"empty FLOAT32", {}, DataType::FLOAT32, BE, I(0)},
      {"empty BOOLEAN", {}, DataType::BOOLEAN, BE, I(0)},
      {"empty STRING", {}, DataType::STRING, BE, I(0)},
      {"empty RAW", {}, DataType::RAW, BE, I(0)},
      {"type 12", kEight, static_cast<DataType>(12), BE, I(0)},
      {"type -1", kEight, static_cast<DataType>(-1), BE, I(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeRegisters(c.registers, Detail(c.type, c.order)), c.expected);
  }
}

// BOOLEAN looks at bit 0 of the first register as passed: 0x0100 is false and 0x0003 is true. With
// LE, {1, 0} stays true, where a reversal would put the zero register first. STRING takes the high
// byte of each register before the low one and drops zero bytes, so 00 41 42 00 reads "AB".
TEST(DecodeRegisters, BooleanStringAndRawIgnoreTheByteOrder) {
  const DecodeCase cases[] = {
      {"BOOLEAN only bit 0", {0x0100}, DataType::BOOLEAN, BE, false},
      {"BOOLEAN 3", {0x0003}, DataType::BOOLEAN, BE, true},
      {"BOOLEAN first register as passed", {0x0001, 0x0000}, DataType::BOOLEAN, LE, true},
      {"BOOLEAN LES", {0x0000, 0x0001}, DataType::BOOLEAN, LES, false},
      {"STRING", {0x4142, 0x4300}, DataType::STRING, BE, std::string("ABC")},
      {"STRING zero bytes dropped anywhere",
       {0x0041, 0x4200},
       DataType::STRING,
       BE,
       std::string("AB")},
      {"STRING LE unchanged", {0x4142, 0x4300}, DataType::STRING, LE, std::string("ABC")},
      {"STRING all zero", {0x0000}, DataType::STRING, BES, std::string()},
      {"STRING UTF-8 bytes", {0xC2B0, 0x4300}, DataType::STRING, BE, std::string("°C")},
      {"RAW as given", {0x00FF, 0x1234}, DataType::RAW, LE, Registers{0x00FF, 0x1234}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeRegisters(c.registers, Detail(c.type, c.order)), c.expected);
  }
}

// The detail supplies scale, offset and unit; the text also depends on which alternative the value
// holds.
struct FormatCase {
  const char* name;
  DecodedValue value;
  ModbusDetail detail;
  const char* expected;
};

// Needed because a float register can hold these patterns and a scale can be infinite, and both
// must still give readable text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A function, so that both tests below check the same table, once in the ordinary locale and once
// in a German one.
std::vector<FormatCase> FormatCases() {
  const auto any = DataType::UINT16;  // formatting goes by the value, not the detail's type
  // Numbers become value * scale + offset: -123 * 0.1 gives "-12.300" and 5 * 1 + 0.5 gives
  // "5.500". An integer with scale 1 and offset 0 is printed without decimals, while a float keeps
  // three either way. The unit follows after a blank if there is one. Booleans, strings and
  // registers take neither scale nor unit, which is why some of those cases carry both.
  return {
      {"ON", true, Detail(any, BE, 2, 1, "bar"), "ON"},
      {"OFF", false, Detail(any), "OFF"},
      {"integer unscaled with its unit", I(-123), Detail(any, BE, 1, 0, "°C"), "-123 °C"},
      {"integer unscaled without unit", I(-123), Detail(any), "-123"},
      {"integer scaled", I(-123), Detail(any, BE, 0.1, 0, "°C"), "-12.300 °C"},
      {"integer with offset only", I(5), Detail(any, BE, 1, 0.5), "5.500"},
      {"UINT64 above 2^63", std::numeric_limits<int64_t>::min(), Detail(any),
       "-9223372036854775808"},
      {"float scaled with unit", 1.5, Detail(any, BE, 2, 0, "bar"), "3.000 bar"},
      {"float unscaled keeps three decimals", 21.5, Detail(any), "21.500"},
      {"float large stays fixed", 1e20, Detail(any), "100000000000000000000.000"},
      {"float rounds to three decimals", 2.71828, Detail(any, BE, 1, 0, "V"), "2.718 V"},
      {"NaN", kNaN, Detail(any, BE, 1, 0, "°C"), "nan °C"},
      {"infinity", kInf, Detail(any), "inf"},
      {"minus infinity", -kInf, Detail(any, BE, 1, 0, "bar"), "-inf bar"},
      {"integer times infinite scale", I(-1), Detail(any, BE, kInf), "-inf"},
      {"string unscaled, no unit", std::string("ABC"), Detail(any, BE, 2, 1, "bar"), "ABC"},
      {"registers as hex", Registers{0x00FF, 0x1234, 0xabcd}, Detail(any, BE, 2, 0, "bar"),
       "00FF 1234 ABCD"},
      {"no registers", Registers{}, Detail(any), ""},
  };
}

TEST(FormatValue, TextByAlternative) {
  for (const auto& c : FormatCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatValue(c.value, c.detail), c.expected);
  }
  // RAW from no registers decodes to the integer 0.
  EXPECT_EQ(formatValue(decodeRegisters({}, Detail(DataType::RAW)), Detail(DataType::RAW)), "0");
}

// The decimal point is "." even when the process runs under a locale whose point is ",".
TEST(FormatValue, IgnoresTheProcessLocale) {
  // This sets the C locale, which printf-style functions use. If the locale is missing, the call
  // returns null and changes nothing, so the test stops with nothing to put back.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
  // Sets the C++ locale, which newly made streams pick up, and returns the one in force before.
  // Both are switched so that the result cannot depend on either.
  const std::locale previous = std::locale::global(std::locale("de_DE.UTF-8"));
  for (const auto& c : FormatCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatValue(c.value, c.detail), c.expected);
  }
  // Both settings are process-wide and would reach later tests. The C locale is set last because
  // std::locale::global can change it as well.
  std::locale::global(previous);
  std::setlocale(LC_ALL, "C");
}

TEST(NumericValue, PlainNumberWithoutScale) {
  // Text and registers count as 0, even a string such as "12" that looks like a number. Booleans
  // become 1 and 0.
  const struct {
    DecodedValue value;
    double expected;
  } cases[] = {
      {true, 1.0},         {false, 0.0}, {I(-5), -5.0}, {2.5, 2.5}, {std::string("12"), 0.0},
      {Registers{7}, 0.0},
  };
  for (const auto& c : cases) {
    // These cases have no name, so a failure is marked with the index of the alternative the value
    // holds.
    SCOPED_TRACE(c.value.index());
    EXPECT_EQ(numericValue(c.value), c.expected);
  }
  // Kept out of the table because NaN is not equal to itself, so EXPECT_EQ would fail on a correct
  // result.
  EXPECT_TRUE(std::isnan(numericValue(kNaN)));
}

TEST(RegisterCountFor, ArraySizeTimesRegistersPerElement) {
  // Three FLOAT64 elements need 3 * 4 = 12 registers, while STRING and RAW count one per element.
  // An unknown type gives 1 whatever the array size, and an array size of 0 gives 0. The last case
  // is 4 * (2^31 - 1) = 2^33 - 4, whose low 32 bits read as -4.
  const struct {
    DataType type;
    int32_t arraySize;
    int32_t expected;
  } cases[] = {
      {DataType::FLOAT64, 3, 12},
      {DataType::STRING, 8, 8},
      {DataType::RAW, 4, 4},
      {DataType::UINT32, 1, 2},
      {DataType::FLOAT32, 2, 4},
      {DataType::UINT64, 1, 4},
      {DataType::BOOLEAN, 1, 1},
      {static_cast<DataType>(20), 5, 1},
      {static_cast<DataType>(-1), 3, 1},
      {DataType::INT16, 0, 0},
      // Wraps instead of overflowing; a request carries the low 16 bits.
      {DataType::FLOAT64, std::numeric_limits<int32_t>::max(), -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DataTypeName(c.type));
    ModbusDetail d = Detail(c.type);
    // Set here because the Detail helper has no parameter for it.
    d.arraySize = c.arraySize;
    EXPECT_EQ(registerCountFor(d), c.expected);
  }
}

}  // namespace
