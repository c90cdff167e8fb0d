/*
 * Drives discovered subscription items through their admission states in a temporary database
 * file, then checks which of them are offered for automatic download. The fixture follows one
 * channel for each test and pins the admission clock to second 5000, so written timestamps can be
 * compared exactly. Tests create rows with item(), change them through the admission queries and
 * read them back with read(). An item is claimed before it is failed or completed, and a reset
 * takes effect only while that claim is still open.
 */
#include "core/database/queries/followed_channel_admission_queries.h"

#include "core/database/database_test_support.h"
#include "core/database/queries/followed_channel_queries.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::database {
namespace {

using testing::awaitTask;
using testing::failureOf;

QDateTime atSeconds(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); }

class FollowedChannelAdmissionQueriesTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("admission.db")));
    channels_ = std::make_unique<FollowedChannelQueries>(*db_);
    admission_ = std::make_unique<FollowedChannelAdmissionQueries>(*db_, [] { return atSeconds(5'000); });
    auto id = awaitTask(channels_->subscribeToChannel(SubscribedChannelsCompanion::insert(
        QStringLiteral("yt:a"), QStringLiteral("A"), QStringLiteral("https://example.test/a"))));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with
    // channelId_ still at 0.
    ASSERT_TRUE(id.isSuccess()) << failureOf(id);
    channelId_ = id.dataOrThrow();
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped early, so db_ may still be null here.
    if (db_ && !db_->isClosed()) {
      EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    }
  }

  // One item discovered at `discovered` and published at `published`; its id.
  qint64 item(const QString& remoteId, qint64 discovered, std::optional<qint64> published, qint64 subscription = 0) {
    SubscriptionDiscoveredItemsCompanion others;
    others.discoveredAt = atSeconds(discovered);
    // Without a date the column stays unset, which is how the "undated" item below comes about.
    if (published) others.publishedAt = atSeconds(*published);
    // A subscription of 0 stands for the fixture's own channel. The remote id doubles as the
    // title, so a row is easy to recognise.
    auto id = awaitTask(insertInto(db_->subscriptionDiscoveredItems(),
                                   SubscriptionDiscoveredItemsCompanion::insert(
                                       subscription != 0 ? subscription : channelId_, remoteId,
                                       QStringLiteral("https://example.test/v/") + remoteId, remoteId, others)));
    EXPECT_TRUE(id.isSuccess()) << failureOf(id);
    return id.isSuccess() ? id.dataOrThrow() : 0;
  }

  SubscriptionDiscoveredItemRow read(qint64 id) {
    SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(id)};
    auto rows = awaitTask(selectFrom(db_->subscriptionDiscoveredItems(), byId));
    // This expectation is not fatal. A missing row is reported here and a default row is returned,
    // so callers never take front() of an empty vector.
    EXPECT_TRUE(rows.isSuccess() && rows.dataOrThrow().size() == 1) << failureOf(rows);
    return rows.isSuccess() && !rows.dataOrThrow().empty() ? rows.dataOrThrow().front()
                                                           : SubscriptionDiscoveredItemRow{};
  }

  bool claim(qint64 id) {
    auto claimed = awaitTask(admission_->tryBeginSubscriptionAdmission(id));
    // False alone could mean a lost claim or a failed query. This expectation keeps them apart, so
    // a caller that expects false still fails on a database error.
    EXPECT_TRUE(claimed.isSuccess()) << failureOf(claimed);
    return claimed.isSuccess() && claimed.dataOrThrow();
  }

  // `earliest` and `latest` bound the publish time, while `enabled` bounds the discovery time. The
  // query is always limited to the fixture's channel.
  std::vector<QString> pending(qint64 earliest, qint64 enabled, int limit, qint64 latest) {
    auto rows = awaitTask(
        admission_->getPendingSubscriptionAutoDownloadItems(atSeconds(earliest), atSeconds(enabled), limit, atSeconds(latest), channelId_));
    EXPECT_TRUE(rows.isSuccess()) << failureOf(rows);
    std::vector<QString> ids;
    if (rows.isSuccess()) {
      for (const auto& pair : rows.dataOrThrow()) {
        EXPECT_EQ(pair.channel.id, channelId_);
        ids.push_back(pair.item.remoteMediaId);
      }
    }
    return ids;
  }

  std::unique_ptr<testing::SchemaTestDatabase> db_;
  std::unique_ptr<FollowedChannelQueries> channels_;
  std::unique_ptr<FollowedChannelAdmissionQueries> admission_;
  qint64 channelId_ = 0;
};

