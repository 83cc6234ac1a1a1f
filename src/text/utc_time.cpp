// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/utc_time.hpp"

#include <chrono>

namespace {

using namespace std::chrono;

// Turns a millisecond count into UTC text, appended to the caller's string, by calendar arithmetic
// on std::chrono types. Date and time of day are both split at the day boundary found by
// floor<days>, so what reaches the shared clock writer is a span from 0 up to just under 24 hours.
// The two-digit helper checks no range: its argument must be below 100, or the tens place stops
// being a digit.
void AppendTwo(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

void AppendClock(std::string& out, const hh_mm_ss<seconds>& clock) {
  AppendTwo(out, static_cast<unsigned>(clock.hours().count()));
  out += ':';
  AppendTwo(out, static_cast<unsigned>(clock.minutes().count()));
  out += ':';
  AppendTwo(out, static_cast<unsigned>(clock.seconds().count()));
}

}  // namespace

void AppendUtcDateTime(std::string& out, int64_t millis) {
  const sys_seconds time{seconds(millis / 1000)};  // the fraction dropped, as C division does
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // Two pairs keep the leading zeros, so year 987 becomes "09" and "87"; other years cannot be
  // split that way.
  if (year >= 0 && year <= 9999) {
    AppendTwo(out, static_cast<unsigned>(year) / 100);
    AppendTwo(out, static_cast<unsigned>(year) % 100);
  } else {
    out += std::to_string(year);
  }
  out += '-';
  AppendTwo(out, static_cast<unsigned>(date.month()));
  out += '-';
  AppendTwo(out, static_cast<unsigned>(date.day()));
  out += 'T';
  AppendClock(out, hh_mm_ss<seconds>{time - day});
}

void AppendUtcDateTimeMillis(std::string& out, int64_t millis) {
  AppendUtcDateTime(out, millis);
  const auto fraction = static_cast<unsigned>(((millis % 1000) + 1000) % 1000);
  out += '.';
  // 7 ms gives "0" and then "07", so ".007".
  out += static_cast<char>('0' + fraction / 100);
  AppendTwo(out, fraction % 100);
}

std::string IsoUtcMillis(int64_t millis) {
  std::string out;
  AppendUtcDateTimeMillis(out, millis);
  out += 'Z';
  return out;
}

void AppendUtcTimeOfDay(std::string& out, int64_t millis) {
  const sys_seconds time{seconds(millis / 1000)};
  AppendClock(out, hh_mm_ss<seconds>{time - floor<days>(time)});
}
