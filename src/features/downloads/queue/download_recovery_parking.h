#pragma once

// The parking lot of recoveries (retries, resumes) that wait for a download slot, and the recovery
// token per download that makes a late continuation of a replaced attempt stop. Plain bookkeeping:
// the dispatcher decides when a parked recovery replays.

#include "core/utils/task_forward.h"
#include "features/downloads/records/download_status.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <functional>
#include <optional>

namespace app::downloads {

class DownloadRecoveryParking {
public:
  struct Parked {
    std::function<QCoro::Task<bool>()> replay;
    DownloadStatus status = DownloadStatus::queued;
    quint64 identity = 0;
  };

  // ---- tokens ----
  // The current token of `id`, a new one when it has none.
  quint64 tokenFor(qint64 id);
  bool isTokenCurrent(qint64 id, quint64 token) const;
  std::optional<quint64> currentToken(qint64 id) const;
  void dropToken(qint64 id) { tokens_.remove(id); }
  // Drops the token of a finished attempt unless it is parked or replaying.
  void settleToken(qint64 id, quint64 token);

  // ---- the parked recoveries ----
  void park(qint64 id, Parked parked) { parked_.insert(id, std::move(parked)); }
  bool isParked(qint64 id) const { return parked_.contains(id); }
  bool hasParked() const { return !parked_.isEmpty(); }
  QList<qint64> parkedIds() const { return parked_.keys(); }
  QSet<qint64> parkedIdSet() const;
  // The recovery parked for `id`; none when none is.
  std::optional<Parked> parked(qint64 id) const;
  void unpark(qint64 id) { parked_.remove(id); }
  // Unparks `id` and forgets its token.
  void invalidate(qint64 id);
  // Drops the recoveries whose row left the list or moved on from the status it was parked in.
  void retainRows(const QHash<qint64, DownloadStatus>& statusById);
  void beginReplay(qint64 id) { replaying_.insert(id); }
  void endReplay(qint64 id) { replaying_.remove(id); }
  bool isReplaying(qint64 id) const { return replaying_.contains(id); }
  void clear();

private:
  QHash<qint64, Parked> parked_;
  QSet<qint64> replaying_;
  QHash<qint64, quint64> tokens_;
  quint64 nextToken_ = 0;
};

}  // namespace app::downloads
