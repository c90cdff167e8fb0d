/*
 * Stores followed channels and the items discovered on them, from the scheduling of checks to read
 * and notification marks. A check takes the due channels and ends either in a recorded failure or
 * in a reconciliation that adds or refreshes items, stamps the channel and prunes old items in one
 * transaction. Each channel row carries a flag for new videos that must be kept in step with the
 * read state of its items, so the methods marking items seen also write the channel. Watch methods
 * only build live queries; the functions at the end turn their raw results into typed values.
 */
#include "core/database/queries/followed_channel_queries.h"

#include "core/database/schema/column_values.h"
#include "core/database/schema/typed_statements.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <algorithm>

namespace app::database {

using core::Result;

namespace {

// The raw SQL in the unnotified, count and flag queries spells this value out as 'unread', so a
// change here must be made there too.
constexpr QLatin1String kUnread{"unread"};
constexpr QLatin1String kSeen{"seen"};

// Keeps IN lists well below SQLite's variable limit.
constexpr std::size_t kIdsPerStatement = 500;

// `alias`."column" AS "alias.column" for every column, so that map(row, alias) reads a join.
QString prefixedColumns(const TableInfo& table, const QString& alias) {
  // With alias i the id column becomes i."id" AS "i.id". Without the prefix the two id columns of
  // a join could not be told apart.
  QStringList parts;
  for (const GeneratedColumn* column : table.columns()) {
    parts << QStringLiteral("%1.\"%2\" AS \"%1.%2\"").arg(alias, column->name());
  }
  return parts.join(QStringLiteral(", "));
}

// A count of 3 gives "?,?,?".
QString placeholders(std::size_t count) {
  QStringList marks;
  for (std::size_t i = 0; i < count; ++i) marks << QStringLiteral("?");
  return marks.join(QLatin1Char(','));
}

// Splits 1200 ids into lists of 500, 500 and 200. An empty input gives no chunk at all, so loops
// over the result never build an IN list without ids.
std::vector<std::vector<qint64>> chunked(const std::vector<qint64>& ids) {
  std::vector<std::vector<qint64>> chunks;
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    const auto end = std::min(ids.size(), start + kIdsPerStatement);
    // Iterator offsets are signed, hence the casts from std::size_t.
    chunks.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start), ids.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return chunks;
}

// Adds one argument for each question mark, in list order; the two counts must stay equal for the
// statement to bind.
SqlWhere idIn(const std::vector<qint64>& ids) {
  SqlWhere where{QStringLiteral("\"id\" IN (") + placeholders(ids.size()) + QLatin1Char(')'), {}};
  for (qint64 id : ids) where.args.emplace_back(id);
  return where;
}

// Matches the channel's text identifier, not the integer row id that items refer to as
// subscription_id.
SqlWhere byChannelId(const QString& channelId) {
  return {QStringLiteral("\"channel_id\" = ?"), {SqlValue(channelId)}};
}

// Keeps the first occurrence of each id and the input order: 7, 3, 7, 9 becomes 7, 3, 9.
std::vector<qint64> distinctIds(const std::vector<qint64>& ids) {
  std::vector<qint64> distinct;
  QSet<qint64> seen;
  for (qint64 id : ids) {
    if (!seen.contains(id)) {
      seen.insert(id);
      distinct.push_back(id);
    }
  }
  return distinct;
}

// T cannot be deduced from the error, so callers name the value type of the result they return.
template <typename T>
Result<T> failed(const core::ExceptionPtr& error) {
  return Result<T>::failure(error);
}

}  // namespace

FollowedChannelQueries::FollowedChannelQueries(GeneratedAppDatabase& db, QueryClock clock)
    : db_(db), clock_(std::move(clock)) {}

QDateTime FollowedChannelQueries::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

// ---- channel rows ----

QCoro::Task<Result<qint64>> FollowedChannelQueries::subscribeToChannel(SubscribedChannelsCompanion channel,
                                                                       QueryScope scope) {
  InsertOptions options;
  co_return co_await insertInto(db_.subscribedChannels(), std::move(channel), std::move(options), std::move(scope));
}

// Yields the number of rows deleted, so 0 means that the channel was not followed.
QCoro::Task<Result<qint64>> FollowedChannelQueries::unsubscribeFromChannel(QString channelId, QueryScope scope) {
  SqlWhere where = byChannelId(channelId);
  co_return co_await deleteFrom(db_.subscribedChannels(), std::move(where), std::move(scope));
}

