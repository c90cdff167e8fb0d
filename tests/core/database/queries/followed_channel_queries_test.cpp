/*
 * Checks the followed-channel queries against a temporary database: following, choosing due
 * channels, recording check results, merging discovered items, marking them seen or notified, and
 * watching feeds and counts. Most tests follow a channel, pass candidates through merge() and read
 * the channel and item rows back, because a merge writes to both tables and the channel's
 * new-videos flag depends on its unread items. Times are small fixed numbers handed in by the
 * test, except where a query asks the injected clock, which returns clock_. Watches have to be
 * started, and events pumped, before their latest value can be read.
 */
#include "core/database/queries/followed_channel_queries.h"

#include "core/database/database_errors.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/database/database_test_support.h"

namespace app::database {
namespace {

using testing::awaitTask;
using testing::failureOf;

class FollowedChannelQueriesTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("channels.db")));
    // The lambda reads clock_ on each call instead of copying it, so a test could move the time
    // after SetUp. The seen and resume tests compare against this value.
    queries_ = std::make_unique<FollowedChannelQueries>(*db_, [this] { return clock_; });
  }
  void TearDown() override {
    // The queries object was built on *db_, so it goes before the database is closed.
    queries_.reset();
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
  }

  static QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); }

  qint64 follow(const QString& channelId, SubscribedChannelsCompanion others = {}) {
    // The name is derived from the id: "yt:a" is stored as "Name yt:a", which the duplicate-follow
    // test relies on.
    auto id = awaitTask(queries_->subscribeToChannel(SubscribedChannelsCompanion::insert(
        channelId, QStringLiteral("Name ") + channelId, QStringLiteral("https://example.test/") + channelId,
        std::move(others))));
    EXPECT_TRUE(id.isSuccess()) << failureOf(id);
    return id.isSuccess() ? id.dataOrThrow() : 0;
  }

  SubscribedChannelRow channel(const QString& channelId) {
    auto row = awaitTask(queries_->getSubscribedChannelByChannelId(channelId));
    // Both a failed query and an absent channel are reported here, after which a default row lets
    // the test run on without dereferencing an empty optional.
    EXPECT_TRUE(row.isSuccess() && row.dataOrThrow().has_value()) << failureOf(row);
    return row.isSuccess() && row.dataOrThrow() ? *row.dataOrThrow() : SubscribedChannelRow{};
  }

  std::vector<SubscriptionDiscoveredItemRow> itemsOf(qint64 subscriptionId) {
    SqlWhere where{QStringLiteral("\"subscription_id\" = ?"), sqlArgs(subscriptionId)};
    // Sorting by id gives insertion order, so tests can address items by index.
    auto rows = awaitTask(selectFrom(db_->subscriptionDiscoveredItems(), std::move(where), QStringLiteral("\"id\"")));
    EXPECT_TRUE(rows.isSuccess()) << failureOf(rows);
    return rows.isSuccess() ? rows.dataOrThrow() : std::vector<SubscriptionDiscoveredItemRow>{};
  }

  // Runs one successful check. The latest video is always "latest", and the next check falls 3600
  // seconds after checkedAt, so a merge at 400 schedules 4000. The result holds just the newly
  // inserted unread items, not everything that was written.
  std::vector<SubscriptionDiscoveredItemRow> merge(const QString& channelId,
                                                   std::vector<SubscriptionDiscoveryCandidate> candidates,
                                                   QDateTime checkedAt, std::optional<QString> warning = std::nullopt) {
    auto merged = awaitTask(queries_->reconcileSubscriptionDiscovery(
        std::move(candidates), channelId, checkedAt, std::nullopt, QStringLiteral("latest"), QStringLiteral("Latest"),
        checkedAt.addSecs(3600), std::move(warning)));
    EXPECT_TRUE(merged.isSuccess()) << failureOf(merged);
    return merged.isSuccess() ? merged.dataOrThrow() : std::vector<SubscriptionDiscoveredItemRow>{};
  }

  // `unread` set to false stands for an item that should be stored as already seen. The order of
  // values in the braces differs from the parameter order, so a new field has to be placed with
  // care.
  static SubscriptionDiscoveryCandidate candidate(const QString& id, bool unread = true,
                                                  std::optional<QDateTime> published = std::nullopt,
                                                  std::optional<QString> thumbnail = std::nullopt) {
    return {id, QStringLiteral("https://example.test/v/") + id, QStringLiteral("Title ") + id, thumbnail, published,
            unread};
  }

  qint64 insertDownload() {
    auto id = awaitTask(insertInto(db_->downloads(),
                                   DownloadsCompanion::insert(QStringLiteral("https://example.test/d"),
                                                              QStringLiteral("d.mp4"), QStringLiteral("/tmp"),
                                                              QStringLiteral("completed"))));
    EXPECT_TRUE(id.isSuccess()) << failureOf(id);
    return id.isSuccess() ? id.dataOrThrow() : 0;
  }

  void exec(const QString& sql, SqlValues args = {}) {
    auto done = awaitTask(db_->customStatement(sql, std::move(args)));
    // ASSERT needs a void function and leaves only this helper, so the calling test carries on
    // after a failed statement.
    ASSERT_TRUE(done.isSuccess()) << failureOf(done);
  }

  QDateTime clock_ = at(1'700'000'000);
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<FollowedChannelQueries> queries_;
};

