#pragma once

// Live progress of every download, apart from the download list. Progress changes many times a
// second; publishing a new list for each tick would rebuild every screen and rerun the list's
// follow-up work. Engines report readings here (recordLive), the list handler hands every
// emission of the watched table to syncPersisted, and cards and the stall watchdog read
// snapshotFor. Listeners hear `changed` only when a snapshot really changed.

#include "features/downloads/public/data/repository_ports.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <optional>

namespace app::downloads {

using ports::DownloadProgressSnapshot;

// The four progress values of a row.
DownloadProgressSnapshot progressSnapshotOf(const DownloadEntity& download);
std::size_t qHash(const DownloadProgressSnapshot& snapshot, std::size_t seed = 0) noexcept;

// Whether two lists differ only in progress: byte counts, speed, update time, or a total size
// that stays known (or stays unknown). Order, membership and every other field are structural.
bool downloadLibrariesStructurallyEqual(const QList<DownloadEntity>& previous, const QList<DownloadEntity>& next);

class DownloadProgressRegistry final : public QObject, public ports::DownloadProgressRegistry {
  Q_OBJECT

public:
  explicit DownloadProgressRegistry(QObject* parent = nullptr);
  ~DownloadProgressRegistry() override;
  Q_DISABLE_COPY_MOVE(DownloadProgressRegistry)

  std::optional<DownloadProgressSnapshot> snapshotFor(qint64 id) const;
  bool isLive(qint64 id) const { return liveIds_.contains(id); }

  // A reading of a running transfer; it wins over stored progress until the row leaves the
  // active statuses.
  void recordLive(const DownloadProgressSnapshot& snapshot) override;
  // Every emission of the watched list, before anything else looks at it.
  void syncPersisted(const QList<DownloadEntity>& rows);

Q_SIGNALS:
  // Emitted once per change; `ids` are the downloads whose snapshot changed or went.
  void changed(const QSet<qint64>& ids);

private:
  bool store(const DownloadProgressSnapshot& snapshot);

  QHash<qint64, DownloadProgressSnapshot> snapshots_;
  QSet<qint64> liveIds_;
};

}  // namespace app::downloads
