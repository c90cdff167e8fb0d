#pragma once

// The pure rules of the download queue: which queued rows an automatic pass picks, how long a
// row waits for its site's circuit breaker, the effective concurrency limit, the answer to a
// start-now request and the re-read status that single commands act on.

#include "core/backend/circuit_breaker_service.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace app::downloads {

// A site's circuit as the queue reads it: the breaker's own states.
using CircuitState = backend::CircuitBreakerState;

// The answer to a request to start a download at once.
enum class StartNowOutcome {
  accepted,        // started, already running or finished, owned by the daemon, or gone
  waitingForSlot,  // stays requested and starts when a slot frees
  refused,         // cannot be served now; the reason is the notifier's error
};

QString name(StartNowOutcome outcome);

// Downloading and the output steps hold a slot; pending and queued do not.
bool occupiesDownloadSlot(DownloadStatus status);

// The user's limit (1 to 10) made safe: below 1 acts as 1, above 10 as 10.
int effectiveMaxConcurrent(qint64 maxConcurrentDownloads);

// The queued rows to start, best first: not daemon-owned, not blocked; priority high first, then a
// queue position (ascending; rows without one last), then the newest row, then list order.
QList<DownloadEntity> selectQueuedDownloadsForDispatch(const QSet<qint64>& daemonOwnedIds,
                                                       const QList<DownloadEntity>& rows,
                                                       const std::function<bool(const DownloadEntity&)>& isBlocked,
                                                       int limit);

// How long a row of a site waits: an open circuit until its cooldown ends plus a second, a
// half-open circuit whose single probe is busy 5 s, otherwise not at all.
std::optional<std::chrono::seconds> breakerDispatchHold(bool probeBusy, int remainingCooldownSeconds,
                                                        CircuitState state);

// A download's status re-read right before a command.
struct CommandTarget {
  bool removed = false;
  std::optional<DownloadStatus> status;

  // "removed", the status name, or "unreadable".
  QString label() const;
  // Nothing left to do: gone, finished, or already in `expected`.
  bool settled(std::optional<DownloadStatus> expected = std::nullopt) const;
};

}  // namespace app::downloads
