// SPDX-License-Identifier: GPL-3.0-or-later
// The engineering value and its text in the window's and the machine outputs' forms.
#include "model/value_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using Modbus::DecodedValue;

// Tables pair a decoded value, a scale and an offset with the text or number expected, and one
// loop per table runs the rows. FormatValueText is checked in its display form, which rounds to a
// number of decimals, and its machine form, which keeps what is needed to read the value back.
// WithUnit must agree with the text that already carries a unit, and NumberText is read back
// through strtof. EngineeringValue is the numeric counterpart, giving an empty optional where a
// value has no number. The tests keep no state between them.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueText, DisplayAndMachineForms) {
  // Numbers are worked out as value times scale plus offset before formatting: 600 at 0.5 and -50
  // gives 300 - 50 = 250. Bits, text and registers carry scale 2 and offset 1 here to show that
  // neither touches them.
  const struct {
    const char* name;
    DecodedValue value;
    double scale;
    double offset;
    const char* display;
    const char* machine;
  } cases[] = {
      {"integer unscaled stays an integer", int64_t{-7}, 1, 0, "-7", "-7"},
      {"integer scaled", int64_t{7}, 0.5, 0, "3.500", "3.5"},
      {"integer with offset", int64_t{600}, 0.5, -50, "250.000", "250"},
      {"float unscaled", 21.5, 1, 0, "21.500", "21.5"},
      {"float needing all digits", 0.1 + 0.2, 1, 0, "0.300", "0.30000000000000004"},
      {"large float", 1e20, 1, 0, "100000000000000000000.000", "1e+20"},
      {"infinity", -kInf, 1, 0, "-inf", "-inf"},
      {"NaN", kNaN, 2, 0, "nan", "nan"},
      {"bit", true, 2, 1, "ON", "ON"},
      {"text", std::string("AB"), 2, 1, "AB", "AB"},
      {"registers", std::vector<uint16_t>{0x00FF, 0xABCD}, 2, 1, "00FF ABCD", "00FF ABCD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unit is passed in this call alone, so the two unit-free texts below can serve as its
    // expected prefix.
    const std::string display =
        FormatValueText(c.value, c.scale, c.offset, NumberForm::Display, "bar");
    EXPECT_EQ(FormatValueText(c.value, c.scale, c.offset, NumberForm::Display), c.display);
    EXPECT_EQ(FormatValueText(c.value, c.scale, c.offset, NumberForm::Machine), c.machine);
    // The unit follows numbers only, and the split form joins to the same text.
    const bool number = c.value.index() == 1 || c.value.index() == 2;
    // The indexes tested are positions in the DecodedValue variant, so reordering its alternatives
    // would change which rows expect a unit.
    EXPECT_EQ(display, number ? std::string(c.display) + " bar" : std::string(c.display));
    EXPECT_EQ(WithUnit(c.display, c.value, "bar"), display);
  }
}

// The machine form is the shortest text that reads back as the value it stands for: a FLOAT32
// as the float, a FLOAT64 as the double, a computed value as the double within 15 digits.
TEST(ValueText, MachineFormReadsBackAsTheValueItWas) {
  const struct {
    const char* name;
    DecodedValue value;
    double scale;
    double offset;
    // Tells that the double was widened from a 32-bit float. The same double{0.1f} gives 0.1 with
    // the flag and 0.10000000149011612 without it. Once a scale applies, the result counts as
    // computed, flag or not: 0.5 at 0.1 gives 0.05.
    bool float32;
    const char* machine;
  } cases[] = {
      {"FLOAT32 0.1", double{0.1f}, 1, 0, true, "0.1"},
      {"FLOAT32 largest", double{3.4028235e38f}, 1, 0, true, "3.4028235e+38"},
      {"FLOAT32 smallest subnormal", double{1e-45f}, 1, 0, true, "1e-45"},
      {"FLOAT32 read as FLOAT64 keeps every digit", double{0.1f}, 1, 0, false,
       "0.10000000149011612"},
      {"raw 3 at scale 0.1", int64_t{3}, 0.1, 0, false, "0.3"},
      {"raw 1 at scale 0.1 plus 0.2", int64_t{1}, 0.1, 0.2, false, "0.3"},
      {"small values keep their digits", int64_t{123456}, 1e-9, 0, false, "0.000123456"},
      {"tiny negative", int64_t{-274}, 1e-14, 0, false, "-2.74e-12"},
      {"FLOAT32 scaled is computed", double{0.5f}, 0.1, 0, true, "0.05"},
      {"FLOAT64 unscaled", 0.1 + 0.2, 1, 0, false, "0.30000000000000004"},
      {"integer beyond 15 digits scaled", int64_t{1234567890123456789}, 1, 1, false,
       "1.23456789012346e+18"},
      {"NaN", kNaN, 1, 0, true, "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        FormatValueText(c.value, c.scale, c.offset, NumberForm::Machine, {}, c.float32);
    EXPECT_EQ(text, c.machine);
  }
  // A FLOAT32's text reads back as the same float, for every exponent.
  for (float f = 1e-38f; f < 1e38f; f *= 7.3f) {
    // The factor 7.3 moves the exponent and the digits together, so the walk from 1e-38 towards
    // 1e38 meets varied fractions in under ninety steps.
    const std::string text = NumberText(f, NumberForm::Machine, NumberSource::Float32);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
  }
  // The display form takes a detail's decimals.
  Modbus::ModbusDetail d;
  d.dataType = Modbus::DataType::FLOAT32;
  d.decimals = 1;
  EXPECT_EQ(FormatValueText(DecodedValue(21.56), d, NumberForm::Display, false), "21.6");
  d.decimals = 0;
  EXPECT_EQ(FormatValueText(DecodedValue(21.56), d, NumberForm::Display, false), "22");
  // Decimals are still 0 here, yet the machine form keeps 0.1. The float source comes from the
  // detail's data type, as this overload is given no flag for it.
  EXPECT_EQ(FormatValueText(DecodedValue(double{0.1f}), d, NumberForm::Machine, false), "0.1");
}

TEST(EngineeringValue, ScaledNumbersAndUnscaledBits) {
  const struct {
    const char* name;
    // A bit keeps its 0 or 1: with scale 10 and offset 5 a scaled bit would be 15, but 1 is
    // expected. Text has no number even when it consists of digits.
    DecodedValue value;
    double scale;
    double offset;
    std::optional<double> expected;
  } cases[] = {
      {"integer", int64_t{600}, 0.5, -50, 250.0},
      {"float", 1.5, 2, 0.25, 3.25},
      {"bit stays 0 or 1", true, 10, 5, 1.0},
      {"bit off", false, 10, 5, 0.0},
      {"text has none", std::string("12"), 1, 0, std::nullopt},
      {"registers have none", std::vector<uint16_t>{1}, 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact comparison works because results such as 1.5 * 2 + 0.25 = 3.25 have exact binary
    // forms.
    EXPECT_EQ(EngineeringValue(c.value, c.scale, c.offset), c.expected);
  }
  // An infinite scale passes through as an infinity instead of becoming an empty optional, which
  // the dereference relies on.
  EXPECT_TRUE(std::isinf(*EngineeringValue(int64_t{-1}, kInf, 0)));
}

}  // namespace
