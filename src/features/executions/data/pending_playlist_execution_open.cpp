/*
 * Holds at most one execution id waiting to be opened and hands it out once: taking it clears it,
 * and listeners hear only real changes.
 */
#include "features/executions/public/data/pending_playlist_execution_open.h"

namespace app::executions {

void PendingPlaylistExecutionOpen::set(std::optional<QString> executionId) {
  if (value_ == executionId) return;
  value_ = std::move(executionId);
  Q_EMIT changed();
}

std::optional<QString> PendingPlaylistExecutionOpen::take() {
  std::optional<QString> taken = value_;
  set(std::nullopt);
  if (!taken || taken->trimmed().isEmpty()) return std::nullopt;
  return taken;
}

}  // namespace app::executions
