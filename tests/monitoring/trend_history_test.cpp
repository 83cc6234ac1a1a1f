// SPDX-License-Identifier: GPL-3.0-or-later
// The trend history's tiers, its min/max reduction and its gaps, on an injected clock: every
// time below is a sample time handed in by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <vector>

#include "monitoring/trend_history.hpp"

namespace {

using Point = TrendHistory::Point;

constexpr int64_t kStart = 1'700'000'000'000;  // a bucket boundary, milliseconds since 1970
constexpr int64_t kStepMs = 100;               // 10 Hz
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 0.37 Hz sine whose amplitude drifts, so that no two buckets hold the same extremes.
double Sine(int64_t t) {
  const double s = static_cast<double>(t - kStart) / 1000.0;
  return (1.0 + s / 7200.0) * std::sin(2 * std::numbers::pi * 0.37 * s);
}

struct Extremes {
  double min = 1e300;
  double max = -1e300;
};

TEST(TrendHistory, TwoHoursOfSineKeepEveryBucketsExtremesWithinTheBound) {
  TrendHistory h;
  std::map<int64_t, Extremes> expected;  // by bucket start
  const int64_t end = kStart + 2 * 3600 * 1000;
  for (int64_t t = kStart; t < end; t += kStepMs) {
    const double v = Sine(t);
    h.Append(t, v);
    Extremes& e = expected[(t / TrendHistory::kBucketMs) * TrendHistory::kBucketMs];
    e.min = std::min(e.min, v);
    e.max = std::max(e.max, v);
    if (t == kStart) {
      ASSERT_EQ(h.MemoryBytes(), TrendHistory::MaxMemoryBytes());
    }
  }
  EXPECT_EQ(h.MemoryBytes(), TrendHistory::MaxMemoryBytes());
  // Under 0.5 MB a value: 144 kB at full rate and 345.6 kB of buckets.
  EXPECT_LT(TrendHistory::MaxMemoryBytes(), 500'000u);

  const std::vector<TrendHistory::Bucket> buckets = h.Buckets();
  ASSERT_EQ(buckets.size(), expected.size());
  ASSERT_EQ(buckets.size(), 720u);
  size_t i = 0;
  for (const auto& [start, e] : expected) {
    const TrendHistory::Bucket& b = buckets[i++];
    ASSERT_EQ(b.startMs, start);
    ASSERT_EQ(b.count, 100u);
    ASSERT_EQ(b.min, e.min) << "bucket at " << start;
    ASSERT_EQ(b.max, e.max) << "bucket at " << start;
  }
  // The full-rate tier holds the last 15 minutes, as many as fit.
  EXPECT_EQ(h.FineSize(), TrendHistory::kFineCapacity);
  const int64_t newest = end - kStepMs;
  const std::vector<Point> fifteen =
      h.Samples(newest - TrendHistory::kFineSpanMs + kStepMs, newest);
  ASSERT_EQ(fifteen.size(), TrendHistory::kFineCapacity);
  EXPECT_EQ(fifteen.back().value, Sine(newest));

  // The 2-hour window on 500 columns comes from the buckets: a minimum and a maximum each,
  // reduced to at most one minimum, maximum and gap a column, with the extremes of all kept.
  const std::vector<Point> wide = h.Window(kStart, newest, 500);
  EXPECT_LE(wide.size(), 3u * 500 + 2);
  const auto [lo, hi] = std::minmax_element(
      wide.begin(), wide.end(), [](const Point& a, const Point& b) { return a.value < b.value; });
  double allMin = 1e300;
  double allMax = -1e300;
  for (const auto& [start, e] : expected) allMin = std::min(allMin, e.min);
  for (const auto& [start, e] : expected) allMax = std::max(allMax, e.max);
  EXPECT_EQ(lo->value, allMin);
  EXPECT_EQ(hi->value, allMax);
}

// 9000 samples on 600 columns: each column keeps exactly its own minimum and maximum.
TEST(TrendHistory, ReductionKeepsEachColumnsMinimumAndMaximumInTimeOrder) {
  TrendHistory h;
  const int64_t from = kStart;
  const int64_t to = kStart + 9000 * kStepMs - kStepMs;
  for (int64_t t = from; t <= to; t += kStepMs) h.Append(t, Sine(t));
  const int columns = 600;
  const std::vector<Point> out = h.Window(from, to, columns);
  ASSERT_LE(out.size(), 2u * columns);
  ASSERT_GE(out.size(), static_cast<size_t>(columns));
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                             [](const Point& a, const Point& b) { return a.timeMs < b.timeMs; }));
  const double span = static_cast<double>(to - from);
  std::vector<Extremes> expected(columns);
  std::vector<Extremes> got(columns);
  const auto column = [&](int64_t t) {
    return std::min(columns - 1, static_cast<int>((t - from) * columns / span));
  };
  for (int64_t t = from; t <= to; t += kStepMs) {
    Extremes& e = expected[column(t)];
    e.min = std::min(e.min, Sine(t));
    e.max = std::max(e.max, Sine(t));
  }
  for (const Point& p : out) {
    Extremes& e = got[column(p.timeMs)];
    e.min = std::min(e.min, p.value);
    e.max = std::max(e.max, p.value);
  }
  for (int c = 0; c < columns; ++c) {
    ASSERT_EQ(got[c].min, expected[c].min) << "column " << c;
    ASSERT_EQ(got[c].max, expected[c].max) << "column " << c;
  }
  // Few points are handed on as they are, with the neighbour outside each end.
  const std::vector<Point> few = h.Window(from + 1000, from + 2000, 600);
  ASSERT_EQ(few.size(), 13u);
  EXPECT_EQ(few.front().timeMs, from + 900);
  EXPECT_EQ(few.back().timeMs, from + 2100);
}

