// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Tick placement for the Trend tab's axes: round values and round times, with their labels.
// Pure functions, so that a table of windows and ranges can check them without a window.

struct ValueTick {
  double value = 0;
  std::string label;
};

// A value axis widened to round ends: ticks every step (1, 2 or 5 times a power of ten) from
// low to high, both ends ticks themselves, at most maxTicks of them (never fewer than two).
struct ValueScale {
  double low = 0;
  double high = 1;
  double step = 0.5;
  std::vector<ValueTick> ticks;
};

// The scale that holds [low, high]; an empty or non-finite range gives 0 to 1. Labels carry as
// many decimals as the step needs ("0.25" is never shown as "0.3"), with "." as the decimal
// point; long ones (beyond ten characters, steps from a million or below 1e-6) go over to
// "1.5e9" / "2.5e-7".
ValueScale NiceValueScale(double low, double high, int maxTicks);

struct TimeTick {
  int64_t timeMs = 0;  // milliseconds since 1970, UTC
  std::string label;
};

// Ticks at round local times within [fromMs, toMs]: every 1, 2, 5, 10, 20, 50, 100, 200 or
// 500 ms, 1, 2, 5, 10, 15 or 30 s, 1, 2, 5, 10, 15 or 30 min, 1, 2, 3, 6 or 12 h, or a day,
// the finest of these that gives at most maxTicks ticks. utcOffsetMs gives the local zone's
// offset (east positive) at a time: the ticks are placed by the offset at the window's end, and
// each is labelled in its own (across a change to or from summer time the labels stay true).
// Labels are the local time: "14:30" from a minute's step on, "14:30:05" for seconds,
// "14:30:05.25" below a second; a tick at local midnight shows the date instead ("31.12." in
// German, "Dec 31" in English).
using UtcOffsetAt = std::function<int64_t(int64_t utcMs)>;
std::vector<TimeTick> TimeTicks(int64_t fromMs, int64_t toMs, int maxTicks,
                                const UtcOffsetAt& utcOffsetMs);
