#pragma once

// Followed channels and the items their checks discover: following and unfollowing, the due list,
// recording a check (failed or merged), the watch configuration, pausing and rescheduling, read
// and announcement marks, and the lists and watched queries behind the followed-channels screens.
//
// The layer decides nothing about timing: the caller computes every next check time and every
// error or warning code, and these queries store them as given. Every call runs in the scope it
// is given; the merge, the seen-by-ids mark and the reschedule open their own (nested)
// transaction.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/database/database_base.h"
#include "core/database/watched_query.h"
#include "core/errors/result.h"
#include "database/generated_app_database.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app::database {

// One item found by a check of a followed channel, as the followed-channel service builds it.
struct SubscriptionDiscoveryCandidate {
  QString remoteMediaId;
  QString sourceUrl;
  QString title;
  std::optional<QString> thumbnailUrl;
  std::optional<QDateTime> publishedAt;
  // True: store the item as new and unread; false: store it as already seen.
  bool unread = true;

  bool operator==(const SubscriptionDiscoveryCandidate&) const = default;
};

// An item joined with the channel it belongs to.
struct SubscriptionItemWithChannel {
  SubscriptionDiscoveredItemRow item;
  SubscribedChannelRow channel;

  bool operator==(const SubscriptionItemWithChannel&) const = default;
};

// The feed shows only where an item's download stands, so only that is read of it.
struct SubscriptionFeedDownload {
  qint64 id = 0;
  QString status;

  bool operator==(const SubscriptionFeedDownload&) const = default;
};

// One row of the feed: the item, its channel and its download (null when it has none, or when the
// download row was deleted).
struct SubscriptionFeedEntry {
  SubscriptionDiscoveredItemRow item;
  SubscribedChannelRow channel;
  std::optional<SubscriptionFeedDownload> download;

  bool operator==(const SubscriptionFeedEntry&) const = default;
};

// Reads the local clock; replaced in tests.
using QueryClock = std::function<QDateTime()>;

class FollowedChannelQueries final {
public:
  // Items kept per channel without a download; the feed's upper bound.
  static constexpr int kRetainedItemsPerChannel = 500;
  static constexpr int kMaxFeedRows = 500;
  static constexpr int kMaxUnnotifiedItems = 100;

  explicit FollowedChannelQueries(GeneratedAppDatabase& db, QueryClock clock = {});

  // ---- channel rows ----
  // The new channel's id; a channel id that is already followed fails on its unique key.
  QCoro::Task<core::Result<qint64>> subscribeToChannel(SubscribedChannelsCompanion channel, QueryScope scope = {});
  // Rows deleted (0 or 1); the channel's items go with it.
  QCoro::Task<core::Result<qint64>> unsubscribeFromChannel(QString channelId, QueryScope scope = {});
  QCoro::Task<core::Result<std::optional<SubscribedChannelRow>>> getSubscribedChannelByChannelId(
      QString channelId, QueryScope scope = {});
  QCoro::Task<core::Result<bool>> isChannelSubscribed(QString channelId, QueryScope scope = {});
  // Newest followed first.
  QCoro::Task<core::Result<std::vector<SubscribedChannelRow>>> getAllSubscribedChannels(QueryScope scope = {});
  // The same list, again after every committed change to subscribed_channels; read its results
  // with channelsFrom().
  std::unique_ptr<WatchedQuery> watchSubscribedChannels();
  // Unpaused channels whose next check is unset or not later than `now`; unset first.
  QCoro::Task<core::Result<std::vector<SubscribedChannelRow>>> getDueSubscribedChannels(QDateTime reference,
                                                                                        QueryScope scope = {});

