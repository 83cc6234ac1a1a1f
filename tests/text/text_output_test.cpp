// SPDX-License-Identifier: GPL-3.0-or-later
// The shared time, number and JSON texts of the machine outputs and files.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "text/json_escape.hpp"
#include "text/numbers.hpp"
#include "text/utc_time.hpp"

namespace {

// The hand-made UTC text agrees with the C library's across centuries, leap days and times
// before 1970.
TEST(UtcTime, MatchesGmtime) {
  for (int64_t ms = -2208988800000; ms < 32503680000000; ms += 86399999 * 7 + 1234) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ASSERT_NE(gmtime_r(&seconds, &utc), nullptr);
    char expected[64];
    expected[std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &utc)] = 0;
    std::string got;
    AppendUtcDateTime(got, ms);
    ASSERT_EQ(got, expected) << ms;
    std::string clock;
    AppendUtcTimeOfDay(clock, ms);
    ASSERT_EQ(clock, got.substr(11)) << ms;
  }
  std::string leap;
  AppendUtcDateTime(leap, 951782400000);  // 2000-02-29
  EXPECT_EQ(leap, "2000-02-29T00:00:00");
}

TEST(UtcTime, MillisecondForms) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {1'797'595'200'123, "2026-12-18T12:00:00.123Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {1709337599999, "2024-03-01T23:59:59.999Z"},
      {1709294400007, "2024-03-01T12:00:00.007Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsoUtcMillis(c.ms), c.text);
    std::string plain;
    AppendUtcDateTimeMillis(plain, c.ms);
    EXPECT_EQ(plain + "Z", c.text);
  }
}

TEST(FormatShortest, ReadsBackExactly) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {21.5, "21.5"},
      {0.1, "0.1"},
      {1e20, "1e+20"},
      {-3.25, "-3.25"},
      {100, "100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatShortest(c.value), c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(ReadLeadingDouble(FormatShortest(c.value)), c.value);
    }
  }
}

// The machine outputs escape every control character; the structure file passes all but tab,
// line feed and carriage return through, as its files have always had them.
TEST(JsonEscape, BothControlForms) {
  const struct {
    const char* name;
    std::string text;
    const char* escaped;
    const char* asIs;
  } cases[] = {
      {"plain UTF-8", "Temp °C", "Temp °C", "Temp °C"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
      {"tab, line feed, return", "a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
      {"other controls and DEL", std::string("x\x01y\x1f\x7f", 5), "x\\u0001y\\u001f\\u007f",
       "x\x01y\x1f\x7f"},
      {"a NUL", std::string("a\0b", 3), "a\\u0000b", nullptr},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string escaped;
    AppendJsonEscaped(escaped, c.text, JsonControls::Escaped);
    EXPECT_EQ(escaped, c.escaped);
    std::string quoted;
    AppendJsonString(quoted, c.text);
    EXPECT_EQ(quoted, std::string("\"") + c.escaped + "\"");
  }
  // A JSON string is UTF-8 whatever bytes a device sent.
  std::string quoted;
  AppendJsonString(quoted, "x\xE8y");
  EXPECT_EQ(quoted, "\"x\xEF\xBF\xBDy\"");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string asIs;
    AppendJsonEscaped(asIs, c.text, JsonControls::AsIs);
    EXPECT_EQ(asIs, c.asIs != nullptr ? std::string(c.asIs) : c.text);
  }
}

}  // namespace