TEST(TrendHistory, FailedReadsAreGapsInEveryTier) {
  TrendHistory h;
  // 10 Hz for 30 s: the second 10 s fail throughout, one read fails at 25 s.
  for (int64_t t = kStart; t < kStart + 30'000; t += kStepMs) {
    const int64_t s = t - kStart;
    const bool failed = (s >= 10'000 && s < 20'000) || s == 25'000;
    h.Append(t, failed ? kNaN : 1.0 + static_cast<double>(s) / 1000.0);
  }
  EXPECT_TRUE(std::isnan(h.ValueAt(kStart + 15'000)));
  EXPECT_TRUE(std::isnan(h.ValueAt(kStart + 25'050)));
  EXPECT_DOUBLE_EQ(h.ValueAt(kStart + 25'150), 26.1);

  const std::vector<TrendHistory::Bucket> buckets = h.Buckets();
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[1].count, 0u);
  EXPECT_EQ(buckets[1].gaps, 100u);
  EXPECT_EQ(buckets[2].count, 99u);
  EXPECT_EQ(buckets[2].gaps, 1u);

  // Full rate, reduced to 20 columns: the single failure still breaks the line.
  const std::vector<Point> fine = h.Window(kStart, kStart + 29'900, 20);
  const auto gapAt = [](const std::vector<Point>& points, int64_t t) {
    return std::any_of(points.begin(), points.end(),
                       [t](const Point& p) { return p.timeMs == t && std::isnan(p.value); });
  };
  EXPECT_TRUE(gapAt(fine, kStart + 25'000));
  EXPECT_TRUE(gapAt(fine, kStart + 10'000));
  EXPECT_FALSE(
      std::any_of(fine.begin(), fine.end(), [](const Point& p) { return p.value == 0.0; }));

  // 20 minutes more push the first 30 s out of the full-rate tier: they come from the buckets,
  // where the bucket without a value is a gap, not a zero.
  for (int64_t t = kStart + 30'000; t < kStart + 30'000 + 20 * 60'000; t += kStepMs) {
    h.Append(t, 2.0);
  }
  EXPECT_TRUE(std::isnan(h.ValueAt(kStart + 15'000)));
  EXPECT_DOUBLE_EQ(h.ValueAt(kStart + 25'050), 30.9);  // the bucket's last value
  const std::vector<Point> coarse = h.Samples(kStart, kStart + 29'900);
  ASSERT_EQ(coarse.size(), 3u);
  EXPECT_DOUBLE_EQ(coarse[0].value, 10.9);
  EXPECT_TRUE(std::isnan(coarse[1].value));
  EXPECT_DOUBLE_EQ(coarse[2].value, 30.9);
  // Drawn from the buckets: minimum and maximum of each, the gap, and the next bucket.
  const std::vector<Point> band = h.Window(kStart - 60'000, kStart + 29'900, 100);
  ASSERT_EQ(band.size(), 7u);
  EXPECT_EQ(band[0].value, 1.0);
  EXPECT_DOUBLE_EQ(band[1].value, 10.9);
  EXPECT_TRUE(std::isnan(band[2].value));
  EXPECT_EQ(band[3].value, 21.0);
  EXPECT_EQ(band[6].value, 2.0);
}

// A day and more at one sample every 5 s: the buckets stop at 24 hours, the full rate at 15
// minutes, and the memory never grows.
TEST(TrendHistory, TiersForgetWhatIsOlderThanTheirSpan) {
  TrendHistory h;
  const int64_t end = kStart + 26 * 3600 * 1000;
  for (int64_t t = kStart; t < end; t += 5'000) h.Append(t, static_cast<double>(t - kStart));
  const int64_t newest = end - 5'000;
  const std::vector<TrendHistory::Bucket> buckets = h.Buckets();
  ASSERT_EQ(buckets.size(), TrendHistory::kCoarseCapacity);
  EXPECT_GT(buckets.front().startMs, newest - TrendHistory::kCoarseSpanMs);
  EXPECT_EQ(buckets.back().startMs, newest - newest % TrendHistory::kBucketMs);
  EXPECT_EQ(h.FineSize(), 181u);  // 15 min at 5 s, both ends included
  EXPECT_EQ(h.MemoryBytes(), TrendHistory::MaxMemoryBytes());
  // A clock that steps back files the sample as the newest time.
  h.Append(kStart, -1.0);
  EXPECT_EQ(h.ValueAt(newest), -1.0);
  EXPECT_EQ(h.Buckets().back().last, -1.0);
}

}  // namespace
