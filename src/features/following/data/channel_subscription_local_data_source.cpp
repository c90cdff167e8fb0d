/*
 * Carries the feature's reads and writes to the database queries and maps the rows that come back
 * to the feature's own values. Query results pass through storedValue, so a failed query leaves as
 * an exception and stops the statements after it. The three part classes each hold a copy of one
 * storage object, and the copies share one clock and one pair of query objects. Live data comes in
 * two halves: a watch method hands out the query, and the matching "From" method later decodes its
 * results without touching the database handle. Pending items are picked first and then moved
 * through admission by the begin, complete, fail and reset calls.
 */
#include "features/following/data/channel_subscription_local_data_source.h"

#include "core/database/database_errors.h"
#include "core/database/queries/followed_channel_admission_queries.h"
#include "core/database/queries/followed_channel_queries.h"
#include "core/database/schema/app_settings_queries.h"
#include "core/database/watched_query.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>

namespace app::following {

using database::SubscribedChannelRow;
using database::SubscriptionDiscoveredItemRow;

namespace {

// Takes the result by value so that the payload can be moved out instead of copied. A failure is
// thrown into the calling coroutine, which is why a method with two writes never reaches the
// second one when the first fails.
template <typename T>
T storedValue(core::Result<T> result) {
  return std::move(result).dataOrThrow();
}
// There is no payload here, so the call is made only for its throw; the cast to void drops
// whatever it returns.
void storedValue(core::Result<void> result) { (void)std::move(result).dataOrThrow(); }

// The braces fill the database struct by position, not by name. Id, link and title are all texts,
// so reordering them here or there would still compile and would store them in the wrong columns.
std::vector<database::SubscriptionDiscoveryCandidate> followingCandidateRows(const std::vector<SubscriptionDiscoveryCandidate>& in) {
  std::vector<database::SubscriptionDiscoveryCandidate> out;
  out.reserve(in.size());
  for (const auto& c : in) {
    out.push_back({c.remoteMediaId, c.sourceUrl, c.title, c.thumbnailUrl, c.publishedAt, c.unread});
  }
  return out;
}

// Plain copies except for the watch mode, which the row keeps as text and which is parsed here. A
// new column has to be added by hand, or the feature keeps seeing the field's default.
SubscribedChannel followedChannelOf(const SubscribedChannelRow& row) {
  SubscribedChannel c;
  c.id = row.id;
  c.channelId = row.channelId;
  c.channelName = row.channelName;
  c.channelHandle = row.channelHandle;
  c.thumbnail = row.thumbnail;
  c.subscriberCount = row.subscriberCount;
  c.videoCount = row.videoCount;
  c.webpageUrl = row.webpageUrl;
  c.description = row.description;
  c.subscribedAt = row.subscribedAt;
  c.lastChecked = row.lastChecked;
  c.latestVideoId = row.latestVideoId;
  c.latestVideoTitle = row.latestVideoTitle;
  c.latestVideoDate = row.latestVideoDate;
  c.hasNewVideos = row.hasNewVideos;
  c.isPaused = row.isPaused;
  c.watchMode = watchModeFromName(row.watchMode);
  c.autoDownloadLookbackHours = row.autoDownloadLookbackHours;
  c.autoDownloadOptionsJson = row.autoDownloadOptionsJson;
  c.autoDownloadEnabledAt = row.autoDownloadEnabledAt;
  c.lastSuccessfulCheck = row.lastSuccessfulCheck;
  c.nextCheckAt = row.nextCheckAt;
  c.consecutiveFailureCount = row.consecutiveFailureCount;
  c.lastCheckErrorCode = row.lastCheckErrorCode;
  return c;
}

// Joins an item with its source. subscriptionId is the numeric key of the source's row, while
// channelId is the source's text id, so the two cannot stand in for each other. The download
// status stays empty unless the caller passes one, which only feedFrom does.
SubscriptionDiscoveredItem followedItemOf(const SubscriptionDiscoveredItemRow& item,
                                          const SubscribedChannelRow& channel,
                                          std::optional<QString> downloadStatus = std::nullopt) {
  SubscriptionDiscoveredItem out;
  out.id = item.id;
  out.subscriptionId = item.subscriptionId;
  out.channelId = channel.channelId;
  out.channelName = channel.channelName;
  out.videoId = item.remoteMediaId;
  out.sourceUrl = item.sourceUrl;
  out.title = item.title;
  out.thumbnailUrl = item.thumbnailUrl;
  out.publishedAt = item.publishedAt;
  out.readState = readStateFromName(item.readState);
  out.admissionState = admissionStateFromName(item.admissionState);
  out.downloadStatus = std::move(downloadStatus);
  return out;
}

std::vector<SubscriptionDiscoveredItem> followingItems(const std::vector<database::SubscriptionItemWithChannel>& rows) {
  std::vector<SubscriptionDiscoveredItem> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(followedItemOf(row.item, row.channel));
  return out;
}

}  // namespace

// Lives on the heap at a fixed address, because the query objects hold callbacks with a raw
// pointer to it. Members are destroyed in reverse order, so the queries go before the clock that
// their callbacks read.
struct ChannelSubscriptionStorage::Shared {
  Clock clock;
  std::unique_ptr<database::FollowedChannelQueries> queries;
  std::unique_ptr<database::FollowedChannelAdmissionQueries> admission;

