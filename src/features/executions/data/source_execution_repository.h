#pragma once

// The store of durable source executions over the two execution tables (shared with playlist
// executions): idempotent acceptance, organisation claims, control intents, start-up recovery,
// activity, the live watch's claims and completions, and the notification outbox in the session
// row. It keeps no state of its own besides the two change streams the shell listens to, so any
// number of instances over one database behave alike. Every write operation is one transaction.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "core/work/work_interfaces.h"
#include "features/executions/domain/source_execution_models.h"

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

class SourceExecutionRepository final : public shell::SourceExecutionRepository {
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

  // ---- acceptance ----
  Task<SourceExecutionAcceptanceResult> acceptExplicit(SourceExecutionAcceptance acceptance);
  // All or nothing, one result per acceptance in order.
  Task<QList<SourceExecutionAcceptanceResult>> acceptExplicitBatch(QList<SourceExecutionAcceptance> acceptances);
  // The conflict code of the first failing rule; empty when valid.
  static QString validate(const SourceExecutionAcceptance& acceptance);
  static QString validateBatch(const QList<SourceExecutionAcceptance>& acceptances);

  // ---- organisation claims (true when exactly one row changed) ----
  Task<bool> claimOrganizationPreparation(QString executionId);
  Task<bool> completeOrganizationPreparation(QString executionId, std::optional<QString> collectionId,
                                             std::optional<QString> collectionPath,
                                             std::optional<QString> playerPlaylistId);
  Task<bool> failOrganizationPreparation(QString executionId,
                                         QString errorCode = QStringLiteral("organization_preparation_failed"));
  // `destinationPath` absent keeps the stored one; present (possibly null) replaces it.
  Task<bool> retryOrganizationPreparation(QString executionId,
                                          std::optional<std::optional<QString>> destinationPath = std::nullopt);

  // ---- control, recovery, activity ----
  Task<void> setControlIntent(QString executionId, shell::SourceExecutionControlIntent intent) override;
  Task<shell::SourceExecutionRecoveryResult> recoverAbandonedPreparation() override;
  Task<QSet<QString>> activeExecutionIds() override;
  Task<shell::SourceExecutionActivitySnapshot> getActivitySnapshot(QSet<qint64> activeDownloadIds) override;
  Task<SourceExecutionActivity> activitySnapshot(QSet<qint64> activeDownloadIds = {});
  Task<QSet<qint64>> downloadIdsHeldByPausedExecutions();
  int lastActiveExecutionCount() const { return lastActiveCount_.value_or(0); }

  // ---- live watch ----
  Task<std::optional<SourceLiveProbeClaim>> claimDueLiveProbe(QDateTime now, QString runtimeOwnerId,
                                                             QString attemptId);
  Task<bool> completeLiveProbe(SourceLiveProbeClaim claim, LiveWatchDecision decision, QDateTime now,
                               LiveProbeObservation observation);
  Task<bool> markLiveDownloadStarted(qint64 downloadId, QDateTime startedAt);
  Task<bool> requeueLiveStartupDeferred(qint64 downloadId, QDateTime now);
  Task<std::optional<QDateTime>> earliestNextLiveProbeAt() override;
  Task<std::optional<QDateTime>> earliestNextLiveProbeAt(QDateTime now);

  // ---- notification outbox ----
  Task<QList<SourceExecutionAggregateNotification>> claimPendingAggregateNotifications(QString deliveryOwnerId);
  Task<QList<SourceExecutionAggregateNotification>> claimPendingLiveStartedNotifications(QString deliveryOwnerId);
  Task<bool> markAggregateNotificationDelivered(SourceExecutionAggregateNotification notification);
  Task<bool> suppressIndividualNotificationForDownload(qint64 downloadId);

  // The session refresh after a probe, inside a transaction the caller holds.
  Task<void> refreshSessionAfterLiveProbe(QString executionId, std::optional<QString> fallbackError, QDateTime now,
                                          database::QueryScope scope);

 private:
  QDateTime now() const;
  Task<SourceExecutionAcceptanceResult> acceptOne(const SourceExecutionAcceptance& acceptance,
                                                  database::QueryScope scope);
  Task<QSet<QString>> activeIds(database::QueryScope scope);

  database::AppDatabase& db_;
  Clock clock_;
  std::unique_ptr<database::WatchedQuery> liveWork_;
  std::unique_ptr<database::WatchedQuery> activeCount_;
  std::optional<int> lastActiveCount_;
};

}  // namespace app::executions
