/*
 * Stores one note per download id until the start event takes it or its row disappears.
 */
#include "features/downloads/queue/retry_source_notes.h"

namespace app::downloads {

void RetrySourceNotes::note(qint64 id, RetrySource source, std::optional<QString> adviceId) {
  // A second note for the same id replaces the first, so the latest request names the source.
  notes_.insert(id, Note{std::move(adviceId), source});
}

std::optional<std::pair<QString, std::optional<QString>>> RetrySourceNotes::take(qint64 id) {
  const auto noted = notes_.find(id);
  if (noted == notes_.end()) return std::nullopt;
  // The values are copied out before the erase, which invalidates the iterator.
  std::pair<QString, std::optional<QString>> taken{telemetryName(noted->source), noted->adviceId};
  notes_.erase(noted);
  return taken;
}

void RetrySourceNotes::retainRows(const QHash<qint64, DownloadStatus>& statusById) {
  for (auto it = notes_.begin(); it != notes_.end();) {
    if (!statusById.contains(it.key())) it = notes_.erase(it);
    else ++it;
  }
}

}  // namespace app::downloads