// An unknown channel is a success without a value. The subscription test and the reconciliation
// below rely on this to tell "not followed" from a query error.
QCoro::Task<Result<std::optional<SubscribedChannelRow>>> FollowedChannelQueries::getSubscribedChannelByChannelId(
    QString channelId, QueryScope scope) {
  using R = Result<std::optional<SubscribedChannelRow>>;
  SqlWhere where = byChannelId(channelId);
  auto rows = co_await selectFrom(db_.subscribedChannels(), std::move(where), {}, std::move(scope));
  if (rows.isFailure()) co_return failed<std::optional<SubscribedChannelRow>>(rows.exceptionOrNull());
  const auto& found = rows.dataOrThrow();
  if (found.empty()) co_return R::success(std::nullopt);
  co_return R::success(found.front());
}

QCoro::Task<Result<bool>> FollowedChannelQueries::isChannelSubscribed(QString channelId, QueryScope scope) {
  auto row = co_await getSubscribedChannelByChannelId(std::move(channelId), std::move(scope));
  if (row.isFailure()) co_return failed<bool>(row.exceptionOrNull());
  co_return Result<bool>::success(row.dataOrThrow().has_value());
}

QCoro::Task<Result<std::vector<SubscribedChannelRow>>> FollowedChannelQueries::getAllSubscribedChannels(
    QueryScope scope) {
  SqlWhere all;
  co_return co_await selectFrom(db_.subscribedChannels(), std::move(all), QStringLiteral("\"subscribed_at\" DESC"),
                                std::move(scope));
}

// Uses the same filter and order as the one-time read above. Its columns carry no alias prefix,
// which is why channelsFrom maps them without one.
std::unique_ptr<WatchedQuery> FollowedChannelQueries::watchSubscribedChannels() {
  SqlStatement statement = buildSelect(db_.subscribedChannels(), {}, QStringLiteral("\"subscribed_at\" DESC"));
  return db_.watch(std::move(statement), {db_.subscribedChannels().actualTableName()});
}

QCoro::Task<Result<std::vector<SubscribedChannelRow>>> FollowedChannelQueries::getDueSubscribedChannels(
    QDateTime reference, QueryScope scope) {
  // A channel with no next check time counts as due, while a paused one is never returned,
  // whatever its time says.
  SqlWhere where{QStringLiteral("\"is_paused\" = 0 AND (\"next_check_at\" IS NULL OR \"next_check_at\" <= ?)"),
                 {toSqlValue(reference)}};
  // The first sort term is 0 for NULL and 1 otherwise, so unscheduled channels lead. With
  // reference 100 and times 90, NULL, 200 and 50, the order is NULL, 50, 90, and 200 is not due.
  co_return co_await selectFrom(db_.subscribedChannels(), std::move(where),
                                QStringLiteral("\"next_check_at\" IS NOT NULL, \"next_check_at\" ASC"),
                                std::move(scope));
}

