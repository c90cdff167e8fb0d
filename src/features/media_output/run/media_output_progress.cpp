/*
 * Keeps the latest encode progress of a bounded number of downloads in one process-wide list and
 * signals each report. A report limits the fraction to 0..1, estimates the time left and replaces
 * or appends the download's entry, which readers then look up by id until the entry is cleared.
 */
#include "features/media_output/public/run/media_output_progress.h"

#include <algorithm>
#include <cmath>

namespace app::media_output {

MediaOutputProgress& MediaOutputProgress::instance() {
  static MediaOutputProgress progress;
  return progress;
}

void MediaOutputProgress::report(qint64 downloadId, std::chrono::milliseconds elapsed,
                                 const std::optional<QString>& encoder, double fraction) {
  const double value = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  std::optional<std::chrono::milliseconds> remaining;
  // Below 1 % the estimate would swing wildly, and at 1 nothing is left. With 30 s elapsed at
  // 0.25, the rest is 30 * 0.75 / 0.25 = 90 s.
  if (value >= 0.01 && value < 1) {
    remaining = std::chrono::milliseconds(std::llround(static_cast<double>(elapsed.count()) * (1 - value) / value));
  }
  const MediaOutputProgressRecord record{QDateTime::currentDateTime(), encoder, value, remaining};
  const auto existing = std::find_if(byDownload_.begin(), byDownload_.end(),
                                     [downloadId](const auto& entry) { return entry.first == downloadId; });
  if (existing != byDownload_.end()) {
    existing->second = record;
  } else {
    // Entries keep the place of their first report, so the front one belongs to the download that
    // was first reported longest ago.
    if (byDownload_.size() >= kMaxDownloads) byDownload_.erase(byDownload_.begin());
    byDownload_.emplace_back(downloadId, record);
  }
  ++reports_;
  Q_EMIT reportsChanged(reports_);
}

std::optional<MediaOutputProgressRecord> MediaOutputProgress::of(qint64 downloadId) const {
  const auto found = std::find_if(byDownload_.begin(), byDownload_.end(),
                                  [downloadId](const auto& entry) { return entry.first == downloadId; });
  if (found == byDownload_.end()) return std::nullopt;
  return found->second;
}

void MediaOutputProgress::clear(qint64 downloadId) {
  std::erase_if(byDownload_, [downloadId](const auto& entry) { return entry.first == downloadId; });
}

}  // namespace app::media_output