TEST_F(FollowedChannelAdmissionQueriesTest, RacingClaimsHaveExactlyOneWinner) {
  const qint64 id = item(QStringLiteral("v"), 10, 10);
  // The user's request and the poller's automatic download, started together.
  std::vector<QCoro::Task<core::Result<bool>>> claims;
  // All four tasks exist before the first one is awaited, so the claims overlap. Awaiting each one
  // inside this loop would run them in turn and show nothing about a race.
  for (int i = 0; i < 4; ++i) claims.push_back(admission_->tryBeginSubscriptionAdmission(id));
  int winners = 0;
  for (auto& claim : claims) {
    auto claimed = awaitTask(std::move(claim));
    ASSERT_TRUE(claimed.isSuccess()) << failureOf(claimed);
    winners += claimed.dataOrThrow() ? 1 : 0;
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(read(id).admissionState, QStringLiteral("admitting"));
  EXPECT_EQ(read(id).updatedAt, atSeconds(5'000));
  // An unknown id is a successful query that claims nothing, not an error.
  EXPECT_FALSE(claim(999));
}

// Takes one item through notRequested, admitting, failed, admitting, notRequested, admitting,
// failed, admitting and admitted, so each step relies on the state left by the one before.
TEST_F(FollowedChannelAdmissionQueriesTest, TransitionsFollowTheirGuards) {
  const qint64 id = item(QStringLiteral("v"), 10, 10);
  ASSERT_TRUE(claim(id));
  ASSERT_TRUE(awaitTask(admission_->failSubscriptionAdmission(id, QStringLiteral("no_formats"))).isSuccess());
  EXPECT_EQ(read(id).admissionState, QStringLiteral("failed"));
  EXPECT_EQ(read(id).lastAdmissionErrorCode, QStringLiteral("no_formats"));

  // A failed item may be claimed again; the claim clears the code.
  ASSERT_TRUE(claim(id));
  EXPECT_EQ(read(id).lastAdmissionErrorCode, std::nullopt);
  ASSERT_TRUE(awaitTask(admission_->resetSubscriptionAdmission(id)).isSuccess());
  EXPECT_EQ(read(id).admissionState, QStringLiteral("notRequested"));

  ASSERT_TRUE(claim(id));
  // The first recovery moves the single open claim to failed and counts 1. The second finds no
  // open claim left and counts 0.
  EXPECT_EQ(awaitTask(admission_->recoverInterruptedSubscriptionAdmissions()).dataOrThrow(), 1);
  EXPECT_EQ(awaitTask(admission_->recoverInterruptedSubscriptionAdmissions()).dataOrThrow(), 0);
  // A reset that comes after the recovery changes nothing.
  ASSERT_TRUE(awaitTask(admission_->resetSubscriptionAdmission(id)).isSuccess());
  EXPECT_EQ(read(id).admissionState, QStringLiteral("failed"));
  EXPECT_EQ(read(id).lastAdmissionErrorCode, QStringLiteral("interrupted"));

  ASSERT_TRUE(claim(id));
  auto download = awaitTask(insertInto(db_->downloads(),
                                       DownloadsCompanion::insert(QStringLiteral("u"), QStringLiteral("f"),
                                                                  QStringLiteral("/p"), QStringLiteral("queued"))));
  ASSERT_TRUE(download.isSuccess());
  ASSERT_TRUE(awaitTask(admission_->completeSubscriptionAdmission(id, download.dataOrThrow())).isSuccess());
  // Unlike a failed item, an admitted one cannot be claimed again.
  EXPECT_FALSE(claim(id));
  EXPECT_EQ(read(id).admissionState, QStringLiteral("admitted"));
  EXPECT_EQ(read(id).downloadId, download.dataOrThrow());

  SqlWhere byId{QStringLiteral("\"id\" = ?"), sqlArgs(download.dataOrThrow())};
  // Deleting the download clears the link but not the state, so the item does not fall back to
  // notRequested.
  ASSERT_TRUE(awaitTask(deleteFrom(db_->downloads(), byId)).isSuccess());
  EXPECT_EQ(read(id).admissionState, QStringLiteral("admitted"));
  EXPECT_EQ(read(id).downloadId, std::nullopt);
}

// Each item differs from an acceptable one in a single respect. With the bounds used below, an
// item needs a publish time from 20 to 80 and a discovery time of at least 100, all ends
// inclusive.
TEST_F(FollowedChannelAdmissionQueriesTest, PendingItemsRespectStatesAndBounds) {
  item(QStringLiteral("at-enable"), 100, 50);
  item(QStringLiteral("fresh"), 101, 50);
  const qint64 interrupted = item(QStringLiteral("interrupted"), 102, 50);
  const qint64 otherFailure = item(QStringLiteral("other-failure"), 103, 50);
  const qint64 admitting = item(QStringLiteral("admitting"), 104, 50);
  item(QStringLiteral("at-lower-bound"), 105, 20);
  item(QStringLiteral("at-upper-bound"), 106, 80);
  item(QStringLiteral("too-old"), 107, 19);
  item(QStringLiteral("too-new"), 108, 81);
  item(QStringLiteral("undated"), 109, std::nullopt);
  item(QStringLiteral("before-enable"), 99, 50);

  auto other = awaitTask(channels_->subscribeToChannel(SubscribedChannelsCompanion::insert(
      QStringLiteral("yt:b"), QStringLiteral("B"), QStringLiteral("https://example.test/b"))));
  ASSERT_TRUE(other.isSuccess());
  // Times 100 and 50 would qualify, so only the channel filter can keep this item out.
  item(QStringLiteral("other-channel"), 100, 50, other.dataOrThrow());

  ASSERT_TRUE(claim(interrupted));
  // A failure coded "interrupted" is offered again, while the one coded "blocked" below is not.
  ASSERT_TRUE(awaitTask(admission_->failSubscriptionAdmission(interrupted, QStringLiteral("interrupted"))).isSuccess());
  ASSERT_TRUE(claim(otherFailure));
  ASSERT_TRUE(awaitTask(admission_->failSubscriptionAdmission(otherFailure, QStringLiteral("blocked"))).isSuccess());
  ASSERT_TRUE(claim(admitting));

  // The expected order is that of rising discovery time: 100, 101, 102, 105, 106. The items at 103
  // and 104 drop out by state, 107 and 108 by publish time, and 109 for having no date.
  const auto all = pending(20, 100, 100, 80);
  EXPECT_EQ(all, (std::vector<QString>{QStringLiteral("at-enable"), QStringLiteral("fresh"),
                                       QStringLiteral("interrupted"), QStringLiteral("at-lower-bound"),
                                       QStringLiteral("at-upper-bound")}));
  EXPECT_EQ(pending(20, 100, 2, 80).size(), 2u);
}

}  // namespace
}  // namespace app::database
