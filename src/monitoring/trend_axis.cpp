// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitoring/trend_axis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text/language.hpp"
#include "text/numbers.hpp"

namespace {

// Picks round tick positions for a value axis and a time axis and writes their labels.
// NiceValueScale finds a step, builds the ticks as whole multiples of it and passes them together
// to Labels, so that one notation serves the whole axis. TimeTicks shifts the window into local
// time, takes a step from its table or a number of whole days, and turns the ticks back to UTC;
// TimeLabel chooses date or clock time. No state is kept between calls.
std::string Scientific(double value, int precision) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific, precision);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// "1.50e+09" -> "1.50e9", "2e-07" -> "2e-7".
std::string CompactExponent(std::string text) {
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
  // At least one digit is kept, so "00" shrinks to "0" and not to nothing.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

int FloorLog10(double v) {
  return static_cast<int>(std::floor(std::log10(v)));
}

std::vector<std::string> Labels(const std::vector<double>& values, double step) {
  // A step of 0.05 has the floored logarithm -2 and gets two decimals; 20 has 1 and gets none.
  const int decimals = std::max(0, -FloorLog10(step));
  std::vector<std::string> fixed;
  // A million's step and more is easier read as 2.0e8 than as 200000000.
  bool fits = decimals <= 6 && step < 1e6;
  for (double v : values) {
    std::string text = FormatFixed(v == 0 ? 0.0 : v, decimals);
    // One long label is enough to turn the whole axis to the exponent form.
    if (text.size() > 10) fits = false;
    fixed.push_back(std::move(text));
  }
  if (fits) return fixed;
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::abs(v));
  const int exponent = largest > 0 ? FloorLog10(largest) : 0;
  // The digits reach down to the step's own place: 1.5e9 as the largest value with a step of 5e8
  // gives 9 - 8 = 1, hence "5.0e8" and "1.5e9".
  const int digits = std::clamp(exponent - FloorLog10(step), 0, 16);
  std::vector<std::string> scientific;
  for (double v : values) {
    scientific.push_back(v == 0 ? "0" : CompactExponent(Scientific(v, digits)));
  }
  return scientific;
}

