/*
 * Works out how long a start will run, how many bytes that needs and how a shortfall is worded.
 * The requested duration comes first, because its result is the requestedMs that the byte estimate
 * scales by, and the workspace figure builds on that estimate. Nothing is stored between calls, so
 * order matters just through the values handed on. In the byte figures 0 stands for "unknown",
 * while a missing duration stays an empty optional.
 */
#include "features/downloads/domain/services/start_disk_estimate.h"

#include "core/files/file_utils.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/records/video_info.h"

#include <QtCore/QDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace app::downloads {
namespace {

// 32,000 bytes a second, so ten minutes of video without sound add 19,200,000 bytes.
constexpr qint64 kEstimateVideoOnlyAudioBytesPerSecond = 32'000;
// Used when a wav or flac quality carries no tbr: 1536 * 1000 / 8 is 192,000 bytes a second, or
// 11,520,000 for one minute.
constexpr double kEstimateLosslessKbps = 1536;

// Negative times become 0. The upper bound applies when the full length is known and positive; a
// length of 0 counts as unknown and leaves the value unbounded.
qint64 estimateClamp(qint64 ms, std::optional<qint64> fullMs) {
  qint64 value = std::max<qint64>(ms, 0);
  if (fullMs && *fullMs > 0) value = std::min(value, *fullMs);
  return value;
}

qint64 estimateMs(Duration duration) { return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count(); }

// Saturates instead of wrapping for absurd sizes.
qint64 estimateSaturated(long double value) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0.
  if (!(value > 0)) return 0;
  // The test is >= because the limit may round up when converted to long double, and casting a
  // value outside the qint64 range is undefined.
  if (value >= static_cast<long double>(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
  return static_cast<qint64>(value);
}

// "180 MB", "1.5 GB": whole units, one decimal below ten.
QString estimateRoundedBytes(qint64 bytes) {
  // The divided value just picks the number of decimals; formatBytes receives the byte count
  // itself. 1,610,612,736 bytes reach 1.5 and get one decimal, 188,743,680 reach 180 and get none.
  // The bound is 9.95 because from there on one decimal would round to "10.0".
  double value = static_cast<double>(std::max<qint64>(bytes, 0));
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  return core::FileUtils::formatBytes(bytes, unit > 0 && value < 9.95 ? 1 : 0);
}

}  // namespace

// A section needs both ends; with one missing, the chapters decide, and without chapters the full
// length. An empty result means the length is unknown, whereas 0 means that nothing of the media
// was selected. A section whose end lies before its start gives 0.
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
    // Clamping collapses a chapter beyond the end of the media: with a full length of 100,000 ms,
    // 120,000 to 150,000 becomes 100,000 to 100,000 and is dropped here.
    if (start < end) ranges.append({start, end});
  }
  // Chapters were chosen but none has any length, so the answer is 0 and not the full duration.
  // The return also protects the first() calls below, which need a non-empty list.
  if (ranges.isEmpty()) return 0;
  // The sweep below looks at one open run at a time, which works because the pairs are ordered by
  // start. For 0-10,000, 5,000-20,000 and 30,000-40,000 the first two merge into 20,000 and the
  // third adds 10,000, giving 30,000.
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
  // The loop adds a run when the next one begins, so the last run is still open and is added here.
  return sum + (runEnd - runStart);
}

qint64 StartDiskEstimate::estimatedMediaBytes(const Quality& quality, std::optional<qint64> requestedMs, bool isPartial,
                                              std::optional<qint64> fullDurationMs) {
  const qint64 r = requestedMs.value_or(0);
  const qint64 d = fullDurationMs.value_or(0);
  qint64 estimate = std::max<qint64>(quality.filesizeBytes.value_or(0), 0);
  if (isPartial) {
    // Without both lengths the share of the file is unknown, so the known size is discarded and
    // the bit rate below has to supply the figure.
    if (r <= 0 || d <= 0) {
      estimate = 0;
    } else {
      // The product can exceed 64 bits, hence __int128. Adding d - 1 rounds up: 1,000 bytes for 1
      // of 3 ms gives 1,002 / 3 = 334. Capping r at d keeps the result within the full size, so
      // the cast back fits.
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
    // Kilobits become bytes a second, then milliseconds become seconds: 2,500 kbps over 60,000 ms
    // is 312,500 * 60 = 18,750,000 bytes.
    const long double figure = std::ceil(static_cast<long double>(*bitrate) * 1000 / 8 * r / 1000);
    estimate = std::max(estimate, estimateSaturated(figure));
  }
  if (estimate < 1) estimate = 0;
  // A missing codec counts as no audio. The supplement is added after the size and rate were
  // compared, so it comes on top of whichever won: 18,750,000 bytes for one minute grow to
  // 20,670,000.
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
    // Comparing with half the maximum before doubling keeps the multiplication from overflowing.
    return estimate > std::numeric_limits<qint64>::max() / 2 ? std::numeric_limits<qint64>::max() : estimate * 2;
  }
  return estimate;
}

// If the save folder is not short, the text names the workspace without looking at tempShort, so
// call this once at least one of the two flags is set.
QString StartDiskEstimate::diskSpaceFailureMessage(std::optional<qint64> saveAvailable, qint64 saveRequired,
                                                   bool saveShort, const QString& savePath, const QString& tempPath,
                                                   std::optional<qint64> tempAvailable, qint64 tempRequired,
                                                   bool tempShort, bool sameDisk) {
  // An unknown amount of free space is shown as 0 bytes.
  const auto shortOn = [](const QString& path, std::optional<qint64> available, qint64 required) {
    return l10n::translate(QStringLiteral("home.notEnoughSpaceOnDisk"),
                           {{QStringLiteral("location"), diskLocationLabel(path)},
                            {QStringLiteral("available"), estimateRoundedBytes(available.value_or(0))},
                            {QStringLiteral("required"), estimateRoundedBytes(required)}});
  };
  if (saveShort && tempShort) {
    if (sameDisk) return shortOn(savePath, saveAvailable, std::max(saveRequired, tempRequired));
    return shortOn(savePath, saveAvailable, saveRequired) + QLatin1Char('\n') + shortOn(tempPath, tempAvailable, tempRequired);
  }
  if (saveShort) return shortOn(savePath, saveAvailable, saveRequired);
  return shortOn(tempPath, tempAvailable, tempRequired);
}

QString StartDiskEstimate::diskLocationLabel(const QString& path) {
  const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
  const QString home = QDir::cleanPath(QDir::homePath());
  // With an empty home, the prefix test below would match every path starting with "/"; with "/"
  // as home, the root itself would be shown as "~".
  if (home.isEmpty() || home == QLatin1String("/")) return absolute;
  if (absolute == home) return QStringLiteral("~");
  // The added slash limits the match to whole folder names: with /home/user as home, /home/user2
  // stays as it is.
  if (absolute.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + absolute.mid(home.size());
  return absolute;
}

// Judges by the text of the path alone and does not look at the disk. Lower case and forward
// slashes let one set of patterns cover differently written paths.
std::optional<QString> StartDiskEstimate::detectCloudSyncFolder(const QString& path) {
  QString text = path.toLower();
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  struct Service {
    const char* first;
    const char* second;  // may be null
    const char* name;
  };
  // The first matching row wins. The slashes around a name keep "/mydropbox/" from matching;
  // "/onedrive -" has no closing slash because further text follows the dash in such folder names.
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
