// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/local_time.hpp"

#include <QDateTime>

// Converts an epoch timestamp to local time and formats only its time of day, with milliseconds on
// request.
QString LocalTimeOfDay(int64_t msSinceEpoch, bool withMilliseconds) {
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
  return time.toString(withMilliseconds ? QStringLiteral("HH:mm:ss.zzz")
                                        : QStringLiteral("HH:mm:ss"));
}