// Plain division cuts towards zero; this rounds down, so -1 ms belongs to day -1 and not to day 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void AppendTwo(std::string& out, int64_t v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Day, month of a day count since 1970-01-01 (H. Hinnant's civil_from_days).
void CivilFromDays(int64_t days, int& month, int& day) {
  // Counts from 1 March of year 0, which puts the leap day at a year's end. Day 0 becomes 719468:
  // era 4, doy 306, mp 10, thus 1 January.
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

constexpr int64_t kDayMs = 86'400'000;

std::string TimeLabel(int64_t localMs, int64_t stepMs) {
  const int64_t ofDay = localMs - FloorDiv(localMs, kDayMs) * kDayMs;
  std::string out;
  // With steps below a minute, midnight keeps its clock time, "00:00:00".
  if (ofDay == 0 && stepMs >= 60'000) {
    int month = 1;
    int day = 1;
    CivilFromDays(FloorDiv(localMs, kDayMs), month, day);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (isEnglish) return std::string(kMonths[month - 1]) + " " + std::to_string(day);
    AppendTwo(out, day);
    out += '.';
    AppendTwo(out, month);
    return out + ".";
  }
  AppendTwo(out, ofDay / 3'600'000);
  out += ':';
  AppendTwo(out, ofDay / 60'000 % 60);
  if (stepMs >= 60'000) return out;
  out += ':';
  AppendTwo(out, ofDay / 1000 % 60);
  if (stepMs >= 1000) return out;
  // Steps of 100 ms and more need tenths, 10 ms and more hundredths, finer ones all three digits.
  const int decimals = stepMs >= 100 ? 1 : stepMs >= 10 ? 2 : 3;
  const int64_t ms = ofDay % 1000;
  out += '.';
  out += static_cast<char>('0' + ms / 100);
  if (decimals >= 2) out += static_cast<char>('0' + ms / 10 % 10);
  if (decimals >= 3) out += static_cast<char>('0' + ms % 10);
  return out;
}

}  // namespace

ValueScale NiceValueScale(double low, double high, int maxTicks) {
  maxTicks = std::max(maxTicks, 2);
  ValueScale scale;
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) {
    scale.ticks = {{0, "0"}, {0.5, "0.5"}, {1, "1"}};
    if (maxTicks < 3) scale.ticks.erase(scale.ticks.begin() + 1);
    scale.step = maxTicks < 3 ? 1 : 0.5;
    return scale;
  }
  // maxTicks ticks enclose maxTicks - 1 gaps. For 0 to 97 with 5 ticks this is 24.25, so magnitude
  // is 10; steps of 10 and 20 need 11 and 6 ticks, 50 needs 3 and is taken.
  const double rough = (high - low) / (maxTicks - 1);
  double magnitude = std::pow(10.0, FloorLog10(rough));
  double step = magnitude;
  int64_t first = 0;
  int64_t last = 0;
  for (int round = 0; round < 8; ++round) {
    bool found = false;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
      step = m * magnitude;
      first = static_cast<int64_t>(std::floor(low / step));
      last = static_cast<int64_t>(std::ceil(high / step));
      if (last - first + 1 <= maxTicks) {
        found = true;
        break;
      }
    }
    if (found) break;
    magnitude *= 10;  // rounding put one tick too many at both ends
  }
  if (last == first) ++last;
  scale.step = step;
  scale.low = static_cast<double>(first) * step;
  scale.high = static_cast<double>(last) * step;
  std::vector<double> values;
  // Multiplying afresh, not adding up, keeps rounding errors from growing and makes the end ticks
  // equal scale.low and scale.high.
  for (int64_t k = first; k <= last; ++k) values.push_back(static_cast<double>(k) * step);
  const std::vector<std::string> labels = Labels(values, step);
  for (size_t i = 0; i < values.size(); ++i) scale.ticks.push_back({values[i], labels[i]});
  return scale;
}

std::vector<TimeTick> TimeTicks(int64_t fromMs, int64_t toMs, int maxTicks,
                                const UtcOffsetAt& utcOffsetAt) {
  static const int64_t kSteps[] = {
      1,         2,         5,          10,         20,         50,      100,
      200,       500,       1000,       2000,       5000,       10'000,  15'000,
      30'000,    60'000,    120'000,    300'000,    600'000,    900'000, 1'800'000,
      3'600'000, 7'200'000, 10'800'000, 21'600'000, 43'200'000, kDayMs};
  std::vector<TimeTick> ticks;
  if (toMs <= fromMs) return ticks;
  maxTicks = std::max(maxTicks, 1);
  const int64_t utcOffsetMs = utcOffsetAt(toMs);
  const int64_t localFrom = fromMs + utcOffsetMs;
  const int64_t localTo = toMs + utcOffsetMs;
  int64_t step = kSteps[std::size(kSteps) - 1];
  for (int64_t s : kSteps) {
    // Adding s - 1 rounds up to the first tick inside the window. From 12.5 s to 47 s with 5
    // ticks, a 5 s step gives 3 to 9, too many; 10 s gives 2 to 4 and fits.
    const int64_t first = FloorDiv(localFrom + s - 1, s);
    const int64_t last = FloorDiv(localTo, s);
    if (last - first + 1 <= maxTicks) {
      step = s;
      break;
    }
  }
  // Beyond a day a step: whole days, as many as it takes.
  while (FloorDiv(localTo, step) - FloorDiv(localFrom + step - 1, step) + 1 > maxTicks) {
    // Adding whole days keeps the ticks on midnight of the placing offset.
    step += kDayMs;
  }
  for (int64_t k = FloorDiv(localFrom + step - 1, step); k * step <= localTo; ++k) {
    // A tick placed at midnight with +2 h, but whose own offset is +1 h, is labelled "23:00".
    const int64_t at = k * step - utcOffsetMs;
    ticks.push_back({at, TimeLabel(at + utcOffsetAt(at), step)});
  }
  return ticks;
}