QCoro::Task<Result<void>> FollowedChannelQueries::recordSubscriptionCheckFailure(QDateTime checkedAt,
                                                                                 QString channelId,
                                                                                 QString errorCode,
                                                                                 std::optional<QDateTime> nextCheckAt,
                                                                                 QueryScope scope) {
  // The count is raised by the statement itself: two failures recorded at once both count.
  SubscribedChannelsCompanion changes;
  // Only the attempt is stamped. The time of the last successful check stays as it was, and
  // rescheduling counts from that one.
  changes.lastChecked = checkedAt;
  changes.nextCheckAt = Value<QDateTime>(nextCheckAt);
  changes.consecutiveFailureCount = Value<qint64>::sql(QStringLiteral("\"consecutive_failure_count\" + 1"));
  changes.lastCheckErrorCode = std::move(errorCode);
  SqlWhere where = byChannelId(channelId);
  auto updated = co_await updateTable(db_.subscribedChannels(), std::move(changes), std::move(where), std::move(scope));
  if (updated.isFailure()) co_return Result<void>::failure(updated.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<std::vector<SubscriptionDiscoveredItemRow>>> FollowedChannelQueries::reconcileSubscriptionDiscovery(
    std::vector<SubscriptionDiscoveryCandidate> candidates, QString channelId, QDateTime checkedAt,
    std::optional<QDateTime> latestVideoDate, std::optional<QString> latestVideoId,
    std::optional<QString> latestVideoTitle, std::optional<QDateTime> nextCheckAt, std::optional<QString> warningCode,
    QueryScope scope) {
  using Items = std::vector<SubscriptionDiscoveredItemRow>;
  using R = Result<Items>;
  // The channel is read inside the transaction, so its paused state and the writes that depend on
  // it belong together. The lambda must stay a named local, because the coroutine reads its
  // captures through it until it has finished.
  auto body = [&](QueryScope tx) -> QCoro::Task<R> {
    auto channel = co_await getSubscribedChannelByChannelId(channelId, tx);
    if (channel.isFailure()) co_return failed<Items>(channel.exceptionOrNull());
    // A channel that was unfollowed or paused while the check ran gets no items and no stamp, and
    // the caller sees a success with an empty list. The first test also guards the dereference in
    // the second.
    if (!channel.dataOrThrow() || channel.dataOrThrow()->isPaused) co_return R::success(Items{});
    const qint64 subscriptionId = channel.dataOrThrow()->id;
    const auto& items = db_.subscriptionDiscoveredItems();

    Items appended;
    for (const SubscriptionDiscoveryCandidate& candidate : candidates) {
      // An item is identified by its channel and remote id together. If a candidate appears twice
      // in one call, the second pass finds the row just inserted and refreshes it, so it is not
      // reported twice.
      SqlWhere byKey{QStringLiteral("\"subscription_id\" = ? AND \"remote_media_id\" = ?"),
                     sqlArgs(subscriptionId, candidate.remoteMediaId)};
      auto existing = co_await selectFrom(items, std::move(byKey), {}, tx);
      if (existing.isFailure()) co_return failed<Items>(existing.exceptionOrNull());

      if (existing.dataOrThrow().empty()) {
        SubscriptionDiscoveredItemsCompanion others;
        others.thumbnailUrl = Value<QString>(candidate.thumbnailUrl);
        others.publishedAt = Value<QDateTime>(candidate.publishedAt);
        others.discoveredAt = checkedAt;
        // A candidate not marked unread is stored as seen at the check time, so it neither raises
        // the channel's flag nor enters the unread counts.
        others.readState = candidate.unread ? kUnread : kSeen;
        others.seenAt = candidate.unread ? Value<QDateTime>::null() : Value<QDateTime>(checkedAt);
        others.updatedAt = checkedAt;
        auto row = SubscriptionDiscoveredItemsCompanion::insert(subscriptionId, candidate.remoteMediaId,
                                                                 candidate.sourceUrl, candidate.title, std::move(others));
        auto inserted = co_await insertInto(items, std::move(row), InsertOptions(), tx);
        if (inserted.isFailure()) co_return failed<Items>(inserted.exceptionOrNull());
        // Only unread items are returned to the caller, so there is no need to read the others
        // back.
        if (!candidate.unread) continue;
        // Read back by the new id, so that the returned row holds the id and whatever else the
        // database filled in, not just the values sent.
        SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(inserted.dataOrThrow())};
        auto stored = co_await selectFrom(items, std::move(byId), {}, tx);
        if (stored.isFailure()) co_return failed<Items>(stored.exceptionOrNull());
        if (!stored.dataOrThrow().empty()) appended.push_back(stored.dataOrThrow().front());
        continue;
      }

      // A known item gets fresh descriptive data only. Its read state, discovery time,
      // notification marks and admission state are left alone, so finding it again does not make
      // it unread or due for another notice.
      SubscriptionDiscoveredItemsCompanion changes;
      changes.sourceUrl = candidate.sourceUrl;
      changes.title = candidate.title;
      // The optional values are written only when the candidate has them; a listing without a
      // thumbnail or date must not wipe out what an earlier check stored.
      if (candidate.thumbnailUrl) changes.thumbnailUrl = *candidate.thumbnailUrl;
      if (candidate.publishedAt) changes.publishedAt = *candidate.publishedAt;
      changes.updatedAt = checkedAt;
      SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(existing.dataOrThrow().front().id)};
      auto updated = co_await updateTable(items, std::move(changes), std::move(byId), tx);
      if (updated.isFailure()) co_return failed<Items>(updated.exceptionOrNull());
    }

    SubscribedChannelsCompanion stamp;
    stamp.lastChecked = checkedAt;
    stamp.lastSuccessfulCheck = checkedAt;
    stamp.latestVideoId = Value<QString>(latestVideoId);
    stamp.latestVideoTitle = Value<QString>(latestVideoTitle);
    stamp.latestVideoDate = Value<QDateTime>(latestVideoDate);
    // Absent keeps a raised flag raised; only a new unread item raises it here.
    if (!appended.empty()) stamp.hasNewVideos = true;
    stamp.nextCheckAt = Value<QDateTime>(nextCheckAt);
    // A completed check ends the run of failures, even when it carries a warning, which is kept in
    // the error code column.
    stamp.consecutiveFailureCount = qint64{0};
    stamp.lastCheckErrorCode = Value<QString>(warningCode);
    SqlWhere channelById{QStringLiteral("\"id\" = ?"), sqlArgs(subscriptionId)};
    auto stamped = co_await updateTable(db_.subscribedChannels(), std::move(stamp), std::move(channelById), tx);
    if (stamped.isFailure()) co_return failed<Items>(stamped.exceptionOrNull());

    // Raw on purpose: the typed writes above already wake the watchers.
    QString prune = QStringLiteral(
        "DELETE FROM subscription_discovered_items WHERE subscription_id = ?1 AND download_id IS NULL AND id NOT IN "
        "(SELECT id FROM subscription_discovered_items WHERE subscription_id = ?1 AND download_id IS NULL ORDER BY "
        "discovered_at DESC, id DESC LIMIT 500)");
    // Keeps the newest 500 items without a download for this channel. Items linked to a download
    // neither count nor get deleted: with 520 unlinked and 30 linked rows, 20 go and 530 remain.
    // Items added by one check share their discovery time, so the id decides among them. Both
    // places named ?1 take the single bound value.
    auto pruned = co_await db_.customStatement(std::move(prune), sqlArgs(subscriptionId), TableUpdates(), tx);
    if (pruned.isFailure()) co_return failed<Items>(pruned.exceptionOrNull());
    co_return R::success(std::move(appended));
  };
  co_return co_await db_.transaction(body, std::move(scope));
}