  // An empty clock is allowed and means the system time. A given clock replaces it both here and
  // in the callbacks of the query objects.
  QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }
};

ChannelSubscriptionStorage::ChannelSubscriptionStorage(database::GeneratedAppDatabase& db, Clock clock) : db_(db) {
  auto shared = std::make_shared<Shared>();
  shared->clock = std::move(clock);
  // The callbacks capture a plain pointer on purpose: a shared pointer inside an object that
  // Shared itself owns would form a cycle and never be freed.
  const Shared* self = shared.get();
  shared->queries = std::make_unique<database::FollowedChannelQueries>(db, [self] { return self->now(); });
  shared->admission = std::make_unique<database::FollowedChannelAdmissionQueries>(db, [self] { return self->now(); });
  // These raw pointers stay valid in a copied storage object because every copy also holds
  // shared_, which owns the queries. They are taken before shared is moved from.
  queries_ = shared->queries.get();
  admission_ = shared->admission.get();
  shared_ = std::move(shared);
}

QDateTime ChannelSubscriptionStorage::now() const { return shared_->now(); }

ChannelSubscriptionSources::ChannelSubscriptionSources(ChannelSubscriptionStorage storage)
    : ChannelSubscriptionStorage(std::move(storage)) {}

ChannelSubscriptionDiscovery::ChannelSubscriptionDiscovery(ChannelSubscriptionStorage storage)
    : ChannelSubscriptionStorage(std::move(storage)) {}

ChannelSubscriptionAdmissions::ChannelSubscriptionAdmissions(ChannelSubscriptionStorage storage)
    : ChannelSubscriptionStorage(std::move(storage)) {}

// Builds one storage object and hands it to the private constructor, which copies it into the
// three bases. Building each base from the database instead would give three separate sets of
// queries and clocks.
ChannelSubscriptionLocalDataSource::ChannelSubscriptionLocalDataSource(database::GeneratedAppDatabase& db, Clock clock)
    : ChannelSubscriptionLocalDataSource(ChannelSubscriptionStorage(db, std::move(clock))) {}

ChannelSubscriptionLocalDataSource::ChannelSubscriptionLocalDataSource(const ChannelSubscriptionStorage& storage)
    : ChannelSubscriptionSources(storage),
      ChannelSubscriptionDiscovery(storage),
      ChannelSubscriptionAdmissions(storage) {}

ChannelSubscriptionLocalDataSource::~ChannelSubscriptionLocalDataSource() = default;

// Each of the three bases carries its own storage part, so an unqualified now() would be
// ambiguous. Which base is named makes no difference, since they share the clock.
QDateTime ChannelSubscriptionLocalDataSource::now() const { return ChannelSubscriptionSources::now(); }

