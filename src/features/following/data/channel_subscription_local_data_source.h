#pragma once

// The followed sources' only road to storage: rows of the two subscription tables as the
// feature's values, and the two kinds of app settings the feature keeps (the global scan
// schedule, the one-time date backfill per source). Failures are thrown: the repository above
// turns them into results.

#include "core/utils/task_forward.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app::database {
class GeneratedAppDatabase;
class WatchedQuery;
struct QueryResult;
class FollowedChannelQueries;
class FollowedChannelAdmissionQueries;
struct SubscribedChannelRow;
struct SubscriptionDiscoveredItemRow;
}  // namespace app::database

namespace app::following {

// What the parts of the data source share: the database, the clock and the generated queries of
// the two tables. Copies share the clock and the queries.
class ChannelSubscriptionStorage {
 public:
  static constexpr QLatin1String kScheduleKey{"subscription_scan_schedule"};
  static constexpr QLatin1String kBackfillKeyPrefix{"subscription_published_date_backfill_"};

  using Clock = std::function<QDateTime()>;

  ChannelSubscriptionStorage(database::GeneratedAppDatabase& db, Clock clock);

 protected:
  QDateTime now() const;

  struct Shared;
  std::shared_ptr<const Shared> shared_;
  database::GeneratedAppDatabase& db_;
  database::FollowedChannelQueries* queries_ = nullptr;
  database::FollowedChannelAdmissionQueries* admission_ = nullptr;
};

// The followed sources themselves and the global scan schedule.
class ChannelSubscriptionSources : protected ChannelSubscriptionStorage {
 public:
  explicit ChannelSubscriptionSources(ChannelSubscriptionStorage storage);

  QCoro::Task<void> subscribe(ChannelInfo info);
  QCoro::Task<void> refreshProfileLocation(ChannelInfo info);
  QCoro::Task<void> unsubscribe(QString channelId);
  QCoro::Task<bool> isSubscribed(QString channelId);
  QCoro::Task<std::optional<SubscribedChannel>> getByChannelId(QString channelId);
  QCoro::Task<std::vector<SubscribedChannel>> getAllSubscriptions();
  // Runs again after each change of the sources; read results with subscriptionsFrom.
  std::unique_ptr<database::WatchedQuery> watchSubscriptions();
  std::vector<SubscribedChannel> subscriptionsFrom(const database::QueryResult& result) const;
  QCoro::Task<std::vector<SubscribedChannel>> getDueSubscriptions(QDateTime reference);
  QCoro::Task<void> setPaused(QString channelId, bool paused);
  QCoro::Task<void> setWatchConfiguration(QString channelId, std::optional<SubscriptionAutoDownloadConfig> config,
                                          qint64 lookbackHours, SubscriptionWatchMode mode);
  QCoro::Task<void> recordCheckFailure(QDateTime checkedAt, QString channelId, QString errorCode,
                                       std::optional<QDateTime> nextCheckAt);

  // ---- schedule ----
  QCoro::Task<SubscriptionScanSchedule> getScanSchedule();
  QCoro::Task<void> setScanSchedule(SubscriptionScanSchedule schedule);
};

// What a check discovers: the items, their read and notice marks, the feed's watched queries and
// the one-time date backfill per source.
class ChannelSubscriptionDiscovery : protected ChannelSubscriptionStorage {
 public:
  explicit ChannelSubscriptionDiscovery(ChannelSubscriptionStorage storage);

  QCoro::Task<std::vector<SubscriptionDiscoveredItem>> reconcileDiscovery(
      std::vector<SubscriptionDiscoveryCandidate> candidates, QString channelId, QDateTime checkedAt,
      std::optional<QString> latestVideoId, std::optional<QString> latestVideoTitle,
      std::optional<QDateTime> nextCheckAt, std::optional<QDateTime> latestVideoDate,
      std::optional<QString> warningCode);
  QCoro::Task<bool> needsPublishedDateBackfill(QString channelId);
  QCoro::Task<void> markPublishedDateBackfillCompleted(QString channelId);
  QCoro::Task<void> markItemsSeen(std::optional<qint64> subscriptionId);
  QCoro::Task<void> markItemsSeenByIds(std::vector<qint64> itemIds);
  QCoro::Task<std::vector<SubscriptionDiscoveredItem>> getUnnotifiedItems();
  QCoro::Task<void> markItemsNotified(std::vector<qint64> itemIds, QDateTime at, bool osNotified);
  // Read results with feedFrom / unreadCountsFrom / newVideosCountFrom.
  std::unique_ptr<database::WatchedQuery> watchFeed(int limit, std::optional<qint64> subscriptionId);
  std::vector<SubscriptionDiscoveredItem> feedFrom(const database::QueryResult& result) const;
  std::unique_ptr<database::WatchedQuery> watchUnreadCounts();
  static std::map<qint64, qint64> unreadCountsFrom(const database::QueryResult& result);
  std::unique_ptr<database::WatchedQuery> watchNewVideosCount();
  static qint64 newVideosCountFrom(const database::QueryResult& result);
};

// The automatic admission of discovered items into downloads.
class ChannelSubscriptionAdmissions : protected ChannelSubscriptionStorage {
 public:
  static constexpr int kMaxPendingAutoDownloads = 20;

  explicit ChannelSubscriptionAdmissions(ChannelSubscriptionStorage storage);

  QCoro::Task<std::vector<SubscriptionDiscoveredItem>> getPendingAutoDownloadItems(SubscribedChannel source,
                                                                                   QDateTime reference);
  QCoro::Task<bool> tryBeginAdmission(qint64 itemId);
  QCoro::Task<void> completeAdmission(qint64 downloadId, qint64 itemId);
  QCoro::Task<void> failAdmission(QString errorCode, qint64 itemId);
  QCoro::Task<void> resetAdmission(qint64 itemId);
  QCoro::Task<qint64> recoverInterruptedAdmissions();
};

// The whole data source as its callers use it: the three parts over one database, one clock and
// one set of queries.
class ChannelSubscriptionLocalDataSource final : public ChannelSubscriptionSources,
                                                 public ChannelSubscriptionDiscovery,
                                                 public ChannelSubscriptionAdmissions {
 public:
  using Clock = std::function<QDateTime()>;

  explicit ChannelSubscriptionLocalDataSource(database::GeneratedAppDatabase& db, Clock clock = {});
  ~ChannelSubscriptionLocalDataSource();
  Q_DISABLE_COPY_MOVE(ChannelSubscriptionLocalDataSource)

  QDateTime now() const;

 private:
  explicit ChannelSubscriptionLocalDataSource(const ChannelSubscriptionStorage& storage);
};

}  // namespace app::following
