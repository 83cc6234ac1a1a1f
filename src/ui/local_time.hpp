// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

// The local time of day of a time in milliseconds since 1970-01-01 UTC, without the date:
// "23:59:59", or with the milliseconds "23:59:59.999". The zone is the system's (TZ) at the
// moment of the call; digits and separators are the same in every locale.
QString LocalTimeOfDay(int64_t msSinceEpoch, bool withMilliseconds);