// Checks the three required texts before any write and throws an ArgumentError for the first one
// missing. The cursor fields are not set here; the repository fills them afterwards through
// reconcileDiscovery.
QCoro::Task<void> ChannelSubscriptionSources::subscribe(ChannelInfo info) {
  const auto invalid = [](const QString& message) {
    return database::ArgumentError(QStringLiteral("channel"), message);
  };
  // Blank counts as missing: a text of two spaces trims to nothing and is refused. Trimming serves
  // only the check, and the text is stored as given.
  if (info.id.trimmed().isEmpty()) throw invalid(QStringLiteral("Cannot subscribe: Channel ID is required"));
  if (info.webpageUrl.trimmed().isEmpty()) throw invalid(QStringLiteral("Cannot subscribe: Channel URL is required"));
  if (info.title.trimmed().isEmpty()) throw invalid(QStringLiteral("Cannot subscribe: Channel title is required"));
  core::appLogger.info(QStringLiteral("Subscribing to a channel"));
  // Holds the columns besides the three required ones, which insert takes as separate arguments.
  database::SubscribedChannelsCompanion others;
  others.channelHandle = info.channelHandle();
  others.thumbnail = info.thumbnail;
  others.subscriberCount = info.subscriberCount;
  others.videoCount = info.videoCount;
  others.description = info.description;
  // The follow time matters later: when a source has no cursor yet, the first check compares
  // publishing dates with it to decide what is unread.
  others.subscribedAt = now();
  others.hasNewVideos = false;
  storedValue(co_await queries_->subscribeToChannel(
      database::SubscribedChannelsCompanion::insert(info.id, info.title, info.webpageUrl, std::move(others))));
  core::appLogger.info(QStringLiteral("Channel subscription saved"));
}

// Only the handle, id, title and page address go to the query. Other fields of info, such as
// counts and thumbnail, are ignored.
QCoro::Task<void> ChannelSubscriptionSources::refreshProfileLocation(ChannelInfo info) {
  storedValue(co_await queries_->updateChannelProfileLocation(info.channelHandle(), info.id, info.title, info.webpageUrl));
}

QCoro::Task<void> ChannelSubscriptionSources::unsubscribe(QString channelId) {
  storedValue(co_await queries_->unsubscribeFromChannel(channelId));
  // The backfill marker is a setting under the source's id, separate from the subscription row, so
  // it needs its own delete. If it stayed, following the same source again would find "1" and skip
  // the date backfill.
  storedValue(co_await database::deleteSetting(db_, kBackfillKeyPrefix + channelId));
  core::appLogger.info(QStringLiteral("Channel subscription removed"));
}

QCoro::Task<bool> ChannelSubscriptionSources::isSubscribed(QString channelId) {
  co_return storedValue(co_await queries_->isChannelSubscribed(channelId));
}

// An unknown id gives an empty value and no exception, so callers decide what absence means. A
// failed query still throws.
QCoro::Task<std::optional<SubscribedChannel>> ChannelSubscriptionSources::getByChannelId(QString channelId) {
  auto row = storedValue(co_await queries_->getSubscribedChannelByChannelId(channelId));
  if (!row) co_return std::nullopt;
  co_return followedChannelOf(*row);
}

QCoro::Task<std::vector<SubscribedChannel>> ChannelSubscriptionSources::getAllSubscriptions() {
  auto rows = storedValue(co_await queries_->getAllSubscribedChannels());
  std::vector<SubscribedChannel> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(followedChannelOf(row));
  co_return out;
}

std::unique_ptr<database::WatchedQuery> ChannelSubscriptionSources::watchSubscriptions() {
  return queries_->watchSubscribedChannels();
}

// Synchronous, since the rows are already in the result and only need decoding and mapping.
std::vector<SubscribedChannel> ChannelSubscriptionSources::subscriptionsFrom(
    const database::QueryResult& result) const {
  auto rows = storedValue(queries_->channelsFrom(result));
  std::vector<SubscribedChannel> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(followedChannelOf(row));
  return out;
}

// The reference time comes from the caller and is handed to the query, which selects the rows;
// nothing is filtered here.
QCoro::Task<std::vector<SubscribedChannel>> ChannelSubscriptionSources::getDueSubscriptions(QDateTime reference) {
  auto rows = storedValue(co_await queries_->getDueSubscribedChannels(reference));
  std::vector<SubscribedChannel> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(followedChannelOf(row));
  co_return out;
}

