#pragma once

// The playlist executions over the two execution tables: acceptance and the items of an execution,
// preparation claims, reads and live watches, control, retry, reconciliation with the downloads and
// removal. Stateless over the one database object, so several instances may exist. Every read that
// leads to a write runs in one transaction, every change that may race with another writer is a
// conditional update that counts only when exactly one row changed, and "now" is taken once per
// operation. Source executions write the same tables, so rows are read with the records' fallbacks.

#include "core/database/sql_value.h"
#include "core/database/watched_query.h"
#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/executions/public/domain/playlist_execution_records.h"
#include "features/executions/public/domain/playlist_execution_rules.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace app::database {
class AppDatabase;
class WatchedQuery;
struct PlaylistExecutionItemRow;
struct QueryResult;
}  // namespace app::database

namespace app::downloads {
struct DownloadEntity;
}

namespace app::executions {

// Connects a watched query to a listener and starts it; the query no longer keeps its raw rows,
// since every listener keeps what it mapped.
void startExecutionWatch(database::WatchedQuery& query,
                         std::function<void(const core::Result<database::QueryResult>&)> listener);

// The aggregate of one execution's item rows (the failure message is a column the item record
// leaves out, hence rows).
PlaylistExecutionHistorySummary summarizeExecutionItems(const std::vector<database::PlaylistExecutionItemRow>& items);

// A live result: each emission a complete, freshly mapped value, the last one after a burst of
// writes the last committed state. Stops when destroyed.
template <typename T>
class PlaylistExecutionWatch final {
public:
  using Mapper = std::function<core::Result<T>(const database::QueryResult&)>;
  using Listener = std::function<void(const core::Result<T>&)>;

  PlaylistExecutionWatch(std::shared_ptr<database::WatchedQuery> query, Mapper mapper)
      : query_(std::move(query)), mapper_(std::move(mapper)) {}
  // A watch with nothing to ask: it emits `constant` once when started.
  explicit PlaylistExecutionWatch(T constant) : constant_(std::move(constant)) {}

  void start(Listener listener) {
    if (!query_) {
      listener(core::Result<T>::success(constant_));
      return;
    }
    startExecutionWatch(*query_, [mapper = mapper_, listener = std::move(listener)](
                                     const core::Result<database::QueryResult>& rows) {
      if (rows.isFailure()) {
        listener(core::Result<T>::failure(rows.exceptionOrNull()));
        return;
      }
      listener(mapper(rows.dataOrThrow()));
    });
  }
  // None for a constant watch.
  database::WatchedQuery* query() const { return query_.get(); }

private:
  std::shared_ptr<database::WatchedQuery> query_;
  Mapper mapper_;
  T constant_{};
};

// What every part of the repository works with: the database and the clock. Copies share the clock.
class PlaylistExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;
  // The current time; replaced in tests.
  using Clock = std::function<QDateTime()>;

  PlaylistExecutionTableAccess(database::AppDatabase& db, Clock clock);

 protected:
  // Whole seconds in UTC, taken once per operation.
  QDateTime now() const;

  database::AppDatabase& db_;

 private:
  std::shared_ptr<const Clock> clock_;
};

// Acceptance, the items of an execution, preparation claims and item transitions.
class PlaylistExecutionItemWrites : protected PlaylistExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit PlaylistExecutionItemWrites(PlaylistExecutionTableAccess access);

  // ---- acceptance and items ----
  // One insert of the session in state enumerating; insert errors (an id that exists) come back.
  Task<void> accept(PlaylistExecutionCommand command);
  // True when the items were written; false when the session is missing, past enumeration or not
  // running. Fails with "playlist_execution_already_materialized" when items exist. All or nothing.
  Task<bool> materializeItems(QString executionId, QList<PlaylistExecutionItemSeed> seeds,
                              qint64 enumerationWarningCount);
  Task<qint64> countItems(QString executionId);
  // True when an enumerating, running session became failed with the error's text.
  Task<bool> failEnumeration(QString executionId, QString error);

  // ---- preparation claims and item transitions ----
  // The claimed item, or none. Both ids must be non-blank: an argument error otherwise, before the
  // database is touched.
  Task<std::optional<PlaylistExecutionItem>> claimNextForPreparation(QString executionId, QString runtimeAttemptId,
                                                                     QString runtimeOwnerId);
  // The writes under a claim: true only when the row still carries the given owner and attempt.
  Task<bool> updatePreview(QString executionId, QString videoId, std::optional<QString> runtimeOwnerId,
                           std::optional<QString> runtimeAttemptId, std::optional<QString> title,
                           std::optional<QString> author, std::optional<QString> thumbnail);
  // Without a state the item keeps its state and error; the claim is released either way.
  Task<bool> updateItemState(QString executionId, QString videoId, std::optional<QString> runtimeOwnerId,
                             std::optional<QString> runtimeAttemptId,
                             std::optional<PlaylistExecutionItemState> state = std::nullopt,
                             std::optional<QString> errorMessage = std::nullopt);
  // False without writing when no id above 0 is given.
  Task<bool> linkDownloads(QList<qint64> downloadIds, QString executionId, QString videoId,
                           std::optional<QString> runtimeOwnerId, std::optional<QString> runtimeAttemptId,
                           bool releaseRuntimeOwnership = true);
  // Every download the execution's items name, first-seen order.
  Task<QList<qint64>> getLinkedDownloadIds(QString executionId);
  Task<bool> deferPausedPreparation(PlaylistExecutionItem item);
  Task<bool> resumeAwaitingChoice(QString executionId);
  Task<void> updateSessionState(QString executionId, PlaylistExecutionState state);
  Task<qint64> countMaterializedInFlight(QString executionId);
  Task<void> finalizePreparation(QString executionId);
};