// The second follow has to fail on the unique channel id without touching the first row, so the
// name is checked afterwards. Unfollowing removes the channel's items along with it.
TEST_F(FollowedChannelQueriesTest, FollowingTwiceFailsAndUnfollowingTakesTheItems) {
  const qint64 id = follow(QStringLiteral("yt:a"));
  auto again = awaitTask(queries_->subscribeToChannel(
      SubscribedChannelsCompanion::insert(QStringLiteral("yt:a"), QStringLiteral("Other"), QStringLiteral("x"))));
  ASSERT_TRUE(again.isFailure());
  EXPECT_EQ(testing::sqliteCodeOf(again), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(channel(QStringLiteral("yt:a")).channelName, QStringLiteral("Name yt:a"));

  merge(QStringLiteral("yt:a"), {candidate(QStringLiteral("v1"))}, clock_);
  ASSERT_EQ(itemsOf(id).size(), 1u);
  // The result counts removed channels, so repeating the call succeeds with 0.
  EXPECT_EQ(awaitTask(queries_->unsubscribeFromChannel(QStringLiteral("yt:a"))).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(queries_->unsubscribeFromChannel(QStringLiteral("yt:a"))).dataOrThrow(), 0);
  EXPECT_TRUE(itemsOf(id).empty());
  EXPECT_FALSE(awaitTask(queries_->isChannelSubscribed(QStringLiteral("yt:a"))).dataOrThrow());
}

// Channels are followed in an order that differs from the expected one, with "a-unset" last, so
// the order of insertion cannot pass for the right sorting.
TEST_F(FollowedChannelQueriesTest, DueListTakesUnsetFirstAndTheReferenceTimeInclusive) {
  const QDateTime reference = at(2'000);
  SubscribedChannelsCompanion later;
  later.nextCheckAt = at(1'500);
  follow(QStringLiteral("b-earlier"), later);
  SubscribedChannelsCompanion exact;
  exact.nextCheckAt = reference;
  follow(QStringLiteral("c-exact"), exact);
  SubscribedChannelsCompanion future;
  // One second past the reference is already too late, while c-exact at 2000 is still due.
  future.nextCheckAt = at(2'001);
  follow(QStringLiteral("d-future"), future);
  SubscribedChannelsCompanion paused;
  // This channel has no next check time either, so it would be listed with the unset ones if being
  // paused did not exclude it.
  paused.isPaused = true;
  follow(QStringLiteral("e-paused"), paused);
  follow(QStringLiteral("a-unset"));

  auto due = awaitTask(queries_->getDueSubscribedChannels(reference));
  ASSERT_TRUE(due.isSuccess()) << failureOf(due);
  QStringList ids;
  for (const auto& row : due.dataOrThrow()) ids << row.channelId;
  EXPECT_EQ(ids, (QStringList{QStringLiteral("a-unset"), QStringLiteral("b-earlier"), QStringLiteral("c-exact")}));
}

TEST_F(FollowedChannelQueriesTest, ConcurrentFailuresAreAllCountedAndASuccessResets) {
  SubscribedChannelsCompanion checked;
  checked.lastSuccessfulCheck = at(100);
  follow(QStringLiteral("yt:a"), checked);

  // Both started before either finished: neither may overwrite the other's increment.
  auto first = queries_->recordSubscriptionCheckFailure(at(200), QStringLiteral("yt:a"), QStringLiteral("timeout"),
                                                        at(300));
  // The second task is created before the first is awaited. If the count were read and written
  // back in separate steps, both could start from 0 and end at 1; the expected 2 requires each
  // increment to build on the stored value.
  auto second = queries_->recordSubscriptionCheckFailure(at(201), QStringLiteral("yt:a"),
                                                         QStringLiteral("rate_limited"), std::nullopt);
  ASSERT_TRUE(awaitTask(std::move(first)).isSuccess());
  ASSERT_TRUE(awaitTask(std::move(second)).isSuccess());
  SubscribedChannelRow row = channel(QStringLiteral("yt:a"));
  EXPECT_EQ(row.consecutiveFailureCount, 2);
  EXPECT_EQ(row.lastCheckErrorCode, QStringLiteral("rate_limited"));
  EXPECT_EQ(row.lastChecked, at(201));
  // The later failure passed no next check, and that replaces the 300 set by the first one. Its
  // error code and check time win in the same way, while the last successful check stays at 100.
  EXPECT_EQ(row.nextCheckAt, std::nullopt);
  EXPECT_EQ(row.lastSuccessfulCheck, at(100));

  // Recording a failure for a channel that is not followed succeeds without an error.
  ASSERT_TRUE(awaitTask(queries_->recordSubscriptionCheckFailure(at(1), QStringLiteral("unknown"),
                                                                 QStringLiteral("x"), std::nullopt))
                  .isSuccess());

  // An empty candidate list still counts as a successful check: the failure count returns to 0 and
  // the next check becomes 400 + 3600 = 4000. The warning is kept as the error code, so that code
  // alone does not tell a failed check from a partial one.
  merge(QStringLiteral("yt:a"), {}, at(400), QStringLiteral("partial_feed"));
  row = channel(QStringLiteral("yt:a"));
  EXPECT_EQ(row.consecutiveFailureCount, 0);
  EXPECT_EQ(row.lastSuccessfulCheck, at(400));
  EXPECT_EQ(row.lastChecked, at(400));
  EXPECT_EQ(row.lastCheckErrorCode, QStringLiteral("partial_feed"));
  EXPECT_EQ(row.latestVideoId, QStringLiteral("latest"));
  EXPECT_EQ(row.nextCheckAt, at(4000));
  // Nothing unread was found, so a successful check alone does not raise the flag.
  EXPECT_FALSE(row.hasNewVideos);
}

TEST_F(FollowedChannelQueriesTest, MergeInsertsUpdatesAndSkipsPausedOrUnknownChannels) {
  const qint64 a = follow(QStringLiteral("yt:a"));
  const qint64 b = follow(QStringLiteral("yt:b"));
  SubscribedChannelsCompanion paused;
  paused.isPaused = true;
  const qint64 p = follow(QStringLiteral("yt:p"), paused);

  // Both candidates are stored, but only the unread "v1" comes back, so an item taken as already
  // seen does not reach the caller as new.
  auto first = merge(QStringLiteral("yt:a"),
                     {candidate(QStringLiteral("v1"), true, at(50), QStringLiteral("thumb1")),
                      candidate(QStringLiteral("old"), false)},
                     at(100));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].remoteMediaId, QStringLiteral("v1"));
  EXPECT_EQ(first[0].readState, QStringLiteral("unread"));
  EXPECT_EQ(first[0].admissionState, QStringLiteral("notRequested"));
  EXPECT_EQ(first[0].discoveredAt, at(100));
  EXPECT_TRUE(channel(QStringLiteral("yt:a")).hasNewVideos);

  auto items = itemsOf(a);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].readState, QStringLiteral("seen"));
  // An item stored as seen takes the check time, not the injected clock, as its seen time.
  EXPECT_EQ(items[1].seenAt, at(100));

  // Known again without thumbnail or date: URL and title replaced, the rest kept, nothing returned.
  SubscriptionDiscoveryCandidate again = candidate(QStringLiteral("v1"));
  again.title = QStringLiteral("Renamed");
  // "v2" appears twice in the batch and must end up as one row, returned once.
  auto second = merge(QStringLiteral("yt:a"), {again, candidate(QStringLiteral("v2")), candidate(QStringLiteral("v2"))},
                      at(200));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].remoteMediaId, QStringLiteral("v2"));
  items = itemsOf(a);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, QStringLiteral("Renamed"));
  EXPECT_EQ(items[0].thumbnailUrl, QStringLiteral("thumb1"));
  EXPECT_EQ(items[0].publishedAt, at(50));
  EXPECT_EQ(items[0].readState, QStringLiteral("unread"));
  // Meeting an item again moves updatedAt to 200 but leaves discoveredAt at 100. A discovery time
  // that moved would change what pruning counts as old.
  EXPECT_EQ(items[0].discoveredAt, at(100));
  EXPECT_EQ(items[0].updatedAt, at(200));

  // The same remote id on another channel is its own item.
  EXPECT_EQ(merge(QStringLiteral("yt:b"), {candidate(QStringLiteral("v1"))}, at(300)).size(), 1u);
  EXPECT_EQ(itemsOf(b).size(), 1u);

  // A merge into a paused channel reports success but writes nothing, not even the check time. An
  // unknown channel is handled in the same quiet way below.
  EXPECT_TRUE(merge(QStringLiteral("yt:p"), {candidate(QStringLiteral("v9"))}, at(300)).empty());
  EXPECT_TRUE(itemsOf(p).empty());
  EXPECT_EQ(channel(QStringLiteral("yt:p")).lastChecked, std::nullopt);
  EXPECT_TRUE(merge(QStringLiteral("nobody"), {candidate(QStringLiteral("v9"))}, at(300)).empty());
}