QCoro::Task<void> ChannelSubscriptionSources::setPaused(QString channelId, bool paused) {
  storedValue(co_await queries_->setSubscriptionPaused(channelId, paused));
}

// Stores one of two shapes. Notify only clears the enable time and accepts a missing config;
// automatic download needs an enable time and a config that pass validation. A source that is no
// longer stored throws a StateError in both cases.
QCoro::Task<void> ChannelSubscriptionSources::setWatchConfiguration(
    QString channelId, std::optional<SubscriptionAutoDownloadConfig> config, qint64 lookbackHours,
    SubscriptionWatchMode mode) {
  // Read before the branch because both sides need the old row: one to keep its download options,
  // the other to keep its enable time.
  auto stored = storedValue(co_await queries_->getSubscribedChannelByChannelId(channelId));
  if (!stored) throw database::StateError(QStringLiteral("Followed source no longer exists"));
  if (mode == SubscriptionWatchMode::notifyOnly) {
    // Out-of-range hours are moved to the nearer limit here, whereas the automatic mode below
    // passes them to validation unchanged.
    const qint64 lookback = std::clamp(lookbackHours, SubscriptionAutoDownloadPolicy::kMinLookbackHours,
                                       SubscriptionAutoDownloadPolicy::kMaxLookbackHours);
    // Without a new config the stored options are written back, so they survive a switch to notify
    // only and are still there when automatic download is turned on again.
    std::optional<QString> json = config ? std::optional<QString>(config->toJsonString()) : stored->autoDownloadOptionsJson;
    storedValue(co_await queries_->setSubscriptionWatchConfiguration(channelId, std::nullopt, lookback, json,
                                                              name(SubscriptionWatchMode::notifyOnly)));
    co_return;
  }
  // Saving again while automatic download is already on keeps the first enable time, because the
  // pending-item query is given that time. Enabled on Monday and edited on Wednesday, it stays
  // Monday; switched to notify only and back on Wednesday, it becomes Wednesday, as notify only
  // cleared it.
  const bool keepsEnableTime = watchModeFromName(stored->watchMode) == SubscriptionWatchMode::notifyAndAutoDownload &&
                               stored->autoDownloadEnabledAt.has_value();
  const QDateTime enabledAt = keepsEnableTime ? *stored->autoDownloadEnabledAt : now();
  // validate returns a code when something is wrong and nothing when all is well. The config-> in
  // the write below relies on it returning a code for an absent config.
  if (auto code = SubscriptionAutoDownloadPolicy::validate(config, enabledAt, lookbackHours)) {
    throw database::ArgumentError(QStringLiteral("configuration"), QStringLiteral("Invalid automatic download configuration"),
                                  *code);
  }
  storedValue(co_await queries_->setSubscriptionWatchConfiguration(channelId, enabledAt, lookbackHours, config->toJsonString(),
                                                            name(SubscriptionWatchMode::notifyAndAutoDownload)));
}

QCoro::Task<void> ChannelSubscriptionSources::recordCheckFailure(QDateTime checkedAt, QString channelId,
                                                                 QString errorCode,
                                                                 std::optional<QDateTime> nextCheckAt) {
  storedValue(co_await queries_->recordSubscriptionCheckFailure(checkedAt, channelId, errorCode, nextCheckAt));
}

QCoro::Task<SubscriptionScanSchedule> ChannelSubscriptionSources::getScanSchedule() {
  co_return parseScanSchedule(storedValue(co_await database::getSetting(db_, kScheduleKey)));
}

// Saves the choice first and then moves the active sources to the new interval, counted from now.
// Without the second step their stored check times would still follow the old schedule; if saving
// fails, they are left alone.
QCoro::Task<void> ChannelSubscriptionSources::setScanSchedule(SubscriptionScanSchedule schedule) {
  storedValue(co_await database::setSetting(db_, kScheduleKey, name(schedule)));
  storedValue(co_await queries_->rescheduleActiveSubscriptions(scanInterval(schedule), now()));
}

