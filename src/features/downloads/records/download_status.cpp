/*
 * Turns the status, priority and retry-source enums into names and labels, reads status and
 * priority back from their stored form, and answers which group a status belongs to. One name
 * table serves both directions for statuses, with the enum's numeric value as its index. Display
 * labels use those names as catalogue keys and are translated on each call, so renaming an entry
 * alters stored text and label lookup together.
 */
#include "features/downloads/records/download_status.h"

#include "core/l10n/localization_layer.h"
#include "l10n/app_localizations.h"

#include <QtCore/QRegularExpression>

#include <array>

namespace app::downloads {

namespace {

// Entry i must name the enumerator whose value is i: entry 3 is postProcessing, value 3. A new
// status needs an entry at the same position and a larger array size, or the casts and lookups
// below go out of step.
constexpr std::array<const char*, 12> kStatusNames{
    "pending", "queued",    "downloading", "postProcessing", "merging",   "remuxing",
    "converting", "paused", "completed",   "failed",         "cancelled", "waitingForNetwork"};

}  // namespace

const QList<DownloadStatus>& DownloadStatuses::values() {
  // Built once, on the first call, by casting each table index back to the enum; callers share
  // this one list by reference.
  static const QList<DownloadStatus> all = [] {
    QList<DownloadStatus> list;
    for (std::size_t i = 0; i < kStatusNames.size(); ++i) list.append(static_cast<DownloadStatus>(i));
    return list;
  }();
  return all;
}

DownloadStatus DownloadStatuses::fromDbString(const QString& text) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (text == QLatin1String(kStatusNames[i])) return static_cast<DownloadStatus>(i);
  }
  return DownloadStatus::pending;
}

QString name(DownloadStatus status) { return QString::fromLatin1(kStatusNames[static_cast<std::size_t>(status)]); }

QString toString(DownloadStatus status) { return QStringLiteral("DownloadStatus.") + name(status); }

// Compares positions, so it holds only while the statuses from pending to converting come first in
// the enum. paused (7) lies past converting (6) and gives false.
bool isActive(DownloadStatus status) { return static_cast<int>(status) <= static_cast<int>(DownloadStatus::converting); }

bool isProcessing(DownloadStatus status) {
  return status == DownloadStatus::postProcessing || status == DownloadStatus::merging ||
         status == DownloadStatus::remuxing || status == DownloadStatus::converting;
}

bool isTransferringOrProcessing(DownloadStatus status) {
  return status == DownloadStatus::downloading || isProcessing(status);
}

QString displayLabelKey(DownloadStatus status) {
  if (status == DownloadStatus::downloading) return QStringLiteral("downloadStatus.active");
  return QStringLiteral("downloadStatus.") + name(status);
}

QString displayLabel(DownloadStatus status) { return l10n::translate(displayLabelKey(status)); }

int priorityValue(DownloadPriority priority) {
  switch (priority) {
    case DownloadPriority::low:
      return -1;
    case DownloadPriority::normal:
      return 0;
    case DownloadPriority::high:
      return 1;
  }
  // Reached only by a value outside the enumerators, which counts as normal.
  return 0;
}

DownloadPriority priorityFromValue(qint64 value) {
  if (value == 1) return DownloadPriority::high;
  if (value == -1) return DownloadPriority::low;
  return DownloadPriority::normal;
}

QString name(DownloadPriority priority) {
  switch (priority) {
    case DownloadPriority::low:
      return QStringLiteral("low");
    case DownloadPriority::normal:
      return QStringLiteral("normal");
    case DownloadPriority::high:
      return QStringLiteral("high");
  }
  return QStringLiteral("normal");
}

QString displayLabelKey(DownloadPriority priority) { return QStringLiteral("downloadPriority.") + name(priority); }

QString displayLabel(DownloadPriority priority) { return l10n::translate(displayLabelKey(priority)); }

QString name(RetrySource source) {
  switch (source) {
    case RetrySource::auto_:
      return QStringLiteral("auto");
    case RetrySource::bulk:
      return QStringLiteral("bulk");
    case RetrySource::card:
      return QStringLiteral("card");
    case RetrySource::fixNotification:
      return QStringLiteral("fixNotification");
    case RetrySource::row:
      return QStringLiteral("row");
  }
  return QStringLiteral("auto");
}

QString telemetryName(RetrySource source) {
  if (source == RetrySource::fixNotification) return QStringLiteral("fix_notification");
  return name(source);
}

std::optional<QString> displayQualityLabel(const std::optional<QString>& quality) {
  if (!quality || quality->trimmed().isEmpty()) return std::nullopt;
  const std::optional<QString> text = quality->trimmed();
  // The word boundary limits the match to a bare height: "1080p (mp4)" gives "1080p", while
  // "1080p60" does not match and is returned whole at the end.
  static const QRegularExpression height(QStringLiteral("^(\\d{3,4}p)\\b"), QRegularExpression::CaseInsensitiveOption);
  if (const auto match = height.match(*text); match.hasMatch()) return match.captured(1);
  const QString lower = text->toLower();
  // Runs after the height test, so "720p browser" still yields "720p"; only labels without a
  // leading height are dropped here.
  if (lower.contains(QLatin1String("browser")) || lower == QLatin1String("best available")) return std::nullopt;
  if (lower == QLatin1String("audio")) return l10n::AppLocalizations::navAudio();
  return text;
}

}  // namespace app::downloads
