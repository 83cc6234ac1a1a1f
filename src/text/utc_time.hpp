// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// UTC texts of a millisecond time stamp (milliseconds since 1970), whole seconds, the fraction
// dropped. Built by hand: gmtime_r and strftime took most of a large export's time.

// "%Y-%m-%dT%H:%M:%S"
void AppendUtcDateTime(std::string& out, int64_t millis);
// "%H:%M:%S"
void AppendUtcTimeOfDay(std::string& out, int64_t millis);