// Pruning counts only items without a download. After the merges there are 300 + 250 = 550 of
// them, so 50 go and 500 stay, and the downloaded one makes 501.
TEST_F(FollowedChannelQueriesTest, MergePrunesToFiveHundredDownloadlessItemsAndKeepsDownloads) {
  const qint64 a = follow(QStringLiteral("yt:a"));
  // This item gets the earliest discovery time, 10, so it would be the first to go if its download
  // did not protect it.
  merge(QStringLiteral("yt:a"), {candidate(QStringLiteral("kept-by-download"), false)}, at(10));
  const qint64 downloadId = insertDownload();
  // The statement has no WHERE clause, so it must run while this is the channel's only item. After
  // the batches below it would link every row to the download and nothing could be pruned.
  exec(QStringLiteral("UPDATE subscription_discovered_items SET download_id = ?"), sqlArgs(downloadId));

  std::vector<SubscriptionDiscoveryCandidate> batch;
  for (int i = 0; i < 300; ++i) batch.push_back(candidate(QStringLiteral("a%1").arg(i), false));
  merge(QStringLiteral("yt:a"), batch, at(100));
  batch.clear();
  for (int i = 0; i < 250; ++i) batch.push_back(candidate(QStringLiteral("b%1").arg(i), false));
  merge(QStringLiteral("yt:a"), batch, at(200));

  const auto items = itemsOf(a);
  ASSERT_EQ(items.size(), 501u);
  // The 300 "a" items share discovery time 100, so the id decides among them: a0 to a49 go, and
  // a50 is the first one left.
  EXPECT_EQ(items.front().remoteMediaId, QStringLiteral("kept-by-download"));
  // The 50 oldest of the first check went; among equal times the higher ids stay.
  EXPECT_EQ(items[1].remoteMediaId, QStringLiteral("a50"));
}

