// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/numbers.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

namespace {

// Pins down how numbers are read from the start of a text and how they are written out. Reading
// skips leading blanks, takes as much as forms a number and ignores the rest; an empty optional
// means that no number was found or that an integer did not fit. The last test repeats a few calls
// under a German locale, whose decimal comma must not leak in.
struct IntCase {
  const char* name;
  const char* text;
  std::optional<int64_t> expected;
};

TEST(ReadLeadingInteger, ReadsTheNumberAtTheStart) {
  const IntCase cases[] = {
      {"plain", "1502", 1502},
      {"leading blanks and sign", "  -17", -17},
      {"plus sign", "+8", 8},
      {"stops at first non-digit", "12abc", 12},
      {"fraction is cut", "1.5", 1},
      {"no digits", "abc", std::nullopt},
      {"sign only", "-", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank between sign and digits", "- 5", std::nullopt},
      {"int64 max", "9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"int64 min", "-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"beyond int64", "9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadLeadingInteger(c.text), c.expected);
  }
  EXPECT_EQ(LeadingIntegerOrZero("x1"), 0);
}

TEST(ReadLeadingDouble, ReadsDecimalNotation) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"1.0", 1.0},       {" -2.5e3x", -2500.0}, {"+.5", 0.5},
      {"7.", 7.0},        {"1e", 1.0},           {"abc", std::nullopt},
      {"", std::nullopt}, {"-+1", std::nullopt}, {"1e999", std::numeric_limits<double>::infinity()},
      {"1,5", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // "1e" gives 1 because an exponent without digits is left out, and "1,5" stops at the comma.
    // Unlike an integer that is too large, 1e999 is a value: infinity.
    EXPECT_EQ(ReadLeadingDouble(c.text), c.expected);
  }
  // NaN compares unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(*ReadLeadingDouble("nan")));
  EXPECT_EQ(LeadingDoubleOrZero("-"), 0.0);
}

TEST(FormatNumbers, FixedAndGeneralForms) {
  EXPECT_EQ(FormatFixed(21.5, 3), "21.500");
  EXPECT_EQ(FormatFixed(0.0, 1), "0.0");
  EXPECT_EQ(FormatFixed(5.0 / 3.0, 1), "1.7");
  // The sign survives the rounding to zero.
  EXPECT_EQ(FormatFixed(-0.0004, 3), "-0.000");
  EXPECT_EQ(FormatFixed(std::nan(""), 3), "nan");
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity(), 3), "-inf");
  const std::pair<double, const char*> general[] = {
      {1, "1"},
      {0.1, "0.1"},
      {-50, "-50"},
      {0.001, "0.001"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {1234567, "1.23457e+06"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {1e100, "1e+100"},
  };
  // Six significant digits: 100000 stays plain, 1e6 switches to an exponent, and 1234567 is
  // rounded to 1.23457e+06.
  for (const auto& [value, text] : general) EXPECT_EQ(FormatGeneral6(value), text);
}

TEST(FormatNumbers, IgnoresTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the returned string, so it is copied first.
  const std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 missing";
  std::locale::global(std::locale("de_DE.UTF-8"));
  EXPECT_EQ(FormatFixed(1234.5, 3), "1234.500");
  EXPECT_EQ(FormatGeneral6(0.25), "0.25");
  EXPECT_EQ(ReadLeadingDouble("2.75"), 2.75);
  std::locale::global(std::locale::classic());
  // Comes last because setting the global C++ locale to classic also resets the C locale.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
