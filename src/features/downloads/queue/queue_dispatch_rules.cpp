/*
 * Decides what the download queue does next, from values handed in and without state of its own.
 * Selection drops rows that may not start, sorts the rest and cuts the list at the limit, which a
 * caller can derive from the clamped concurrency setting. The breaker function answers with a
 * wait, or with nothing when a start may go ahead. The target methods tell whether a command still
 * has something to wait for.
 */
#include "features/downloads/public/queue/queue_dispatch_rules.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace app::downloads {

QString name(StartNowOutcome outcome) {
  switch (outcome) {
    case StartNowOutcome::accepted:
      return QStringLiteral("accepted");
    case StartNowOutcome::waitingForSlot:
      return QStringLiteral("waitingForSlot");
    case StartNowOutcome::refused:
      return QStringLiteral("refused");
  }
  return QStringLiteral("refused");
}

bool occupiesDownloadSlot(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::downloading:
    case DownloadStatus::postProcessing:
    case DownloadStatus::merging:
    case DownloadStatus::remuxing:
    case DownloadStatus::converting:
      return true;
    default:
      return false;
  }
}

int effectiveMaxConcurrent(qint64 maxConcurrentDownloads) {
  // Zero or a negative setting still gives one slot, and 50 gives 10. Clamping happens in 64 bits,
  // before the cast, so a huge stored value cannot wrap.
  return static_cast<int>(std::clamp<qint64>(maxConcurrentDownloads, 1, 10));
}

QList<DownloadEntity> selectQueuedDownloadsForDispatch(const QSet<qint64>& daemonOwnedIds,
                                                       const QList<DownloadEntity>& rows,
                                                       const std::function<bool(const DownloadEntity&)>& isBlocked,
                                                       int limit) {
  if (limit < 1) return {};
  // Pointers into `rows` spare copying entities during the sort; the index is kept as the last
  // tie-break.
  std::vector<std::pair<qsizetype, const DownloadEntity*>> kept;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const DownloadEntity& row = rows.at(i);
    if (row.status != DownloadStatus::queued || daemonOwnedIds.contains(row.id)) continue;
    if (isBlocked && isBlocked(row)) continue;
    kept.emplace_back(i, &row);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    const DownloadEntity& x = *a.second;
    const DownloadEntity& y = *b.second;
    if (x.priority != y.priority) return x.priority > y.priority;
    // At equal priority a row with a queue position goes before one without.
    if (x.queuePosition.has_value() != y.queuePosition.has_value()) return x.queuePosition.has_value();
    if (x.queuePosition && *x.queuePosition != *y.queuePosition) return *x.queuePosition < *y.queuePosition;
    // Without a deciding position the newest row goes first.
    if (x.createdAt != y.createdAt) return x.createdAt > y.createdAt;
    // std::sort is not stable, so the original index settles full ties and keeps the result
    // repeatable.
    return a.first < b.first;
  });
  QList<DownloadEntity> selected;
  for (const auto& entry : kept) {
    if (selected.size() >= limit) break;
    selected.append(*entry.second);
  }
  return selected;
}

std::optional<std::chrono::seconds> breakerDispatchHold(bool probeBusy, int remainingCooldownSeconds,
                                                        CircuitState state) {
  switch (state) {
    case CircuitState::closed:
      return std::nullopt;
    case CircuitState::open:
      // The wait is at least two seconds and ends one second past the cooldown: 0 gives 2 s, 30
      // gives 31 s.
      return std::chrono::seconds(std::max(remainingCooldownSeconds, 1) + 1);
    case CircuitState::halfOpen:
      // A half-open breaker holds starts only while a probe is running; otherwise the row may
      // start at once.
      if (probeBusy) return std::chrono::seconds(5);
      return std::nullopt;
  }
  return std::nullopt;
}

QString CommandTarget::label() const {
  if (removed) return QStringLiteral("removed");
  if (!status) return QStringLiteral("unreadable");
  return name(*status);
}

bool CommandTarget::settled(std::optional<DownloadStatus> expected) const {
  if (removed) return true;
  // An unreadable status proves nothing, so the target counts as still moving, even when a status
  // was expected.
  if (!status) return false;
  if (*status == DownloadStatus::completed || *status == DownloadStatus::failed ||
      *status == DownloadStatus::cancelled)
    return true;
  return expected && *status == *expected;
}

}  // namespace app::downloads