TEST_F(FollowedChannelQueriesTest, PauseResumeAndReschedule) {
  SubscribedChannelsCompanion checked;
  checked.lastSuccessfulCheck = at(1'000);
  checked.nextCheckAt = at(5);
  follow(QStringLiteral("checked"), checked);
  follow(QStringLiteral("never"));
  SubscribedChannelsCompanion paused;
  paused.nextCheckAt = at(5);
  follow(QStringLiteral("paused"), paused);

  ASSERT_TRUE(awaitTask(queries_->setSubscriptionPaused(QStringLiteral("paused"), true)).isSuccess());
  EXPECT_TRUE(channel(QStringLiteral("paused")).isPaused);
  // Pausing clears the planned check instead of keeping the old value of 5.
  EXPECT_EQ(channel(QStringLiteral("paused")).nextCheckAt, std::nullopt);

  // The new time is the last success plus the interval: 1000 + 3600 = 4600. That is earlier than
  // the 9000 passed in and is kept as it is; only a channel that was never checked falls back to
  // 9000. The paused channel gets no time.
  ASSERT_TRUE(awaitTask(queries_->rescheduleActiveSubscriptions(std::chrono::hours(1), at(9'000))).isSuccess());
  EXPECT_EQ(channel(QStringLiteral("checked")).nextCheckAt, at(4'600));
  EXPECT_EQ(channel(QStringLiteral("never")).nextCheckAt, at(9'000));
  EXPECT_EQ(channel(QStringLiteral("paused")).nextCheckAt, std::nullopt);

  // Passing no interval switches the schedule off, so the stored time is cleared.
  ASSERT_TRUE(awaitTask(queries_->rescheduleActiveSubscriptions(std::nullopt, at(9'000))).isSuccess());
  EXPECT_EQ(channel(QStringLiteral("checked")).nextCheckAt, std::nullopt);

  ASSERT_TRUE(awaitTask(queries_->setSubscriptionPaused(QStringLiteral("paused"), false)).isSuccess());
  EXPECT_FALSE(channel(QStringLiteral("paused")).isPaused);
  // Resuming makes the channel due at the current clock time instead of restoring the time it had
  // before the pause.
  EXPECT_EQ(channel(QStringLiteral("paused")).nextCheckAt, clock_);
}

// A channel's new-videos flag should drop when its last unread item is marked seen, and not
// before. Two channels with items show that marking one leaves the other alone.
TEST_F(FollowedChannelQueriesTest, SeenMarksFollowTheRemainingUnreadItems) {
  const qint64 a = follow(QStringLiteral("yt:a"));
  const qint64 b = follow(QStringLiteral("yt:b"));
  follow(QStringLiteral("yt:quiet"));
  // The flag is forced on for all channels, including "yt:quiet", which has no items. Any
  // recomputation that reaches too far would clear that flag and be noticed.
  exec(QStringLiteral("UPDATE subscribed_channels SET has_new_videos = 1"));
  auto fresh = merge(QStringLiteral("yt:a"), {candidate(QStringLiteral("1")), candidate(QStringLiteral("2"))}, at(10));
  merge(QStringLiteral("yt:b"), {candidate(QStringLiteral("3"))}, at(10));
  ASSERT_EQ(fresh.size(), 2u);

  // An empty list and an unknown id both succeed and touch no channel, which the flag on
  // "yt:quiet" confirms.
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsSeenByIds({})).isSuccess());
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsSeenByIds({999})).isSuccess());
  EXPECT_TRUE(channel(QStringLiteral("yt:quiet")).hasNewVideos);

  // The same id given twice is harmless. The other item of "yt:a" is still unread, so the flag
  // stays on until the next call marks it.
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsSeenByIds({fresh[0].id, fresh[0].id})).isSuccess());
  EXPECT_TRUE(channel(QStringLiteral("yt:a")).hasNewVideos);
  EXPECT_EQ(itemsOf(a)[0].readState, QStringLiteral("seen"));
  EXPECT_EQ(itemsOf(a)[0].seenAt, clock_);
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsSeenByIds({fresh[1].id})).isSuccess());
  EXPECT_FALSE(channel(QStringLiteral("yt:a")).hasNewVideos);
  EXPECT_TRUE(channel(QStringLiteral("yt:b")).hasNewVideos);

  // No subscription id means all channels. This also clears the flag on "yt:quiet", although it
  // had no item to mark.
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsSeen(std::nullopt)).isSuccess());
  EXPECT_EQ(itemsOf(b)[0].readState, QStringLiteral("seen"));
  EXPECT_FALSE(channel(QStringLiteral("yt:b")).hasNewVideos);
  EXPECT_FALSE(channel(QStringLiteral("yt:quiet")).hasNewVideos);
}

TEST_F(FollowedChannelQueriesTest, NotifiedItemsLeaveTheUnannouncedList) {
  follow(QStringLiteral("yt:a"));
  // "late" is merged first and so gets the lower id. The list has to follow discovery time, 10
  // before 20, to put "early" in front.
  merge(QStringLiteral("yt:a"), {candidate(QStringLiteral("late"))}, at(20));
  // The candidate stored as seen has nothing to announce, so two of the three items are expected.
  merge(QStringLiteral("yt:a"), {candidate(QStringLiteral("early")), candidate(QStringLiteral("seen"), false)}, at(10));

  auto pending = awaitTask(queries_->getUnnotifiedSubscriptionItems());
  ASSERT_TRUE(pending.isSuccess()) << failureOf(pending);
  ASSERT_EQ(pending.dataOrThrow().size(), 2u);
  EXPECT_EQ(pending.dataOrThrow()[0].item.remoteMediaId, QStringLiteral("early"));
  EXPECT_EQ(pending.dataOrThrow()[0].channel.channelId, QStringLiteral("yt:a"));
  const qint64 early = pending.dataOrThrow()[0].item.id;
  const qint64 late = pending.dataOrThrow()[1].item.id;

  // With false only the in-app time is written; with true the system notification time is. Either
  // call is enough to take the item off the list.
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsNotified({early}, at(30), false)).isSuccess());
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsNotified({late}, at(40), true)).isSuccess());
  SqlWhere byId{QStringLiteral("\"id\" IN (?, ?)"), sqlArgs(early, late)};
  auto rows = awaitTask(selectFrom(db_->subscriptionDiscoveredItems(), byId, QStringLiteral("\"id\"")));
  ASSERT_TRUE(rows.isSuccess());
  // These rows are sorted by id, which puts "late" first, so each row is told apart by its id and
  // not by its position.
  for (const auto& row : rows.dataOrThrow()) {
    if (row.id == early) {
      EXPECT_EQ(row.inAppNotifiedAt, at(30));
      EXPECT_EQ(row.osNotifiedAt, std::nullopt);
    } else {
      EXPECT_EQ(row.osNotifiedAt, at(40));
    }
  }
  EXPECT_TRUE(awaitTask(queries_->getUnnotifiedSubscriptionItems()).dataOrThrow().empty());
}

