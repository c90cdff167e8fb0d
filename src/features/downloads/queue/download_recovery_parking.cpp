/*
 * Tracks, per download id, one parked recovery, whether a replay runs and which attempt is the
 * current one. A token stays the same until it is removed; after that tokenFor hands out a higher
 * number, so an older attempt fails isTokenCurrent.
 */
#include "features/downloads/queue/download_recovery_parking.h"

#include <QCoro/QCoroTask>

namespace app::downloads {

quint64 DownloadRecoveryParking::tokenFor(qint64 id) {
  const auto found = tokens_.constFind(id);
  if (found != tokens_.constEnd()) return *found;
  const quint64 token = ++nextToken_;
  tokens_.insert(id, token);
  return token;
}

bool DownloadRecoveryParking::isTokenCurrent(qint64 id, quint64 token) const {
  return tokens_.contains(id) && tokens_.value(id) == token;
}

std::optional<quint64> DownloadRecoveryParking::currentToken(qint64 id) const {
  const auto found = tokens_.constFind(id);
  if (found == tokens_.constEnd()) return std::nullopt;
  return *found;
}

void DownloadRecoveryParking::settleToken(qint64 id, quint64 token) {
  // Token numbers start at 1, so the 0 that value() gives for an unknown id matches no issued
  // token. A parked or replaying recovery still needs its token.
  if (!parked_.contains(id) && !replaying_.contains(id) && tokens_.value(id) == token) tokens_.remove(id);
}

QSet<qint64> DownloadRecoveryParking::parkedIdSet() const {
  QSet<qint64> ids;
  for (auto it = parked_.constBegin(); it != parked_.constEnd(); ++it) ids.insert(it.key());
  return ids;
}

std::optional<DownloadRecoveryParking::Parked> DownloadRecoveryParking::parked(qint64 id) const {
  const auto found = parked_.constFind(id);
  if (found == parked_.constEnd()) return std::nullopt;
  return *found;
}

void DownloadRecoveryParking::invalidate(qint64 id) {
  parked_.remove(id);
  tokens_.remove(id);
}

void DownloadRecoveryParking::retainRows(const QHash<qint64, DownloadStatus>& statusById) {
  for (auto it = parked_.begin(); it != parked_.end();) {
    const auto status = statusById.constFind(it.key());
    // Only the parked entry goes here; the token and replay mark of the id stay. erase() returns
    // the next entry, so the loop advances itself only when it keeps one.
    if (status == statusById.constEnd() || *status != it->status) it = parked_.erase(it);
    else ++it;
  }
}

void DownloadRecoveryParking::clear() {
  parked_.clear();
  tokens_.clear();
  replaying_.clear();
}

}  // namespace app::downloads
