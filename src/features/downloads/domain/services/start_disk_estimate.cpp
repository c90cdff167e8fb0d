#include "features/downloads/domain/services/start_disk_estimate.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/domain/video_info.h"

#include <QtCore/QDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace app::downloads {
namespace {

constexpr qint64 kEstimateVideoOnlyAudioBytesPerSecond = 32'000;
constexpr double kEstimateLosslessKbps = 1536;

qint64 estimateClamp(qint64 ms, std::optional<qint64> fullMs) {
  qint64 value = std::max<qint64>(ms, 0);
  if (fullMs && *fullMs > 0) value = std::min(value, *fullMs);
  return value;
}

qint64 estimateMs(Duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

// Saturates instead of wrapping for absurd sizes.
qint64 estimateSaturated(long double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<long double>(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
  return static_cast<qint64>(value);
}

}  // namespace

std::optional<qint64> StartDiskEstimate::requestedDurationMs(std::optional<qint64> sectionEndMs,
                                                             std::optional<qint64> sectionStartMs,
                                                             const std::optional<QList<ChapterRange>>& chapterRanges,
                                                             std::optional<qint64> fullDurationMs) {
  if (sectionStartMs && sectionEndMs) {
    return std::max<qint64>(estimateClamp(*sectionEndMs, fullDurationMs) - estimateClamp(*sectionStartMs, fullDurationMs),
                            0);
  }
  if (!chapterRanges || chapterRanges->isEmpty()) return fullDurationMs;
  QList<std::pair<qint64, qint64>> ranges;
  for (const ChapterRange& range : *chapterRanges) {
    const qint64 start = estimateClamp(estimateMs(range.start), fullDurationMs);
    const qint64 end = estimateClamp(estimateMs(range.end), fullDurationMs);
    if (start < end) ranges.append({start, end});
  }
  if (ranges.isEmpty()) return 0;
  std::sort(ranges.begin(), ranges.end());
  qint64 sum = 0;
  qint64 runStart = ranges.first().first;
  qint64 runEnd = ranges.first().second;
  for (qsizetype i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first <= runEnd) {
      runEnd = std::max(runEnd, ranges[i].second);
    } else {
      sum += runEnd - runStart;
      runStart = ranges[i].first;
      runEnd = ranges[i].second;
    }
  }
  return sum + (runEnd - runStart);
}

qint64 StartDiskEstimate::estimatedMediaBytes(const Quality& quality, std::optional<qint64> requestedMs, bool isPartial,
                                              std::optional<qint64> fullDurationMs) {
  const qint64 r = requestedMs.value_or(0);
  const qint64 d = fullDurationMs.value_or(0);
  qint64 estimate = std::max<qint64>(quality.filesizeBytes.value_or(0), 0);
  if (isPartial) {
    if (r <= 0 || d <= 0) {
      estimate = 0;
    } else {
      const __int128 scaled = (static_cast<__int128>(estimate) * std::min(r, d) + d - 1) / d;
      estimate = static_cast<qint64>(scaled);
    }
  }
  std::optional<double> bitrate = quality.tbr;
  if (!bitrate && (quality.encryptedUrl == QLatin1String("ytdlp:audio:wav") ||
                   quality.encryptedUrl == QLatin1String("ytdlp:audio:flac"))) {
    bitrate = kEstimateLosslessKbps;
  }
  if (r > 0 && bitrate && std::isfinite(*bitrate) && *bitrate > 0) {
    const long double figure = std::ceil(static_cast<long double>(*bitrate) * 1000 / 8 * r / 1000);
    estimate = std::max(estimate, estimateSaturated(figure));
  }
  if (estimate < 1) estimate = 0;
  const bool videoOnly = !quality.acodec || quality.acodec == QStringLiteral("none");
  if (quality.mediaType == MediaType::video && quality.encryptedUrl.startsWith(QLatin1String("ytdlp:")) && videoOnly &&
      r > 0) {
    estimate = estimateSaturated(static_cast<long double>(estimate) +
                                 static_cast<long double>(r) * kEstimateVideoOnlyAudioBytesPerSecond / 1000);
  }
  return estimate;
}

qint64 StartDiskEstimate::requiredDiskBytesForSelection(const Quality& quality, std::optional<qint64> requestedMs,
                                                        bool isPartial, std::optional<qint64> fullDurationMs) {
  const qint64 estimate = estimatedMediaBytes(quality, requestedMs, isPartial, fullDurationMs);
  if (estimate < 1) return 0;
  if (quality.encryptedUrl.startsWith(QLatin1String("ytdlp:"))) {
    return estimate > std::numeric_limits<qint64>::max() / 2 ? std::numeric_limits<qint64>::max() : estimate * 2;
  }
  return estimate;
}

QString StartDiskEstimate::diskSpaceFailureMessage(std::optional<qint64> saveAvailable, qint64 saveRequired,
                                                   bool saveShort, const QString& savePath, const QString& tempPath,
                                                   std::optional<qint64> tempAvailable, qint64 tempRequired,
                                                   bool tempShort) {
  const auto bytes = [](std::optional<qint64> value) { return core::FileUtils::formatBytes(value.value_or(0)); };
  if (saveShort && tempShort) {
    return l10n::translate(QStringLiteral("home.insufficientSpaceBoth"),
                           {{QStringLiteral("saveLocation"), diskLocationLabel(savePath)},
                            {QStringLiteral("saveAvailable"), bytes(saveAvailable)},
                            {QStringLiteral("saveRequired"), bytes(saveRequired)},
                            {QStringLiteral("tempLocation"), diskLocationLabel(tempPath)},
                            {QStringLiteral("tempAvailable"), bytes(tempAvailable)},
                            {QStringLiteral("tempRequired"), bytes(tempRequired)}});
  }
  if (saveShort) {
    return l10n::translate(QStringLiteral("home.insufficientSpaceDownload"),
                           {{QStringLiteral("location"), diskLocationLabel(savePath)},
                            {QStringLiteral("available"), bytes(saveAvailable)},
                            {QStringLiteral("required"), bytes(saveRequired)}});
  }
  return l10n::translate(QStringLiteral("home.insufficientSpaceTemporary"),
                         {{QStringLiteral("location"), diskLocationLabel(tempPath)},
                          {QStringLiteral("available"), bytes(tempAvailable)},
                          {QStringLiteral("required"), bytes(tempRequired)}});
}

QString StartDiskEstimate::diskLocationLabel(const QString& path) {
  return QDir::cleanPath(QDir(path).absolutePath());
}

std::optional<QString> StartDiskEstimate::detectCloudSyncFolder(const QString& path) {
  QString text = path.toLower();
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  struct Service {
    const char* first;
    const char* second;  // may be null
    const char* name;
  };
  static const Service services[] = {
      {"/dropbox/", nullptr, "Dropbox"},
      {"/onedrive/", "/onedrive -", "OneDrive"},
      {"/google drive/", "/my drive/", "Google Drive"},
      {"/icloud drive/", "/mobile documents/", "iCloud Drive"},
      {"/mega/", nullptr, "MEGA"},
      {"/box sync/", "/box/", "Box"},
  };
  for (const Service& service : services) {
    if (text.contains(QLatin1String(service.first)) || (service.second && text.contains(QLatin1String(service.second)))) {
      return QString::fromLatin1(service.name);
    }
  }
  return std::nullopt;
}

}  // namespace app::downloads
