/*
 * Builds display texts for durations, byte rates and moments. Dates and localized times go through
 * one ICU helper that shares a locked cache of formatters, and worded texts go through the
 * translation layer. ISO texts are parsed first and moved to local time before display; a text
 * that does not parse is handed back as it came.
 */
#include "core/utils/formatters.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace app::core {

namespace {

constexpr qint64 kMsPerMinute = 60 * 1000;
constexpr qint64 kMsPerHour = 60 * kMsPerMinute;
// A day is a fixed 24 hours, so relative texts count elapsed time, not calendar days: 23:00 seen
// at 01:00 the next day is two hours ago.
constexpr qint64 kMsPerDay = 24 * kMsPerHour;

QString fromIcu(const icu::UnicodeString& text) {
  // Both sides hold UTF-16, so the units are copied as they are; the length is passed because
  // ICU's buffer need not be null-terminated.
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

// Read anew on each call, so after a locale change the next text uses the new tag, and with it
// another cache entry.
QString activeTag() {
  const QString tag = app::l10n::activeLocaleTag();
  return tag.isEmpty() ? QStringLiteral("en") : tag;
}

// Formats the wall-clock fields of `moment` (in its own time spec) with the locale's best pattern
// for `skeleton`. The formatter runs in UTC on a UTC moment built from those fields, so ICU's idea
// of the local zone never shifts the result.
QString formatWithSkeleton(const QDateTime& moment, const char* skeleton) {
  // Guards the map and also the formatters in it: ICU's SimpleDateFormat changes its own state
  // while formatting, so the lock is held until the text is made.
  static std::mutex mutex;
  static std::map<std::pair<QString, QByteArray>, std::unique_ptr<icu::SimpleDateFormat>> cache;

  const QString tag = activeTag();
  const QDateTime wall(moment.date(), moment.time(), Qt::UTC);
  const auto udate = static_cast<UDate>(wall.toMSecsSinceEpoch());

  std::lock_guard lock(mutex);
  // Inserts an empty slot on first use. It is filled below or erased again on failure, so a failed
  // creation is retried on the next call.
  auto& format = cache[{tag, QByteArray(skeleton)}];
  if (!format) {
    UErrorCode status = U_ZERO_ERROR;
    // Language tags are written with hyphens, so "pt_BR" is turned into "pt-BR" before ICU parses
    // it.
    icu::Locale locale = icu::Locale::forLanguageTag(QString(tag).replace(QLatin1Char('_'), QLatin1Char('-')).toStdString(), status);
    if (U_FAILURE(status) || locale.isBogus()) {
      // ICU calls do nothing when handed a failed status, so it is cleared before the English
      // fallback goes on.
      status = U_ZERO_ERROR;
      locale = icu::Locale("en");
    }
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
      const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
      if (U_SUCCESS(status)) {
        auto created = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_SUCCESS(status)) {
          // The formatter takes ownership of the zone it adopts, while getGMT returns a shared
          // one, hence the clone.
          created->adoptTimeZone(icu::TimeZone::getGMT()->clone());
          format = std::move(created);
        }
      }
    }
  }
  if (!format) {
    // ICU data missing: Qt's short form still shows the moment.
    cache.erase({tag, QByteArray(skeleton)});
    // Only "jm" falls back to a time; the other skeletons all give the same short date here.
    return QByteArrayView(skeleton) == "jm" ? QLocale(tag).toString(moment.time(), QLocale::ShortFormat)
                                            : QLocale(tag).toString(moment.date(), QLocale::ShortFormat);
  }
  icu::UnicodeString out;
  format->format(udate, out);
  return fromIcu(out);
}

QString localized(const char* key, const app::l10n::NamedArgs& named = {}) {
  return app::l10n::translate(QString::fromLatin1(key), named);
}

QString countText(const char* key, qint64 count) {
  return localized(key, {{QStringLiteral("count"), QString::number(count)}});
}

// ISO-8601 as date, optional "T"/space time with optional seconds and fraction, optional "Z" or
// offset. Without a zone the text is local time. Out-of-range fields do not parse.
std::optional<QDateTime> parseIso8601(const QString& text) {
  // Month and day are required, the separators are not: "20240305" parses, "2024-03" does not. A
  // zone is accepted only after a time, and a time may stop at the hour.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;

  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  const int hour = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
  const int minute = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
  const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
  // The fraction is cut or padded to three digits: ".5" gives 500 ms and ".123456" gives 123 ms.
  const int millisecond = match.captured(7).isEmpty() ? 0 : match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
  const QTime time(hour, minute, second, millisecond);
  if (!time.isValid()) return std::nullopt;

  // Group 8 is the whole zone and group 9 only the sign of a numeric offset, so "Z" passes this
  // line and keeps an offset of zero.
  if (match.captured(8).isEmpty()) return QDateTime(date, time, Qt::LocalTime);
  int offsetSeconds = 0;
  if (!match.captured(9).isEmpty()) {
    const int offsetHours = match.captured(10).toInt();
    const int offsetMinutes = match.captured(11).isEmpty() ? 0 : match.captured(11).toInt();
    if (offsetMinutes > 59) return std::nullopt;
    offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (match.captured(9) == QLatin1String("-") ? -1 : 1);
  }
  // The offset is subtracted to reach UTC: "14:30+02:00" has 7200 seconds and becomes 12:30 UTC.
  return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

}  // namespace

