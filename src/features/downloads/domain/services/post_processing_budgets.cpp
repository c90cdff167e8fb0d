/*
 * Works out time limits for post-processing from byte counts, heights and durations, without
 * shared state. The byte count can be raised beforehand by a folder scan on a pool thread.
 * attemptBudget then settles the recode target and the height, and resolvePostProcessingTimeout
 * chooses between the merge budget and the conversion tiers.
 */
#include "features/downloads/domain/services/post_processing_budgets.h"

#include "features/downloads/public/domain/services/format_selector_service.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace app::downloads {

QCoro::Task<qint64> PostProcessingBudgets::mergeBudgetBytes(qint64 knownBytes, std::optional<QString> folder) {
  if (!folder || folder->isEmpty()) co_return knownBytes;
  // The lambda captures copies, so the scan on the pool thread does not read the coroutine's own
  // variables.
  QFuture<qint64> scanning = QtConcurrent::run([knownBytes, folder]() { return mergeBudgetBytesNow(knownBytes, folder); });
  co_return co_await scanning;
}

qint64 PostProcessingBudgets::mergeBudgetBytesNow(qint64 knownBytes, const std::optional<QString>& folder) {
  if (!folder || folder->isEmpty()) return knownBytes;
  namespace fs = std::filesystem;
  const fs::path root(folder->toStdString());
  std::error_code error;
  // The status is that of the path itself: a missing folder, or a link to one, falls back to the
  // known bytes.
  if (!fs::is_directory(fs::symlink_status(root, error))) return knownBytes;
  qint64 sum = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  // A file-system error ends the scan; what was summed so far still counts.
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    // Kept apart from the loop's error, so that one unreadable file is skipped while the scan goes
    // on.
    std::error_code statError;
    const fs::file_status status = it->symlink_status(statError);
    if (statError || !fs::is_regular_file(status)) continue;
    const auto size = it->file_size(statError);
    if (!statError) sum += static_cast<qint64>(size);
  }
  // A partial or empty scan can therefore not lower the budget below the known bytes.
  return std::max(knownBytes, sum);
}

std::chrono::seconds PostProcessingBudgets::mergeWatchdogFor(std::optional<qint64> bytes) {
  if (!bytes || *bytes <= 0) return kMergeMinimum;
  // Whole MiB only: 1 GiB gives 1024 s, while 100 MiB gives 100 s and is raised to 300 s.
  const std::chrono::seconds perMiB(*bytes / 1048576);
  return std::clamp(perMiB, kMergeMinimum, kMergeMaximum);
}

std::chrono::seconds PostProcessingBudgets::resolvePostProcessingTimeout(bool extractAudio, qint64 budgetBytes,
                                                                         const std::optional<QString>& recodeTarget,
                                                                         std::optional<qint64> height,
                                                                         std::optional<qint64> durationSeconds) {
  if (!recodeTarget && !extractAudio) return mergeWatchdogFor(budgetBytes);
  // An unknown height counts as 0 and lands in the lowest tier, with a base of 900 s and a factor
  // of 4.
  const qint64 h = height.value_or(0);
  qint64 base = 900;
  qint64 factor = 4;
  if (h >= 4320) {
    base = 5400;
    factor = 12;
  } else if (h >= 2160) {
    base = 2700;
    factor = 8;
  } else if (h >= 1440) {
    base = 1800;
    factor = 6;
  }
  if (durationSeconds && *durationSeconds > 0) {
    // Durations beyond any real media would overflow the product; they are capped below anyway.
    const qint64 seconds = std::min<qint64>(*durationSeconds, kConversionCeiling.count());
    // The base is a floor: ten minutes at 2160 give 8 x 600 = 4800 s, above 2700, but 100 s at
    // 1080 give 400 s and stay at 900.
    base = std::max(base, factor * seconds);
  }
  return std::chrono::seconds(std::min<qint64>(base, kConversionCeiling.count()));
}

std::chrono::seconds PostProcessingBudgets::attemptBudget(bool extractAudio, qint64 budgetBytes, bool conversionSeen,
                                                          const std::optional<QString>& recodeVideo,
                                                          const std::optional<QString>& qualityLabel,
                                                          std::optional<qint64> maxVideoHeight,
                                                          std::optional<qint64> durationSeconds) {
  // Only the presence of a target matters further on; its text is not read there.
  const std::optional<QString> target = conversionSeen ? std::optional<QString>(QStringLiteral("output")) : recodeVideo;
  std::optional<qint64> height;
  if (qualityLabel) {
    // A label the parser gets no height from leaves the height unset, so the cap below applies.
    if (const std::optional<int> parsed = QualityResolutionParser::parseHeight(*qualityLabel)) height = *parsed;
  }
  if (!height) height = maxVideoHeight;
  return resolvePostProcessingTimeout(extractAudio, budgetBytes, target, height, durationSeconds);
}

QString PostProcessingBudgets::formatDurationForLog(std::chrono::seconds duration) {
  const qint64 total = std::max<qint64>(0, duration.count());
  const qint64 hours = total / 3600;
  // Total minutes, not the rest of the hour: 5400 s are 90 minutes, which give "1h 30m" below.
  // Left-over seconds are dropped, so 119 s read "1m".
  const qint64 minutes = total / 60;
  if (hours == 0) {
    if (minutes == 0) return QStringLiteral("%1s").arg(total);
    return QStringLiteral("%1m").arg(minutes);
  }
  const qint64 rest = minutes % 60;
  if (rest == 0) return QStringLiteral("%1h").arg(hours);
  return QStringLiteral("%1h %2m").arg(hours).arg(rest);
}

}  // namespace app::downloads