// Stores one check's findings and returns the rows the query gives back as items; the repository
// reports their number as the count of new items. The query wants the latest date before the
// latest id and title, unlike this method's own parameter order.
QCoro::Task<std::vector<SubscriptionDiscoveredItem>> ChannelSubscriptionDiscovery::reconcileDiscovery(
    std::vector<SubscriptionDiscoveryCandidate> candidates, QString channelId, QDateTime checkedAt,
    std::optional<QString> latestVideoId, std::optional<QString> latestVideoTitle, std::optional<QDateTime> nextCheckAt,
    std::optional<QDateTime> latestVideoDate, std::optional<QString> warningCode) {
  auto rows = storedValue(co_await queries_->reconcileSubscriptionDiscovery(followingCandidateRows(candidates), channelId, checkedAt,
                                                                     latestVideoDate, latestVideoId, latestVideoTitle,
                                                                     nextCheckAt, warningCode));
  // Nothing came back, so the second read of the source is skipped.
  if (rows.empty()) co_return std::vector<SubscriptionDiscoveredItem>{};
  auto channel = storedValue(co_await queries_->getSubscribedChannelByChannelId(channelId));
  // The source can vanish between the two awaits. That ends in an empty list and not in an
  // exception.
  if (!channel) co_return std::vector<SubscriptionDiscoveredItem>{};
  std::vector<SubscriptionDiscoveredItem> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(followedItemOf(row, *channel));
  co_return out;
}

// The marker is looked at first, and "1" settles the answer without a query on the items. With no
// marker or another value, the answer is whether items without a publishing date exist.
QCoro::Task<bool> ChannelSubscriptionDiscovery::needsPublishedDateBackfill(QString channelId) {
  auto marker = storedValue(co_await database::getSetting(db_, kBackfillKeyPrefix + channelId));
  if (marker && *marker == QLatin1String("1")) co_return false;
  co_return storedValue(co_await queries_->hasSubscriptionItemsMissingPublishedDate(channelId));
}

// Must use the same key and the same "1" that needsPublishedDateBackfill reads, and belongs after
// the dates have been stored.
QCoro::Task<void> ChannelSubscriptionDiscovery::markPublishedDateBackfillCompleted(QString channelId) {
  storedValue(co_await database::setSetting(db_, kBackfillKeyPrefix + channelId, QStringLiteral("1")));
}

QCoro::Task<void> ChannelSubscriptionDiscovery::markItemsSeen(std::optional<qint64> subscriptionId) {
  storedValue(co_await queries_->markSubscriptionItemsSeen(subscriptionId));
}

QCoro::Task<void> ChannelSubscriptionDiscovery::markItemsSeenByIds(std::vector<qint64> itemIds) {
  storedValue(co_await queries_->markSubscriptionItemsSeenByIds(std::move(itemIds)));
}

QCoro::Task<std::vector<SubscriptionDiscoveredItem>> ChannelSubscriptionDiscovery::getUnnotifiedItems() {
  co_return followingItems(storedValue(co_await queries_->getUnnotifiedSubscriptionItems()));
}

QCoro::Task<void> ChannelSubscriptionDiscovery::markItemsNotified(std::vector<qint64> itemIds, QDateTime at,
                                                                  bool osNotified) {
  storedValue(co_await queries_->markSubscriptionItemsNotified(std::move(itemIds), at, osNotified));
}

std::unique_ptr<database::WatchedQuery> ChannelSubscriptionDiscovery::watchFeed(int limit,
                                                                                std::optional<qint64> subscriptionId) {
  return queries_->watchSubscriptionFeed(limit, subscriptionId);
}

std::vector<SubscriptionDiscoveredItem> ChannelSubscriptionDiscovery::feedFrom(
    const database::QueryResult& result) const {
  auto rows = storedValue(queries_->feedFrom(result));
  std::vector<SubscriptionDiscoveredItem> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // An item without a download row gets no status, which keeps "never downloaded" apart from any
    // stored status text.
    out.push_back(followedItemOf(row.item, row.channel,
                                 row.download ? std::optional<QString>(row.download->status) : std::nullopt));
  }
  return out;
}

std::unique_ptr<database::WatchedQuery> ChannelSubscriptionDiscovery::watchUnreadCounts() {
  return queries_->watchSubscriptionUnreadCounts();
}