TEST_F(FollowedChannelQueriesTest, ProfileLocationAndWatchConfiguration) {
  SubscribedChannelsCompanion handle;
  handle.channelHandle = QStringLiteral("@old");
  follow(QStringLiteral("yt:a"), handle);

  struct Case {
    std::optional<QString> handle;
    QString name;
    QString url;
    QString expectName;
    QString expectHandle;
    QString expectUrl;
  };
  // The cases run in sequence on one row, so each expectation includes what earlier cases stored.
  // The first trims the name but keeps the spaces around the URL. In the second, an empty handle
  // and a blank name leave the old values while the URL changes. In the third, a blank URL drops
  // the whole update, so even the valid name "Other" is ignored.
  const std::vector<Case> cases = {
      {QStringLiteral("@new"), QStringLiteral("  New  "), QStringLiteral(" https://n "), QStringLiteral("New"),
       QStringLiteral("@new"), QStringLiteral(" https://n ")},
      {QString(), QStringLiteral("   "), QStringLiteral("https://m"), QStringLiteral("New"), QStringLiteral("@new"),
       QStringLiteral("https://m")},
      {std::nullopt, QStringLiteral("Other"), QStringLiteral("   "), QStringLiteral("New"), QStringLiteral("@new"),
       QStringLiteral("https://m")},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(awaitTask(queries_->updateChannelProfileLocation(c.handle, QStringLiteral("yt:a"), c.name, c.url))
                    .isSuccess());
    const SubscribedChannelRow row = channel(QStringLiteral("yt:a"));
    EXPECT_EQ(row.channelName, c.expectName);
    EXPECT_EQ(row.channelHandle, c.expectHandle);
    EXPECT_EQ(row.webpageUrl, c.expectUrl);
  }

  ASSERT_TRUE(awaitTask(queries_->setSubscriptionWatchConfiguration(QStringLiteral("yt:a"), at(77), 48,
                                                                     QStringLiteral("{}"),
                                                                     QStringLiteral("notifyAndAutoDownload")))
                  .isSuccess());
  SubscribedChannelRow row = channel(QStringLiteral("yt:a"));
  EXPECT_EQ(row.watchMode, QStringLiteral("notifyAndAutoDownload"));
  EXPECT_EQ(row.autoDownloadLookbackHours, 48);
  EXPECT_EQ(row.autoDownloadEnabledAt, at(77));
  // Here a missing value overwrites: the enable time and the options are cleared, unlike the
  // missing handle above, which leaves the stored one alone.
  ASSERT_TRUE(awaitTask(queries_->setSubscriptionWatchConfiguration(QStringLiteral("yt:a"), std::nullopt, 24,
                                                                     std::nullopt, QStringLiteral("notifyOnly")))
                  .isSuccess());
  row = channel(QStringLiteral("yt:a"));
  EXPECT_EQ(row.autoDownloadEnabledAt, std::nullopt);
  EXPECT_EQ(row.autoDownloadOptionsJson, std::nullopt);
}

