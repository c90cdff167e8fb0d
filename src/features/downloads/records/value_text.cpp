/*
 * Formats dates and durations for diagnostic texts, and supplies date-time equality with a
 * matching hash. Equality and hash look at the same two things, the instant in milliseconds and
 * the kind of zone, so they must change together.
 */
#include "features/downloads/records/value_text.h"

#include <cstdlib>

namespace app::downloads::detail {

QString dateTimeText(const QDateTime& moment) {
  if (!moment.isValid()) return QStringLiteral("null");
  return moment.toString(Qt::ISODateWithMs);
}

QString durationText(Duration span) {
  const qint64 total = span.count();
  // The sign is split off first so that the remainders stay positive: -1,500,000 microseconds
  // gives "-0:00:01.500000".
  const qint64 magnitude = std::llabs(total);
  const qint64 micros = magnitude % 1'000'000;
  const qint64 seconds = (magnitude / 1'000'000) % 60;
  const qint64 minutes = (magnitude / 60'000'000) % 60;
  const qint64 hours = magnitude / 3'600'000'000LL;
  return QStringLiteral("%1%2:%3:%4.%5")
      .arg(total < 0 ? QStringLiteral("-") : QString())
      .arg(hours)
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(micros, 6, 10, QLatin1Char('0'));
}

bool sameDateTime(const QDateTime& a, const QDateTime& b) {
  if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
  // QDateTime's own == compares the instant alone, so a UTC and a local value of one moment would
  // be equal; the zone kind keeps them apart.
  return a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch() && a.timeSpec() == b.timeSpec();
}

bool sameDateTime(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameDateTime(*a, *b);
}

std::size_t dateTimeHash(const QDateTime& moment) {
  // One constant for every invalid value, since they all compare equal.
  if (!moment.isValid()) return 0x1d7;
  return core::hashCombine(core::hashOf(moment.toMSecsSinceEpoch()), static_cast<std::size_t>(moment.timeSpec()));
}

std::size_t dateTimeHash(const std::optional<QDateTime>& moment) {
  return moment ? core::hashCombine(1, dateTimeHash(*moment)) : 0;
}

}  // namespace app::downloads::detail
