#pragma once

// Reads the download history straight from the database as grouped, paged entries: one page of 60
// entries per call, picked and summarised in one read transaction, continued by keyset cursors
// that carry the query's fingerprint and the history revision. Also refreshes the entries on
// screen after a pure status change, pages through the members of one entry and reads the
// revision row.
//
//   DownloadHistoryRepository history(db);
//   auto first = co_await history.loadPage(query);
//   auto next = co_await history.loadPage(query.withCursor(first.dataOrThrow().nextCursor), false);

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/download_views/history/download_history_values.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>
#include <optional>

class QTimer;

namespace app::database {
class AppDatabase;
class QueryScope;
}  // namespace app::database

namespace app::download_views::history {

class DownloadHistoryRevisionWatch;

class DownloadHistoryRepository final {
public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  static constexpr int maxRefreshEntries = 200;

  explicit DownloadHistoryRepository(database::AppDatabase& db);
  ~DownloadHistoryRepository();
  Q_DISABLE_COPY_MOVE(DownloadHistoryRepository)

  // One page in one read transaction. Fails with StaleDownloadHistoryCursorException when the
  // cursor belongs to another query or the history changed under it in a way that matters.
  // A first page whose statement reads its count anyway carries it even when none is asked for.
  Task<DownloadHistoryPage> loadPage(DownloadHistoryQuery query, bool includeMatchingCount = true);
  // The number of entries the query matches, in a read transaction of its own, so that a list can
  // show its first page before the count is known. Shares the kept count with loadPage.
  Task<qint64> countMatching(DownloadHistoryQuery query);
  // 200 members of the entry per page, indexed members first.
  Task<DownloadHistoryMemberPage> loadMemberPage(DownloadHistoryEntry entry,
                                                 std::optional<DownloadHistoryMemberCursor> cursor = std::nullopt);
  // Fresh counts of the shown entries, keeping their keys and order; at most 200 entries (a
  // validation failure before any read otherwise). Entries of deleted executions are left out.
  Task<DownloadHistoryLifecyclePatch> refreshVisibleEntries(QList<DownloadHistoryEntry> entries);
  Task<DownloadHistoryRevision> readRevision();
  // Emits the revision about 250 ms after it starts and after every burst of history writes, only
  // when it changed. The caller owns it; deleting it stops the watch.
  std::unique_ptr<DownloadHistoryRevisionWatch> watchRevision(QObject* parent = nullptr);

  // The last count kept for reuse (tests look at it).
  struct CountSlot {
    QString fingerprint;
    DownloadHistoryRevision revision;
    qint64 count = 0;
  };
  std::optional<CountSlot> cachedCount() const { return countSlot_; }

private:
  struct Candidate;
  struct Summaries;

  Task<DownloadHistoryRevision> readRevisionIn(database::QueryScope scope);
  Task<Summaries> loadSummaries(const QList<Candidate>& candidates, database::QueryScope scope);
  Task<QList<DownloadHistoryEntry>> materialize(const QList<Candidate>& candidates, const Summaries& summaries,
                                                bool useMatchedCount, database::QueryScope scope);
  Task<QHash<qint64, downloads::DownloadEntity>> loadDownloadsByIds(QList<qint64> ids, database::QueryScope scope);
  Task<qint64> countEntries(const DownloadHistoryQuery& query, bool searchIndex, database::QueryScope scope);
  // Whether the rows index that searches read exists, looked up once.
  QCoro::Task<bool> hasSearchIndex(database::QueryScope scope);

  database::AppDatabase& db_;
  std::optional<CountSlot> countSlot_;
  std::optional<bool> searchIndex_;
};

// The revision stream: a probe 250 ms after the first history write of a burst, and an emission
// only when the counters differ from the last emitted ones.
class DownloadHistoryRevisionWatch final : public QObject {
  Q_OBJECT

public:
  static constexpr int probeDelayMs = 250;

  DownloadHistoryRevisionWatch(database::AppDatabase& db, QObject* parent = nullptr);
  ~DownloadHistoryRevisionWatch() override;

  // Probes run so far (tests count them).
  int probeCount() const { return probes_; }

Q_SIGNALS:
  void revisionChanged(const app::download_views::history::DownloadHistoryRevision& revision);
  void failed(const QString& message);

private:
  void schedule();
  void probe();

  database::AppDatabase& db_;
  std::shared_ptr<DownloadHistoryRepository> reader_;
  QTimer* timer_ = nullptr;
  std::optional<DownloadHistoryRevision> last_;
  int probes_ = 0;
};

}  // namespace app::download_views::history
