/*
 * Turns optional probe results into short display labels, with one shared placeholder wherever a
 * needed value is missing. The one-line text form reuses the resolution and duration labels.
 */
#include "features/conversion/public/domain/media_info.h"

#include <QtCore/QHashFunctions>

namespace app::conversion {

namespace {

QString twoDigits(qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
constexpr QLatin1String kNotAvailable{"N/A"};

}  // namespace

QString MediaInfo::durationLabel() const {
  if (!duration) return kNotAvailable;
  // The cast drops any fraction of a second. 3725 s gives 01:02:05, while 125 s gives 02:05
  // because a zero hour is left out.
  const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(*duration).count();
  const qint64 hours = totalSeconds / 3600;
  const QString minutesSeconds = twoDigits(totalSeconds / 60 % 60) + QLatin1Char(':') + twoDigits(totalSeconds % 60);
  return hours == 0 ? minutesSeconds : twoDigits(hours) + QLatin1Char(':') + minutesSeconds;
}

QString MediaInfo::qualityLabel() const {
  if (!height) return kNotAvailable;
  // Tested from the largest height down: 2160 gives 4K, while 1439 passes every step and reads
  // 1439p.
  if (*height >= 4320) return QStringLiteral("8K");
  if (*height >= 2160) return QStringLiteral("4K");
  if (*height >= 1440) return QStringLiteral("2K");
  return QString::number(*height) + QLatin1Char('p');
}

QString MediaInfo::resolutionLabel() const {
  if (!width || !height) return kNotAvailable;
  return QString::number(*width) + QLatin1Char('x') + QString::number(*height);
}

QString MediaInfo::toString() const {
  return QStringLiteral("MediaInfo(%1, %2, %3, %4, %5)")
      .arg(filename, videoPresent ? videoCodec.value_or(QString()) : QStringLiteral("no video"),
           audioPresent ? audioCodec.value_or(QString()) : QStringLiteral("no audio"), resolutionLabel(), durationLabel());
}

// Built from path and size alone, so objects that differ only in other fields hash alike.
std::size_t MediaInfo::hash() const { return qHash(path) ^ qHash(size); }

}  // namespace app::conversion