// Static, like newVideosCountFrom, because decoding needs only the result and no storage object.
std::map<qint64, qint64> ChannelSubscriptionDiscovery::unreadCountsFrom(const database::QueryResult& result) {
  return storedValue(database::FollowedChannelQueries::unreadCountsFrom(result));
}

std::unique_ptr<database::WatchedQuery> ChannelSubscriptionDiscovery::watchNewVideosCount() {
  return queries_->watchNewVideosCount();
}

qint64 ChannelSubscriptionDiscovery::newVideosCountFrom(const database::QueryResult& result) {
  return storedValue(database::FollowedChannelQueries::newVideosCountFrom(result));
}

// Narrows in three steps: the source must qualify, the query gets time bounds, and each row is
// then tested exactly until the list is full. The result holds at most kMaxPendingAutoDownloads
// items, in the query's order.
QCoro::Task<std::vector<SubscriptionDiscoveredItem>> ChannelSubscriptionAdmissions::getPendingAutoDownloadItems(
    SubscribedChannel source, QDateTime reference) {
  std::vector<SubscriptionDiscoveredItem> out;
  // A source without an enable time has no starting point for downloads. After a cursor miss the
  // check could not tell where the known posts begin, so nothing is offered while that code
  // stands.
  if (source.watchMode != SubscriptionWatchMode::notifyAndAutoDownload || !source.autoDownloadEnabledAt ||
      source.lastCheckErrorCode == check_codes::boundedCursorMiss) {
    co_return out;
  }
  const std::chrono::seconds lookback = std::chrono::hours(source.autoDownloadLookbackHours);
  const QDateTime current = reference.toUTC();
  // With a lookback of 48 hours and a reference of 10 May 12:00 UTC, the moment handed to
  // lookbackDayFloor is 8 May 12:00. The exact limit is applied to each row in the loop.
  const QDateTime floor = SubscriptionAutoDownloadPolicy::lookbackDayFloor(current.addSecs(-lookback.count()));
  auto rows = storedValue(co_await admission_->getPendingSubscriptionAutoDownloadItems(floor, *source.autoDownloadEnabledAt,
                                                                                100, current, source.id));
  for (const auto& row : rows) {
    // Undated items cannot be placed inside the lookback and are left out; the test also guards
    // the dereference on the next step.
    if (!row.item.publishedAt) continue;
    if (!SubscriptionAutoDownloadPolicy::publishedWithinLookback(lookback, current, *row.item.publishedAt)) continue;
    out.push_back(followedItemOf(row.item, row.channel));
    // Counts accepted items, not rows read, so rows skipped above do not use up places. At 20 the
    // loop ends and further rows are left out of this call.
    if (static_cast<int>(out.size()) == kMaxPendingAutoDownloads) break;
  }
  co_return out;
}

// The query's yes or no is passed on; false is an ordinary answer, while a failed query throws.
QCoro::Task<bool> ChannelSubscriptionAdmissions::tryBeginAdmission(qint64 itemId) {
  co_return storedValue(co_await admission_->tryBeginSubscriptionAdmission(itemId));
}

// Takes the download id first, but the query takes the item id first. Both are qint64, so the
// compiler would not notice a swap.
QCoro::Task<void> ChannelSubscriptionAdmissions::completeAdmission(qint64 downloadId, qint64 itemId) {
  storedValue(co_await admission_->completeSubscriptionAdmission(itemId, downloadId));
}

// The order is turned around here as well: the error code comes first in this method and second in
// the query.
QCoro::Task<void> ChannelSubscriptionAdmissions::failAdmission(QString errorCode, qint64 itemId) {
  storedValue(co_await admission_->failSubscriptionAdmission(itemId, errorCode));
}

QCoro::Task<void> ChannelSubscriptionAdmissions::resetAdmission(qint64 itemId) {
  storedValue(co_await admission_->resetSubscriptionAdmission(itemId));
}

// Passes on the number the query reports, so the caller can tell whether anything was recovered.
QCoro::Task<qint64> ChannelSubscriptionAdmissions::recoverInterruptedAdmissions() {
  co_return storedValue(co_await admission_->recoverInterruptedSubscriptionAdmissions());
}

}  // namespace app::following
