#pragma once

// The store of durable source executions over the two execution tables (shared with playlist
// executions): idempotent acceptance, organisation claims, control intents, start-up recovery,
// activity, the live watch's claims and completions, and the notification outbox in the session
// row. It keeps no state of its own besides the two change streams the shell listens to, so any
// number of instances over one database behave alike. Every write operation is one transaction.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "core/work/work_interfaces.h"
#include "features/executions/public/domain/source_execution_models.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::database {
class AppDatabase;
class QueryScope;
class WatchedQuery;
}  // namespace app::database

namespace app::executions {

struct SourceExecutionActivity {
  int activeExecutionCount = 0;
  int liveWaitingExecutionCount = 0;
  QSet<qint64> executionOwnedActiveDownloadIds;

  bool operator==(const SourceExecutionActivity&) const = default;
};

// What every part of the store works with: the database and the local clock (read once per
// operation). Copies share the clock.
class SourceExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;
  using Clock = std::function<QDateTime()>;

  // `clock` gives the local time (none: the wall clock).
  SourceExecutionTableAccess(database::AppDatabase& db, Clock clock);

 protected:
  QDateTime now() const;

  database::AppDatabase& db_;

 private:
  std::shared_ptr<const Clock> clock_;
};

// Idempotent acceptance, one by one or all or nothing.
class SourceExecutionAcceptances : protected SourceExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit SourceExecutionAcceptances(SourceExecutionTableAccess access);

  Task<SourceExecutionAcceptanceResult> acceptExplicit(SourceExecutionAcceptance acceptance);
  // All or nothing, one result per acceptance in order.
  Task<QList<SourceExecutionAcceptanceResult>> acceptExplicitBatch(QList<SourceExecutionAcceptance> acceptances);
  // The conflict code of the first failing rule; empty when valid.
  static QString validate(const SourceExecutionAcceptance& acceptance);
  static QString validateBatch(const QList<SourceExecutionAcceptance>& acceptances);

 private:
  Task<SourceExecutionAcceptanceResult> acceptOne(const SourceExecutionAcceptance& acceptance,
                                                  database::QueryScope scope);
};

// The organisation claims (true when exactly one row changed).
class SourceExecutionOrganizationClaims : protected SourceExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit SourceExecutionOrganizationClaims(SourceExecutionTableAccess access);

  Task<bool> claimOrganizationPreparation(QString executionId);
  Task<bool> completeOrganizationPreparation(QString executionId, std::optional<QString> collectionId,
                                             std::optional<QString> collectionPath,
                                             std::optional<QString> playerPlaylistId);
  Task<bool> failOrganizationPreparation(QString executionId,
                                         QString errorCode = QStringLiteral("organization_preparation_failed"));
  // `destinationPath` absent keeps the stored one; present (possibly null) replaces it.
  Task<bool> retryOrganizationPreparation(QString executionId,
                                          std::optional<std::optional<QString>> destinationPath = std::nullopt);
};

// The live watch's claims of due probes, their completions and the live downloads' starts.
class SourceExecutionLiveWatchStore : protected SourceExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit SourceExecutionLiveWatchStore(SourceExecutionTableAccess access);

  Task<std::optional<SourceLiveProbeClaim>> claimDueLiveProbe(QDateTime now, QString runtimeOwnerId,
                                                             QString attemptId);
  Task<bool> completeLiveProbe(SourceLiveProbeClaim claim, LiveWatchDecision decision, QDateTime now,
                               LiveProbeObservation observation);
  Task<bool> markLiveDownloadStarted(qint64 downloadId, QDateTime startedAt);
  Task<bool> requeueLiveStartupDeferred(qint64 downloadId, QDateTime now);
  Task<std::optional<QDateTime>> earliestNextLiveProbeAt(QDateTime now);

  // The session refresh after a probe, inside a transaction the caller holds.
  Task<void> refreshSessionAfterLiveProbe(QString executionId, std::optional<QString> fallbackError, QDateTime now,
                                          database::QueryScope scope);
};

// The notification outbox in the session row.
class SourceExecutionOutbox : protected SourceExecutionTableAccess {
 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;

  explicit SourceExecutionOutbox(SourceExecutionTableAccess access);

  Task<QList<SourceExecutionAggregateNotification>> claimPendingAggregateNotifications(QString deliveryOwnerId);
  Task<QList<SourceExecutionAggregateNotification>> claimPendingLiveStartedNotifications(QString deliveryOwnerId);
  Task<bool> markAggregateNotificationDelivered(SourceExecutionAggregateNotification notification);
  Task<bool> suppressIndividualNotificationForDownload(qint64 downloadId);
};

// The whole store as the shell and the feature use it: the four parts over one database and one
// clock, with control, recovery, activity and the two change streams of its own.
class SourceExecutionRepository final : public work::SourceExecutionRepository,
                                        public SourceExecutionAcceptances,
                                        public SourceExecutionOrganizationClaims,
                                        public SourceExecutionLiveWatchStore,
                                        public SourceExecutionOutbox {
  Q_OBJECT

 public:
  template <typename T>
  using Task = QCoro::Task<core::Result<T>>;
  using Clock = std::function<QDateTime()>;

  // `clock` gives the local time (none: the wall clock); read once per operation.
  explicit SourceExecutionRepository(database::AppDatabase& db, Clock clock = {});
  ~SourceExecutionRepository() override;

  // Starts the two change streams (live-work revision, active count).
  void watchChanges();

  // ---- control, recovery, activity ----
  Task<void> setControlIntent(QString executionId, work::SourceExecutionControlIntent intent) override;
  Task<work::SourceExecutionRecoveryResult> recoverAbandonedPreparation() override;
  Task<QSet<QString>> activeExecutionIds() override;
  Task<work::SourceExecutionActivitySnapshot> getActivitySnapshot(QSet<qint64> activeDownloadIds) override;
  Task<SourceExecutionActivity> activitySnapshot(QSet<qint64> activeDownloadIds = {});
  Task<QSet<qint64>> downloadIdsHeldByPausedExecutions();
  int lastActiveExecutionCount() const { return lastActiveCount_.value_or(0); }

  // ---- live watch ----
  using SourceExecutionLiveWatchStore::earliestNextLiveProbeAt;
  Task<std::optional<QDateTime>> earliestNextLiveProbeAt() override;

 private:
  explicit SourceExecutionRepository(const SourceExecutionTableAccess& access);
  // The parts' clock and database, for the store's own operations.
  QDateTime now() const;
  Task<QSet<QString>> activeIds(database::QueryScope scope);

  database::AppDatabase& db_;

  std::unique_ptr<database::WatchedQuery> liveWork_;
  std::unique_ptr<database::WatchedQuery> activeCount_;
  std::optional<int> lastActiveCount_;
};

}  // namespace app::executions