// The reads of sessions and item pages, and their live watches.
class PlaylistExecutionReads : protected PlaylistExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit PlaylistExecutionReads(PlaylistExecutionTableAccess access);

  Task<std::optional<PlaylistExecutionSession>> getSession(QString executionId);
  // Every session, newest first.
  Task<QList<PlaylistExecutionSession>> getSessions();
  // Only the ids that exist; an empty set reads nothing.
  Task<QHash<QString, PlaylistExecutionSession>> getSessionsByIds(QSet<QString> executionIds);
  // By position.
  Task<QList<PlaylistExecutionItem>> getItemsPage(QString executionId, int limit, int offset);
  // The execution's item at `position`, or none.
  Task<std::optional<PlaylistExecutionItem>> getItemAtPosition(QString executionId, qint64 position);
  // Sessions preparation may continue: not terminal, not awaiting a choice, running, organisation
  // not in trouble; oldest first.
  Task<QList<PlaylistExecutionSession>> getRecoverableSessions();
  PlaylistExecutionWatch<QList<PlaylistExecutionItem>> watchItemsPage(QString executionId, int limit, int offset);
  // Newest first.
  PlaylistExecutionWatch<QList<PlaylistExecutionSession>> watchSessions();
  // At most 50 unfinished sessions shown as single history items, newest first.
  PlaylistExecutionWatch<QList<PlaylistExecutionSession>> watchPendingItemSessions();
  // Sessions with a submission id only; one grouped query.
  PlaylistExecutionWatch<QHash<QString, PlaylistExecutionHistorySummary>> watchHistorySummaries();
  // Every session with at least one item, whichever writer accepted it.
  Task<QHash<QString, PlaylistExecutionHistorySummary>> getItemSummaries();
  // The given links (trimmed) that a session or an item already uses.
  PlaylistExecutionWatch<QSet<QString>> watchAcceptedSourceUrls(QStringList urls);
};

// Pause, resume and cancel with their outcomes, and the retries.
class PlaylistExecutionControl : protected PlaylistExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit PlaylistExecutionControl(PlaylistExecutionTableAccess access);

  // ---- control ----
  Task<bool> pauseExecution(QString executionId);
  Task<bool> resumeExecution(QString executionId);
  Task<void> cancelExecution(QString executionId);
  Task<void> recordControlOutcome(QString executionId, qint64 failedCount, qint64 succeededCount);
  Task<bool> recordLinkedControlRefusals(QString executionId, PlaylistExecutionControlIntent intent,
                                         QList<qint64> downloadIds, qint64 succeededCount);
  Task<bool> retainRefusedCancellation(QString executionId, QList<qint64> refusedDownloadIds, qint64 succeededCount);
  Task<PlaylistExecutionCancellationSummary> getCancellationSummary(QString executionId);

  // ---- retry ----
  Task<void> retryExecution(QString executionId);
  Task<PlaylistExecutionRetryBatch> retryFailedItems(QString executionId);
  Task<PlaylistExecutionRetryBatch> retryCancelledItems(QString executionId);
  Task<PlaylistExecutionRetryBatch> retryItem(QString executionId, QString videoId);
};

// Reconciliation with the downloads, start-up repair and removal.
class PlaylistExecutionReconciliation : protected PlaylistExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit PlaylistExecutionReconciliation(PlaylistExecutionTableAccess access);

  // The items go with the session.
  Task<void> deleteExecution(QString executionId);
  // Start-up repair of items whose preparation was cut short.
  Task<void> recoverInterruptedPreparation();
  // Download id -> the item state its status stands for. An empty map opens no transaction.
  Task<void> reconcileDownloadStates(QHash<qint64, PlaylistExecutionItemState> itemStateByDownloadId);
  // The chosen items' downloads that may be deleted: allowed, not vaulted, not running.
  Task<QList<downloads::DownloadEntity>> getItemDeletionDownloads(QString executionId, QStringList videoIds,
                                                                  QSet<qint64> allowedDownloadIds);
  Task<PlaylistExecutionItemRemovalResult> removeItemsAfterDownloadDeletion(QString executionId, QStringList videoIds,
                                                                            QSet<qint64> deletedDownloadIds);
  // False while the store holds no execution, when a pass over the executions has nothing to read
  // or write. After one look it answers from memory until a change to the executions' tables.
  Task<bool> holdsExecutions();

 private:
  struct Presence;
  std::shared_ptr<Presence> presence_;
};

// The whole repository as its callers use it: the four parts over one database and one clock.
class PlaylistExecutionRepository final : public PlaylistExecutionItemWrites,
                                          public PlaylistExecutionReads,
                                          public PlaylistExecutionControl,
                                          public PlaylistExecutionReconciliation {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;
  using Clock = std::function<QDateTime()>;

  explicit PlaylistExecutionRepository(database::AppDatabase& db, Clock clock = {});

 private:
  explicit PlaylistExecutionRepository(const PlaylistExecutionTableAccess& access);
};

}  // namespace app::executions