  // Stamps the failed check on the channel and counts it; nothing when the channel is not followed.
  QCoro::Task<core::Result<void>> recordSubscriptionCheckFailure(QDateTime checkedAt, QString channelId,
                                                                 QString errorCode,
                                                                 std::optional<QDateTime> nextCheckAt,
                                                                 QueryScope scope = {});
  // Merges a successful check in one transaction and prunes the channel's download-less items to
  // the newest 500. The newly stored unread items, in candidate order; empty (and nothing written)
  // for a paused or unknown channel.
  QCoro::Task<core::Result<std::vector<SubscriptionDiscoveredItemRow>>> reconcileSubscriptionDiscovery(
      std::vector<SubscriptionDiscoveryCandidate> candidates, QString channelId, QDateTime checkedAt,
      std::optional<QDateTime> latestVideoDate, std::optional<QString> latestVideoId,
      std::optional<QString> latestVideoTitle, std::optional<QDateTime> nextCheckAt,
      std::optional<QString> warningCode, QueryScope scope = {});
  // False for an unknown channel.
  QCoro::Task<core::Result<bool>> hasSubscriptionItemsMissingPublishedDate(QString channelId, QueryScope scope = {});
  // Nothing when the page address is blank; a blank name or an empty handle keeps the stored one.
  QCoro::Task<core::Result<void>> updateChannelProfileLocation(std::optional<QString> handle, QString channelId,
                                                               QString name, QString webpageUrl,
                                                               QueryScope scope = {});
  QCoro::Task<core::Result<void>> setSubscriptionWatchConfiguration(QString channelId,
                                                                    std::optional<QDateTime> enabledAt,
                                                                    qint64 lookbackHours,
                                                                    std::optional<QString> optionsJson,
                                                                    QString watchMode, QueryScope scope = {});
  // Pausing clears the next check; resuming makes the channel due now.
  QCoro::Task<core::Result<void>> setSubscriptionPaused(QString channelId, bool paused, QueryScope scope = {});
  // Unpaused channels: no interval clears the next check; else last success plus the interval, or
  // `now` for a channel never checked successfully.
  QCoro::Task<core::Result<void>> rescheduleActiveSubscriptions(std::optional<std::chrono::seconds> interval,
                                                                QDateTime reference, QueryScope scope = {});

  // ---- discovered items ----
  // Every unread item of the channel (of all channels when none is given) becomes seen, and the
  // channel's (every channel's) new-items flag is lowered.
  QCoro::Task<core::Result<void>> markSubscriptionItemsSeen(std::optional<qint64> subscriptionId,
                                                            QueryScope scope = {});
  // The given items become seen; each affected channel's flag follows its remaining unread items.
  QCoro::Task<core::Result<void>> markSubscriptionItemsSeenByIds(std::vector<qint64> itemIds, QueryScope scope = {});
  QCoro::Task<core::Result<void>> markSubscriptionItemsNotified(std::vector<qint64> itemIds, QDateTime at,
                                                                bool osNotified, QueryScope scope = {});
  // Unread, unannounced items with their channels, oldest discoveries first, at most 100.
  QCoro::Task<core::Result<std::vector<SubscriptionItemWithChannel>>> getUnnotifiedSubscriptionItems(
      QueryScope scope = {});
  // Unread items per subscription id (unreadCountsFrom()).
  std::unique_ptr<WatchedQuery> watchSubscriptionUnreadCounts();
  // Unread items over all channels (newVideosCountFrom()).
  std::unique_ptr<WatchedQuery> watchNewVideosCount();
  // Items with channel and download, newest publish time first (unknown last), then newest
  // discovery; at most `limit` clamped to 1..500 (feedFrom()).
  std::unique_ptr<WatchedQuery> watchSubscriptionFeed(int limit, std::optional<qint64> subscriptionId);

  // ---- results of the watched queries ----
  core::Result<std::vector<SubscribedChannelRow>> channelsFrom(const QueryResult& result) const;
  static core::Result<std::map<qint64, qint64>> unreadCountsFrom(const QueryResult& result);
  static core::Result<qint64> newVideosCountFrom(const QueryResult& result);
  core::Result<std::vector<SubscriptionFeedEntry>> feedFrom(const QueryResult& result) const;

private:
  QDateTime now() const;

  GeneratedAppDatabase& db_;
  QueryClock clock_;
};

}  // namespace app::database