// Each part is what the larger units leave over, with fractions of a second dropped: 3725 s gives
// 1 h, then 62 - 60 = 2 m, then 3725 - 3720 = 5 s.
QString Formatters::formatDuration(std::chrono::microseconds duration) {
  using std::chrono::duration_cast;
  const auto hoursPart = duration_cast<std::chrono::hours>(duration).count();
  const auto minutesTotal = duration_cast<std::chrono::minutes>(duration).count();
  const auto minutesPart = minutesTotal - 60 * hoursPart;
  const auto secondsPart = duration_cast<std::chrono::seconds>(duration).count() - 60 * minutesTotal;
  const app::l10n::NamedArgs args{{QStringLiteral("h"), QString::number(hoursPart)},
                                  {QStringLiteral("m"), QString::number(minutesPart)},
                                  {QStringLiteral("s"), QString::number(secondsPart)}};
  if (hoursPart > 0) return localized("formatters.durationHms", args);
  if (minutesPart > 0) return localized("formatters.durationMs", args);
  return localized("formatters.durationS", args);
}

QString Formatters::formatSpeed(qint64 bytesPerSecond) {
  constexpr qint64 kKiB = 1024;
  constexpr qint64 kMiB = kKiB * 1024;
  constexpr qint64 kGiB = kMiB * 1024;
  // The unit is chosen on the exact integer; the double serves only the division, so 1536 gives
  // "1.50 KB/s". QString::number writes a point as decimal sign in every locale.
  const auto n = static_cast<double>(bytesPerSecond);
  if (bytesPerSecond < kKiB) return QString::number(bytesPerSecond) + QLatin1String(" B/s");
  if (bytesPerSecond < kMiB) return QString::number(n / kKiB, 'f', 2) + QLatin1String(" KB/s");
  if (bytesPerSecond < kGiB) return QString::number(n / kMiB, 'f', 2) + QLatin1String(" MB/s");
  return QString::number(n / kGiB, 'f', 2) + QLatin1String(" GB/s");
}

QString Formatters::formatDate(const QDateTime& moment) { return formatWithSkeleton(moment, "yMMMd"); }

QString Formatters::formatTime(const QDateTime& moment) { return formatWithSkeleton(moment, "jm"); }

QString Formatters::formatDateTime(const QDateTime& moment) {
  return formatDate(moment) + QLatin1Char(' ') + formatTime(moment);
}

QString Formatters::formatShortDate(const QDateTime& moment) { return formatWithSkeleton(moment, "yMd"); }

std::optional<QDateTime> Formatters::parseTimestamp(const QString& isoText) { return parseIso8601(isoText); }

QString Formatters::formatTimestampDateTime(const QString& isoText) {
  const auto parsed = parseIso8601(isoText);
  if (!parsed) return isoText;
  // A text with a zone parses to a UTC moment, and formatDateTime shows a moment in its own spec,
  // so without this conversion the user would see UTC fields.
  return formatDateTime(parsed->toLocalTime());
}

QString Formatters::formatTimestampTime(const QString& isoText) {
  const auto parsed = parseIso8601(isoText);
  if (!parsed) return isoText;
  const QTime local = parsed->toLocalTime().time();
  // A fixed 24-hour form such as "09:05", unlike formatTime, which follows the locale.
  return QString::asprintf("%02d:%02d", local.hour(), local.minute());
}

QString Formatters::formatRelativeTime(const QDateTime& moment) {
  return formatRelativeTime(moment, QDateTime::currentDateTime());
}

QString Formatters::formatRelativeTime(const QDateTime& moment, const QDateTime& now) {
  // Both are compared as epoch milliseconds, so the two moments may have different time specs.
  const qint64 distance = moment.toMSecsSinceEpoch() - now.toMSecsSinceEpoch();
  if (distance > 0) {
    // The largest whole unit is used and the rest dropped: 90 minutes ahead reads as 1 hour.
    // Future moments have no limit after which a date takes over.
    if (distance / kMsPerDay >= 1) return countText("formatters.relativeTimeInDays", distance / kMsPerDay);
    if (distance / kMsPerHour >= 1) return countText("formatters.relativeTimeInHours", distance / kMsPerHour);
    if (distance / kMsPerMinute >= 1) return countText("formatters.relativeTimeInMinutes", distance / kMsPerMinute);
    return localized("formatters.relativeTimeJustNow");
  }
  const qint64 past = -distance;
  // Counts whole days, so 30 days and 23 hours still reads as 30 days ago; the date appears from
  // day 31.
  if (past / kMsPerDay > 30) return formatDate(moment);
  if (past / kMsPerDay >= 1) return countText("formatters.relativeTimeDaysAgo", past / kMsPerDay);
  if (past / kMsPerHour >= 1) return countText("formatters.relativeTimeHoursAgo", past / kMsPerHour);
  if (past / kMsPerMinute >= 1) return countText("formatters.relativeTimeMinutesAgo", past / kMsPerMinute);
  return localized("formatters.relativeTimeJustNow");
}

}  // namespace app::core
