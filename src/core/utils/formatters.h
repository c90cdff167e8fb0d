#pragma once

// Display texts for durations, transfer speeds and moments, shared by many screens.

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::core {

class Formatters final {
public:
  Formatters() = delete;

  // Localized "h m s" text; the largest non-zero unit picks the form.
  static QString formatDuration(std::chrono::microseconds duration);
  // 1024-based units written B/s, KB/s, MB/s, GB/s with two decimals above bytes; not localized.
  static QString formatSpeed(qint64 bytesPerSecond);

  // In the active formatting locale, through the date skeleton "yMMMd" and the time skeleton "jm".
  // The moment is shown in its own time spec (a UTC moment shows UTC fields).
  static QString formatDate(const QDateTime& moment);
  static QString formatTime(const QDateTime& moment);
  static QString formatDateTime(const QDateTime& moment);
  // The date alone in the locale's short numeric form (skeleton "yMd").
  static QString formatShortDate(const QDateTime& moment);

  // An ISO-8601 text as a moment (UTC when it carries a zone, else local); none when it does not parse.
  static std::optional<QDateTime> parseTimestamp(const QString& isoText);
  // An ISO-8601 text shown in local time; the input unchanged when it does not parse.
  static QString formatTimestampDateTime(const QString& isoText);
  // The local time of an ISO-8601 text as "HH:mm"; the input unchanged when it does not parse.
  static QString formatTimestampTime(const QString& isoText);

  // "just now", "5 minutes ago", "in 2 hours"...; older than 30 days gives formatDate.
  static QString formatRelativeTime(const QDateTime& moment);
  static QString formatRelativeTime(const QDateTime& moment, const QDateTime& now);
};

}  // namespace app::core
