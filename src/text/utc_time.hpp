// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// UTC texts of a millisecond time stamp (milliseconds since 1970), whole seconds with the fraction
// dropped unless the name says Millis. Built by hand: gmtime_r and strftime took most of a large
// export's time.

// "%Y-%m-%dT%H:%M:%S"
void AppendUtcDateTime(std::string& out, int64_t millis);
// "%Y-%m-%dT%H:%M:%S.mmm", the milliseconds kept
void AppendUtcDateTimeMillis(std::string& out, int64_t millis);
// "2026-12-18T12:00:00.123Z": ISO 8601 in UTC with milliseconds.
std::string IsoUtcMillis(int64_t millis);
// "%H:%M:%S"
void AppendUtcTimeOfDay(std::string& out, int64_t millis);
