#pragma once

// When a watched live stream is looked at again, admitted for download or given up. Constant and
// stateless: every number is fixed.

#include "features/executions/public/domain/source_execution_models.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <optional>

namespace app::executions {

class LiveWatchCadencePolicy final {
 public:
  // The counts are those the completion stores (after this probe).
  static LiveWatchDecision decide(const std::optional<QDateTime>& archiveDeadline, const QString& mediaKey,
                                  int failureCount, const QDateTime& now, const LiveProbeObservation& observation,
                                  int unchangedCount, const std::optional<QDateTime>& watchDeadline);
  // 30 to 60 seconds after now, spread by the key.
  static QDateTime startupGraceRetryAt(const QString& mediaKey, const QDateTime& now);

  // 0..30, the same for the same key.
  static int stableBucket(const QString& mediaKey);
  // The next look for a stream announced `untilStart` ahead (negative: already past).
  static std::chrono::seconds scheduledCadence(std::chrono::seconds untilStart, const QString& mediaKey);
  static std::chrono::seconds failureBackoff(int failureCount, const std::optional<std::chrono::seconds>& retryAfter);
};

}  // namespace app::executions
