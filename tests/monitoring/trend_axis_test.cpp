// SPDX-License-Identifier: GPL-3.0-or-later
// Tick placement of the Trend tab's axes: value ranges from 1e-6 to 1e9 and below zero, time
// windows from a quarter second to a day in zones east and west of UTC.
#include "monitoring/trend_axis.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <set>

#include "support/language_guard.hpp"

namespace {

// Ticks of a 1-2-5 step at n steps between low and high (both rounded outwards).
int64_t TickCount(double low, double high, double step) {
  return static_cast<int64_t>(std::ceil(high / step) - std::floor(low / step)) + 1;
}

double Parse(const std::string& label) {
  double v = std::nan("");
  std::from_chars(label.data(), label.data() + label.size(), v);
  return v;
}

TEST(TrendAxis, ValueTicksAreRoundEvenAndTheFinestThatFit) {
  struct Case {
    const char* name;
    double low;
    double high;
    int maxTicks;
  } cases[] = {
      {"unit range", 0, 1, 6},
      {"micro", 1e-6, 3e-6, 6},
      {"micro across zero", -2e-6, 5e-6, 8},
      {"tens padded around 70", 66.5, 73.5, 8},
      {"hundreds that read 1047.9 / 773.5 before", 773.5, 1047.9, 6},
      {"thousands", 1450, 1550, 5},
      {"a billion", 0, 1e9, 6},
      {"near a billion", 9.5e8, 1.05e9, 8},
      {"billion with small swing", 1e9, 1e9 + 8, 6},
      {"negative", -1250, -130, 6},
      {"negative tiny", -3.2e-6, -1.1e-6, 5},
      {"across zero", -0.37, 0.81, 5},
      {"two ticks only", 0, 100, 2},
      {"many ticks", -1e6, 1e9, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ValueScale s = NiceValueScale(c.low, c.high, c.maxTicks);
    ASSERT_GE(s.ticks.size(), 2u);
    EXPECT_LE(s.ticks.size(), static_cast<size_t>(c.maxTicks));
    EXPECT_LE(s.low, c.low);
    EXPECT_GE(s.high, c.high);
    EXPECT_EQ(s.ticks.front().value, s.low);
    EXPECT_EQ(s.ticks.back().value, s.high);
    // 1, 2 or 5 times a power of ten, and the finest of these with room for its ticks.
    const double magnitude = std::pow(10.0, std::floor(std::log10(s.step) + 1e-9));
    const double m = s.step / magnitude;
    EXPECT_TRUE(std::abs(m - 1) < 1e-9 || std::abs(m - 2) < 1e-9 || std::abs(m - 5) < 1e-9) << m;
    const double finer = std::abs(m - 2) < 1e-9   ? s.step / 2
                         : std::abs(m - 5) < 1e-9 ? s.step * 0.4
                                                  : s.step / 2;
    EXPECT_GT(TickCount(c.low, c.high, finer), c.maxTicks) << "finer step " << finer << " fits";
    std::set<std::string> seen;
    for (size_t i = 0; i < s.ticks.size(); ++i) {
      const ValueTick& t = s.ticks[i];
      SCOPED_TRACE(t.label);
      if (i > 0) {
        EXPECT_NEAR(t.value - s.ticks[i - 1].value, s.step, s.step * 1e-9);
      }
      // On the step's grid, and the label reads back as the tick's value.
      EXPECT_NEAR(t.value / s.step, std::round(t.value / s.step), 1e-6);
      EXPECT_NEAR(Parse(t.label), t.value, s.step * 1e-6);
      EXPECT_TRUE(seen.insert(t.label).second) << "twice";
      EXPECT_LE(t.label.size(), 10u);
      EXPECT_NE(t.label, "-0");
      EXPECT_EQ(t.label.find(','), std::string::npos);
    }
  }
}

TEST(TrendAxis, AnEmptyOrBrokenRangeIsZeroToOne) {
  for (const auto& [low, high] :
       {std::pair{1.0, 0.0}, {5.0, 5.0}, {std::nan(""), 1.0}, {0.0, INFINITY}}) {
    const ValueScale s = NiceValueScale(low, high, 6);
    EXPECT_EQ(s.low, 0);
    EXPECT_EQ(s.high, 1);
    ASSERT_GE(s.ticks.size(), 2u);
    EXPECT_EQ(s.ticks.back().label, "1");
  }
}

TEST(TrendAxis, TimeTicksAtRoundLocalTimesForEveryWindow) {
  LanguageGuard german(false);
  constexpr int64_t kFrom = 1'700'000'123'457;  // 2023-11-14 22:15:23.457 UTC
  constexpr int64_t kHour = 3'600'000;
  struct Case {
    const char* name;
    int64_t spanMs;
    int64_t stepMs;  // at eight ticks at most
  } cases[] = {
      {"quarter second", 250, 50},     {"1.5 s zoomed", 1500, 200},  {"10 s", 10'000, 2000},
      {"1 min", 60'000, 10'000},       {"10 min", 600'000, 120'000}, {"1 h", kHour, 600'000},
      {"24 h", 24 * kHour, 3 * kHour},
  };
  const int64_t offsets[] = {0, kHour, 5 * kHour + kHour / 2, -5 * kHour};
  for (const Case& c : cases) {
    for (int64_t offset : offsets) {
      SCOPED_TRACE(std::string(c.name) + ", UTC offset " + std::to_string(offset / 60'000) +
                   " min");
      const std::vector<TimeTick> ticks =
          TimeTicks(kFrom, kFrom + c.spanMs, 8, [offset](int64_t) { return offset; });
      ASSERT_GE(ticks.size(), 2u);
      EXPECT_LE(ticks.size(), 8u);
      for (size_t i = 0; i < ticks.size(); ++i) {
        const TimeTick& t = ticks[i];
        SCOPED_TRACE(t.label);
        EXPECT_GE(t.timeMs, kFrom);
        EXPECT_LE(t.timeMs, kFrom + c.spanMs);
        if (i > 0) {
          EXPECT_EQ(t.timeMs - ticks[i - 1].timeMs, c.stepMs);
        }
        const int64_t local = t.timeMs + offset;
        EXPECT_EQ(((local % c.stepMs) + c.stepMs) % c.stepMs, 0);
        // The label reads as the local time of day, to the step's precision; local midnight
        // shows the day instead.
        const int64_t ofDay = ((local % 86'400'000) + 86'400'000) % 86'400'000;
        if (ofDay == 0 && c.stepMs >= 60'000) {
          EXPECT_EQ(t.label.back(), '.');
          continue;
        }
        ASSERT_GE(t.label.size(), 5u);
        int64_t read =
            std::stoi(t.label.substr(0, 2)) * kHour + std::stoi(t.label.substr(3, 2)) * 60'000;
        if (c.stepMs < 60'000) {
          ASSERT_GE(t.label.size(), 8u);
          read += std::stoi(t.label.substr(6, 2)) * 1000;
          if (c.stepMs < 1000)
            read += static_cast<int64_t>(std::stod("0" + t.label.substr(8)) * 1000 + 0.5);
        } else {
          EXPECT_EQ(t.label.size(), 5u);
        }
        EXPECT_EQ(read, ofDay);
      }
    }
  }
}

// Summer time begins inside the window (UTC+1 before, UTC+2 from 01:00 UTC on): every label
// still reads the local time at its tick, each in its own offset.
TEST(TrendAxis, LabelsFollowAChangeOfTheZonesOffset) {
  constexpr int64_t kHour = 3'600'000;
  constexpr int64_t kChange = 1'711'846'800'000;  // 2024-03-31 01:00 UTC
  const UtcOffsetAt offsetAt = [](int64_t utcMs) { return utcMs < kChange ? kHour : 2 * kHour; };
  for (int64_t span : {4 * kHour, 24 * kHour}) {
    SCOPED_TRACE(span / kHour);
    const std::vector<TimeTick> ticks =
        TimeTicks(kChange - span / 2, kChange + span / 2, 8, offsetAt);
    ASSERT_GE(ticks.size(), 2u);
    for (const TimeTick& t : ticks) {
      SCOPED_TRACE(t.label);
      const int64_t ofDay =
          ((t.timeMs + offsetAt(t.timeMs)) % 86'400'000 + 86'400'000) % 86'400'000;
      if (t.label.back() == '.') {
        EXPECT_EQ(ofDay, 0);
        continue;
      }
      EXPECT_EQ(std::stoi(t.label.substr(0, 2)) * kHour + std::stoi(t.label.substr(3, 2)) * 60'000,
                ofDay);
    }
  }
}

TEST(TrendAxis, LocalMidnightShowsTheDateInTheLanguage) {
  constexpr int64_t kFrom = 1'700'000'123'457;  // the next UTC midnight is 2023-11-15
  for (const auto& [english, date] : {std::pair{false, "15.11."}, {true, "Nov 15"}}) {
    LanguageGuard language(english);
    bool found = false;
    for (const TimeTick& t :
         TimeTicks(kFrom, kFrom + 86'400'000, 8, [](int64_t) { return int64_t{0}; })) {
      if (t.label == date) found = t.timeMs == 1'700'006'400'000;
    }
    EXPECT_TRUE(found) << date;
  }
  EXPECT_TRUE(TimeTicks(kFrom, kFrom, 8, [](int64_t) { return int64_t{0}; }).empty());
}

}  // namespace
