/*
 * Keeps the latest progress numbers for each download id and emits changed with just the ids whose
 * numbers moved. Live readings come in through recordLive and table rows through syncPersisted;
 * both end in store, which drops a snapshot equal to the held one. liveIds_ remembers which ids
 * have had a live reading, so a sync does not put an older row over a running download. The free
 * functions build and hash snapshots and tell a progress-only list change from a structural one.
 */
#include "features/downloads/public/queue/download_progress_registry.h"

#include "features/downloads/public/queue/queue_dispatch_rules.h"

#include <QtCore/QHashFunctions>

namespace app::downloads {

DownloadProgressSnapshot progressSnapshotOf(const DownloadEntity& download) {
  return DownloadProgressSnapshot{download.id, download.downloadedBytes, download.totalBytes, download.speed};
}

std::size_t qHash(const DownloadProgressSnapshot& snapshot, std::size_t seed) noexcept {
  return qHashMulti(seed, snapshot.id, snapshot.downloadedBytes, snapshot.totalBytes, snapshot.speed);
}

// Order counts, as rows are compared by position. A total that becomes known or unknown is
// structural: 0 to 500 gives false, while 500 to 800 is mere progress.
bool downloadLibrariesStructurallyEqual(const QList<DownloadEntity>& previous, const QList<DownloadEntity>& next) {
  if (previous.constData() == next.constData() && previous.size() == next.size()) return true;
  if (previous.size() != next.size()) return false;
  for (qsizetype i = 0; i < previous.size(); ++i) {
    const DownloadEntity& before = previous.at(i);
    const DownloadEntity& after = next.at(i);
    if (before.id != after.id) return false;
    if ((before.totalBytes > 0) != (after.totalBytes > 0)) return false;
    // Most rows are as they were: only one that changed is copied to set its progress aside.
    if (before == after) continue;
    // With the four progress fields taken from the new row, a remaining difference must lie
    // elsewhere, such as in the status.
    DownloadEntity progressed = before;
    progressed.totalBytes = after.totalBytes;
    progressed.downloadedBytes = after.downloadedBytes;
    progressed.speed = after.speed;
    progressed.updatedAt = after.updatedAt;
    if (!(progressed == after)) return false;
  }
  return true;
}

DownloadProgressRegistry::DownloadProgressRegistry(QObject* parent) : QObject(parent) {}

DownloadProgressRegistry::~DownloadProgressRegistry() = default;

std::optional<DownloadProgressSnapshot> DownloadProgressRegistry::snapshotFor(qint64 id) const {
  const auto it = snapshots_.constFind(id);
  if (it == snapshots_.constEnd()) return std::nullopt;
  return *it;
}

bool DownloadProgressRegistry::store(const DownloadProgressSnapshot& snapshot) {
  auto it = snapshots_.find(snapshot.id);
  if (it != snapshots_.end() && *it == snapshot) return false;
  snapshots_.insert(snapshot.id, snapshot);
  return true;
}

void DownloadProgressRegistry::recordLive(const DownloadProgressSnapshot& snapshot) {
  // The id is marked live even if the numbers are unchanged, because syncPersisted relies on the
  // mark.
  liveIds_.insert(snapshot.id);
  if (store(snapshot)) Q_EMIT changed(QSet<qint64>{snapshot.id});
}

void DownloadProgressRegistry::syncPersisted(const QList<DownloadEntity>& rows) {
  QSet<qint64> present;
  present.reserve(rows.size());
  QSet<qint64> touched;
  for (const DownloadEntity& row : rows) {
    present.insert(row.id);
    // A running download's live reading is newer than what the table holds.
    const bool active = occupiesDownloadSlot(row.status);
    if (active && liveIds_.contains(row.id)) continue;
    // Once the download gives up its slot, the row's own numbers count again.
    if (!active) liveIds_.remove(row.id);
    if (store(progressSnapshotOf(row))) touched.insert(row.id);
  }
  // Ids gone from the list are reported as touched too. erase returns the next iterator, so this
  // branch must not advance it again.
  for (auto it = snapshots_.begin(); it != snapshots_.end();) {
    if (present.contains(it.key())) {
      ++it;
      continue;
    }
    touched.insert(it.key());
    liveIds_.remove(it.key());
    it = snapshots_.erase(it);
  }
  if (!touched.isEmpty()) Q_EMIT changed(touched);
}

}  // namespace app::downloads