TEST_F(FollowedChannelQueriesTest, MissingPublishDateCheck) {
  follow(QStringLiteral("yt:a"));
  // A channel that is not followed gives a plain false, not an error.
  EXPECT_FALSE(awaitTask(queries_->hasSubscriptionItemsMissingPublishedDate(QStringLiteral("nobody"))).dataOrThrow());
  merge(QStringLiteral("yt:a"), {candidate(QStringLiteral("1"), true, at(5))}, at(10));
  EXPECT_FALSE(awaitTask(queries_->hasSubscriptionItemsMissingPublishedDate(QStringLiteral("yt:a"))).dataOrThrow());
  // One undated item is enough to turn the answer to true, even though the first item has a date.
  merge(QStringLiteral("yt:a"), {candidate(QStringLiteral("2"))}, at(10));
  EXPECT_TRUE(awaitTask(queries_->hasSubscriptionItemsMissingPublishedDate(QStringLiteral("yt:a"))).dataOrThrow());
}

TEST_F(FollowedChannelQueriesTest, WatchedFeedAndCountsFollowCommittedChanges) {
  const qint64 a = follow(QStringLiteral("yt:a"));
  merge(QStringLiteral("yt:a"),
        {candidate(QStringLiteral("undated")), candidate(QStringLiteral("old"), true, at(5)),
         candidate(QStringLiteral("new"), true, at(9))},
        at(10));
  const qint64 downloadId = insertDownload();
  // Only "new" gets a download, so the feed has to show entries with and without one.
  exec(QStringLiteral("UPDATE subscription_discovered_items SET download_id = ? WHERE remote_media_id = 'new'"),
       sqlArgs(downloadId));

  auto feed = queries_->watchSubscriptionFeed(1000, a);
  auto counts = queries_->watchSubscriptionUnreadCounts();
  auto total = queries_->watchNewVideosCount();
  feed->start();
  counts->start();
  total->start();
  // latest() is empty until a started watch has delivered its first result, so all three are
  // awaited before any is dereferenced.
  ASSERT_TRUE(testing::pumpUntil([&] { return feed->latest() && counts->latest() && total->latest(); }));

  // The watch delivers raw rows, and feedFrom turns them into entries with item, channel and
  // optional download.
  auto entries = queries_->feedFrom(feed->latest()->dataOrThrow());
  ASSERT_TRUE(entries.isSuccess()) << failureOf(entries);
  ASSERT_EQ(entries.dataOrThrow().size(), 3u);
  // The feed runs from the newest publish date to the oldest, 9 then 5, with the undated item
  // last.
  EXPECT_EQ(entries.dataOrThrow()[0].item.remoteMediaId, QStringLiteral("new"));
  ASSERT_TRUE(entries.dataOrThrow()[0].download.has_value());
  EXPECT_EQ(entries.dataOrThrow()[0].download->id, downloadId);
  EXPECT_EQ(entries.dataOrThrow()[0].download->status, QStringLiteral("completed"));
  EXPECT_EQ(entries.dataOrThrow()[2].item.remoteMediaId, QStringLiteral("undated"));
  EXPECT_EQ(FollowedChannelQueries::unreadCountsFrom(counts->latest()->dataOrThrow()).dataOrThrow(),
            (std::map<qint64, qint64>{{a, 3}}));
  EXPECT_EQ(FollowedChannelQueries::newVideosCountFrom(total->latest()->dataOrThrow()).dataOrThrow(), 3);

  // Deleting the download re-runs the feed; the item stays with a null download.
  SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(downloadId)};
  ASSERT_TRUE(awaitTask(deleteFrom(db_->downloads(), byId)).isSuccess());
  ASSERT_TRUE(awaitTask(queries_->markSubscriptionItemsSeen(a)).isSuccess());
  // The watches refresh independently of each other, so each one is polled for its own final
  // state. Reading the feed as soon as the total reaches 0 could still find the old rows.
  ASSERT_TRUE(testing::pumpUntil([&] {
    return FollowedChannelQueries::newVideosCountFrom(total->latest()->dataOrThrow()).dataOrThrow() == 0;
  }));
  ASSERT_TRUE(testing::pumpUntil([&] {
    auto now = queries_->feedFrom(feed->latest()->dataOrThrow());
    return now.isSuccess() && now.dataOrThrow().size() == 3 && !now.dataOrThrow()[0].download.has_value();
  }));
  EXPECT_TRUE(testing::pumpUntil([&] {
    // A channel without unread items is absent from the map instead of being listed with 0.
    return FollowedChannelQueries::unreadCountsFrom(counts->latest()->dataOrThrow()).dataOrThrow().empty();
  }));

  // A feed of every source: each item carries its own channel, however the rows interleave.
  const qint64 b = follow(QStringLiteral("yt:b"));
  // Publish times 7 and 11 fall around the 9 and 5 of the first channel, so neighbouring dated
  // rows switch between channels. An entry that took over the channel of the row before it would
  // be caught.
  merge(QStringLiteral("yt:b"),
        {candidate(QStringLiteral("b-mid"), true, at(7)), candidate(QStringLiteral("b-top"), true, at(11))}, at(12));
  auto every = queries_->watchSubscriptionFeed(1000, std::nullopt);
  every->start();
  ASSERT_TRUE(testing::pumpUntil([&] { return every->latest().has_value(); }));
  std::vector<std::pair<QString, qint64>> order;
  for (const SubscriptionFeedEntry& entry : queries_->feedFrom(every->latest()->dataOrThrow()).dataOrThrow()) {
    EXPECT_EQ(entry.channel.id, entry.item.subscriptionId) << entry.item.remoteMediaId.toStdString();
    order.emplace_back(entry.item.remoteMediaId, entry.channel.id);
  }
  // By publish time the rows run 11, 9, 7, 5 and then the undated one, whichever channel they
  // belong to.
  EXPECT_EQ(order, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("b-top"), b},
                                                            {QStringLiteral("new"), a},
                                                            {QStringLiteral("b-mid"), b},
                                                            {QStringLiteral("old"), a},
                                                            {QStringLiteral("undated"), a}}));

  // A limit of 0 still gives one entry although five items are stored, so the smallest effective
  // limit is 1.
  auto single = queries_->watchSubscriptionFeed(0, std::nullopt);
  single->start();
  ASSERT_TRUE(testing::pumpUntil([&] { return single->latest().has_value(); }));
  EXPECT_EQ(queries_->feedFrom(single->latest()->dataOrThrow()).dataOrThrow().size(), 1u);
}

}  // namespace
}  // namespace app::database