QCoro::Task<Result<bool>> FollowedChannelQueries::hasSubscriptionItemsMissingPublishedDate(QString channelId,
                                                                                           QueryScope scope) {
  // Only existence matters, so the search stops at the first hit. An unknown channel joins to no
  // row and gives false.
  QString sql = QStringLiteral(
      "SELECT 1 FROM subscription_discovered_items i JOIN subscribed_channels c ON c.id = i.subscription_id "
      "WHERE c.channel_id = ? AND i.published_at IS NULL LIMIT 1");
  auto rows = co_await db_.customSelect(std::move(sql), sqlArgs(channelId), std::move(scope));
  if (rows.isFailure()) co_return failed<bool>(rows.exceptionOrNull());
  co_return Result<bool>::success(!rows.dataOrThrow().rows.empty());
}

QCoro::Task<Result<void>> FollowedChannelQueries::updateChannelProfileLocation(std::optional<QString> handle,
                                                                               QString channelId, QString name,
                                                                               QString webpageUrl, QueryScope scope) {
  // A blank address means there is no location to record, and the name and handle are then ignored
  // as well.
  if (webpageUrl.trimmed().isEmpty()) co_return Result<void>::success();
  SubscribedChannelsCompanion changes;
  changes.webpageUrl = webpageUrl;
  const QString trimmedName = name.trimmed();
  // A blank name or handle leaves its column out of the update, so the stored value survives an
  // incomplete profile.
  if (!trimmedName.isEmpty()) changes.channelName = trimmedName;
  if (handle && !handle->isEmpty()) changes.channelHandle = *handle;
  SqlWhere where = byChannelId(channelId);
  auto updated = co_await updateTable(db_.subscribedChannels(), std::move(changes), std::move(where), std::move(scope));
  if (updated.isFailure()) co_return Result<void>::failure(updated.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> FollowedChannelQueries::setSubscriptionWatchConfiguration(
    QString channelId, std::optional<QDateTime> enabledAt, qint64 lookbackHours, std::optional<QString> optionsJson,
    QString watchMode, QueryScope scope) {
  // These four settings are replaced as a set; a caller changing one of them must pass the current
  // values of the others.
  SubscribedChannelsCompanion changes;
  changes.watchMode = std::move(watchMode);
  changes.autoDownloadLookbackHours = lookbackHours;
  changes.autoDownloadOptionsJson = Value<QString>(optionsJson);
  changes.autoDownloadEnabledAt = Value<QDateTime>(enabledAt);
  SqlWhere where = byChannelId(channelId);
  auto updated = co_await updateTable(db_.subscribedChannels(), std::move(changes), std::move(where), std::move(scope));
  if (updated.isFailure()) co_return Result<void>::failure(updated.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> FollowedChannelQueries::setSubscriptionPaused(QString channelId, bool paused,
                                                                        QueryScope scope) {
  SubscribedChannelsCompanion changes;
  changes.isPaused = paused;
  // Resuming sets the next check to the present, so the channel is due at once instead of waiting
  // for a whole interval. Pausing drops the old time so that it cannot linger.
  changes.nextCheckAt = paused ? Value<QDateTime>::null() : Value<QDateTime>(now());
  SqlWhere where = byChannelId(channelId);
  auto updated = co_await updateTable(db_.subscribedChannels(), std::move(changes), std::move(where), std::move(scope));
  if (updated.isFailure()) co_return Result<void>::failure(updated.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> FollowedChannelQueries::rescheduleActiveSubscriptions(
    std::optional<std::chrono::seconds> interval, QDateTime reference, QueryScope scope) {
  // One statement over the unpaused rows as they are when it runs, so a channel paused meanwhile
  // is never given a next check.
  QString sql = interval ? QStringLiteral("UPDATE subscribed_channels SET next_check_at = CASE WHEN "
                                          "last_successful_check IS NOT NULL THEN last_successful_check + ?1 ELSE ?2 "
                                          "END WHERE is_paused = 0")
                         : QStringLiteral("UPDATE subscribed_channels SET next_check_at = NULL WHERE is_paused = 0");
  SqlValues args;
  // ?1 is the interval and ?2 the reference, both in seconds to match the stored times. A last
  // success at 1000 with an interval of 3600 gives 4600; a channel that never succeeded gets the
  // reference itself. The variant without an interval has no parameters, so its arguments stay
  // empty.
  if (interval) args = sqlArgs(static_cast<qint64>(interval->count()), dateTimeToUnixSeconds(reference));
  SqlStatement statement(std::move(sql), std::move(args));
  // This is raw SQL, so the changed table has to be named by hand for the channel watchers to hear
  // of the update.
  TableUpdates updates = tableUpdates(TableUpdate::updated(db_.subscribedChannels().actualTableName()));
  auto updated = co_await db_.runUpdate(std::move(statement), std::move(updates), std::move(scope));
  if (updated.isFailure()) co_return Result<void>::failure(updated.exceptionOrNull());
  co_return Result<void>::success();
}

// ---- discovered items ----

QCoro::Task<Result<void>> FollowedChannelQueries::markSubscriptionItemsSeen(std::optional<qint64> subscriptionId,
                                                                            QueryScope scope) {
  const QDateTime at = now();
  SubscriptionDiscoveredItemsCompanion seen;
  seen.readState = kSeen;
  seen.seenAt = at;
  seen.updatedAt = at;
  // Restricting the update to unread rows preserves the seen time of items read earlier.
  SqlWhere unread{QStringLiteral("\"read_state\" = ?"), sqlArgs(kUnread)};
  if (subscriptionId) {
    unread.sql += QStringLiteral(" AND \"subscription_id\" = ?");
    // The value is appended together with its condition, after the read state, to match the order
    // of the question marks.
    unread.args.emplace_back(*subscriptionId);
  }
  // The scope is copied here because the second update needs it too; only that last use moves it.
  auto marked = co_await updateTable(db_.subscriptionDiscoveredItems(), std::move(seen), std::move(unread), scope);
  if (marked.isFailure()) co_return Result<void>::failure(marked.exceptionOrNull());

  SubscribedChannelsCompanion lowered;
  lowered.hasNewVideos = false;
  // Without a channel id this stays free of conditions and lowers the flag on all channels,
  // matching the item update above. No count is needed, because the first statement covered each
  // unread item of the same channels.
  SqlWhere channels;
  if (subscriptionId) channels = SqlWhere{QStringLiteral("\"id\" = ?"), sqlArgs(*subscriptionId)};
  auto cleared = co_await updateTable(db_.subscribedChannels(), std::move(lowered), std::move(channels), std::move(scope));
  if (cleared.isFailure()) co_return Result<void>::failure(cleared.exceptionOrNull());
  co_return Result<void>::success();
}

QCoro::Task<Result<void>> FollowedChannelQueries::markSubscriptionItemsSeenByIds(std::vector<qint64> itemIds,
                                                                                 QueryScope scope) {
  const std::vector<qint64> ids = distinctIds(itemIds);
  if (ids.empty()) co_return Result<void>::success();
  auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    const auto& items = db_.subscriptionDiscoveredItems();
    // Collects the ids that really exist, with the channel of each. A channel appears once per
    // item, so the list is made distinct before the flags are written.
    std::vector<qint64> found;
    std::vector<qint64> channels;
    for (const auto& chunk : chunked(ids)) {
      SqlWhere where = idIn(chunk);
      auto rows = co_await selectFrom(items, std::move(where), {}, tx);
      if (rows.isFailure()) co_return Result<void>::failure(rows.exceptionOrNull());
      for (const auto& row : rows.dataOrThrow()) {
        found.push_back(row.id);
        channels.push_back(row.subscriptionId);
      }
    }
    // With only unknown ids there is nothing to mark and no flag to recompute, which is still a
    // success.
    if (found.empty()) co_return Result<void>::success();

    const QDateTime at = now();
    for (const auto& chunk : chunked(found)) {
      SubscriptionDiscoveredItemsCompanion seen;
      seen.readState = kSeen;
      seen.seenAt = at;
      seen.updatedAt = at;
      // This goes by id alone, so an item that was already seen gets the new seen time.
      SqlWhere where = idIn(chunk);
      auto marked = co_await updateTable(items, std::move(seen), std::move(where), tx);
      if (marked.isFailure()) co_return Result<void>::failure(marked.exceptionOrNull());
    }

    // Each channel's flag follows what is still unread, counted by the statement itself.
    for (const auto& chunk : chunked(distinctIds(channels))) {
      SubscribedChannelsCompanion flag;
      // This must run after the items are marked, as it looks at their new state. If a channel has
      // unread items 10 and 11, marking 10 leaves the flag true, and marking both turns it false.
      // The quoted outer id ties the subquery to the channel row being updated.
      flag.hasNewVideos = Value<bool>::sql(QStringLiteral(
          "EXISTS (SELECT 1 FROM subscription_discovered_items AS unread_items WHERE unread_items.subscription_id = "
          "\"subscribed_channels\".\"id\" AND unread_items.read_state = 'unread')"));
      SqlWhere where = idIn(chunk);
      auto flagged = co_await updateTable(db_.subscribedChannels(), std::move(flag), std::move(where), tx);
      if (flagged.isFailure()) co_return Result<void>::failure(flagged.exceptionOrNull());
    }
    co_return Result<void>::success();
  };
  co_return co_await db_.transaction(body, std::move(scope));
}

QCoro::Task<Result<void>> FollowedChannelQueries::markSubscriptionItemsNotified(std::vector<qint64> itemIds,
                                                                                QDateTime at, bool osNotified,
                                                                                QueryScope scope) {
  const std::vector<qint64> ids = distinctIds(itemIds);
  if (ids.empty()) co_return Result<void>::success();
  auto body = [&](QueryScope tx) -> QCoro::Task<Result<void>> {
    for (const auto& chunk : chunked(ids)) {
      SubscriptionDiscoveredItemsCompanion marks;
      marks.inAppNotifiedAt = at;
      // Written only when a system notification was shown; otherwise an earlier time stays in
      // place.
      if (osNotified) marks.osNotifiedAt = at;
      marks.updatedAt = at;
      // Being notified is separate from being read: the items stay unread, but the in-app time
      // takes them out of the unnotified list.
      SqlWhere where = idIn(chunk);
      auto marked = co_await updateTable(db_.subscriptionDiscoveredItems(), std::move(marks), std::move(where), tx);
      if (marked.isFailure()) co_return Result<void>::failure(marked.exceptionOrNull());
    }
    co_return Result<void>::success();
  };
  co_return co_await db_.transaction(body, std::move(scope));
}

QCoro::Task<Result<std::vector<SubscriptionItemWithChannel>>> FollowedChannelQueries::getUnnotifiedSubscriptionItems(
    QueryScope scope) {
  using Pairs = std::vector<SubscriptionItemWithChannel>;
  // The first arg call fills %1 and %2 in one pass, and the second then fills %3, the lowest
  // marker left. Oldest items come first, so when more than the limit are waiting, the rest move
  // up once these are marked as notified.
  QString sql = QStringLiteral("SELECT %1, %2 FROM subscription_discovered_items i JOIN subscribed_channels c ON "
                               "c.id = i.subscription_id WHERE i.read_state = 'unread' AND i.in_app_notified_at IS "
                               "NULL ORDER BY i.discovered_at ASC LIMIT %3")
                    .arg(prefixedColumns(db_.subscriptionDiscoveredItems(), QStringLiteral("i")),
                         prefixedColumns(db_.subscribedChannels(), QStringLiteral("c")))
                    .arg(kMaxUnnotifiedItems);
  auto rows = co_await db_.customSelect(std::move(sql), {}, std::move(scope));
  if (rows.isFailure()) co_return failed<Pairs>(rows.exceptionOrNull());
  Pairs pairs;
  for (const SqlRow& row : rows.dataOrThrow().rows) {
    auto item = db_.subscriptionDiscoveredItems().map(row, QStringLiteral("i"));
    if (item.isFailure()) co_return failed<Pairs>(item.exceptionOrNull());
    auto channel = db_.subscribedChannels().map(row, QStringLiteral("c"));
    if (channel.isFailure()) co_return failed<Pairs>(channel.exceptionOrNull());
    pairs.push_back({std::move(item).dataOrThrow(), std::move(channel).dataOrThrow()});
  }
  co_return Result<Pairs>::success(std::move(pairs));
}

std::unique_ptr<WatchedQuery> FollowedChannelQueries::watchSubscriptionUnreadCounts() {
  // A channel without unread items yields no row, so it is missing from the map that
  // unreadCountsFrom builds; readers take absence as zero. The two columns are read by position
  // and must keep this order.
  SqlStatement statement(QStringLiteral("SELECT subscription_id, COUNT(id) FROM subscription_discovered_items WHERE "
                                        "read_state = 'unread' GROUP BY subscription_id"));
  return db_.watch(std::move(statement), {db_.subscriptionDiscoveredItems().actualTableName()});
}

std::unique_ptr<WatchedQuery> FollowedChannelQueries::watchNewVideosCount() {
  SqlStatement statement(
      QStringLiteral("SELECT COUNT(*) FROM subscription_discovered_items WHERE read_state = 'unread'"));
  return db_.watch(std::move(statement), {db_.subscriptionDiscoveredItems().actualTableName()});
}

std::unique_ptr<WatchedQuery> FollowedChannelQueries::watchSubscriptionFeed(int limit,
                                                                            std::optional<qint64> subscriptionId) {
  // A limit of 0 or below becomes 1, and anything above kMaxFeedRows is cut to it, so the feed is
  // always bounded and never gets a negative LIMIT.
  const int clamped = std::clamp(limit, 1, kMaxFeedRows);
  // The left join keeps items that have no download; their d columns are NULL, which feedFrom
  // turns into an entry without a download. An inner join would drop them from the feed.
  QString sql = QStringLiteral("SELECT %1, %2, d.\"id\" AS \"d.id\", d.\"status\" AS \"d.status\" FROM "
                               "subscription_discovered_items i JOIN subscribed_channels c ON c.id = i.subscription_id "
                               "LEFT JOIN downloads d ON d.id = i.download_id")
                    .arg(prefixedColumns(db_.subscriptionDiscoveredItems(), QStringLiteral("i")),
                         prefixedColumns(db_.subscribedChannels(), QStringLiteral("c")));
  SqlValues args;
  if (subscriptionId) {
    sql += QStringLiteral(" WHERE i.subscription_id = ?");
    args.emplace_back(*subscriptionId);
  }
  // The first term is 0 for dated items and 1 for undated ones, so undated items come last,
  // ordered among themselves by discovery time.
  sql += QStringLiteral(" ORDER BY i.published_at IS NULL, i.published_at DESC, i.discovered_at DESC LIMIT ?");
  args.emplace_back(clamped);
  SqlStatement statement(std::move(sql), std::move(args));
  // All three joined tables are listed, so a new download status or a renamed channel refreshes
  // the feed just as a new item does.
  return db_.watch(std::move(statement),
                   {db_.subscriptionDiscoveredItems().actualTableName(), db_.subscribedChannels().actualTableName(),
                    db_.downloads().actualTableName()});
}

// ---- results of the watched queries ----

Result<std::vector<SubscribedChannelRow>> FollowedChannelQueries::channelsFrom(const QueryResult& result) const {
  // The first row that fails to map ends the conversion, and no shortened list is passed off as
  // complete.
  std::vector<SubscribedChannelRow> rows;
  for (const SqlRow& row : result.rows) {
    auto mapped = db_.subscribedChannels().map(row);
    if (mapped.isFailure()) return failed<std::vector<SubscribedChannelRow>>(mapped.exceptionOrNull());
    rows.push_back(std::move(mapped).dataOrThrow());
  }
  return Result<std::vector<SubscribedChannelRow>>::success(std::move(rows));
}

Result<std::map<qint64, qint64>> FollowedChannelQueries::unreadCountsFrom(const QueryResult& result) {
  std::map<qint64, qint64> counts;
  for (const SqlRow& row : result.rows) {
    // Unlike the typed mappings, a row that is too short or holds no integers is skipped, and the
    // other counts are kept.
    if (row.size() < 2) continue;
    const auto id = row.at(0).toInteger();
    const auto count = row.at(1).toInteger();
    if (id && count) counts[*id] = *count;
  }
  return Result<std::map<qint64, qint64>>::success(std::move(counts));
}

Result<qint64> FollowedChannelQueries::newVideosCountFrom(const QueryResult& result) {
  // An empty result counts as zero, so a display bound to this always has a number.
  if (result.rows.empty() || result.rows.front().size() == 0) return Result<qint64>::success(0);
  return Result<qint64>::success(result.rows.front().at(0).toInteger().value_or(0));
}

Result<std::vector<SubscriptionFeedEntry>> FollowedChannelQueries::feedFrom(const QueryResult& result) const {
  using Entries = std::vector<SubscriptionFeedEntry>;
  Entries entries;
  entries.reserve(result.rows.size());
  // Most feeds hold few channels: each is mapped once and copied to its items.
  std::map<qint64, SubscribedChannelRow> channels;
  // These names must match the aliases chosen in watchSubscriptionFeed.
  const QString downloadId = QStringLiteral("d.id");
  const QString downloadStatus = QStringLiteral("d.status");
  const QString channelId = QStringLiteral("c.id");
  for (const SqlRow& row : result.rows) {
    auto item = db_.subscriptionDiscoveredItems().map(row, QStringLiteral("i"));
    if (item.isFailure()) return failed<Entries>(item.exceptionOrNull());
    const std::optional<qint64> cid = row.value(channelId).toInteger();
    // A row without a readable channel id never hits the cache and goes through the full mapping,
    // which then decides whether it is valid.
    auto known = cid ? channels.find(*cid) : channels.end();
    if (known == channels.end()) {
      auto channel = db_.subscribedChannels().map(row, QStringLiteral("c"));
      if (channel.isFailure()) return failed<Entries>(channel.exceptionOrNull());
      known = channels.insert_or_assign(channel.dataOrThrow().id, std::move(channel).dataOrThrow()).first;
    }
    std::optional<SubscriptionFeedDownload> download;
    // The id decides whether there is a download at all; a missing status alone becomes an empty
    // text.
    if (const std::optional<qint64> id = row.value(downloadId).toInteger()) {
      download = SubscriptionFeedDownload{*id, row.value(downloadStatus).toText().value_or(QString())};
    }
    // The channel is copied, not moved, since later items of the same channel need the cached row
    // again.
    entries.push_back({std::move(item).dataOrThrow(), known->second, std::move(download)});
  }
  return Result<Entries>::success(std::move(entries));
}

}  // namespace app::database
